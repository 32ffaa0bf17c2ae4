#pragma once
// DeviceEngine: what a scanner device object does, as plain C++ that reports failures as HResultError.
// DeviceObject (the IKFTDevice component) turns these calls into the interface's HRESULTs, so every
// device object shares one boundary and tests can drive an engine directly.
#include "interfaces/ScanInfo.h"
#include "outside/devicekit/DeviceOptions.h"
#include "platform/com/Picture.h"
#include "platform/core/HResult.h"
#include "platform/core/Types.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct IKFTButton;

namespace kf::devicekit {

class DeviceEngine {
public:
    virtual ~DeviceEngine() = default;

    virtual std::string nameText() = 0;
    virtual LONG presence() = 0;
    virtual int buttonCount() = 0;
    virtual std::string buttonNames() = 0;
    virtual std::string resolutions() = 0;
    // The current parameters of the selected unit.
    virtual _KFSCANINFO scanInfo() = 0;
    // A command of kf::device::Command; answers the device status. Unknown codes throw E_NOTIMPL.
    virtual LONG command(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses) = 0;
    // A transfer of kf::device::Transfer; answers the byte count (the start status for StartScan).
    virtual LONG transfer(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses, LONG bufferSize, std::uint8_t* buffer) = 0;
    // The status to report for status (the last device failure for E_PENDING and E_FAIL).
    virtual LONG specificStatus(LONG status) = 0;
    virtual LONG channels() = 0;
    virtual std::string capabilities() = 0;
    virtual std::string modelName() = 0;
    // The device's picture (0 local, 1 network); a device without pictures throws E_NOTIMPL.
    virtual PictureBits picture(LONG /*which*/) { throw kf::core::HResultError(E_NOTIMPL, "the device has no picture"); }
    // The class id of the device's own configuration page; nothing for a device without one.
    virtual std::optional<CLSID> configurationPage() { return std::nullopt; }
    // The device's own settings (IDeviceOptions); a device without them throws E_NOTIMPL.
    virtual std::vector<DeviceOption> readOptions() { throw kf::core::HResultError(E_NOTIMPL, "the device has no options"); }
    virtual std::vector<DeviceOption> writeOptions(const std::map<std::string, std::string>& /*values*/)
    {
        throw kf::core::HResultError(E_NOTIMPL, "the device has no options");
    }
};

// A text for a device status or HRESULT ("Paper jam", ...).
std::string deviceStatusText(LONG status);

} // namespace kf::devicekit
