#include "scan/PageQueue.h"

#include "scan/JobSettings.h"
#include "scan/ScanJob.h"

namespace kf::scan {

DWORD QueueDevicePages(ScanJob&, const JobSettings&, const _KFSCANINFO&, bool, std::uint8_t*)
{
    return 0;
}

bool NeedsPageProcessing(const ScanJob&, const JobSettings&, const _KFSCANINFO&)
{
    return false;
}

std::uint8_t EntryNeedsProcessing(const JobSettings& settings)
{
    return (settings.event.flags & KFCNFGFLAG_JOBSEP) ? 1 : 0;
}

std::size_t QueueLength(ScanJob& job)
{
    std::lock_guard lock(job.pageQueueLock);
    return job.pageQueue.size();
}

} // namespace kf::scan
