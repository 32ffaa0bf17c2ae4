// The Configure plug-in module: the page host.
#include "config/ConfigureCtrl.h"
#include "platform/com/Module.h"

namespace {

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_ConfigureCtrl,
     .progId = kf::config::kConfigureCtrlProgId,
     .versionIndependentProgId = kf::config::kConfigureCtrlIndependentProgId,
     .description = "ConfigureCtrl Class",
     .threadingModel = "Apartment",
     .create = &kf::config::CConfigureCtrl::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
