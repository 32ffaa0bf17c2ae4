/*
 * Scans a job's pages from the device and hands them to the page queue, in passes repeated while a
 * pass ends with job.isRetrying set. A pass checks the paper, prepares the device and the first
 * page files, then reads sheets block by block and queues each finished one. One DeviceSession
 * shares the job, settings, device and scan record between the steps. Device errors leave as
 * HResultError or go to HandleDeviceError, after which isRetrying must be tested before going on.
 * When the last pass returns without an exception, saved device values are written back and the
 * device's job is ended.
 */
#include "scan/DevicePageLoop.h"

#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/ui/MessageBox.h"
#include "scan/JobEvents.h"
#include "scan/JobMessageBox.h"
#include "scan/JobSettings.h"
#include "scan/PageFiles.h"
#include "scan/PageNames.h"
#include "scan/PageQueue.h"
#include "scan/PageWorker.h"
#include "scan/ProgressDialog.h"
#include "scan/ProgressHost.h"
#include "scan/ScanJob.h"
#include "scan/ToneTables.h"
#include "shared/BroadcastEvents.h"
#include "shared/EnhancementComponents.h"
#include "shared/ResourceStrings.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

using kf::core::HResultError;
using namespace kf::device;

namespace kf::scan {
namespace {

constexpr DWORD kStatusLine = 0x33330000;
constexpr DWORD kInsertDocumentText = 3021;
constexpr DWORD kScanningPageStatusText = 3043;
constexpr DWORD kStabilizingLampText = 3049;
constexpr unsigned kNoDocumentsText = 1042;
constexpr unsigned kNoDocumentInsertedText = 1044;
constexpr unsigned kLowDiskSpaceText = 1046;
constexpr unsigned kLowDiskSpaceBmpText = 1051;
constexpr unsigned kCleanFeederText = 1120;
constexpr unsigned kProductNameText = 100;
constexpr DWORD kPassStatus = 0x77;
constexpr DWORD kDeviceParametersEvent = 0xFFFF;

constexpr DWORD kStatusCancelled = 0xC0000014;
constexpr DWORD kStatusNoDocumentInserted = 0xC0000016;
constexpr DWORD kStatusLowDiskSpace = 0xC000001E;

constexpr DWORD kPaperPollMs = 50;
// With a poll every 50 ms this allows about 300 polls before a sheet-fed scanner without paper
// ends the job.
constexpr DWORD kPaperWaitMs = 15000;
constexpr DWORD kLampPollMs = 1000;
// The lamp is polled once a second, so a warming lamp repeats its status line at about every sixth
// poll.
constexpr DWORD kLampStatusEveryMs = 6000;
constexpr DWORD kStartRetryMs = 1000;
constexpr DWORD kStartWaitMs = 60000;
// An uncompressed block above this size falls back to a single line, see TransferBlockSize.
constexpr std::int64_t kLargestBlock = 0x4FFFFF;
constexpr std::int64_t kCompressedBlock = 65000;

// How a sheet ended.
enum class SheetEnd { Done, Aborted, Stopped, OutOfSpace };

// One object serves all passes of a job. prepareScan resets m_morePages and m_stop and makes the
// buffer anew for each pass, while m_toneTablesPrepared lasts from the first pass to
// endAcquisition.
class PageLoop {
public:
    PageLoop(DeviceSession& session, const FreeSpaceSource& freeSpace) : s(session), job(session.job), record(session.record), m_freeSpace(freeSpace) {}
    // Also runs when an exception leaves run(), so the error paths need no clean-up of their own
    // for page files.
    ~PageLoop()
    {
        // Pages of a sheet that never reached the queue are this job's own: nothing of them stays.
        if (job.frontPage.claimed && !job.frontPage.present) DiscardPageFile(job.frontPage);
        if (job.backPage.claimed && !job.backPage.present) DiscardPageFile(job.backPage);
    }

