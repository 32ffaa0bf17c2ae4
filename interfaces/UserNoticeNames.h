#pragma once
// Events through which outside programs of the user's session tell this user's Keyfold programs that
// something changed, and the event a still-image client waits on for its scanner's presses. They live in
// the namespace of the user whose programs made them, like the button events: another account, a member
// of `scanner` included, can neither set them nor tell whether they exist.
#include "platform/core/Guid.h"

#include <string>

// Set by a calibration program once it has written a scanner's calibration files: the device service
// shares them again.
inline constexpr const char* kPostCalibrationEventName = "Local\\PostCalibrationEvent";
// Set when a network scanner came or went: the device service reads its device table again.
inline constexpr const char* kNetDeviceStatusChangedName = "Local\\KF4NetDeviceStatusChanged";

// The still-image client's event of a scanner class, made by the client and set by the tray program
// for each press routed to the client.
inline std::string stillImageEventName(const GUID& deviceClass) { return "Local\\" + deviceClass.toString() + "KeyfoldEvent"; }
