#include "scan/ScanParameters.h"

#include "scan/JobSettings.h"
#include "scan/ScanJob.h"

namespace kf::scan {

bool PrepareScanParameters(ScanJob&, JobSettings&, IKFTDevice*, _KFSCANINFO&)
{
    return true;
}

} // namespace kf::scan