    // runPass clears isRetrying at its start, so a set flag after it means that this pass asked
    // for another. An exception from a pass skips endAcquisition.
    void run()
    {
        for (;;) {
            runPass();
            job.updateStatus(kPassStatus, 1);
            {
                // The queue is read under pageQueueLock, as in abortPage; the lock is dropped
                // before the next pass begins.
                std::lock_guard lock(job.pageQueueLock);
                job.queuedAtPassEnd = static_cast<DWORD>(job.pageQueue.size());
            }
            if (!job.isRetrying) break;
        }
        endAcquisition();
    }

private:
    // The scan record goes along only on request; commands that read or answer through
    // record.Value need withRecord.
    LONG command(DWORD code, bool withRecord = false) { return DeviceCommand(s.device, code, withRecord ? &record : nullptr, &s.addresses); }
    LONG transfer(DWORD code, bool withBuffer)
    {
        // An end of page sends the sheet on, unless it ends the front side of a duplex sheet; a reset
        // (no buffer) sends on a sheet in progress.
        if (code == EndPage && !(withBuffer && record.Duplex >= 1 && record.ActiveSide == 0)) s.sheetInPlace = false;
        return DeviceTransfer(s.device, code, &record, withBuffer ? static_cast<LONG>(m_block) : 0, withBuffer ? m_buffer.get() : nullptr,
                              &s.addresses);
    }
    // A block of the side whose lines go to page. While the page holds the device's lines as they come,
    // the device writes them straight into the page (intoPage), with no copy through the transfer buffer.
    LONG transferBlock(DWORD code, PageFileRecord& page, bool& intoPage)
    {
        // An empty room means that this page cannot take the device's lines as they come, and the
        // block goes through m_buffer instead.
        const std::span<std::uint8_t> room = PageLineRoom(page, record, static_cast<std::size_t>(m_block), job.compressionMode);
        intoPage = !room.empty();
        if (!intoPage) return transfer(code, true);
        LONG bytes = 0;
        try {
            bytes = DeviceTransfer(s.device, code, &record, static_cast<LONG>(room.size()), room.data(), &s.addresses);
        } catch (...) {
            // Room obtained from PageLineRoom is settled by TakePageLines on each way out; with 0
            // bytes the page counts none of it as lines.
            TakePageLines(page, room, 0);
            throw;
        }
        // A negative answer counts as 0 bytes and one larger than the room is cut to it, so the
        // page is not told of lines beyond its room. The caller still gets the device's own
        // number.
        const std::size_t delivered = std::min(static_cast<std::size_t>(std::max<LONG>(bytes, 0)), room.size());
        if (record.WidthBytes != page.rowStride) {
            // The device changed its line length with this block: its lines are laid out as any other's.
            std::memcpy(m_buffer.get(), room.data(), std::min(delivered, m_bufferSize));
            // The bytes are copied to m_buffer before the room is given up. With intoPage false,
            // writeBlock then lays them out from the buffer.
            TakePageLines(page, room, 0);
            intoPage = false;
            return bytes;
        }
        TakePageLines(page, room, delivered);
        return bytes;
    }
    // transferBlock with a device error handed to the device error handler; answers 0 bytes then.
    LONG handledTransferBlock(DWORD code, PageFileRecord& page, bool& intoPage)
    {
        // The 0 answered after an error looks like the end of a side, so callers have to test
        // isRetrying before they look at the byte count.
        try {
            return transferBlock(code, page, intoPage);
        } catch (const HResultError& e) {
            HandleDeviceError(s, e.hresult());
            intoPage = false;
            return 0;
        }
    }
    // Sheet-fed scanners count as feeders here; code that means the document feeder alone compares
    // with KFSCANHRDW_ADF itself.
    bool isFeeder() const { return record.ScanHardware == KFSCANHRDW_ADF || record.ScanHardware == KFSCANHRDW_SHEETFED; }
    bool showsProgress() const { return s.settings.config.ShowProgress == 1; }
    // Status and text are put into the job before the throw. The raised HRESULT can differ from
    // the status: an empty feeder stores Status::NoPaper but raises E_PENDING.
    [[noreturn]] void fail(DWORD status, unsigned textId, HRESULT raised)
    {
        job.status = status;
        job.errorText = kf::shared::LoadResourceString(textId);
        throw HResultError(raised, job.errorText);
    }
    void showStop(unsigned textId)
    {
        jobMessageBox(job, kf::shared::LoadResourceString(textId), kf::shared::LoadResourceString(kProductNameText),
                      kf::ui::MB_OK | kf::ui::MB_ICONSTOP);
    }
    // A transfer whose COM error goes to the device error handler; answers 0 bytes after an error.
    LONG handledTransfer(DWORD code, bool withBuffer)
    {
        // As with handledTransferBlock, a 0 may stand for a handled error, and isRetrying tells
        // whether the sheet has to be scanned again.
        try {
            return transfer(code, withBuffer);
        } catch (const HResultError& e) {
            HandleDeviceError(s, e.hresult());
            return 0;
        }
    }

    // afterSheet decides whether another sheet follows. Errors that are not handled on the way
    // leave the pass as exceptions.
    void runPass()
    {
        job.isRetrying = false;
        checkPaper();
        prepareScan();
        for (;;) {
            const SheetEnd end = scanSheet();
            if (!afterSheet(end)) return;
        }
    }

    // The paper check at the start of every pass.
    void checkPaper()
    {
        // Without the feeder flag the job is a flatbed job. Duplex is cleared with it, which keeps
        // scanSheet from waiting for a back side.
        if (!(s.settings.event.flags & KFCNFGFLAG_USEADF)) {
            record.ScanHardware = KFSCANHRDW_FLATBED;
            record.Duplex = 0;
            return;
        }
        LONG answer = command(PaperCheck);
        // Only a sheet-fed scanner waits for the user to insert paper; for other hardware NoPaper
        // goes straight to the switch below.
        if (answer == Status::NoPaper && record.ScanHardware == KFSCANHRDW_SHEETFED) {
            job.addStatus(kStatusLine, 30, kInsertDocumentText, job.shortName);
            const DWORD start = s.clock.now();
            // The unsigned difference stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 it
            // gives 0x20, that is 32 ms.
            while (answer != Status::PaperPresent && s.clock.now() - start < kPaperWaitMs) {
                s.clock.sleep(kPaperPollMs);
                answer = command(PaperCheck);
            }
            if (answer == Status::NoPaper) fail(kStatusNoDocumentInserted, kNoDocumentInsertedText, static_cast<HRESULT>(kStatusNoDocumentInserted));
            if (answer != Status::PaperPresent) return; // scanning goes on
        }
        switch (answer) {
        case Status::PaperPresent:
            // Paper in a scanner that is not sheet-fed selects the feeder, whatever the record
            // held before.
            if (record.ScanHardware != KFSCANHRDW_SHEETFED) record.ScanHardware = KFSCANHRDW_ADF;
            // The first sheet is fed here, ahead of the scan start; later sheets are fed in
            // scanSheet for the ADF or in afterSheet when Sheetfed is set.
            if (const LONG fed = FeedCommand(s, FeedSheet, nullptr)) throw HResultError(fed, "feeding the first sheet");
            return;
        case Status::NoPaper:
            // An empty feeder is no error if the event also allows the flatbed: the pass goes on
            // there, single-sided.
            if (s.settings.event.flags & KFCNFGFLAG_USEFB) {
                record.ScanHardware = KFSCANHRDW_FLATBED;
                record.Duplex = 0;
                return;
            }
            // fail does not return, so there is no way from here into the next case.
            fail(static_cast<DWORD>(Status::NoPaper), kNoDocumentsText, E_PENDING);
        case Status::FeederNeedsCleaning:
            fail(static_cast<DWORD>(Status::FeederNeedsCleaning), kCleanFeederText, E_FAIL);
        case Status::DoubleFeed:
            // If the handler returns, the pass goes on without the FeedSheet that PaperPresent
            // sends.
            HandleDeviceError(s, Status::DoubleFeed);
            return;
        default:
            throw HResultError(answer, "paper check");
        }
    }

    void statusLine(DWORD textId, DWORD timeOut) { job.addStatus(kStatusLine, timeOut, textId, job.shortName); }

