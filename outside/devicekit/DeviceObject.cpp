/*
 * Puts a COM component over one DeviceEngine, which it owns for its whole life. Most methods take
 * the same path: refuse a null out pointer with E_POINTER, then run the engine call inside
 * boundary, where a thrown failure becomes the HRESULT. Results travel through the out pointers,
 * and the methods add no locking of their own around the engine.
 */
#include "outside/devicekit/DeviceObject.h"

#include "platform/com/PictureObject.h"
#include "platform/com/TaskMemory.h"
#include "platform/core/HResult.h"

#include <cstring>

using kf::core::boundary;
using kf::core::HResultError;

namespace kf::devicekit {

DeviceObject::DeviceObject(std::unique_ptr<DeviceEngine> engine) : m_engine(std::move(engine)) {}

DeviceObject::~DeviceObject() = default;

// The out pointer is cleared before the other checks, so a refused aggregation leaves it null. The
// engine is taken by value and is destroyed on return when no object was made to own it.
HRESULT DeviceObject::create(std::unique_ptr<DeviceEngine> engine, IUnknown* outer, const IID& iid, void** object) noexcept
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The caller's reference comes from QueryInterface; an iid the object does not support is
    // thrown here and returned by boundary as a failure.
    return boundary("creating a device object", [&] { kf::core::throwIfFailed(make(std::move(engine))->QueryInterface(iid, object)); });
}

HRESULT DeviceObject::Reserved3() { return E_NOTIMPL; }
HRESULT DeviceObject::Reserved5() { return E_NOTIMPL; }
HRESULT DeviceObject::Reserved11() { return E_NOTIMPL; }

HRESULT DeviceObject::GetDeviceName(BSTR* name)
{
    if (!name) return E_POINTER;
    return boundary("IKFTDevice::GetDeviceName", [&] { *name = m_engine->nameText(); });
}

HRESULT DeviceObject::GetPresence(LONG* present)
{
    if (!present) return E_POINTER;
    return boundary("IKFTDevice::GetPresence", [&] { *present = m_engine->presence(); });
}

HRESULT DeviceObject::GetButtonCount(std::int16_t* count)
{
    if (!count) return E_POINTER;
    // The interface carries the count in 16 bits; values up to 32767 pass unchanged.
    return boundary("IKFTDevice::GetButtonCount", [&] { *count = static_cast<std::int16_t>(m_engine->buttonCount()); });
}

HRESULT DeviceObject::GetButtonNames(BSTR* names)
{
    if (!names) return E_POINTER;
    return boundary("IKFTDevice::GetButtonNames", [&] { *names = m_engine->buttonNames(); });
}

HRESULT DeviceObject::GetResolutions(BSTR* resolutions)
{
    if (!resolutions) return E_POINTER;
    return boundary("IKFTDevice::GetResolutions", [&] { *resolutions = m_engine->resolutions(); });
}

HRESULT DeviceObject::GetPicture(LONG which, IPicture** picture)
{
    if (!picture) return E_POINTER;
    *picture = nullptr;
    // detach gives up the smart pointer's reference without releasing it, so the caller owns the
    // picture and must release it. If the engine or the conversion throws, the pointer stays null.
    return boundary("IKFTDevice::GetPicture",
                    [&] { *picture = kf::com::createPicture(m_engine->picture(which), PICTYPE_ICON).detach(); });
}

HRESULT DeviceObject::GetScanInfo(_KFSCANINFO** info)
{
    if (!info) return E_POINTER;
    *info = nullptr;
    return boundary("IKFTDevice::GetScanInfo", [&] {
        // The engine is asked before the allocation, so a failure there leaves no block to free.
        // After the null check nothing can throw until the block is handed over.
        const _KFSCANINFO current = m_engine->scanInfo();
        auto* block = static_cast<_KFSCANINFO*>(CoTaskMemAlloc(sizeof(_KFSCANINFO)));
        if (!block) throw HResultError(E_OUTOFMEMORY, "scan parameter record");
        std::memcpy(block, &current, sizeof current);
        *info = block; // the caller frees it with CoTaskMemFree
    });
}

HRESULT DeviceObject::QueryValue(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses, LONG* status)
{
    if (!status) return E_POINTER;
    // A device status such as a paper jam travels in *status, while the HRESULT tells whether the
    // command itself went through. If the engine throws, *status keeps what the caller put in it.
    return boundary("IKFTDevice::QueryValue", [&] { *status = m_engine->command(code, info, addresses); });
}

HRESULT DeviceObject::TransferData(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses, LONG bufferSize, std::uint8_t* buffer,
                                   LONG* answer)
{
    if (!answer) return E_POINTER;
    *answer = 0;
    // The answer was set to 0 first, so a failed transfer reports no bytes instead of an old
    // count.
    return boundary("IKFTDevice::TransferData", [&] { *answer = m_engine->transfer(code, info, addresses, bufferSize, buffer); });
}

HRESULT DeviceObject::GetStatusText(LONG* status, BSTR* text)
{
    if (!status || !text) return E_POINTER;
    // status is both input and output: the engine may replace a general code such as E_FAIL with
    // the last device failure. The text is made from the replaced value, so number and text agree.
    return boundary("IKFTDevice::GetStatusText", [&] {
        *status = m_engine->specificStatus(*status);
        *text = deviceStatusText(*status);
    });
}

HRESULT DeviceObject::GetUnitNumber(LONG* channels)
{
    if (!channels) return E_POINTER;
    return boundary("IKFTDevice::GetUnitNumber", [&] { *channels = m_engine->channels(); });
}

HRESULT DeviceObject::GetCapabilities(BSTR* capabilities)
{
    if (!capabilities) return E_POINTER;
    return boundary("IKFTDevice::GetCapabilities", [&] { *capabilities = m_engine->capabilities(); });
}

HRESULT DeviceObject::GetModelName(BSTR* model)
{
    if (!model) return E_POINTER;
    return boundary("IKFTDevice::GetModelName", [&] { *model = m_engine->modelName(); });
}

// Without a page of its own the device answers E_NOTIMPL and GUID_NULL, so no stale id is left
// with the caller.
HRESULT DeviceObject::GetConfigurationPage(CLSID* page)
{
    if (!page) return E_POINTER;
    *page = GUID_NULL;
    const std::optional<CLSID> own = m_engine->configurationPage();
    if (!own) return E_NOTIMPL; // the device has no property page of its own
    *page = *own;
    return S_OK;
}

HRESULT DeviceObject::ReadOptions(std::vector<DeviceOption>* options)
{
    if (!options) return E_POINTER;
    return boundary("IDeviceOptions::ReadOptions", [&] { *options = m_engine->readOptions(); });
}

HRESULT DeviceObject::WriteOptions(const std::map<std::string, std::string>& values, std::vector<DeviceOption>* options,
                                   std::string* refusal)
{
    if (!options || !refusal) return E_POINTER;
    refusal->clear();
    // The exception is caught here and not by boundary because its text is needed for refusal as
    // well as its code. refusal was emptied before, so it stays empty on success, and *options is
    // assigned only once the engine has accepted the values.
    try {
        *options = m_engine->writeOptions(values);
        return S_OK;
    } catch (const std::exception& error) {
        *refusal = error.what();
        // This works on the exception being handled, so it has to be called inside the catch
        // block.
        return kf::core::hresultFromCurrentException("IDeviceOptions::WriteOptions");
    } catch (...) {
        // Such an exception carries no text to read, so refusal stays empty.
        return kf::core::hresultFromCurrentException("IDeviceOptions::WriteOptions");
    }
}

} // namespace kf::devicekit
