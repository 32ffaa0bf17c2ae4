/*
 * Passes a job and its device's settings, device and record to RunDevicePageLoop.
 */
#include "scan/AcquisitionSeams.h"

#include "scan/DevicePageLoop.h"

namespace kf::scan {

void runDevicePageLoopSeam(ScanJob& job, JobDevice& jobDevice)
{
    // The record is dereferenced here, so it must be set.
    RunDevicePageLoop(job, jobDevice.settings, jobDevice.device.get(), *jobDevice.record);
}

} // namespace kf::scan