    void prepareScan()
    {
        // A job without an event profile scans the device's own window.
        if (job.eventId != kDeviceParametersEvent) ComputeScanWindow(s.device, s.settings.config, record);
        waitForLamp();
        SetTestFeedCount(job, s.device, record);
        // Cleared before noteBlackBackground, because readVrsScannerSettings may set the bit
        // again; in the other order its setting would be lost.
        record.SupportedDataTypes &= ~KFSCANMODE_USE_LINEAR_GAMMA;
        noteBlackBackground();
        setCompression();
        prepareToneTables();
        setCropRequests();
        startScanning();
        // Only a device that answers 0 replaces the fill value that startScanning worked out. The
        // request flag comes from setCropRequests.
        if (record.AutoBack & KFAUTOBACK_BACKGROUND_FILL) {
            record.Value = 0;
            if (command(BackgroundFill, true) == 0) job.backgroundFill = static_cast<DWORD>(record.Value);
        }
        // strnlen bounds the name by its field, so a name that fills the array without a
        // terminating zero is not read past its end.
        const HRESULT started = StartPageWorker(job, s.settings, record, std::string(s.settings.event.name, strnlen(s.settings.event.name, sizeof s.settings.event.name)));
        // The first sheet's page files must exist before its first block: a page name that cannot be
        // claimed ends the job with its own reason rather than as a block with nowhere to go.
        if (FAILED(started)) throw HResultError(started, "preparing the first page files");
        if (showsProgress()) {
            // Without a dialog (a process without windows) the loop runs on as without progress.
            if (!job.progressWindow.load()) StartProgressHost(job);
            job.isRetrying = false;
            // SendMessage returns after the host has handled the message, so progressDialog()
            // below is asked only once the host has dealt with the creation.
            if (const HWND host = job.progressWindow.load())
                SendMessage(host, WM_PROGRESS_CREATE, reinterpret_cast<WPARAM>(&job), reinterpret_cast<LPARAM>(&record));
            // The device addresses point at the dialog's activity status for as long as it is
            // shown; closeProgress takes the pointer out again.
            const auto dialog = job.progressDialog();
            s.addresses.ScanDirection = dialog ? dialog->activityStatus() : nullptr;
        }
        job.pageWritten = false;
        // Worked out after the scan has started and the page files are prepared, so it uses the
        // line length and line count the record holds by then.
        m_block = TransferBlockSize(record, job.compressionMode);
        // Left unfilled: the device writes each block before its bytes are read, and most pages go straight
        // into the page held in memory, so the buffer's memory is never touched then (filling it cost a
        // 39 MB write, 47 to 98 ms, at every job's start).
        try {
            // The buffer has half a block to spare: a block of 60,000 bytes gets 90,000. Transfers
            // into the buffer still announce m_block as the size.
            m_bufferSize = static_cast<std::size_t>(m_block + m_block / 2);
            m_buffer = std::make_unique_for_overwrite<std::uint8_t[]>(m_bufferSize);
        } catch (const std::bad_alloc&) {
            throw HResultError(E_OUTOFMEMORY, "the transfer buffer");
        }
        job.updateStatus(kPassStatus, 0);
        m_morePages = true;
        m_stop = false;
    }

    // The enhancement engine is told the tables the pages were scanned through.
    void prepareToneTables()
    {
        // Tone tables are needed only when the enhancement runs on this side; without settings for
        // it, or with enhancement in the device, the scanner's gamma stays untouched.
        if (s.settings.enhancement.empty() || job.inDeviceEnhancement) return;
        if (record.SupportedDataTypes & KFSCANCAP_DEVICE_TONE_TABLES) {
            MakeDeviceToneTables(job, s.settings, s.device, record);
            return;
        }
        // The Value address is borrowed for the call: it starts as null, the tables left there go
        // to job.toneTables, and the earlier pointer is put back.
        void* const previous = std::exchange(s.addresses.Value, nullptr);
        const DWORD gamma = PrepareToneTables(job, s.device, record, s.addresses);
        job.toneTables.reset(std::exchange(s.addresses.Value, previous));
        // A retried pass prepares again; the gamma to put back is the one found before the first.
        if (!m_toneTablesPrepared) job.gammaBeforeJob = gamma;
        // endAcquisition writes the old gamma back only if this is set. The device-made tables
        // above return early and leave it as it was.
        m_toneTablesPrepared = true;
    }

    void waitForLamp()
    {
        LONG answer = command(LampCheck);
        if (answer != Status::LampWarmingUp) return; // other first answers are the device's business
        statusLine(kStabilizingLampText, 90);
        DWORD lastLine = s.clock.now();
        // The wait lasts as long as the device reports a warming lamp. The first other answer ends
        // it, and one that is not 0 ends the job.
        while (answer == Status::LampWarmingUp) {
            s.clock.sleep(kLampPollMs);
            answer = command(LampCheck);
            // The time is counted from the last line shown, so the status is renewed before its
            // time-out value of 90 is used up, if that is in seconds.
            if (answer == Status::LampWarmingUp && s.clock.now() - lastLine >= kLampStatusEveryMs) {
                statusLine(kStabilizingLampText, 90);
                lastLine = s.clock.now();
            }
        }
        if (answer != 0) throw HResultError(answer, "the lamp did not get ready");
    }

    // VirtualReScan keeps its own brightness (setting 1) and contrast (setting 2) per scanner, stored
    // around 0x8000; a bridge that cannot be created leaves the configuration's.
    void readVrsScannerSettings()
    {
        ComPtr<IKeyfoldVRS> bridge;
        if (FAILED(CoCreateInstance(CLSID_KeyfoldVRS, nullptr, CLSCTX_ALL, IKeyfoldVRS::iid, bridge.putVoid())) || !bridge) {
            kf::core::logWarning("the VirtualReScan bridge cannot be created: its brightness and contrast are not read");
            return;
        }
        const std::string hardware = DeviceNameText(s.device);
        // Each setting is paired with the record field it fills; a setting that does not answer
        // S_OK, or holds neither integer type, leaves its field alone.
        for (const auto& [setting, field] : {std::pair{1, &_KFSCANINFO::Intensity}, std::pair{2, &_KFSCANINFO::Contrast}}) {
            VARIANT value;
            if (bridge->GetScannerSetting(hardware, setting, &value) != S_OK) continue;
            const auto number = value.i4() ? value.i4() : value.ui4() ? std::optional<LONG>(static_cast<LONG>(*value.ui4())) : std::nullopt;
            // A stored 0x8032 becomes 50. A value below 0x8000 becomes 0, and 0x8080, which is 128
            // above it, is held at 100.
            if (number) record.*field = std::clamp<LONG>(*number - 0x8000, 0, 100);
        }
        // Set once the bridge exists, even if neither setting could be read.
        record.SupportedDataTypes |= KFSCANMODE_USE_LINEAR_GAMMA;
    }

