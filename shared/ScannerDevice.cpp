/*
 * Wraps a scanner's COM interface so that callers get plain values instead of out-parameters.
 * create refuses a null pointer, which lets the methods use m_device without checking it. One
 * group of methods turns a failed HRESULT into an exception that carries the interface method's
 * name. The other group swallows the failure and answers an empty value, so there a failure and an
 * empty answer look alike.
 */
#include "shared/ScannerDevice.h"

#include "platform/com/Activation.h"
#include "platform/com/TaskMemory.h"
#include "platform/core/HResult.h"

namespace kf::shared {

std::optional<ScannerDevice> ScannerDevice::create(const CLSID& clsid)
{
    ComPtr<IKFTDevice> device;
    // A call that succeeds but leaves the pointer null also counts as no device.
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IKFTDevice, device.putVoid())) || !device)
        return std::nullopt;
    return ScannerDevice(std::move(device));
}

std::int16_t ScannerDevice::GetButtonCount() const
{
    std::int16_t count = 0;
    kf::core::throwIfFailed(m_device->GetButtonCount(&count), "IKFTDevice::GetButtonCount");
    return count;
}

std::string ScannerDevice::GetResolutions() const
{
    BSTR text;
    kf::core::throwIfFailed(m_device->GetResolutions(&text), "IKFTDevice::GetResolutions");
    return text;
}

ComPtr<IPicture> ScannerDevice::GetPicture(LONG which) const
{
    ComPtr<IPicture> picture;
    kf::core::throwIfFailed(m_device->GetPicture(which, picture.put()), "IKFTDevice::GetPicture");
    // Success without a picture becomes an exception too, so callers need no null check.
    if (!picture) throw kf::core::HResultError(E_POINTER, "IKFTDevice::GetPicture answered no picture");
    return picture;
}

_KFSCANINFO ScannerDevice::GetScanInfo() const
{
    _KFSCANINFO* record = nullptr;
    const HRESULT hr = m_device->GetScanInfo(&record);
    // The record is the caller's even when the call fails after making it.
    const kf::com::TaskMemPtr<_KFSCANINFO> owned(record);
    kf::core::throwIfFailed(hr, "IKFTDevice::GetScanInfo");
    if (!record) throw kf::core::HResultError(E_POINTER, "IKFTDevice::GetScanInfo answered no record");
    // The return value is copied before owned goes out of scope and frees the record.
    return *record;
}

LONG ScannerDevice::QueryValue(DWORD id, _KFSCANINFO& info) const
{
    LONG status = 0;
    kf::core::throwIfFailed(m_device->QueryValue(id, &info, nullptr, &status), "IKFTDevice::QueryValue");
    // Two results are kept apart: a failed HRESULT throws, while the device's own status is
    // returned for the caller to check.
    return status;
}

LONG ScannerDevice::GetUnitNumber() const
{
    LONG unit = 0;
    kf::core::throwIfFailed(m_device->GetUnitNumber(&unit), "IKFTDevice::GetUnitNumber");
    return unit;
}

std::string ScannerDevice::GetCapabilities() const
{
    BSTR text;
    kf::core::throwIfFailed(m_device->GetCapabilities(&text), "IKFTDevice::GetCapabilities");
    return text;
}

std::string ScannerDevice::GetDeviceName() const
{
    BSTR text;
    return SUCCEEDED(m_device->GetDeviceName(&text)) ? text : std::string();
}

std::string ScannerDevice::GetButtonNames() const
{
    BSTR text;
    return SUCCEEDED(m_device->GetButtonNames(&text)) ? text : std::string();
}

std::string ScannerDevice::GetModelName() const
{
    BSTR text;
    return SUCCEEDED(m_device->GetModelName(&text)) ? text : std::string();
}

CLSID ScannerDevice::GetConfigurationPage() const
{
    CLSID page{};
    // On failure a fresh null GUID is answered, whatever the device may have written into page.
    return SUCCEEDED(m_device->GetConfigurationPage(&page)) ? page : CLSID{};
}

} // namespace kf::shared
