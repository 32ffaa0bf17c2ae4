// The Registry plug-in module: the configuration store's class.
#include "platform/com/Module.h"
#include "settings/KeyfoldConfig.h"

namespace {

// Ties the CLSID and both program ids to the function that creates the object.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_KeyfoldConfig,
     .progId = kKeyfoldConfigProgId,
     .versionIndependentProgId = kKeyfoldConfigIndependentProgId,
     .description = "KeyfoldConfig Class",
     .threadingModel = "Both",
     .create = &kf::settings::CKeyfoldConfig::createInstance},
};
// Both tables are constexpr, so they are ready before any run-time initialisation.
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
