// The Email plug-in module: the e-mail link's class.
#include "links/email/EmailLink.h"
#include "platform/com/Module.h"

namespace {

constexpr CATID kLinkCategories[] = {CATID_KeyfoldLink};
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_PictavoEmail, .progId = "PictavoXP.Email.1", .versionIndependentProgId = "PictavoXP.Email",
     .description = "PictavoEmail Class", .threadingModel = "Apartment", .categories = kLinkCategories,
     .create = &kf::links::email::CPictavoEmail::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = APPID_Email, .appName = "Email"};

} // namespace

KF_COM_MODULE(kServer)