    // VirtualReScan's black-background note, taken out of the configuration's text.
    void noteBlackBackground()
    {
        job.blackBackgroundNote = false;
        if (!s.settings.virtualReScan) return;
        readVrsScannerSettings();
        std::string text(s.settings.config.VRSConfig, strnlen(s.settings.config.VRSConfig, sizeof s.settings.config.VRSConfig));
        job.blackBackgroundNote = text.find("BlackBG=1;") != std::string::npos;
        // Only the form that was looked for and chosen is removed, with all its repeats:
        // "A=1;BlackBG=0;B=2;" becomes "A=1;B=2;".
        const std::string removed = job.blackBackgroundNote ? "BlackBG=1;" : "BlackBG=0;";
        for (std::size_t at; (at = text.find(removed)) != std::string::npos;) text.erase(at, removed.size());
        // The text can only have become shorter, so it fits the field. Zeroing first removes the
        // tail of the longer text that the copy would leave behind.
        std::memset(s.settings.config.VRSConfig, 0, sizeof s.settings.config.VRSConfig);
        std::memcpy(s.settings.config.VRSConfig, text.data(), text.size());
    }

    // The quality stays 0 unless the device compresses; it then comes from the event, or with
    // VirtualReScan from the configuration text.
    void setCompression()
    {
        LONG quality = 0;
        if (job.compressionMode == KFSCANCOMPRESSION_DEVICE) {
            if (!s.settings.virtualReScan) {
                quality = static_cast<LONG>(s.settings.event.JPGQuality & 0xFFFF);
            } else {
                const std::string text(s.settings.config.VRSConfig, strnlen(s.settings.config.VRSConfig, sizeof s.settings.config.VRSConfig));
                const std::string key = "HWCompressionQuality=";
                const std::size_t at = text.find(key);
                // The trailing "=0;" keeps this from matching "HWCompressionQuality=", which
                // shares the same beginning.
                const bool allowed = text.find("HWCompression=0;") == std::string::npos;
                if (allowed && at != std::string::npos) {
                    const std::size_t end = text.find(';', at + key.size());
                    const std::string number = end == std::string::npos ? std::string() : text.substr(at + key.size(), end - at - key.size());
                    // At most three digits reach std::stoi, so it cannot throw.
                    // "HWCompressionQuality=85;" gives 85, while "200", "8x" or a value without
                    // its closing semicolon leaves 0.
                    if (!number.empty() && number.size() <= 3 && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                        const int value = std::stoi(number);
                        if (value >= 1 && value <= 100) quality = value;
                    }
                }
            }
        }
        // Mode and quality share one field, with the quality shifted above the mode bits.
        record.Compression = job.compressionMode | (quality << KFSCANCOMPRESSION_QUALITY_SHIFT);
    }

    void extendWindow()
    {
        if (record.ScanHardware != KFSCANHRDW_ADF) return;
        // Adds Yresolution lines to the window but stops at the feeder bed. With 3300 lines at 300
        // and a bed height of 14000 the result is 3600, below the limit of 4200; a bed height of
        // 11500 limits it to 3450.
        record.Window.yExtent = std::min<LONG>(record.Window.yExtent + record.Yresolution,
                                               static_cast<LONG>(static_cast<std::int64_t>(record.ADFBedHeight) * record.Yresolution / 1000));
    }

    // Runs before startScanning, because StartScan receives the AutoBack bits and the Value chosen
    // here. Software crop comes first, then enhancement on this side, then neither.
    void setCropRequests()
    {
        const bool lucenta = !s.settings.enhancement.empty();
        const auto backgroundFillAllowed = [&] {
            // Background fill needs a device that offers it, paper from a feeder and a grey or
            // colour scan.
            return (record.SupportedDataTypes & KFSCANCAP_BACKGROUND_FILL) && isFeeder() && record.DataType != KFSCANMODE_BITONAL;
        };
        if (job.softwareCrop) {
            // Cropping in software replaces the device's own content areas and deskew, so those
            // requests are withdrawn together.
            record.AutoBack = (record.AutoBack & ~(KFAUTOBACK_CONTENT_AREAS_FIRST | KFAUTOBACK_CONTENT_AREAS_SECOND | KFAUTOBACK_DEVICE_DESKEW)) |
                              KFAUTOBACK_SOFTWARE_CROP;
            record.Value = 1;
            if (lucenta && !job.inDeviceEnhancement) {
                record.AutoBack |= KFAUTOBACK_LUCENTA;
                if (backgroundFillAllowed()) record.AutoBack |= KFAUTOBACK_BACKGROUND_FILL;
                extendWindow();
            } else if (job.inDeviceEnhancement && s.settings.virtualReScan) {
                extendWindow();
            }
        } else if (lucenta && !job.inDeviceEnhancement) {
            record.AutoBack |= KFAUTOBACK_LUCENTA;
            record.Value = 1;
            if (backgroundFillAllowed()) record.AutoBack |= KFAUTOBACK_BACKGROUND_FILL;
        } else {
            record.Value = 0;
            // The line stride is requested only along with the first content areas and only from a
            // device that offers it; setStride and scanSheet follow this bit later.
            if ((record.AutoBack & KFAUTOBACK_CONTENT_AREAS_FIRST) && (record.SupportedDataTypes & KFSCANCAP_LINE_STRIDE))
                record.AutoBack |= KFAUTOBACK_LINE_STRIDE;
        }
    }

