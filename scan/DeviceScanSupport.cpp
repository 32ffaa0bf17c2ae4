#include "scan/DeviceScanSupport.h"

#include "platform/core/HResult.h"
#include "scan/JobSettings.h"
#include "scan/ScanJob.h"

namespace kf::scan {

} // namespace kf::scan
