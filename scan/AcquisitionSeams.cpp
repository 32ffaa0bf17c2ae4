#include "scan/AcquisitionSeams.h"

#include "scan/DevicePageLoop.h"
#include "scan/JobEvents.h"

namespace kf::scan {

void runDevicePageLoopSeam(ScanJob& job, JobDevice& jobDevice)
{
    // Acquisition ends with the loop, however it ends: the busy event and its name say so to the other
    // processes. The page worker, when it exists, is woken by the driver afterwards.
    struct EndOfAcquisition {
        ScanJob& job;
        ~EndOfAcquisition() { endBusyEvents(job); }
    } end{job};
    RunDevicePageLoop(job, jobDevice.settings, jobDevice.device.get(), *jobDevice.record);
}

} // namespace kf::scan
