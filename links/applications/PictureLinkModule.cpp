// The PictureLink plug-in module: the image application link's class and its properties page.
#include "links/applications/AppListClassEntries.h"
#include "links/applications/PictureLink.h"
#include "platform/com/Module.h"

namespace {

constexpr CATID kLinkCategories[] = {CATID_KeyfoldLink};
// The link's class and its properties page sit in one table, so a single module serves both. The
// page's entry comes ready-made and is not spelled out here.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_PictavoLink, .progId = "PictavoXP.Images.1", .versionIndependentProgId = "PictavoXP.Images",
     .description = "PictavoLink Class", .threadingModel = "Apartment", .categories = kLinkCategories,
     .create = &kf::applications::CPictavoLink::createInstance, .programmable = true},
    kf::applications::kLinkPropertiesEntry,
};
// Ties the class table to the application id and the name that the module registers under.
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = APPID_PictureLink, .appName = "PictureLink"};

} // namespace

KF_COM_MODULE(kServer)
