#pragma once
// The tray's side of scanner buttons that reach it through a button sink: CButtonEvent is both the device
// record of the module's device list and the sink the device object calls. A press on SIMPLEX or DUPLEX
// is handed on to the device service through the device's channel semaphore and channel event, so the
// service raises the button event as for devices that signal their own events.
#include "interfaces/IKFTButton.h"
#include "interfaces/IKFTDevice.h"
#include "platform/com/ComObject.h"
#include "platform/core/Guid.h"

#include <atomic>
#include <string>

namespace kf::tray {

// Device record and button sink. The sink's calls arrive on the device's own thread and only queue jobs
// for the main thread (kind 4 button, kind 3 state); everything else runs on the main thread under the
// module's device lock.
class CButtonEvent final : public kf::com::ComObject<CButtonEvent, IKFTButton> {
public:
    explicit CButtonEvent(std::string deviceName = {}) : deviceName(std::move(deviceName)) {}

    // IKFTButton. "SIMPLEX" (channel 0), "DUPLEX" (1), "UP" (2) and "DOWN" (3), exact case, queue a
    // button job with the channel and value; other names are ignored.
    HRESULT ButtonPressed(const BSTR& name, LONG value, LONG reserved) override;
    // Queues a state job with the value.
    HRESULT DeviceState(LONG value) override;

    std::string deviceName;               // the hardware table's name; key of the device list
    CLSID classId{};
    ComPtr<IKFTDevice> device;            // the scanner's device object
    std::atomic<LONG> currentProfile{0};  // the event profile shown on the device's LCD
    LONG profileCount = 9;                // buttons the device reports
};

// Button channels, in the order of the sink's names.
enum ButtonChannel : DWORD { kChannelSimplex = 0, kChannelDuplex = 1, kChannelUp = 2, kChannelDown = 3 };

// The class id as the device service names its objects: "{XXXXXXXX-XXXX-...}" in upper case.
std::string classText(const CLSID& clsid);

// Runs a device command with a zeroed command record; Value travels in the record or, for an address,
// in its address twin. Answers the device's status word (status is preset to presetStatus).
LONG runDeviceCommand(IKFTDevice& device, DWORD code, LONG value, void* address = nullptr, LONG presetStatus = 0);

} // namespace kf::tray