    void startScanning()
    {
        job.backgroundFill = 0;
        // 0xFF marks "not answered". If the device leaves it unchanged, the background is taken
        // from the capability bits or the configuration's note below.
        std::uint8_t background = 0xFF;
        std::vector<char> enhancementText;
        if (job.inDeviceEnhancement) {
            // The device may rewrite the enhancement text in place.
            enhancementText.assign(s.settings.enhancement.begin(), s.settings.enhancement.end());
            // The 4096 zero bytes give a rewritten text room to grow and keep the original text
            // terminated.
            enhancementText.resize(enhancementText.size() + 4096, '\0');
            s.addresses.Value = enhancementText.data();
        }
        LONG status = 0;
        job.startHResult = s.device->TransferData(StartScan, &record, &s.addresses, 4, &background, &status);
        if (job.inDeviceEnhancement) {
            // Whatever the device left, up to the first zero and within the buffer, becomes the
            // job's enhancement text.
            s.settings.enhancement.assign(enhancementText.data(), strnlen(enhancementText.data(), enhancementText.size()));
            // The text buffer is local to this method, so its address must not stay in the shared
            // addresses.
            s.addresses.Value = nullptr;
        }
        if (background != 0xFF) {
            // Bit 2 stands for the front and bit 1 for the back. An answer of 2 gives a black
            // front, a back that is not black and a fill of 0x00FF; 3 gives 0xFFFF.
            job.frontBlackBackground = (background & 2) ? 1 : 0;
            job.backBlackBackground = (background & 1) ? 1 : 0;
            job.backgroundFill = ((background & 2) ? 0xFFu : 0u) | ((background & 1) ? 0xFF00u : 0u);
        } else if (record.SupportedDataTypes & KFSCANMODE_BLACK_BG) {
            job.frontBlackBackground = job.backBlackBackground = 1;
            job.backgroundFill = 0;
        } else if (record.SupportedDataTypes & KFSCANMODE_WHITE_BG) {
            job.frontBlackBackground = job.backBlackBackground = 0;
            job.backgroundFill = 0xFFFFFFFF;
        } else {
            // With no word from the device at all, the VirtualReScan note decides for both sides,
            // and the fill keeps the 0 set at the top.
            job.frontBlackBackground = job.backBlackBackground = job.blackBackgroundNote ? 1 : 0;
        }
        if (status == Status::LampWarmingUp) {
            statusLine(kStabilizingLampText, 90);
            const DWORD start = s.clock.now();
            while (status == Status::LampWarmingUp && s.clock.now() - start < kStartWaitMs) {
                s.clock.sleep(kStartRetryMs);
                record.Value = 0;
                // A retry asks without the background byte, so what the first call answered stays
                // in force. startHResult is replaced each time and goes to HandleDeviceError after
                // the blocks.
                job.startHResult = s.device->TransferData(StartScan, &record, &s.addresses, 0, nullptr, &status);
            }
        }
        // Reached at once after a refusal, or when the lamp wait of 60 seconds has run out with
        // the start still refused.
        if (status != 0) throw HResultError(status, "the scan did not start");
    }

    // Status line, page counter and test status at the start of a sheet.
    void announceSheet()
    {
        LONG number = 0;
        if (job.inDeviceEnhancement) {
            // With enhancement in the device the number follows the queue's length, and
            // job.pageNumber is left alone.
            number = static_cast<LONG>(QueueLength(job)) + 1;
        } else {
            number = static_cast<LONG>(++job.pageNumber);
        }
        job.addStatus(kStatusLine, static_cast<DWORD>(record.DelayBetweenRead + 20), kScanningPageStatusText, job.shortName, static_cast<DWORD>(number));
        // A duplex sheet takes two numbers: from 4, the status line shows 5 and the counter ends
        // at 6. abortPage takes the same two back.
        if (!job.inDeviceEnhancement && record.Duplex >= 1) ++job.pageNumber;
        if (record.Sheetfed > 0) job.pageInProgress = true;
        job.pageWritten = false;
        writeScanningStatus();
    }

    void writeScanningStatus()
    {
        if (job.testMode != 0) WriteTestStatus(job.testMode, job.friendlyName, "Scanning Page " + std::to_string(record.PagesScanned + 1));
    }

    void setStride(PageFileRecord& page)
    {
        // Without the line stride request the page keeps the layout that it was prepared with.
        if (!(record.AutoBack & KFAUTOBACK_LINE_STRIDE)) return;
        page.width = record.WidthPixels;
        const std::int64_t line = record.DataType == KFSCANMODE_BITONAL ? (record.WidthPixels + 7) / 8
                                                                         : static_cast<std::int64_t>(record.PixelBits) * record.WidthPixels / 8;
        // Lines are rounded up to whole groups of four bytes. At 2550 pixels a bitonal line of 319
        // bytes becomes 320, and a 24-bit line of 7650 bytes becomes 7652.
        page.rowStride = static_cast<LONG>((line + 3) / 4 * 4);
    }

    // The lines of a block: laid out from the transfer buffer, or already in the page (intoPage).
    void writeBlock(LONG bytes, bool intoPage)
    {
        std::uint8_t previewResult = 0;
        // Lines already in the page need no writing, only a preview refresh; the others are still
        // in m_buffer and are written to the page first.
        if (intoPage) {
            const bool front = record.ActiveSide == 0;
            RefreshPagePreview(job, record, front ? job.frontPage : job.backPage, front, false, &previewResult);
        } else {
            WriteScanLines(job, record, m_buffer.get(), static_cast<std::size_t>(std::max<LONG>(bytes, 0)), &previewResult);
        }
        if (previewResult) m_stop = true; // the user cancelled in the progress dialog
    }

    // The end of a side: the progress dialog shows the side as far as it came.
    void finalPreview()
    {
        // Compressed data and a side without lines have nothing to show.
        if (!showsProgress() || job.compressionMode != KFSCANCOMPRESSION_NONE || record.LinesScanned == 0) return;
        PageFileRecord& page = record.ActiveSide == 0 ? job.frontPage : job.backPage;
        if (!page.isOpen()) return;
        std::uint8_t previewResult = 0;
        RefreshPagePreview(job, record, page, record.ActiveSide == 0, true, &previewResult);
        if (previewResult) m_stop = true;
    }

