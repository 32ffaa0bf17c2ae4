#include "scan/RunScanJob.h"

#include "platform/twain/SourceDialog.h"
#include "scan/JobModules.h"
#include "scan/ScanDriver.h"

namespace kf::scan {

void RunScanJob(ScanJob& job)
{
    // A TWAIN scan shows the source's own window.
    kf::twain::setSourceUi(kf::twain::sourceDialogFactory());
    RunScanJob(job, DriverServices{});
}

void PrepareScanJobs() { LoadJobModules(); }

} // namespace kf::scan
