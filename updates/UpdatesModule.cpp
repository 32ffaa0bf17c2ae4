// The Updates plug-in module: the online-update page, its host handler and its scripting object.
#include "interfaces/IUserHtmlExtension.h"
#include "platform/com/Module.h"
#include "platform/core/StringTable.h"
#include "updates/UserHtmlExtension.h"
#include "updates/UserUiHandler.h"
#include "updates/UserUpdates.h"

namespace {

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_UserUpdates, .progId = "TrvKF4.UserUpdates.1", .versionIndependentProgId = "TrvKF4.UserUpdates",
     .description = "UserUpdates Class", .threadingModel = "Apartment", .create = &kf::updates::CUserUpdates::createInstance},
    {.clsid = CLSID_UserUiHandler, .progId = "TrvKF4.UserUiHandler.1", .versionIndependentProgId = "TrvKF4.UserUiHandler",
     .description = "UserUiHandler Class", .threadingModel = "Apartment", .create = &kf::updates::CUserUiHandler::createInstance,
     .programmable = true},
    {.clsid = CLSID_UserHtmlExtension, .progId = "TrvKF4.UserHtmlExtension.1", .versionIndependentProgId = "TrvKF4.UserHtmlExtension",
     .description = "UserHtmlExtension Class", .threadingModel = "Apartment",
     .create = &kf::updates::CUserHtmlExtension::createInstance, .programmable = true},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

// The module's texts (the page's title, its captions and boxes) come from its own string table, whichever
// program loads it; without this they would be looked up in the loading program's table.
const bool kOwnStrings = (kf::core::StringTable::setThisModuleName("Updates"), true);

} // namespace

KF_COM_MODULE(kServer)
