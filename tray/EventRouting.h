#pragma once
// The texts of button events as the tray receives them through EventNotification, taken apart.
//
// A device event string comes from the device service: "<class>!<event>!<counter>" or
// "<class>!<unit>!<event>!<counter>", split from the right at "!". An injected event string comes from
// the event injector: "EVENTFEEDER#:<scanner>##<type letter><button>" followed by "#<<list file>" or
// "#><file names separated by U+0003>".
#include "platform/core/Guid.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::tray {

// The answers of the internal router.
enum RoutingInfo : int {
    kRouteStartJob = 0,       // start a scan job
    kRouteHandledElsewhere = 1,
    kRouteNoValidEvent = 2,   // show the panel for the button (configure path)
};

// The in/out code of EventNotification that marks a configure request, and the tray's "taken" answer.
constexpr long kConfigureRequest = 0x7777;

struct DeviceEventParts {
    std::string classText;  // everything before the remaining "!"
    std::string unit;       // C: present only with three "!"
    std::string event;      // B: the event key, optionally after a channel name and ":"
    std::string counter;    // A: not used
};
// Longest texts (bytes, without the terminator).
constexpr std::size_t kMaxEventString = 259;
constexpr std::size_t kMaxCounterPart = 31;
constexpr std::size_t kMaxEventPart = 63;
constexpr std::size_t kMaxUnitPart = 63;
// Splits a device event string; nothing when the string or one of its parts is longer than its limit
// (a cut part could name another event).
std::optional<DeviceEventParts> splitDeviceEvent(std::string_view text);

constexpr std::string_view kInjectedPrefix = "EVENTFEEDER";
constexpr std::string_view kUndefinedScanner = "UNDEFINED_SCANNER";
constexpr std::string_view kUndefinedButton = "UNDEFINED_BUTTON";

struct InjectedEvent {
    std::string scanner;
    char type = 0;            // 'n': button is an event key; anything else: an event name
    std::string button;
    bool hasListFile = false; // "#<": documents is the list file's path
    std::string documents;    // the list file path, or the file names separated by U+0003
};
// Takes an injected string apart; nothing when "#:", "##" or both "#<" and "#>" are missing, or the
// parts stand in the wrong order.
std::optional<InjectedEvent> parseInjectedEvent(std::string_view text);

// The file names of a "#>" text: the non-empty pieces between U+0003 characters.
std::vector<std::string> splitFileNames(std::string_view text);
// The lines of a list file, whole, without trailing carriage returns and line feeds; nothing added when
// the file cannot be opened.
std::vector<std::string> readListFile(const std::string& path);

// Signals the still-image client's event of the scanner class (stillImageEventName: the user's own) when the
// client has made it; never creates it. Logs each step.
void FireStillImageEvent(const GUID& clsid);

} // namespace kf::tray
