#include "scan/RunScanJob.h"

#include "scan/ScanDriver.h"

namespace kf::scan {

void RunScanJob(ScanJob& job) { RunScanJob(job, DriverServices{}); }

} // namespace kf::scan
