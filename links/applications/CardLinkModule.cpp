// The CardLink plug-in module: the business-card link's class.
#include "links/applications/CardLink.h"
#include "platform/com/Module.h"

namespace {

constexpr CATID kLinkCategories[] = {CATID_KeyfoldLink};
// Apartment threading keeps the calls to an object on the thread that made it, which matters
// because CPrestoLink holds its record list without a lock. The ProgID ending in ".1" names one
// version, the other none.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_PrestoLink, .progId = "TrvKF4.CustomLink.CardLink.1", .versionIndependentProgId = "TrvKF4.CustomLink.CardLink",
     .description = "PrestoLink Class", .threadingModel = "Apartment", .categories = kLinkCategories,
     .create = &kf::applications::CPrestoLink::createInstance, .programmable = true},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = APPID_CardLink, .appName = "CardLink"};

} // namespace

KF_COM_MODULE(kServer)
