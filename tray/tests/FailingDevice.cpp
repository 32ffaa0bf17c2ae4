// A device object whose every call fails with one HRESULT, which no real device object can be made to
// do on every call: the panel and the device helper must answer it as "nothing" without losing their state.
#include "interfaces/IKFTDevice.h"
#include "platform/com/Module.h"

namespace {

// The HRESULT every call answers; the tests look for it in the helper's errors.
constexpr HRESULT kFailure = static_cast<HRESULT>(0x8004D00F);

class CFailingDevice final : public kf::com::ComObject<CFailingDevice, IKFTDevice> {
public:
    HRESULT Reserved3() override { return kFailure; }
    HRESULT GetDeviceName(BSTR*) override { return kFailure; }
    HRESULT Reserved5() override { return kFailure; }
    HRESULT GetPresence(LONG*) override { return kFailure; }
    HRESULT GetButtonCount(std::int16_t*) override { return kFailure; }
    HRESULT GetButtonNames(BSTR*) override { return kFailure; }
    HRESULT GetResolutions(BSTR*) override { return kFailure; }
    HRESULT GetPicture(LONG, IPicture**) override { return kFailure; }
    HRESULT Reserved11() override { return kFailure; }
    HRESULT GetScanInfo(_KFSCANINFO**) override { return kFailure; }
    HRESULT QueryValue(DWORD, _KFSCANINFO*, KFSCANADDRESSES*, LONG*) override { return kFailure; }
    HRESULT TransferData(DWORD, _KFSCANINFO*, KFSCANADDRESSES*, LONG, std::uint8_t*, LONG*) override { return kFailure; }
    HRESULT GetStatusText(LONG*, BSTR*) override { return kFailure; }
    HRESULT GetUnitNumber(LONG*) override { return kFailure; }
    HRESULT GetCapabilities(BSTR*) override { return kFailure; }
    HRESULT GetModelName(BSTR*) override { return kFailure; }
    HRESULT GetConfigurationPage(CLSID*) override { return kFailure; }
};

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = makeGuid("F0000000-0000-0000-0000-0000000000FA"), .description = "Failing device",
     .threadingModel = "Both", .create = &CFailingDevice::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
