// The enhancement component's plug-in module: the front class and its settings page class. The page is
// registered so that callers find the component installed; its objects come with the settings page.
#include "imaging/LucentaEngine/CLucentaEngineCOM.h"
#include "platform/com/Module.h"

namespace {

constexpr GUID APPID_LucentaEngine = makeGuid("0303751A-FE18-4EA5-9193-5FC0B4968C35");

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_LucentaEngineCOM, .progId = "LucentaEngine.LucentaEngineCOM.1",
     .versionIndependentProgId = kLucentaEngineComProgId, .description = "LucentaEngineCOM Class",
     .threadingModel = "Both", .create = &kf::lucenta::CLucentaEngineCOM::createInstance},
    {.clsid = CLSID_LucentaEngineConfig, .progId = "LucentaEngineLib.LucentaEngineConfig.1",
     .versionIndependentProgId = kLucentaEngineConfigProgId, .description = "LucentaEngineConfig Class",
     .threadingModel = "Apartment"},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = APPID_LucentaEngine, .appName = "LucentaEngine",
                                       .appIdByFileName = true};

} // namespace

KF_COM_MODULE(kServer)
KF_COM_MODULE_INSTALL(kServer)
