#pragma once
// Stand-ins for the acquisition steps that the driver calls and that are not built yet: the scan
// parameters, the job tokens of the name templates, the device-object page loop and the page queue.
// Each does what keeps a job whole without them and says so in the log; each is replaced by the real
// step as it lands.
#include "scan/JobDevice.h"
#include "scan/ScanJob.h"

#include <string>
#include <vector>

namespace kf::scan {

// The record's scan parameters from the configuration: the record keeps the device's own parameters.
HRESULT prepareScanParametersSeam(ScanJob& job, JobDevice& jobDevice);
// The job tokens of a name template: the template is kept as it is.
HRESULT expandJobTokensSeam(ScanJob& job, JobDevice& jobDevice, std::string& nameTemplate);
// The page loop from the paper check on: no page is scanned. The device is given its end of job, as the
// loop does after its last sheet, so the job ends with "no document transferred" (0xC0000018).
void runDevicePageLoopSeam(ScanJob& job, JobDevice& jobDevice);
// Whether pages need software processing: true, so no page skips it.
bool needsPageProcessingSeam(ScanJob& job, JobDevice& jobDevice);
// The page queue: empty.
DWORD readyPagesSeam(ScanJob& job);
DWORD queuedPagesSeam(ScanJob& job);
std::vector<std::string> queuedPageFilesSeam(ScanJob& job);

} // namespace kf::scan
