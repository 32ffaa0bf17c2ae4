#pragma once
// Option switches and limits that components read from the machine's settings and the installed
// components. The machine-wide options lie under HKEY_LOCAL_MACHINE, product key, where the
// profile-locking tool writes them.
#include <string_view>

namespace kf::shared {

// The smaller of defaultLength and the DWORD "MaxPageLength" of the scanner's machine key
// (HKEY_LOCAL_MACHINE product key \ hardware), or of defaultLength and 38000 when there is none.
unsigned GetMaxPageLength(std::string_view hardware, unsigned defaultLength);

// True when HKEY_LOCAL_MACHINE product key \ Global\ProfileLocking holds the DWORD "Enabled" = 1.
bool IsProfileLockingEnabled();

// True when the image-enhancement component is registered (both of its ProgIDs), its object can be
// created and reports the engine installed, and the machine's Global\LucentaEngine "UsagePreference" is
// not 0.
bool IsLucentaEnabled();

// True only when the active scanner has a VirtualReScan scanner settings file ("<model>.xml" below
// "Zezir/Vrs/Scanner Settings" of the common application-data folder), settings is not empty, the
// VirtualReScan settings page is registered and the VirtualReScan bridge reports the engine present.
bool IsVrsProfileAvailable(std::string_view settings);

// True when the active scanner's device object reports button events.
bool HasScannerButtonEvents();

// True when a still-image client waits for the active scanner's button events: the scanner reports button
// events and the client has made the scanner's event (stillImageEventName, the user's own), which a
// button routed to the client sets.
bool HasStillImageClient();

} // namespace kf::shared
