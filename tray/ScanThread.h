#pragma once
// The scan thread: one per scan job of the tray program. A local job takes the device's feeder-poll lock,
// runs the job in a scan process of its own (KF4Scan through CScanEngine), turns the result into a status
// line, signals the desktop program's broadcast events and reports the end of the job to the tray window
// (WM_SCANJOBDONE), whose answer (thread message kScanJobDoneAnswer) lets the thread end. A job between two
// hosts runs over the remote scan channel instead: the requesting host waits for the end record, the
// device's host shows the SCANNING frames and sends it.
#include "tray/ScanJobs.h"

#include <cstdint>

namespace kf::tray {

class CTrayHandler;

// Starts the scan thread of job for handler: the record enters the handler's job list (state queued, the
// handler's stop event) before the thread runs, so the thread finds it by its own id. False when the
// thread cannot be started or the record not added; nothing runs then. Any thread.
bool StartScanThread(CTrayHandler& handler, ScanJobRecord job);

// The body of a scan thread, run on the thread that StartScanThread made: 3 when the thread has no record
// in the handler's job list, else 0.
DWORD ScanThread(CTrayHandler& handler);

// How a job between two hosts runs: the remote scan channel's port and time-out, and the pause after each
// SCANNING frame of the serving side. Process-wide; tests shorten them, the defaults are the product's.
struct RemoteScanTiming {
    std::uint16_t port = 4443;
    DWORD channelTimeoutMs = 10000;
    DWORD frameIntervalMs = 2000;
};
void setRemoteScanTiming(const RemoteScanTiming& timing);
RemoteScanTiming remoteScanTiming();

// How long the scan thread waits for the feeder-poll lock before it runs the job without it.
constexpr DWORD kFeederPollLockWaitMs = 2000;

} // namespace kf::tray
