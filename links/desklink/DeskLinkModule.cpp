// The DeskLink plug-in module: the desktop link's class and its two pages.
#include "links/desklink/RarevEzovConfig.h"
#include "links/desklink/RarevEzovLink.h"
#include "links/desklink/RarevEzovProps.h"
#include "platform/com/Module.h"

namespace {

// Only the link's class carries this category; the two page classes are registered without one.
constexpr CATID kLinkCategories[] = {CATID_KeyfoldLink};
// Each entry ties a class id to the function that creates its object. The ProgIDs are lookup keys
// in the registry, and their prefixes differ between the link and its pages, so changing one
// breaks callers that find the class by that name.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_RarevEzovLink, .progId = "DeskLink.RarevEzovLink.1", .versionIndependentProgId = "DeskLink.RarevEzovLink",
     .description = "RarevEzovLink Class", .threadingModel = "Apartment", .categories = kLinkCategories,
     .create = &kf::desklink::CRarevEzovLink::createInstance, .programmable = true},
    {.clsid = CLSID_RarevEzovConfig, .progId = "TrvKF4.RarevEzovConfig.1", .versionIndependentProgId = "TrvKF4.RarevEzovConfig",
     .description = "RarevEzovConfig Class", .threadingModel = "Apartment", .create = &kf::desklink::CRarevEzovConfig::createInstance},
    {.clsid = CLSID_RarevEzovProps, .progId = "TrvKF4.RarevEzovProps.1", .versionIndependentProgId = "TrvKF4.RarevEzovProps",
     .description = "RarevEzovProps Class", .threadingModel = "Apartment", .create = &kf::desklink::CRarevEzovProps::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = APPID_DeskLink, .appName = "DeskLink", .appIdByFileName = true};

} // namespace

// kServer is in the unnamed namespace and so visible only in this source file, which is why the
// macro has to stand here.
KF_COM_MODULE(kServer)
