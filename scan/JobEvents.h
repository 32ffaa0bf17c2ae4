#pragma once
// The kernel objects through which a scan job talks to the rest of the machine: the broadcast events of the
// outside desktop program, the job's busy event with its named twin, and the abandon test of the TWAIN wait.
// The tray program and the scan process use the same names.
#include "platform/kobj/KernelObjects.h"
#include "scan/ScanJob.h"

#include <string>

namespace kf::scan {

// The broadcast events. Nobody in the system creates them: they are opened and set when they exist and
// the broadcast option is on.
constexpr const char* kBroadcastScanStart = "Global\\KF_DT_EVENT_SCAN_START";        // the tray, before a job
constexpr const char* kBroadcastScanEnd = "Global\\KF_DT_EVENT_SCAN_END";            // after each sheet's front
constexpr const char* kBroadcastImageStart = "Global\\KF_DT_EVENT_IP_START";         // before enhancing a page
constexpr const char* kBroadcastImageEnd = "Global\\KF_DT_EVENT_IP_END";             // after enhancing a page
constexpr const char* kBroadcastScanComplete = "Global\\KF_DT_EVENT_SCAN_COMPLETE";  // the tray, conversion error 0
constexpr const char* kBroadcastScanError = "Global\\KF_DT_EVENT_SCAN_ERROR";        // the tray, a failed job

// A named event that only this user (and for "Global\" names the scanner group) can use; access is the
// mask asked for other authenticated users. 0 on failure, with the reason in GetLastError().
HANDLE CreateSecureEvent(DWORD access, BOOL manualReset, BOOL initialState, const char* name);

// The broadcast option, read anew at every call: on only when HKEY_LOCAL_MACHINE "Software\Trevalon\Keyfold
// 4.0\Global\BroadcastMessage" opens and holds the REG_DWORD "Enabled" = 1.
bool IsBroadcastEnabled();
// Sets the broadcast event when the option is on and the event exists; does nothing otherwise.
void SignalBroadcastEvent(const char* name);

// "Global\ScannerBusy_%08X" of a busy event's handle number.
std::string busyEventName(HANDLE busyEvent);
// Makes the job's busy event (unnamed, manual reset, signalled) and its named twin, once per job: does
// nothing when the job has a busy event. A number whose name exists already (another process's object)
// is set aside and a fresh one taken, so the job's number names the job's event only. Without a free
// name the job keeps its busy event and goes on without the twin.
void createBusyEvents(ScanJob& job);
// Acquisition has ended: resets the busy event and closes the named twin, so the name is gone.
void endBusyEvents(ScanJob& job);

// The abandon test of the TWAIN wait: true when the tray program is not running, or when neither the
// device's nor the device class's configuration event exists.
bool ShouldAbandonJob(const ScanJob& job);

} // namespace kf::scan
