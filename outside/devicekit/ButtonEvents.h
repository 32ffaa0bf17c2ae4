#pragma once
// The named events through which a device's button presses reach the device service: one per button
// (or per group and button of a channel device), named from the device id, created by the service and
// set by the device; each in the namespace of the user whose programs use it. A channel device that reports "CHANNELID" has no event per button: its presses go to
// the registered button sink, and the tray program signals the channel.
#include "platform/core/Guid.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::devicekit {

struct ButtonEvent {
    std::string button; // what a press names: the button, or "<group>:<button>" for a channel device
    std::string name;   // the event's name, with "Local\"
};

// The device id: the class id text in braces, followed by "!" and the unit name for a multi-unit device.
std::string deviceId(const CLSID& classId, std::string_view unitName);

// The press events of a device from its button text, button count, channel count and capability text.
std::vector<ButtonEvent> buttonEvents(std::string_view deviceId, std::string_view buttonText, int buttonCount, int channels,
                                      std::string_view capabilities);
// The device's configure event ("Local\<device id>!Configure").
std::string configureEventName(std::string_view deviceId);

// Sets an existing named event; false when there is none (nobody monitors the device).
bool setNamedEvent(const std::string& name);

} // namespace kf::devicekit
