#include "scan/PrepareEnhancement.h"

#include "platform/core/HResult.h"
#include "scan/ScanParameters.h"
#include "settings/KeyfoldRecords.h"

namespace kf::scan {

HRESULT PrepareEnhancement(ScanJob& job, JobDevice& jobDevice)
{
    JobSettings& settings = jobDevice.settings;
    _KFSCANINFO& record = *jobDevice.record;
    settings.virtualReScan = false;
    // TODO: with an empty enhancement string the enhancement engine, else VirtualReScan, is chosen here
    // once either engine exists; neither resolves today (UseLucentaEngine and IsVrsUsable answer false).

    PrepareScanParameters(job, settings, jobDevice.device.get(), record);
    HRESULT result = S_OK;

    if (!settings.eventNamePrefix.empty()) {
        // The device shows the channel the button belongs to; the text travels in Value's address twin.
        jobDevice.addresses.Value = settings.eventNamePrefix.data();
        LONG status = 0;
        kf::core::throwIfFailed(jobDevice.device->QueryValue(kf::device::SetPrefixText, &record, &jobDevice.addresses, &status),
                                "sending the channel prefix");
        jobDevice.addresses.Value = nullptr;
        if (status != 0) result = static_cast<HRESULT>(status);
    }
    settings.config.ShowProgress = (settings.event.flags & KFCNFGFLAG_SWPRGSS) ? 1 : 0;
    return result;
}

} // namespace kf::scan
