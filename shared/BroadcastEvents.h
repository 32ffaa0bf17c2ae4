#pragma once
// The broadcast events of the outside desktop program: the tray program sets them around a job, the scan
// process around each sheet and each enhanced page.

namespace kf::shared {

// The broadcast events. Nobody in the system creates them: they are opened and set when they exist and
// the broadcast option is on.
constexpr const char* kBroadcastScanStart = "Global\\KF_DT_EVENT_SCAN_START";        // the tray, before a job
constexpr const char* kBroadcastScanEnd = "Global\\KF_DT_EVENT_SCAN_END";            // after each sheet's front
constexpr const char* kBroadcastImageStart = "Global\\KF_DT_EVENT_IP_START";         // before enhancing a page
constexpr const char* kBroadcastImageEnd = "Global\\KF_DT_EVENT_IP_END";             // after enhancing a page
constexpr const char* kBroadcastScanComplete = "Global\\KF_DT_EVENT_SCAN_COMPLETE";  // the tray, conversion error 0
constexpr const char* kBroadcastScanError = "Global\\KF_DT_EVENT_SCAN_ERROR";        // the tray, a failed job

// The broadcast option, read anew at every call: on only when HKEY_LOCAL_MACHINE "Software\Trevalon\Keyfold
// 4.0\Global\BroadcastMessage" opens and holds the REG_DWORD "Enabled" = 1.
bool IsBroadcastEnabled();
// Sets the broadcast event when the option is on and the event exists; does nothing otherwise.
void SignalBroadcastEvent(const char* name);

} // namespace kf::shared
