// The secure FTP link as a plug-in module.
#include "links/ftp/TransferLink.h"
#include "platform/com/Module.h"

KF_COM_MODULE(kf::links::LinkModule<kf::links::TransferLinkTraits>::server)
