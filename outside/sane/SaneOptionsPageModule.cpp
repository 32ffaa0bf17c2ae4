// The plug-in module of the SANE device object's configuration page, apart from the device object's own
// module so that the programs that only scan load no user interface.
#include "outside/sane/SaneOptionsPage.h"
#include "outside/sane/SaneOptionsPageClass.h"
#include "platform/com/Module.h"

namespace {

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = kf::sanedevice::CLSID_KFSaneOptionsPage,
     .progId = "TrvKF4.SaneOptionsPage.1",
     .versionIndependentProgId = "TrvKF4.SaneOptionsPage",
     .description = "Keyfold SANE Scanner Options Page",
     .threadingModel = "Apartment",
     .create = &kf::sanedevice::SaneOptionsPage::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
