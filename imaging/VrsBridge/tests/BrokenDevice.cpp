// A scanner device object whose capability call fails, as a scanner's does when its driver is gone
// between its registration and the call. It has a name; every other call is unimplemented.
#include "interfaces/IKFTDevice.h"
#include "platform/com/ComObject.h"
#include "platform/com/Module.h"

namespace {

// The device can be created and named, so the settings page gets as far as asking for the scan
// information and meets the failure there, not at activation. GetDeviceName and GetScanInfo are
// the two calls with a behaviour of their own.
class BrokenDevice final : public kf::com::ComObject<BrokenDevice, IKFTDevice> {
public:
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT GetDeviceName(BSTR* name) override
    {
        if (!name) return E_POINTER;
        *name = "Morrant 612";
        return S_OK;
    }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT GetPresence(LONG*) override { return E_NOTIMPL; }
    HRESULT GetButtonCount(std::int16_t*) override { return E_NOTIMPL; }
    HRESULT GetButtonNames(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetResolutions(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetPicture(LONG, IPicture**) override { return E_NOTIMPL; }
    HRESULT Reserved11() override { return E_NOTIMPL; }
    HRESULT GetScanInfo(_KFSCANINFO** info) override
    {
        // The out pointer is cleared before failing, so a caller that looks at it despite E_FAIL
        // finds null and not a stale address. A null info is tolerated and gets the same result.
        if (info) *info = nullptr;
        return E_FAIL;
    }
    HRESULT QueryValue(DWORD, _KFSCANINFO*, KFSCANADDRESSES*, LONG*) override { return E_NOTIMPL; }
    HRESULT TransferData(DWORD, _KFSCANINFO*, KFSCANADDRESSES*, LONG, std::uint8_t*, LONG*) override { return E_NOTIMPL; }
    HRESULT GetStatusText(LONG*, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetUnitNumber(LONG*) override { return E_NOTIMPL; }
    HRESULT GetCapabilities(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetModelName(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetConfigurationPage(CLSID*) override { return E_NOTIMPL; }
};

// This class id must stay equal to kBrokenDevice in KeyfoldVRSConfigTest.cpp, which selects the
// device by that GUID alone. The virtual scanner's kDevice differs from it only in the last byte,
// 61 against 62.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = makeGuid("3B7E51A2-6C4D-4F0E-8A9B-1C2D3E4F5A62"), .progId = "KfTest.BrokenDevice.1",
     .versionIndependentProgId = "KfTest.BrokenDevice", .threadingModel = "Both", .create = &BrokenDevice::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
