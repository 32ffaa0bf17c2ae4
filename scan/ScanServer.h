#pragma once
// The scan process's main: the registration switches, or serving KF4Scan for one job.
#include "scan/ScanJob.h"

#include <functional>
#include <optional>

namespace kf::scan {

// "RegServer" and "UnregServer" (with "-" or "/", any case) register or remove KF4Scan for this program in
// the machine's class table, "RegServerPerUser" and "UnregServerPerUser" in the user's. Registration writes
// the class, both ProgIDs, LocalServer32, the TypeLib and the AppID "JobRunner" with the program's key, and
// takes "LocalService" off the AppID: the server always runs as the user who asks for it, and the bus's
// same-user check is its launch and access permission. Answers nothing when no switch is given.
std::optional<HRESULT> handleScanRegistration(int argc, const char* const* argv);

// The program's main: handles a registration switch (printing a failure, exit status 1), or offers
// KF4Scan for single use on the session bus, runs the one job a caller asks for with body, and ends once
// the caller has released the object (after a running job has finished, even when the caller has gone).
// The main thread runs the GUI application that hosts the job's windows; the class lives on a thread of
// its own, so Scan never runs on the GUI thread. prepare, when given, runs once the class is offered, on a
// thread of its own beside the calls: a process started ahead of its job does there what every job would
// otherwise do first, and a job that comes meanwhile is served at once.
int runScanServer(int argc, char** argv, JobBody body, std::function<void()> prepare = {});

} // namespace kf::scan
