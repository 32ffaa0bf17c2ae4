#pragma once
// The scan job driver: everything a job does between Scan's set-up and its answer (device, pages, image
// processing, output files, hand-off to the link broker). JobRunner's job body.
#include "scan/ScanJob.h"

namespace kf::scan {

// Runs the job; every failure ends up in job.status and job.errorText.
void RunScanJob(ScanJob& job);

// What JobRunner does while it waits for its job: loads the modules every job loads (see LoadJobModules).
void PrepareScanJobs();

} // namespace kf::scan
