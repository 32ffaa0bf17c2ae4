// The SMTP link as a plug-in module.
#include "links/smtp/SmtpLink.h"
#include "platform/com/Module.h"

KF_COM_MODULE(kf::links::LinkModule<kf::links::SmtpLinkTraits>::server)
