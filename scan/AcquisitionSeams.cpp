#include "scan/AcquisitionSeams.h"

#include "platform/core/Log.h"

namespace kf::scan {

void runDevicePageLoopSeam(ScanJob&, JobDevice& jobDevice)
{
    kf::core::logWarning("pages are not acquired through the device object in this build: no page is scanned");
    LONG status = 0;
    jobDevice.device->QueryValue(kf::device::EndJob, nullptr, nullptr, &status);
}

} // namespace kf::scan
