// The SharedSettings plug-in module: the global settings class.
#include "platform/com/Module.h"
#include "settings/KeyfoldGlobalSettings.h"

namespace {

// With the threading model "Both", COM creates the object directly in the caller's apartment,
// single-threaded or multithreaded, so its methods may be called from several threads in the
// latter case.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_KeyfoldGlobalSettings,
     .progId = kKeyfoldGlobalSettingsProgId,
     .versionIndependentProgId = kKeyfoldGlobalSettingsIndependentProgId,
     .description = "KeyfoldGlobalSettings Class",
     .threadingModel = "Both",
     .create = &kf::settings::CKeyfoldGlobalSettings::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
