// The SharePoint link as a plug-in module.
#include "links/sharepoint/PortalLink.h"
#include "platform/com/Module.h"

KF_COM_MODULE(kf::links::LinkModule<kf::links::PortalLinkTraits>::server)
