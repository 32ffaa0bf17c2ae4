#pragma once
// The job's choice of enhancement before scanning: which engine runs on the pages, the scan parameters,
// the channel prefix for the device and whether the progress dialog is shown.
#include "scan/JobDevice.h"
#include "scan/ScanJob.h"

namespace kf::scan {

// S_OK, or the device's non-zero answer to the prefix command (as an HRESULT). A failing device call
// throws HResultError. Neither engine exists yet, so the VirtualReScan flag stays clear and the
// enhancement string stays as the settings left it.
HRESULT PrepareEnhancement(ScanJob& job, JobDevice& jobDevice);

} // namespace kf::scan
