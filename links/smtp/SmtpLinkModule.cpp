// The SMTP link as a plug-in module: the link and its two pages.
#include "links/smtp/SmtpConfiguration.h"
#include "links/smtp/SmtpLink.h"
#include "links/smtp/SmtpProperties.h"
#include "platform/com/Module.h"

namespace {

using kf::links::LinkBase;
using kf::links::SmtpLinkTraits;

// Only the link's own entry names this category; the two pages are registered without one.
constexpr CATID kCategories[] = {CATID_KeyfoldLink};
// The page class ids must equal propertiesPage and configurationPage in SmtpLinkTraits, which
// repeat the same GUIDs; change one and the link names a page this module does not create.
// Apartment threading ties each object to the thread of its apartment.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = SmtpLinkTraits::clsid, .progId = SmtpLinkTraits::progId,
     .versionIndependentProgId = SmtpLinkTraits::versionIndependentProgId, .description = SmtpLinkTraits::description,
     .threadingModel = "Apartment", .categories = kCategories, .create = &LinkBase<SmtpLinkTraits>::createInstance},
    {.clsid = kf::links::CLSID_SmtpProperty, .progId = "TrvKF4.SMTPProperties.1",
     .versionIndependentProgId = "TrvKF4.SMTPProperties", .description = "SMTPProperties Class",
     .threadingModel = "Apartment", .create = &kf::links::SmtpProperties::createInstance},
    {.clsid = kf::links::CLSID_SmtpConfiguration, .progId = "TrvKF4.SMTPConfiguration.1",
     .versionIndependentProgId = "TrvKF4.SMTPConfiguration", .description = "SMTPConfiguration Class",
     .threadingModel = "Apartment", .create = &kf::links::SmtpConfiguration::createInstance},
};
// Refers to the class table above, so both need static storage.
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = SmtpLinkTraits::appId, .appName = SmtpLinkTraits::appName};

} // namespace

KF_COM_MODULE(kServer)
