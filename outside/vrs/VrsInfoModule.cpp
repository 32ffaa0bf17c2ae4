// The plug-in module of the VirtualReScan information object's stand-in.
#include "outside/vrs/VrsInfoStandIn.h"
#include "platform/com/Module.h"

namespace {

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = kf::standins::CLSID_VRSInfoStandIn, .progId = "VRSInfo.VRSInfoKF.1",
     .versionIndependentProgId = kVrsInfoProgId, .description = "VRSInfoKF Class", .threadingModel = "Both",
     .create = &kf::standins::VrsInfoStandIn::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
