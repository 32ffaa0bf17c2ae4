#include "scan/RunScanJob.h"

#include "platform/core/HResult.h"

namespace kf::scan {

void RunScanJob(ScanJob& job)
{
    // TODO: the job driver (device object, page loop, output files, delivery) replaces this; until then a
    // button press reaches the scan process and reports that no scanning is done.
    job.status = static_cast<DWORD>(E_NOTIMPL);
    job.errorText = "Scanning is not available in this build of JobRunner";
}

} // namespace kf::scan
