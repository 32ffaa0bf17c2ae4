// The DeskLink plug-in module: the desktop link's class.
#include "links/desklink/RarevEzovLink.h"
#include "platform/com/Module.h"

namespace {

constexpr CATID kLinkCategories[] = {CATID_KeyfoldLink};
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_RarevEzovLink, .progId = "DeskLink.RarevEzovLink.1", .versionIndependentProgId = "DeskLink.RarevEzovLink",
     .description = "RarevEzovLink Class", .threadingModel = "Apartment", .categories = kLinkCategories,
     .create = &kf::desklink::CRarevEzovLink::createInstance, .programmable = true},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = APPID_DeskLink, .appName = "DeskLink", .appIdByFileName = true};

} // namespace

KF_COM_MODULE(kServer)
