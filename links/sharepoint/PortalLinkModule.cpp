// The SharePoint link as a plug-in module: the link and its two pages.
#include "links/sharepoint/PortalLink.h"
#include "links/sharepoint/PortalLinkConfiguration.h"
#include "links/sharepoint/PortalLinkProperties.h"
#include "platform/com/Module.h"

namespace {

using kf::links::LinkBase;
using kf::links::PortalLinkTraits;

constexpr CATID kCategories[] = {CATID_KeyfoldLink};
// Each row ties one CLSID to its ProgIDs and to the function that creates the object. Only the
// link's own row carries a category, so a search by category finds the link and not its two pages.
// The page rows take their CLSIDs from the constants in the page headers, which keeps registration
// and activation on one value.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = PortalLinkTraits::clsid, .progId = PortalLinkTraits::progId,
     .versionIndependentProgId = PortalLinkTraits::versionIndependentProgId, .description = PortalLinkTraits::description,
     .threadingModel = "Apartment", .categories = kCategories, .create = &LinkBase<PortalLinkTraits>::createInstance},
    {.clsid = kf::links::CLSID_PortalLinkProperty, .progId = "TrvKF4.PortalLinkProperties.1",
     .versionIndependentProgId = "TrvKF4.PortalLinkProperties", .description = "PortalLinkProperties Class",
     .threadingModel = "Apartment", .create = &kf::links::PortalLinkProperties::createInstance},
    {.clsid = kf::links::CLSID_PortalLinkConfiguration, .progId = "TrvKF4.PortalLinkConfiguration.1",
     .versionIndependentProgId = "TrvKF4.PortalLinkConfiguration", .description = "PortalLinkConfiguration Class",
     .threadingModel = "Apartment", .create = &kf::links::PortalLinkConfiguration::createInstance},
};
// The whole table is constexpr, so it is complete before any code of the module runs and needs no
// initialisation order.
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = PortalLinkTraits::appId, .appName = PortalLinkTraits::appName};

} // namespace

KF_COM_MODULE(kServer)
