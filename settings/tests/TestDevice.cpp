// A device object that reports a resolution of 0, which no real device object can be made to do: the
// store must not divide by it. Registered by class id only, outside the device category.
#include "interfaces/IKFTDevice.h"
#include "platform/com/Module.h"
#include "platform/com/TaskMemory.h"

#include <cstdlib>

namespace {

// Answers the descriptive calls with fixed values and the rest with E_NOTIMPL. It keeps no state,
// so every instance gives the same answers in any order of calls.
class CZeroResolutionDevice final : public kf::com::ComObject<CZeroResolutionDevice, IKFTDevice> {
public:
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT GetDeviceName(BSTR* name) override
    {
        *name = "Zero Resolution Scanner";
        return S_OK;
    }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT GetPresence(LONG* present) override
    {
        *present = 1;
        return S_OK;
    }
    // The count of 0 has to agree with the empty list from GetButtonNames.
    HRESULT GetButtonCount(std::int16_t* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetButtonNames(BSTR* names) override
    {
        // The caller's string may still hold earlier text, so it is emptied rather than left
        // alone.
        names->clear();
        return S_OK;
    }
    // The list has the single entry 0, so a caller that turns it into a number gets 0 as its
    // divisor.
    HRESULT GetResolutions(BSTR* resolutions) override
    {
        *resolutions = "0";
        return S_OK;
    }
    HRESULT GetPicture(LONG, IPicture**) override { return E_NOTIMPL; }
    HRESULT Reserved11() override { return E_NOTIMPL; }
    HRESULT GetScanInfo(_KFSCANINFO** info) override
    {
        // The record comes from the COM task allocator because ownership passes to the caller, who
        // releases it with CoTaskMemFree. When the allocation fails, *info is left unwritten.
        auto* record = static_cast<_KFSCANINFO*>(CoTaskMemAlloc(sizeof(_KFSCANINFO)));
        if (!record) return E_OUTOFMEMORY;
        *record = _KFSCANINFO{};
        // Only mode, depth and window are filled in; the other fields keep the values from the
        // initialisation above. The window is not empty, so a size calculated from it has a real
        // dividend.
        record->DataType = KFSCANMODE_GREY;
        record->PixelBits = 8;
        record->Window = {10, 0, 2560, 3300};
        *info = record;
        return S_OK;
    }
    // Neither scan call is implemented, so the device serves only for what can be read from it
    // without scanning.
    HRESULT QueryValue(DWORD, _KFSCANINFO*, KFSCANADDRESSES*, LONG*) override { return E_NOTIMPL; }
    HRESULT TransferData(DWORD, _KFSCANINFO*, KFSCANADDRESSES*, LONG, std::uint8_t*, LONG*) override { return E_NOTIMPL; }
    HRESULT GetStatusText(LONG*, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetUnitNumber(LONG* channels) override
    {
        *channels = 0;
        return S_OK;
    }
    HRESULT GetCapabilities(BSTR* capabilities) override
    {
        capabilities->clear();
        return S_OK;
    }
    // Same text as GetDeviceName, which carries no " #" unit suffix that would set the two apart.
    HRESULT GetModelName(BSTR* model) override
    {
        *model = "Zero Resolution Scanner";
        return S_OK;
    }
    HRESULT GetConfigurationPage(CLSID*) override { return E_NOTIMPL; }
};

// A category added to this row would make the device turn up wherever devices are enumerated by
// category.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = makeGuid("5B1E7D20-44C1-4F0A-9E2B-7C3D1A6F8E10"), .description = "Zero resolution device",
     .threadingModel = "Both", .create = &CZeroResolutionDevice::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
