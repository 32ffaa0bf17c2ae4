#pragma once
// The Quick Reference: the help page of the active scanner, found by the scanner's device name or short
// name, and shown one page at a time in a modal page dialog whose page links chain to further pages.
#include "platform/core/Types.h"
#include "tray/HardwareTable.h"

#include <optional>
#include <string>
#include <string_view>

namespace kf::tray {

constexpr std::string_view kQuickReferencePage = "QuickReference.htm";

// The device the Quick Reference is for: the active device index when it is 0 or more, else the last
// record of the table; nothing when that index is outside the table.
std::optional<HardwareRecord> quickReferenceDevice(const HardwareTable& table, LONG activeIndex);
// A page looked up for a device. looked is false when there was nothing to look up with (the device
// object cannot be made); path is the help file found.
struct QuickReferenceLookup {
    bool looked = false;
    std::optional<std::string> path;
};
// The help file of the page for the device: looked up under the device object's device name, then under
// its short name. A page name that would leave the help folder is refused (with a log line) and finds
// nothing.
QuickReferenceLookup findQuickReference(const HardwareRecord& device, std::string_view page);

// Shows the page (path) modally, height × width pixels, then each page its links lead to, found for the
// same device. Does nothing while a Quick Reference page is on screen. GUI thread.
void ShowQuickReference(const HardwareRecord& device, const std::string& path, int height, int width);

} // namespace kf::tray
