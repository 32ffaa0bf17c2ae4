#include "scan/AcquisitionSeams.h"

#include "platform/core/Log.h"

namespace kf::scan {

HRESULT prepareScanParametersSeam(ScanJob&, JobDevice&)
{
    kf::core::logWarning("scan parameters are not prepared in this build: the device's own parameters are used");
    return S_OK;
}

HRESULT expandJobTokensSeam(ScanJob&, JobDevice&, std::string&) { return S_OK; }

void runDevicePageLoopSeam(ScanJob&, JobDevice& jobDevice)
{
    kf::core::logWarning("pages are not acquired through the device object in this build: no page is scanned");
    LONG status = 0;
    jobDevice.device->QueryValue(kf::device::EndJob, nullptr, nullptr, &status);
}

bool needsPageProcessingSeam(ScanJob&, JobDevice&) { return true; }

DWORD readyPagesSeam(ScanJob&) { return 0; }

DWORD queuedPagesSeam(ScanJob&) { return 0; }

std::vector<std::string> queuedPageFilesSeam(ScanJob&) { return {}; }

} // namespace kf::scan
