// A plug-in module with one scanner class for tests across processes: it creates the virtual scanner
// class named in "RecordingScanner/inner" below the common application data folder and wraps it in a
// RecordingDevice whose journal is "RecordingScanner/journal" beside it.
#include "platform/com/Activation.h"
#include "platform/com/Module.h"
#include "platform/core/Guid.h"
#include "platform/core/SpecialFolders.h"
#include "scan/tests/RecordingDevice.h"

#include <fstream>

namespace {

using kf::scan::testing::RecordingDevice;

std::filesystem::path folder() { return kf::core::folderPath(kf::core::Folder::CommonAppData) / "RecordingScanner"; }

HRESULT createRecordingScanner(IUnknown* outer, const IID& iid, void** object) noexcept
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    try {
        std::string text;
        std::getline(std::ifstream(folder() / "inner"), text);
        const auto inner = kf::core::Guid::parse(text);
        if (!inner) return REGDB_E_CLASSNOTREG;
        ComPtr<IKFTDevice> device;
        const HRESULT hr = CoCreateInstance(*inner, nullptr, CLSCTX_INPROC_SERVER, IID_IKFTDevice, device.putVoid());
        if (FAILED(hr)) return hr;
        return RecordingDevice::make(device, folder() / "journal")->QueryInterface(iid, object);
    } catch (...) {
        return E_FAIL;
    }
}

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = makeGuid("5B0C1A7E-3D2F-4E6A-9B8C-7D6E5F4A3B21"), .progId = "KfTest.RecordingScanner.1",
     .versionIndependentProgId = "KfTest.RecordingScanner", .threadingModel = "Both", .create = &createRecordingScanner},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
