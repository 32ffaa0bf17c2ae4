#pragma once
// The scanners installed on this machine, as their device objects describe them: every class registered
// in the scanner device category, asked for its name (one entry per unit of a multi-unit device) and
// whether it reports button events. This is the one place that answers what the system's code asks of
// the machine's imaging devices (friendly name, device class, button events, USB ids).
#include "platform/core/Guid.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::shared {

struct ImagingDevice {
    std::string friendlyName; // the device's name, "<model> #<unit>" for a unit of a multi-unit device
    CLSID deviceClass;        // class of the device object
    bool hasButtonEvents = false;
    std::string vidPid;       // "VVVV:PPPP" when the device object knows its USB ids, else empty
};

// Every device, in the order of their classes (by class id text), each device's units in its own order.
// A class whose object cannot be created or does not give its name is left out.
std::vector<ImagingDevice> listImagingDevices();

enum class NameMatch {
    Contains,   // the friendly name contains the model text
    StartsWith, // the friendly name begins with the model text
};
// The first device whose friendly name matches the model text; nothing when none does.
std::optional<ImagingDevice> findImagingDevice(std::string_view model, NameMatch match);

} // namespace kf::shared
