#pragma once
// ScannerDevice: a scanner's device object as the tray panel and the configuration pages use it for one
// step. It is created by the scanner's class id (in-process or local server) and released when the
// object goes. The wrapped calls throw HResultError with the device's HRESULT; the direct calls answer an
// empty text or the null GUID on failure. Use it on one thread for the length of one step.
#include "interfaces/IKFTDevice.h"
#include "interfaces/ScanInfo.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Guid.h"
#include "platform/core/Types.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kf::shared {

class ScannerDevice {
public:
    // The device object of that class; nothing ("no device") when it cannot be created.
    static std::optional<ScannerDevice> create(const CLSID& clsid);

    // Wrapped calls.
    std::int16_t GetButtonCount() const;
    std::string GetResolutions() const;
    // The device's picture (0 local, 1 network).
    ComPtr<IPicture> GetPicture(LONG which) const;
    // A copy of the device's scan information record; the device's task memory is freed inside.
    _KFSCANINFO GetScanInfo() const;
    // Runs the query on the record and answers the device status (0: the record's Value was written).
    LONG QueryValue(DWORD id, _KFSCANINFO& info) const;
    LONG GetUnitNumber() const;
    std::string GetCapabilities() const;

    // Direct calls.
    std::string GetDeviceName() const;
    std::string GetButtonNames() const;
    std::string GetModelName() const;
    CLSID GetConfigurationPage() const;

    IKFTDevice* get() const { return m_device.get(); }

private:
    explicit ScannerDevice(ComPtr<IKFTDevice> device) : m_device(std::move(device)) {}
    ComPtr<IKFTDevice> m_device;
};

} // namespace kf::shared
