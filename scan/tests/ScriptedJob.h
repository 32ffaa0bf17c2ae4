#pragma once
// A job body that follows a script file instead of scanning, so that tests can drive the scan process's
// surface: outcome, sink traffic, duration, kernel objects and a crash point. The script's path is the
// job's event name; a relative name lies in the "scripts" folder of KEYFOLD_ROOT, and a job without an event
// name (the tray starts such jobs for a device lock) runs the script named after its short name there. One
// step per line ("#" starts a comment):
//
//   status TYPE TIMEOUT FORMAT [TEXT [VALUE]]  a status line (AddStatusNow3, 4 or 5 by the arguments given)
//   calls N MS          N status lines (3043, the short name, 1..N) spread evenly over MS milliseconds
//   update W L          UpdateStatus(W, L); reports its answer as "update"
//   forward CODE VALUE  sends WM_USER+12 (CODE, VALUE) to the job's user window; reports the answer as "forward"
//   busy [collide]      makes the busy events and reports the name as "busy" (collide: takes a number whose
//                       name exists already first, reported as "taken", and "collided" 1 when the
//                       helper met it)
//   endbusy             ends the busy events
//   broadcast NAME      signals the broadcast event "Global\KF_DT_EVENT_<NAME>"
//   pid                 reports this process's id as "pid"
//   pidfile PATH        writes this process's id into PATH
//   waitfile PATH       waits (at most a minute) until PATH exists
//   touch PATH          creates PATH
//   sleep MS
//   crash               ends the process at once
//   result STATUS CONVERR [TEXT]   the job's outcome
//
// Reports are AddStatusNow5(0x33330000, 0, kReportFormat, tag, value) and, for names, AddStatusNow4 with
// the tag, a "=" and the name as text. Numbers may be decimal or 0x-hex. A script that cannot be read or
// parsed ends the job with E_INVALIDARG and a text naming the line.
#include "scan/ScanJob.h"

namespace kf::scan::testing {

constexpr DWORD kReportFormat = 3043;

void runScriptedJob(ScanJob& job);

} // namespace kf::scan::testing
