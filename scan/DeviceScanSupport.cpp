/*
 * Carries the scanner path's device calls, turning a failing HRESULT into an HResultError while
 * handing the device's own status back to the caller. Setup steps fit the scan window and test
 * feed count into the shared record before pages are fed. During feeding, the session's
 * sheetInPlace flag links feeds and resets: a successful feed sets it, a reset clears it, and the
 * journal is written only while it is clear. Errors go through one handler, which either returns
 * so that scanning can go on or throws to end the job. The status object at the end passes the
 * device's progress calls to a dialog that may close at any time.
 */
#include "scan/DeviceScanSupport.h"

#include "platform/com/ComObject.h"
#include "platform/core/HResult.h"
#include "platform/core/Time.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Messages.h"
#include "scan/JobMessageBox.h"
#include "scan/JobSettings.h"
#include "scan/PageQueue.h"
#include "scan/ProgressDialog.h"
#include "scan/ScanJob.h"
#include "shared/ResourceStrings.h"

#include <chrono>
#include <thread>

using kf::core::HResultError;
using namespace kf::device;

namespace kf::scan {
namespace {

constexpr unsigned kRetryPromptText = 1040;
constexpr unsigned kDoubleFeedPromptText = 1052;
constexpr HRESULT kStatusAskedAgain = static_cast<HRESULT>(0xC0000015);
constexpr HRESULT kDeliverWhatWasScanned = static_cast<HRESULT>(0xC0333333);
constexpr DWORD kDoubleFeedAsk = 0x200;
constexpr DWORD kDoubleFeedStop = 0x100;
constexpr DWORD kDoubleFeedWaitMs = 1000;

class SystemClock final : public AcquisitionClock {
public:
    DWORD now() const override { return kf::core::tickCount(); }
    void sleep(DWORD milliseconds) const override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
};

std::string hex(DWORD value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

int prompt(DeviceSession& session, unsigned textId, unsigned style)
{
    return jobMessageBox(session.job, kf::shared::LoadResourceString(textId), DeviceNameText(session.device),
                         style | kf::ui::MB_ICONSTOP);
}

void resetDevice(DeviceSession& session)
{
    // Cleared before the transfer, so the flag is down even if the transfer throws, and the next
    // feed is journalled as a new sheet.
    session.sheetInPlace = false;   // a sheet in progress leaves the device
    DeviceTransfer(session.device, EndPage, &session.record, 0, nullptr, &session.addresses);
}

} // namespace

const AcquisitionClock& systemClock()
{
    static const SystemClock clock;
    return clock;
}

// Two results come back: a failing HRESULT throws, while the status is returned unjudged, so
// callers must check it themselves.
LONG DeviceCommand(IKFTDevice* device, DWORD code, _KFSCANINFO* record, KFSCANADDRESSES* addresses)
{
    LONG status = 0;
    kf::core::throwIfFailed(device->QueryValue(code, record, addresses, &status), "device command " + hex(code));
    return status;
}

LONG FeedCommand(DeviceSession& session, DWORD code, _KFSCANINFO* record)
{
    // The journal pointer is null when a sheet is already in place or the job has no work folder;
    // both notes are then skipped, so one sheet is not counted twice.
    kf::shared::JobFolder* const journal = session.sheetInPlace ? nullptr : session.job.workFolder.get();
    if (journal) journal->recordFeedAsked();
    const LONG status = DeviceCommand(session.device, code, record, &session.addresses);
    // A nonzero status means no sheet was given: the ask stays in the journal without a matching
    // sheet, and sheetInPlace is unchanged.
    if (status != 0) return status;
    if (journal) journal->recordSheetFed();
    session.sheetInPlace = true;
    return status;
}

LONG DeviceTransfer(IKFTDevice* device, DWORD code, _KFSCANINFO* record, LONG bufferSize, std::uint8_t* buffer,
                    KFSCANADDRESSES* addresses)
{
    LONG answer = 0;
    kf::core::throwIfFailed(device->TransferData(code, record, addresses, bufferSize, buffer, &answer), "device transfer " + hex(code));
    return answer;
}

std::string DeviceStatusText(IKFTDevice* device, LONG& status)
{
    BSTR text;
    if (FAILED(device->GetStatusText(&status, &text))) return {};
    return std::string(text);
}

std::string DeviceNameText(IKFTDevice* device)
{
    BSTR name;
    if (!device || FAILED(device->GetDeviceName(&name))) return {};
    return std::string(name);
}

void ComputeScanWindow(IKFTDevice* device, const _KFCONFIG& config, _KFSCANINFO& record, const ScanRectangle* rectangle)
{
    // 64-bit values keep size times resolution from overflowing before the division by 1000.
    const std::int64_t xres = record.Xresolution;
    const std::int64_t yres = record.Yresolution;
    _KFSCANWINDOW& w = record.Window;
    if (record.ScanHardware != KFSCANHRDW_ADF) {
        if (rectangle) {
            w.xPos = static_cast<LONG>(rectangle->left * xres / 1000);
            w.yPos = static_cast<LONG>(rectangle->top * yres / 1000);
            w.xExtent = static_cast<LONG>(rectangle->right * xres / 1000);
            w.yExtent = static_cast<LONG>(rectangle->bottom * yres / 1000);
        } else {
            w.xPos = w.yPos = 0;
            w.xExtent = static_cast<LONG>(config.PageWidth * xres / 1000);
            w.yExtent = static_cast<LONG>(config.PageHeight * yres / 1000);
        }
    } else {
        // Feeder pages lie centred across the feeder; a page wider than the feeder starts left of it.
        const std::int64_t bed = record.ADFBedWidth * xres / 1000;
        // xExtent is the right edge, not a width. With a bed of 12000 and a page of 8500 at 300
        // dpi, bed is 3600 and width 2550, giving xPos 525 and xExtent 3075.
        const std::int64_t width = config.PageWidth * xres / 1000;
        w.xPos = static_cast<LONG>((bed - width) / 2);
        w.xExtent = static_cast<LONG>((width + bed) / 2);
        w.yPos = 0;
        w.yExtent = static_cast<LONG>(config.PageHeight * yres / 1000);
    }
    if (record.AutoBack & KFAUTOBACK_AUTOROTATE90) {
        DeviceCommand(device, WindowGranularity, &record);
        // Rounds the size down to a whole number of steps and keeps the top left corner. With step
        // 32, a width of 2550 from 525 becomes 2528, so xExtent is 3053. A step of 0 would divide
        // by zero and leaves the window as it is.
        if (const LONG step = record.Value; step != 0) {
            w.yExtent = (w.yExtent - w.yPos) / step * step + w.yPos;
            w.xExtent = (w.xExtent - w.xPos) / step * step + w.xPos;
        }
    }
    // Taken after the snapping, so the pixel counts match the final window.
    record.WidthPixels = w.xExtent - w.xPos;
    record.Lines = w.yExtent - w.yPos;
}

LONG SetTestFeedCount(ScanJob& job, IKFTDevice* device, _KFSCANINFO& record)
{
    LONG count = 0;
    if (job.testMode != 0 && job.feedCount != 0 && record.ScanHardware == KFSCANHRDW_ADF &&
        (record.SupportedDataTypes & KFSCANCAP_TEST_FEED_COUNT)) {
        count = record.Duplex != 0 ? job.feedCount * 2 : job.feedCount;
        record.Value = count;
        if (DeviceCommand(device, TestFeedCount, &record) < 0) count = 0;
    }
    // Overwrites the requested count with the one in force, so call this once per job: a duplex
    // count of 5 becomes 10, and a second call would make it 20.
    job.feedCount = count;
    return count;
}

bool CanWriteTiffDirect(const ScanJob& job, const JobSettings& settings, const _KFSCANINFO& record)
{
    // Group 4 data cannot be redacted: pages with areas to fill come as bitmaps.
    return (settings.event.transfer & KFTRANSFER_TIFF) == KFTRANSFER_TIFF && settings.config.DataType == KFCNFGMODE_BITONAL &&
           (record.SupportedCompressionType & 0x10000) && settings.redaction.front.empty() && settings.redaction.back.empty() &&
           !NeedsPageProcessing(job, settings, record);
}

void HandleDeviceError(DeviceSession& session, HRESULT hr)
{
    if (!FAILED(hr)) return;
    LONG status = hr;
    // These two codes are too general to act on, so the device is asked for its actual status; the
    // text itself is dropped. Other codes serve as the status directly.
    if (hr == E_PENDING || hr == E_FAIL) DeviceStatusText(session.device, status);
    if (status == Status::PaperJam) {
        AskRetryAfterError(session, hr);
        return;
    }
    if (status == Status::DoubleFeed) {
        session.job.isRetrying = true;
        const DWORD option = session.settings.doubleFeed;
        if (option & kDoubleFeedAsk) {
            const int answer = prompt(session, kDoubleFeedPromptText, kf::ui::MB_YESNO);
            // Set for either answer. The reset waits until the user has replied, and must precede
            // the restart so that FeedCommand journals a fresh sheet.
            session.job.doubleFeedPrompted = true;
            resetDevice(session);
            if (answer == kf::ui::IDYES) {
                FeedCommand(session, session.record.Duplex >= 1 ? RestartDuplexFeed : RestartSimplexFeed, &session.record);
                return;
            }
        } else if (option & kDoubleFeedStop) {
            resetDevice(session);
        } else {
            session.clock.sleep(kDoubleFeedWaitMs);
            resetDevice(session);
        }
        // Reached on a No answer and for both options without a prompt; isRetrying stays true.
        throw HResultError(status, "double feed");
    }
    resetDevice(session);
    // This status is raised even when the device reported it behind a general code; otherwise the
    // original hr is raised.
    if (status == kStatusAskedAgain) throw HResultError(kStatusAskedAgain, "device error");
    throw HResultError(hr, "device error");
}

// Returns only for Try Again, after a reset; the other choices throw without resetting the device.
void AskRetryAfterError(DeviceSession& session, HRESULT hr)
{
    switch (prompt(session, kRetryPromptText, kf::ui::MB_CANCELTRYCONTINUE)) {
    case kf::ui::IDTRYAGAIN:
        session.job.isRetrying = true;
        resetDevice(session);
        return;
    case kf::ui::IDCONTINUE:
        // A simplex sheet whose end was already sent counts as scanned; any other sheet is scanned again.
        session.job.isRetrying = session.record.Duplex >= 1 || !session.job.pageWritten;
        throw HResultError(kDeliverWhatWasScanned, "the user chose to deliver what was scanned");
    default:
        throw HResultError(hr, "the user cancelled after a device problem");
    }
}

void RaiseDeviceStatus(LONG status)
{
    // Positive values do not count as failures in an HRESULT, so DeviceCommand lets them through
    // and this check is needed to stop on them.
    if (status > 0) throw HResultError(status, "device status");
}

HRESULT CCalStatus::ShowActivity(LONG stage, LONG total, LONG done, LONG)
{
    // The shared pointer keeps the dialog object alive during the call, even if its owner lets go
    // of it on another thread.
    if (const auto dialog = target(); dialog && dialog->isWindowAlive()) dialog->ShowActivity(stage, total, done);
    return S_OK;
}

HRESULT CCalStatus::IsCancelled(VARIANT_BOOL* cancelled)
{
    if (!cancelled) return S_OK;
    const auto dialog = target();
    *cancelled = dialog && dialog->isWindowAlive() && dialog->isCancelled() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

void CCalStatus::setTarget(std::weak_ptr<ActivityTarget> target)
{
    std::lock_guard lock(m_lock);
    m_target = std::move(target);
}

std::shared_ptr<ActivityTarget> CCalStatus::target() const
{
    std::lock_guard lock(m_lock);
    // The lock covers only the promotion to a shared pointer, so dialog code runs without it and
    // may call setTarget without deadlock. The result is null once the dialog is gone.
    return m_target.lock();
}

IZTRActvStatus* CreateCalStatus()
{
    return CCalStatus::make().detach();
}

} // namespace kf::scan
