#pragma once
// The named objects through which a scanner's presses reach the device service: one event per button
// (or channel), a device's "Configure" event and a channel device's "CHANNELMUX" semaphore. They live in
// the namespace of the user whose programs made them, never the machine-wide one: each user's device
// service, device objects and tray program meet there, so a press that one user's programs see never
// reaches another account's service.
#include <string_view>

// The keyword every one of these names starts with.
inline constexpr std::string_view kButtonObjectKeyword = "Local\\";
