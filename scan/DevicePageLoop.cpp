#include "scan/DevicePageLoop.h"

#include "platform/core/HResult.h"
#include "scan/JobSettings.h"
#include "scan/ScanJob.h"

namespace kf::scan {

void RunDevicePageLoop(ScanJob&, JobSettings&, IKFTDevice*, _KFSCANINFO&, const AcquisitionClock&)
{
    throw kf::core::HResultError(E_NOTIMPL, "the device page loop");
}

std::int64_t TransferBlockSize(const _KFSCANINFO&, int)
{
    return 0;
}

HRESULT StartPageWorker(ScanJob&, const JobSettings&, const _KFSCANINFO&, const std::string&)
{
    return E_NOTIMPL;
}

} // namespace kf::scan
