// The Email plug-in module: the e-mail link's class and its properties page.
#include "links/email/EmailLink.h"
#include "links/email/EmailProperties.h"
#include "platform/com/Module.h"

namespace {

// The link's entry below names this category and the properties page's entry does not, so the page
// is not listed as a link.
constexpr CATID kLinkCategories[] = {CATID_KeyfoldLink};
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_PictavoEmail, .progId = "PictavoXP.Email.1", .versionIndependentProgId = "PictavoXP.Email",
     .description = "PictavoEmail Class", .threadingModel = "Apartment", .categories = kLinkCategories,
     .create = &kf::links::email::CPictavoEmail::createInstance},
    {.clsid = CLSID_PictavoEmailProps, .progId = "PictavXP.EmailProperties.1",
     .versionIndependentProgId = "PictavXP.EmailProperties", .description = "PictavoEmailProps Class",
     .threadingModel = "Apartment", .create = &kf::links::email::CPictavoEmailProps::createInstance},
};
// The application id and name sit beside the class table, so they hold for the module and not for
// one class.
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = APPID_Email, .appName = "Email"};

} // namespace

KF_COM_MODULE(kServer)
