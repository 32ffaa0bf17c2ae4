// The open-documents link as a plug-in module.
#include "links/viewer/ViewerLink.h"
#include "platform/com/Module.h"

KF_COM_MODULE(kf::links::LinkModule<kf::links::ViewerLinkTraits>::server)
