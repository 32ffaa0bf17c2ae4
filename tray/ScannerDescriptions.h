#pragma once
// The scanners of the hardware table as the default profile generation meets them: which are on this
// computer, and what a scanner's device object says of its buttons, resolutions and paper sources, for
// the defaults of a scanner that has no template of its own.
#include "platform/core/Guid.h"
#include "settings/DeviceTemplate.h"
#include "tray/HardwareTable.h"

#include <optional>
#include <string>
#include <vector>

namespace kf::tray {

// One scanner unit: its device class and its name (a unit number follows a "#" in it).
struct ScannerUnit {
    CLSID clsid{};
    std::string name;
};

// The table's scanners on this computer (workgroup scanners, units of 500 and more, are left out).
std::vector<ScannerUnit> localScanners(const HardwareTable& table);

// What the unit's device object reports: its buttons (none for a device without them), its resolutions,
// scan modes and duplex feeder, and the size of the paper source its defaults scan from (the feeder when
// it has one). Nothing when the object cannot be created or its buttons cannot be read, when the device
// names its buttons in channels, or when a scanner of several units does not list this unit; each case
// is logged.
std::optional<kf::settings::DeviceDescription> describeScanner(const ScannerUnit& unit);

} // namespace kf::tray