    // Further blocks of the current side; false when the sheet must be aborted (retry).
    std::optional<SheetEnd> readSide()
    {
        for (;;) {
            // Checked before every further block, so a disk that fills up ends the sheet between
            // blocks. The status set here is also read by afterSheet.
            if (CheckTempSpace(&record, m_freeSpace) != S_OK) {
                job.status = kStatusLowDiskSpace;
                return SheetEnd::OutOfSpace;
            }
            bool intoPage = false;
            const LONG bytes = handledTransferBlock(NextBlock, record.ActiveSide == 0 ? job.frontPage : job.backPage, intoPage);
            // Tested before the byte count, since a handled error also answers 0 and would pass
            // for a complete side.
            if (job.isRetrying) return SheetEnd::Aborted;
            if (job.inDeviceEnhancement && bytes > 0)
                job.addStatus(kStatusLine, static_cast<DWORD>(record.DelayBetweenRead + 20), kScanningPageStatusText, job.shortName,
                              static_cast<DWORD>(QueueLength(job) + static_cast<std::size_t>(record.PagesScanned)));
            HandleDeviceError(s, job.startHResult);
            if (job.isRetrying) return SheetEnd::Aborted;
            if (bytes <= 0) {
                finalPreview();
                return std::nullopt; // the side is complete
            }
            writeBlock(bytes, intoPage);
            // A feeder has to be cancelled, so the sheet ends at once as Stopped. On the flatbed
            // the side counts as finished; scanSheet then aborts it and afterSheet marks the job
            // as abandoned.
            if (m_stop && isFeeder()) return SheetEnd::Stopped;
            if (m_stop) return std::nullopt;
        }
    }

    void closeProgress()
    {
        if (!showsProgress()) return;
        // The pointer leads to the dialog's status, so it is taken away from the device addresses
        // before the host is stopped.
        s.addresses.ScanDirection = nullptr;
        StopProgressHost(job);
    }

    // Undoes what announceSheet and the blocks did for this sheet: its files, its progress display
    // and its page numbers.
    void abortPage()
    {
        DiscardPageFile(job.frontPage);
        DiscardPageFile(job.backPage);
        closeProgress();
        if (job.inDeviceEnhancement) {
            std::lock_guard lock(job.pageQueueLock);
            // No page number was drawn for this sheet, so the page count is set back to what is
            // really in the queue.
            job.queuedPages = static_cast<DWORD>(job.pageQueue.size());
        } else {
            job.pageNumber -= record.Duplex >= 1 ? 2 : 1;
        }
        job.pageInProgress = false;
    }

    SheetEnd abortSheet()
    {
        abortPage();
        return SheetEnd::Aborted;
    }

    // Reads one sheet: the first block of the front, the rest of that side, the back if there is
    // one, then the end of page and the queueing. A retry leaves through abortSheet, which also
    // gives the page numbers back; a stop or a full disk only drops the open page files.
    SheetEnd scanSheet()
    {
        announceSheet();
        // Front side, first block.
        LONG bytes = 0;
        bool intoPage = false;
        try {
            // Lines that a device enhancement or a line stride lays out anew after the first block go
            // through the transfer buffer.
            if (job.inDeviceEnhancement || (record.AutoBack & KFAUTOBACK_LINE_STRIDE)) bytes = transfer(FirstBlock, true);
            else bytes = transferBlock(FirstBlock, job.frontPage, intoPage);
        } catch (const HResultError& e) {
            // A cancel reported by the device is treated like one from the progress dialog and
            // does not go to the error handler.
            if (static_cast<DWORD>(e.hresult()) == kStatusCancelled) {
                m_stop = true;
                discardOpenPages();
                return SheetEnd::Stopped;
            }
            HandleDeviceError(s, e.hresult());
        }
        // With enhancement in the device the page files are made only now, because the first block
        // tells which side has arrived: 1 for the front, 2 for the back.
        if (job.inDeviceEnhancement) PreparePageFiles(job, s.settings, record, record.ActiveSide != 0 ? 2 : 1);
        else setStride(job.frontPage);
        if (job.isRetrying) return abortSheet();
        // An empty first block means that there is no page. The device's status and text are
        // recorded in the job before the error handler sees E_PENDING.
        if (bytes == 0) {
            LONG status = static_cast<LONG>(job.status);
            const std::string text = DeviceStatusText(s.device, status);
            job.status = static_cast<DWORD>(status);
            if (!text.empty()) job.errorText += text;
            HandleDeviceError(s, E_PENDING);
        }
        job.pageInProgress = true;
        HandleDeviceError(s, job.startHResult);
        if (job.isRetrying) return abortSheet();
        writeBlock(bytes, intoPage);
        if (auto end = readSide()) {
            if (*end == SheetEnd::Aborted) return abortSheet();
            discardOpenPages();
            return *end;
        }
        if (kf::shared::IsBroadcastEnabled()) kf::shared::SignalBroadcastEvent(kf::shared::kBroadcastScanEnd);

        // With enhancement in the device this part is skipped, and a single call reads one side.
        if (record.Duplex >= 1 && !job.inDeviceEnhancement) {
            // A stop noted by the last preview also leaves through the abort path. stopFeeder
            // clears isRetrying afterwards, so run() does not begin another pass.
            if (m_stop) job.isRetrying = true;
            if (job.isRetrying) return abortSheet();
            try {
                // ActiveSide is still 0 here, so transfer keeps sheetInPlace set: the same sheet
                // has its back still to come.
                transfer(EndPage, true);
                job.pageWritten = true;
            } catch (const HResultError& e) {
                HandleDeviceError(s, e.hresult());
                job.status = 0;
            }
            if (job.isRetrying) return abortSheet();
            writeScanningStatus();
            // Called without a buffer, this brings no lines; they arrive with the NextBlock calls
            // in readSide. ActiveSide changes after it, so that those blocks go to the back page.
            handledTransfer(FirstBlock, false);
            setStride(job.backPage);
            if (job.isRetrying) return abortSheet();
            record.ActiveSide = 1;
            if (auto end = readSide()) {
                if (*end == SheetEnd::Aborted) return abortSheet();
                discardOpenPages();
                return *end;
            }
        }

        // End of the sheet.
        const DWORD noted = job.status;
        // DeviceStatusText replaces the status it is given, which is why the earlier one was noted
        // first.
        LONG status = static_cast<LONG>(job.status);
        DeviceStatusText(s.device, status);
        job.status = static_cast<DWORD>(status);
        RaiseDeviceStatus(status);
        if (m_stop) job.isRetrying = true;
        if (job.isRetrying) return abortSheet();
        // A double feed seen during the sheet would be lost when the device now reports 0, so it
        // is put back.
        if (noted == static_cast<DWORD>(Status::DoubleFeed) && job.status == 0) job.status = noted;
        try {
            transfer(EndPage, true);
            job.pageWritten = true;
        } catch (const HResultError& e) {
            HandleDeviceError(s, e.hresult());
        }
        // The next sheet is asked for before this one is queued, because QueueDevicePages has to
        // be told whether this is the last. In test mode a feed count of 10 ends the feeding once
        // PagesScanned reaches 10.
        if (record.ScanHardware == KFSCANHRDW_ADF && m_morePages) {
            if (command(PaperCheck) == Status::NoPaper) {
                m_morePages = false;
            } else if (job.testMode != 0 && job.feedCount != 0 && record.PagesScanned >= job.feedCount) {
                m_morePages = false;
            } else if (const LONG fed = FeedCommand(s, FeedSheet, nullptr)) {
                throw HResultError(fed, "feeding the next sheet");
            }
        }
        if (job.isRetrying) return abortSheet();
        job.pageInProgress = false;
        requestContentAreas();
        std::uint8_t stop = m_stop ? 1 : 0;
        // The stop flag goes in and comes back through the byte, so a stop raised while queueing
        // also ends the job's scanning.
        QueueDevicePages(job, s.settings, record, !m_morePages, &stop);
        m_stop = stop != 0;
        if (job.isRetrying) return abortSheet();
        settleSheetStatus();
        return SheetEnd::Done;
    }

