// The VirtualReScan bridge's plug-in module: the bridge class and its settings page class. The page is
// registered so that callers find the bridge installed; its objects come with the settings page.
#include "imaging/VrsBridge/KeyfoldVRS.h"
#include "platform/com/Module.h"

namespace {

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_KeyfoldVRS, .progId = kKeyfoldVRSProgId,
     .versionIndependentProgId = kKeyfoldVRSVersionIndependentProgId, .description = "KeyfoldVRS Class",
     .threadingModel = "Both", .create = &kf::vrs::KeyfoldVRS::createInstance},
    {.clsid = CLSID_KeyfoldVRSConfig, .progId = "VrsBridge.KeyfoldVRSConfig.1",
     .versionIndependentProgId = kKeyfoldVRSConfigProgId, .description = "KeyfoldVRSConfig Class",
     .threadingModel = "Apartment"},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
