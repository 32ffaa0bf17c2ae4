// The SANE device object's plug-in module: one class that stands for every SANE device.
#include "outside/devicekit/DeviceObject.h"
#include "outside/sane/SaneScanner.h"
#include "platform/com/Module.h"

namespace {

constexpr CATID kCategories[] = {CATID_KFTDevice};

// The engine is built first and handed over to the device object, which then answers the interface
// asked for.
HRESULT createSaneScanner(IUnknown* outer, const IID& iid, void** object)
{
    // COM callers expect an HRESULT, so anything thrown while the engine or the object is made
    // must stop here.
    try {
        return kf::devicekit::DeviceObject::create(std::make_unique<kf::sanedevice::SaneScanner>(), outer, iid, object);
    } catch (...) {
        return kf::core::hresultFromCurrentException("creating the SANE scanner");
    }
}

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = kf::sanedevice::CLSID_KFSaneScanner,
     .progId = "TrvKF4.SaneScanner.1",
     .versionIndependentProgId = "TrvKF4.SaneScanner",
     .description = "Keyfold SANE Scanner",
     .threadingModel = "Both",
     .categories = kCategories,
     .create = &createSaneScanner},
};
// Both tables are constants, so the module can refer to them for as long as it is loaded.
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
