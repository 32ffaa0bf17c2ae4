// The send-to-application link as a plug-in module: the link and its two pages.
#include "links/apphandoff/AppHandoffConfiguration.h"
#include "links/apphandoff/AppHandoffLink.h"
#include "links/apphandoff/AppHandoffProperties.h"
#include "platform/com/Module.h"

namespace {

using namespace kf::apphandoff;

// Given to the link's entry alone, so a search by this category finds the link and not its two
// pages.
constexpr CATID kCategories[] = {CATID_KeyfoldLink};
// The page ids must agree with propertiesPage and configurationPage in the traits, through which
// the link names its pages. The apartment model keeps an object on the thread that made it, which
// members such as m_settings count on, having no lock.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = AppHandoffTraits::clsid, .progId = AppHandoffTraits::progId,
     .versionIndependentProgId = AppHandoffTraits::versionIndependentProgId, .description = AppHandoffTraits::description,
     .threadingModel = "Apartment", .categories = kCategories, .create = &AppHandoffLink::createInstance},
    {.clsid = CLSID_AppHandoffProperty, .progId = "TrvKF4.AppHandoffProperties.1",
     .versionIndependentProgId = "TrvKF4.AppHandoffProperties", .description = "AppHandoffProperties Class",
     .threadingModel = "Apartment", .create = &AppHandoffProperties::createInstance},
    {.clsid = CLSID_AppHandoffConfiguration, .progId = "TrvKF4.AppHandoffConfiguration.1",
     .versionIndependentProgId = "TrvKF4.AppHandoffConfiguration", .description = "AppHandoffConfiguration Class",
     .threadingModel = "Apartment", .create = &AppHandoffConfiguration::createInstance},
};
// The application id and name cover all three classes together.
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = AppHandoffTraits::appId, .appName = AppHandoffTraits::appName};

} // namespace

// kServer has internal linkage, so the macro has to be expanded in this source file.
KF_COM_MODULE(kServer)
