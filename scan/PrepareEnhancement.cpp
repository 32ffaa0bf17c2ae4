/*
 * Settles, before a job scans, whether VirtualReScan works on its pages, then prepares the scan
 * parameters, sends the device its channel prefix and sets the progress flag. The engine choice
 * comes first because PrepareScanParameters is handed the same settings with virtualReScan already
 * decided. A busy mark that cannot be taken ends everything before any parameter is prepared.
 */
#include "scan/PrepareEnhancement.h"

#include "interfaces/KeyfoldRecords.h"
#include "platform/core/HResult.h"
#include "platform/core/Text.h"
#include "scan/DeviceScanSupport.h"
#include "scan/JobOutcome.h"
#include "scan/PageImageOps.h"
#include "scan/ScanParameters.h"
#include "scan/VrsScanner.h"

namespace kf::scan {

bool ChoosesVirtualReScan(std::string_view deviceName, std::string_view vrsConfig)
{
    return EnsureVrsProfile(VrsModelName(deviceName)) && IsVrsUsable(vrsConfig);
}

HRESULT PrepareEnhancement(ScanJob& job, JobDevice& jobDevice)
{
    JobSettings& settings = jobDevice.settings;
    _KFSCANINFO& record = *jobDevice.record;
    settings.virtualReScan = false;
    if (settings.enhancement.empty() && !IsLucentaUsable()) {
        const std::string name = DeviceNameText(jobDevice.device.get());
        settings.virtualReScan = !name.empty() && ChoosesVirtualReScan(name, kf::core::fieldText(settings.config.VRSConfig));
        if (settings.virtualReScan) {
            jobDevice.vrsBusyMark = TakeVrsBusyMark();
            if (!jobDevice.vrsBusyMark) return static_cast<HRESULT>(JobStatus::VrsBusy);
        }
    }

    PrepareScanParameters(job, settings, jobDevice.device.get(), record);
    HRESULT result = S_OK;

    if (!settings.eventNamePrefix.empty()) {
        // The device shows the channel the button belongs to; the text travels in Value's address twin.
        jobDevice.addresses.Value = settings.eventNamePrefix.data();
        LONG status = 0;
        kf::core::throwIfFailed(jobDevice.device->QueryValue(kf::device::SetPrefixText, &record, &jobDevice.addresses, &status),
                                "sending the channel prefix");
        // The pointer only borrows the settings' string, so it is taken back once the device has
        // answered.
        jobDevice.addresses.Value = nullptr;
        // A refused prefix does not stop the preparation: ShowProgress is still set below and the
        // device's status is returned at the end.
        if (status != 0) result = static_cast<HRESULT>(status);
    }
    settings.config.ShowProgress = (settings.event.flags & KFCNFGFLAG_SWPRGSS) ? 1 : 0;
    return result;
}

} // namespace kf::scan
