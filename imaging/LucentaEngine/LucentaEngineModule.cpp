// The enhancement component's plug-in module: the front class and its settings page class.
#include "imaging/LucentaEngine/CLucentaEngineCOM.h"
#include "imaging/LucentaEngine/CLucentaEngineConfig.h"
#include "platform/com/Module.h"

namespace {

// The install test compares the registered AppID with this same text, so a change here has to be
// made there too.
constexpr GUID APPID_LucentaEngine = makeGuid("0303751A-FE18-4EA5-9193-5FC0B4968C35");

// The progId ends in a version number and versionIndependentProgId is the lasting name callers
// look up; both lead to the same clsid. "Apartment" keeps the page on the thread that created it,
// as its window needs, while "Both" lets the front live in either kind of apartment.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_LucentaEngineCOM, .progId = "LucentaEngine.LucentaEngineCOM.1",
     .versionIndependentProgId = kLucentaEngineComProgId, .description = "LucentaEngineCOM Class",
     .threadingModel = "Both", .create = &kf::lucenta::CLucentaEngineCOM::createInstance},
    {.clsid = CLSID_LucentaEngineConfig, .progId = kf::lucenta::kLucentaEngineConfigVersionProgId,
     .versionIndependentProgId = kLucentaEngineConfigProgId, .description = "LucentaEngineConfig Class",
     .threadingModel = "Apartment", .create = &kf::lucenta::CLucentaEngineConfig::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = APPID_LucentaEngine, .appName = "LucentaEngine",
                                       .appIdByFileName = true};

} // namespace

KF_COM_MODULE(kServer)
KF_COM_MODULE_INSTALL(kServer)
