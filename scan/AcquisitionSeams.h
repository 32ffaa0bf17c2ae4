#pragma once
// A stand-in for the acquisition step that the driver calls and that is not built yet: the device-object
// page loop. It keeps a job whole without it and says so in the log; the real loop replaces it as it lands.
#include "scan/JobDevice.h"
#include "scan/ScanJob.h"

namespace kf::scan {

// The page loop from the paper check on: no page is scanned. The device is given its end of job, as the
// loop does after its last sheet, so the job ends with "no document transferred" (0xC0000018).
void runDevicePageLoopSeam(ScanJob& job, JobDevice& jobDevice);

} // namespace kf::scan