    // A page that is already present is not touched, so only the unfinished pages of this sheet
    // go.
    void discardOpenPages()
    {
        if (!job.frontPage.present) DiscardPageFile(job.frontPage);
        if (!job.backPage.present) DiscardPageFile(job.backPage);
    }

    void requestContentAreas()
    {
        if (!(record.AutoBack & (KFAUTOBACK_CONTENT_AREAS_FIRST | KFAUTOBACK_CONTENT_AREAS_SECOND))) return;
        for (auto& pair : job.contentAreas)
            for (int side = 0; side < 2; ++side) {
                // Both sides start as the whole page, which holds if the device changes nothing:
                // 2550 by 3300 gives 0, 0, 2550, 3300 twice.
                pair[side * 4 + 0] = 0;
                pair[side * 4 + 1] = 0;
                pair[side * 4 + 2] = record.WidthPixels;
                pair[side * 4 + 3] = record.Lines;
            }
        if (record.AutoBack & KFAUTOBACK_CONTENT_AREAS_FIRST) {
            s.addresses.Value = job.contentAreas[0];
            command(ContentAreas, true);
        }
        if (record.AutoBack & KFAUTOBACK_CONTENT_AREAS_SECOND) {
            s.addresses.Value = job.contentAreas[1];
            command(ContentAreas, true);
            command(ContentAreaValue, true);
            // The answer is copied before the next command, which gets the same record and could
            // change Value.
            record.Endorser = record.Value;
            command(AfterContentAreas, true);
        }
        // Later commands share these addresses and must not find the content areas there.
        s.addresses.Value = nullptr;
    }

    void settleSheetStatus()
    {
        LONG status = static_cast<LONG>(job.status);
        DeviceStatusText(s.device, status);
        // A test that reached its feed count leaves paper in the feeder on purpose, so
        // PaperPresent counts as success there.
        if (job.testMode != 0 && job.feedCount != 0 && !m_morePages) {
            if (status == Status::PaperPresent && record.PagesScanned >= job.feedCount) status = 0;
        } else if (status == Status::NoPaper && !m_morePages && record.PagesScanned != 0) {
            status = 0; // an emptied feeder after pages is success
        }
        job.status = static_cast<DWORD>(status);
        // Only positive values throw. A status such as 0xC0000014 is negative as a LONG and stays
        // in job.status for the caller.
        if (status > 0) throw HResultError(status, "device status after the sheet");
        HandleDeviceError(s, job.startHResult);
    }

    // After every sheet: true to scan the next sheet, false when the pass ends.
    bool afterSheet(SheetEnd end)
    {
        // The status is tested as well, so a shortage noted there counts even if the sheet ended
        // in another way.
        const bool outOfSpace = end == SheetEnd::OutOfSpace || job.status == kStatusLowDiskSpace;
        // The flatbed scans one sheet per pass, so each branch here ends the pass.
        if (!isFeeder()) {
            if (outOfSpace) {
                closeProgress();
                transfer(EndPage, false);
                showStop(kLowDiskSpaceText);
                return false;
            }
            if (m_stop) transfer(EndPage, false);
            // A stopped flatbed sheet came here with isRetrying set by scanSheet; clearing it ends
            // the job instead of scanning the glass again.
            job.isRetrying = false;
            job.isAbandoned = m_stop;
            return false;
        }
        if (!m_stop && !outOfSpace) {
            if (record.Sheetfed > 0) {
                // A device that takes one page at a time ends the pass without being asked for
                // more paper.
                if (record.ADFMaxPages == 1 || command(PaperCheck) == Status::NoPaper) return false;
                if (const LONG fed = FeedCommand(s, FeedSheet, nullptr)) throw HResultError(fed, "feeding the next sheet");
            }
            if (!m_morePages) return false;
            // Space is checked before the next page files are made. The ADF is cancelled in an
            // orderly way through stopFeeder, while other feeders show the message and end by
            // exception.
            if (CheckTempSpace(&record, m_freeSpace) != S_OK) {
                job.status = kStatusLowDiskSpace;
                if (record.ScanHardware == KFSCANHRDW_ADF) return stopFeeder(true);
                const bool bitmapColourOrGrey = s.settings.event.transfer == KFTRANSFER_BMP && record.DataType != KFSCANMODE_BITONAL;
                showStop(bitmapColourOrGrey ? kLowDiskSpaceBmpText : kLowDiskSpaceText);
                throw HResultError(E_OUTOFMEMORY, "low disk space");
            }
            // Returning false with isRetrying still set makes run() start a new pass.
            if (job.isRetrying) return false;
            // The files must be there before the next first block. With enhancement in the device,
            // scanSheet makes them after that block.
            if (!job.inDeviceEnhancement) PreparePageFiles(job, s.settings, record, 0);
            return true;
        }
        return stopFeeder(outOfSpace);
    }

