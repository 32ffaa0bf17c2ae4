#pragma once
// The kernel objects through which a scan job talks to the rest of the machine: the job's busy event with its
// named twin and the abandon test of the TWAIN wait (the broadcast events of the outside desktop program are
// shared helpers, since the tray program sets them too).
#include "platform/kobj/KernelObjects.h"
#include "scan/ScanJob.h"

#include <string>

namespace kf::scan {

// A named event that only this user (and for "Global\" names the scanner group) can use; access is the
// mask asked for other authenticated users. 0 on failure, with the reason in GetLastError().
HANDLE CreateSecureEvent(DWORD access, BOOL manualReset, BOOL initialState, const char* name);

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
