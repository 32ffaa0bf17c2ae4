// The VirtualReScan bridge's plug-in module: the bridge class and its settings page class.
#include "imaging/VrsBridge/KeyfoldVRS.h"
#include "imaging/VrsBridge/KeyfoldVRSConfig.h"
#include "platform/com/Module.h"

namespace {

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_KeyfoldVRS, .progId = kKeyfoldVRSProgId,
     .versionIndependentProgId = kKeyfoldVRSVersionIndependentProgId, .description = "KeyfoldVRS Class",
     .threadingModel = "Both", .create = &kf::vrs::KeyfoldVRS::createInstance},
    {.clsid = CLSID_KeyfoldVRSConfig, .progId = kf::vrs::kKeyfoldVRSConfigVersionProgId,
     .versionIndependentProgId = kKeyfoldVRSConfigProgId, .description = "KeyfoldVRSConfig Class",
     .threadingModel = "Apartment", .create = &kf::vrs::CKeyfoldVRSConfig::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