    // The order is fixed: cancel the feed, reset the device, then send the closing command. A
    // failing step throws, and the later ones and the job's final status are skipped.
    bool stopFeeder(bool outOfSpace)
    {
        closeProgress();
        if (const LONG status = command(CancelFeed)) throw HResultError(status, "cancelling the feeder job");
        if (const LONG status = transfer(EndPage, false)) throw HResultError(status, "resetting the device");
        if (const LONG status = command(AfterCancelledFeed)) throw HResultError(status, "after the cancelled feeder job");
        job.isRetrying = false;
        // Without a stop by the user the job keeps its low disk space status and does not count as
        // abandoned.
        if (m_stop) {
            job.isAbandoned = true;
            job.status = kStatusCancelled;
        }
        if (outOfSpace) showStop(kLowDiskSpaceText);
        return false;
    }

    // Puts back what the passes changed on the scanner while the device's job is still open;
    // EndJob therefore comes last.
    void endAcquisition()
    {
        if (s.settings.virtualReScan || !s.settings.enhancement.empty()) {
            record.Value = job.savedHardwareFeature;
            command(WriteHardwareFeature, true);
        }
        if (m_toneTablesPrepared) {
            KFSCANADDRESSES tables;
            // After release() the job no longer holds the tables, and the pointer is passed on in
            // these local addresses together with the gamma noted before the first pass.
            tables.Value = job.toneTables.release();
            WriteCurrentGamma(s.device, tables, job.gammaBeforeJob);
        }
        if (const LONG status = command(EndJob)) throw HResultError(status, "ending the job on the device");
    }

    DeviceSession& s;
    ScanJob& job;
    _KFSCANINFO& record;
    FreeSpaceSource m_freeSpace;
    std::int64_t m_block = 0;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::size_t m_bufferSize = 0;
    // Cleared once the ADF is empty or a test has its count; the sheet in hand is then queued as
    // the last.
    bool m_morePages = true;
    // Set by a cancel in the progress dialog, on the device or while queueing; afterSheet turns it
    // into an abandoned job.
    bool m_stop = false;
    bool m_toneTablesPrepared = false;  // the tables were made here and the scanner's gamma noted
};

} // namespace

std::int64_t TransferBlockSize(const _KFSCANINFO& record, int compressionMode)
{
    if (compressionMode != KFSCANCOMPRESSION_NONE) return kCompressedBlock;
    const std::int64_t line = std::max<std::int64_t>(record.WidthBytes, 1);
    // A sixth of the page per block: 3300 lines of 7650 bytes give 550 lines, or 4,207,500 bytes.
    // 6600 lines of 15,300 bytes would give 16,830,000, above the limit, so that page moves line
    // by line.
    std::int64_t block = line * (record.Lines / 6);
    if (block > kLargestBlock) block = line;
    // A page of fewer than six lines still moves one line per block.
    return std::max(block, line);
}

HRESULT StartPageWorker(ScanJob& job, const JobSettings& settings, const _KFSCANINFO& record, const std::string& eventDisplayName)
{
    (void)eventDisplayName; // for the page worker
    // Page files are prepared below, so an open front page at this point is a caller's mistake and
    // throws instead of being answered.
    if (job.frontPage.isOpen()) throw HResultError(E_INVALIDARG, "a page worker start with the front page open");
    try {
        SetPageBaseNames(job, settings);
    } catch (const std::exception& e) {
        kf::core::logWarning(std::string("the page names cannot be made: ") + e.what());
        // Whatever kept the names from being made, the caller sees E_OUTOFMEMORY; the real reason
        // is in the log.
        return E_OUTOFMEMORY;
    }
    HRESULT result = S_OK;
    // Settled before PreparePageFiles, so the first pages are made with this choice already in the
    // job.
    job.pagesInMemory = PagesStayInMemory(job, settings, record);
    kf::core::logInfo(job.pagesInMemory ? "the pages stay in memory until their conversion" : "the pages are scanned to their files");
    job.jpegQualityWhileScanning = JpegQualityWhileScanning(job, settings, record);
    if (!job.inDeviceEnhancement) {
        try {
            PreparePageFiles(job, settings, record, 0);
        } catch (const HResultError& e) {
            kf::core::logWarning(std::string("the first page files cannot be made: ") + e.what());
            // The failure is kept and not returned at once: the busy events are still created, but
            // image processing does not start without its page files.
            result = e.hresult();
        }
    }
    // Once per job: a retried pass keeps the busy events it has.
    if (!job.busyEvent) createBusyEvents(job);
    if (SUCCEEDED(result)) StartImageProcessing(job, settings);
    return result;
}

void RunDevicePageLoop(ScanJob& job, JobSettings& settings, IKFTDevice* device, _KFSCANINFO& record, const AcquisitionClock& clock,
                       const FreeSpaceSource& freeSpace)
{
    // The session holds what the loop refers to and has to outlive it; the loop is a temporary, so
    // its destructor clears unfinished pages before this function is left.
    DeviceSession session{job, settings, device, record, clock};
    PageLoop(session, freeSpace).run();
}

} // namespace kf::scan
