#include "scan/JobOutcome.h"

#include "platform/core/HResult.h"
#include "platform/core/StringTable.h"

namespace kf::scan {
namespace {

constexpr unsigned kVrsBusyText = 3140; // "KF VRS is busy"

bool isOneOf(DWORD status, std::initializer_list<DWORD> statuses)
{
    for (DWORD s : statuses)
        if (s == status) return true;
    return false;
}

void appendSystemText(ScanJob& job, HRESULT error)
{
    const std::string text = kf::core::messageForHResult(error);
    if (text.empty()) return;
    if (!job.errorText.empty()) job.errorText += ' ';
    job.errorText += text;
}

} // namespace

bool ApplyJobError(ScanJob& job, HRESULT error, IKFTDevice* device)
{
    using namespace JobStatus;
    const auto code = static_cast<DWORD>(error);
    if (error == E_PENDING || error == E_FAIL) {
        // The device knows what went wrong; it may replace the status by a more specific one.
        if (device) {
            LONG status = static_cast<LONG>(job.status);
            BSTR text;
            if (SUCCEEDED(device->GetStatusText(&status, &text))) job.status = static_cast<DWORD>(status);
        }
    } else {
        appendSystemText(job, error);
        if (code == Locked) job.status = PleaseUnlock;
        else if (code == ContinuePastProblem) job.status = PaperJam;
        else if (error == E_NOINTERFACE) job.status = NoInterface;
        // A space check that failed set the full disk's status before it threw; any other lack of memory
        // keeps its own code, so that the job's text, not the full disk's, is what the user sees.
        else if (error == E_OUTOFMEMORY && job.status == LowDisk) job.status = LowDisk;
        else if (error == PageTransferPending) job.pageInProgress = true;
        else job.status = code;
    }
    if (code == ContinuePastProblem) job.isAbandoned = false;
    else if (code != InternalFault) job.isAbandoned = true;
    return job.pageInProgress || isOneOf(job.status, {InternalFault, NoPaper, PaperJam, Cancelled, FeederNeedsCleaning});
}

void SettleWithoutWorker(ScanJob& job, HRESULT abandoningError)
{
    using namespace JobStatus;
    const DWORD status = job.status;
    if (status == LowDisk) {
        job.isAbandoned = true;
    } else if (isOneOf(status, {LidOpen, NoPaper, PaperJam, PleaseUnlock, InternalFault, DriverNotLoaded, NotFound})) {
        job.isAbandoned = false;
    } else if (isOneOf(status, {NoDocumentInTime, DoubleFeed})) {
        // kept as the device reported it
    } else if (status == VrsBusy) {
        job.errorText = kf::core::StringTable::forModule("JobRunner").text(kVrsBusyText).value_or("");
    } else if (status != NoInterface) {
        // Nothing reached processing. A job that an error abandoned keeps that error: it is a failure, never
        // a success with an error text beside it.
        if (job.isAbandoned && FAILED(abandoningError)) job.status = status != 0 ? status : static_cast<DWORD>(abandoningError);
        else if (job.isAbandoned) job.status = 0;
        else job.status = NothingTransferred;
    }
}

} // namespace kf::scan
