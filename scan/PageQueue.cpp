#include "scan/PageQueue.h"

#include "platform/image/PageMemory.h"
#include "platform/kobj/KernelObjects.h"
#include "scan/JobSettings.h"
#include "scan/PageEnhancement.h"
#include "scan/PageFileFormats.h"
#include "scan/PageFiles.h"
#include "scan/ProgressDialog.h"
#include "scan/ScanJob.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kf::scan {
namespace {

// A side's area of a content-area pair (front or back: left, top, right, bottom) in the queue's order:
// left, right, top, bottom.
void copyArea(const LONG (&pair)[8], int side, LONG (&area)[4])
{
    const LONG* a = pair + side * 4;
    area[0] = a[0];
    area[1] = a[2];
    area[2] = a[1];
    area[3] = a[3];
}

PageQueueEntry entryFor(const ScanJob& job, const JobSettings& settings, const _KFSCANINFO& record, const PageFileRecord& page,
                        int side)
{
    PageQueueEntry entry;
    entry.pageFile = page.path;
    entry.ready = 1;
    entry.crop = (record.AutoBack & KFAUTOBACK_CONTENT_AREAS_FIRST) ? 1 : 0;
    entry.straightenMode = job.straightenMode;
    entry.deviceValue = side == 0 ? record.Value : -record.Value;
    entry.endorserValue = static_cast<DWORD>(record.Endorser);
    entry.blackBackground = side == 0 ? job.frontBlackBackground : job.backBlackBackground;
    entry.secondName = page.secondName;
    entry.needsProcessing = EntryNeedsProcessing(settings);
    if (record.AutoBack & (KFAUTOBACK_CONTENT_AREAS_FIRST | KFAUTOBACK_CONTENT_AREAS_SECOND)) {
        copyArea(job.contentAreas[0], side, entry.firstContentArea);
        copyArea(job.contentAreas[1], side, entry.secondContentArea);
        if (record.SupportedDataTypes & KFSCANCAP_LINE_STRIDE) {
            // The device cut the page to its content already; a JPEG page's frame still names the
            // window's lines, and gets its content's.
            entry.crop = 0;
            entry.straightenMode = 0;
            const LONG* area = job.contentAreas[0] + side * 4;
            FixJpegHeight(page.path, static_cast<std::int64_t>(area[3]) - area[1]);
        }
    }
    entry.sheetNumber = job.sheetNumber;
    entry.side = page.side;
    return entry;
}

// Completes a present side's file under its name: a device's Group 4 data becomes a single-page TIFF, a
// bitmap is normalised. A page that cannot be wrapped stays as it came, and fails in the worker.
void finishPage(ScanJob& job, PageFileRecord& page, const _KFSCANINFO& record)
{
    // Only bitmaps get headers: a device's coded page keeps its first bytes even when the loop recorded a
    // row stride for its side.
    if (!page.finished) CommitPageFile(page, job.compressionMode == KFSCANCOMPRESSION_NONE);
    if (job.compressionMode == KFSCANCOMPRESSION_TIFF_DIRECT) WrapG4AsTiff(page.path, record);
    // A page held in memory is already whole and top-down; only a written page is normalised.
    if (job.compressionMode == KFSCANCOMPRESSION_NONE && !IsPageHeld(page.path)) NormalizeBmp(page.path);
}

} // namespace

DWORD QueueDevicePages(ScanJob& job, const JobSettings& settings, const _KFSCANINFO& record, bool lastPage,
                       std::uint8_t* stop)
{
    if (job.inDeviceEnhancement && record.Duplex != 0 && record.ActiveSide == 0 && !lastPage) return 0;
    job.frontPage.present = job.frontPage.isOpen() || job.frontPage.finished;
    job.backPage.present = job.backPage.isOpen() || job.backPage.finished;

    std::optional<PageQueueEntry> front, back;
    if (job.frontPage.present) {
        finishPage(job, job.frontPage, record);
        front = entryFor(job, settings, record, job.frontPage, 0);
    }
    if (job.backPage.present) {
        finishPage(job, job.backPage, record);
        back = entryFor(job, settings, record, job.backPage, 1);
    }
    if (front && back) {
        front->pair = back->pair = 1;
        front->front = 1;
    } else if (front) {
        front->front = 1;
    }
    // Compressed pages had no growing preview: the progress dialog shows them whole.
    if (job.compressionMode != KFSCANCOMPRESSION_NONE && (front || back)) {
        if (const auto dialog = job.progressDialog()) {
            const std::uint8_t answer = dialog->ShowSheet(front ? front->pageFile : std::string(), back ? back->pageFile : std::string(),
                                                          job.pageNumber);
            if (stop) *stop = answer;
        }
    }
    if (front || back) {
        std::lock_guard lock(job.pageQueueLock);
        DWORD appended = 0;
        for (auto* entry : {&front, &back}) {
            if (!*entry) continue;
            job.pageQueue.push_back(std::move(**entry));
            ++appended;
        }
        if (!job.inDeviceEnhancement) job.queuedPages += appended;
    }
    // The files now belong to the queue.
    job.frontPage = PageFileRecord{};
    job.backPage = PageFileRecord{};
    if (job.pageQueuedEvent) SetEvent(job.pageQueuedEvent);
    return 0;
}

bool NeedsPageProcessing(const ScanJob& job, const JobSettings& settings, const _KFSCANINFO& record)
{
    if (job.removesBlankPages) return true;
    if ((settings.event.flags & KFCNFGFLAG_JOBSEP) && job.jobSeparationPages == 0) return true;
    if ((record.AutoBack & (KFAUTOBACK_CONTENT_AREAS_FIRST | KFAUTOBACK_CONTENT_AREAS_SECOND | KFAUTOBACK_DEVICE_DESKEW)) &&
        !(record.SupportedDataTypes & KFSCANCAP_LINE_STRIDE))
        return true;
    if (record.AutoBack & KFAUTOBACK_AUTOROTATE90) return true;
    if (settings.config.Moire == 1) return true;
    const LONG* tone = job.toneValues;
    const LONG scanGamma = tone[7];
    const bool neutral = (tone[0] == 50 && tone[2] == 180 && scanGamma == tone[6] && scanGamma == tone[3]) || scanGamma <= 0;
    return !neutral;
}

bool TransferCodesFromMemory(DWORD transfer)
{
    constexpr DWORD kFormatBits = 0xFFFF;
    constexpr DWORD kMemoryFormats =
        (KFTRANSFER_JPG | KFTRANSFER_TIFF | KFTRANSFER_GIF | KFTRANSFER_PNG | KFTRANSFER_JP2 | KFTRANSFER_PDF) & kFormatBits;
    const DWORD format = transfer & kFormatBits;
    if (transfer & KFTRANSFER_OCR) return false;
    // A multi-page PDF or TIFF takes each page once, when it joins the document, as a picture file does.
    return format != 0 && (format & ~kMemoryFormats) == 0;
}

bool PagesStayInMemory(const ScanJob& job, const JobSettings& settings, const _KFSCANINFO& record)
{
    if (job.compressionMode != KFSCANCOMPRESSION_NONE || job.inDeviceEnhancement) return false;
    if (!settings.enhancement.empty() || settings.virtualReScan) return false;
    if (!settings.redaction.front.empty() || !settings.redaction.back.empty()) return false;
    // The deskew filter straightens a page where it is held; the device's own straightening and cropping
    // are the conversion component's, which reads the page file.
    if (job.softwareCrop) return false;
    if (job.straightenMode == kStraightenByDevice) return false;
    // Pages the worker crops or checks for blanks are read from their files.
    if (job.removesBlankPages || EntryNeedsProcessing(settings) || (record.AutoBack & KFAUTOBACK_CONTENT_AREAS_FIRST)) return false;
    return TransferCodesFromMemory(settings.event.transfer);
}

int JpegQualityWhileScanning(const ScanJob& job, const JobSettings& settings, const _KFSCANINFO& record)
{
    constexpr DWORD kFormatBits = 0xFFFF;
    constexpr int kConversionDefaultQuality = 75; // the conversion's quality when the event names none
    if (!job.pagesInMemory) return 0;
    const DWORD transfer = settings.event.transfer;
    if ((transfer & kFormatBits) != (KFTRANSFER_JPG & kFormatBits) || (transfer & (KFTRANSFER_OCR | KFTRANSFER_MPAGE))) return 0;
    if (record.DataType != KFSCANMODE_GREY && record.DataType != KFSCANMODE_COLOR) return 0;
    if (record.PixelBits != 8 && record.PixelBits != 24) return 0;
    // Steps that change a page's pixels after the scan: rows laid out anew, straightening, cropping to
    // content areas, turning, and moiré removal's reduction. Tone values are not among them: they go to the
    // conversion, which codes the page's pixels as they are (the scan's own tones are the device's).
    constexpr LONG kPixelSteps = KFAUTOBACK_LINE_STRIDE | KFAUTOBACK_DEVICE_DESKEW | KFAUTOBACK_CONTENT_AREAS_FIRST |
                                 KFAUTOBACK_CONTENT_AREAS_SECOND | KFAUTOBACK_AUTOROTATE90;
    if (record.AutoBack & kPixelSteps) return 0;
    if (job.straightenMode != 0 || job.deskewFilter || settings.config.Moire == 1) return 0;
    // Pages dropped or split off after a blank test are read, not changed, but may never be coded.
    if (job.removesBlankPages || (settings.event.flags & KFCNFGFLAG_JOBSEP)) return 0;
    const DWORD quality = settings.event.JPGQuality;
    return quality == 0 ? kConversionDefaultQuality : static_cast<int>(std::min<DWORD>(quality, 100));
}

bool RoomForHeldPage(ScanJob& job)
{
    constexpr std::chrono::milliseconds kSlice{50};
    for (DWORD waited = 0;; waited += static_cast<DWORD>(kSlice.count())) {
        if (kf::image::waitForPageRoom(kHeldPagesLimit, kSlice)) return true;
        const bool workerEnded = job.workerEndedEvent && WaitForSingleObject(job.workerEndedEvent, 0) == WAIT_OBJECT_0;
        if (workerEnded || job.isAbandoned || waited >= kHeldPageWaitMs) return false;
    }
}

void WriteOutHeldPages(ScanJob& job)
{
    std::vector<std::string> pages;
    {
        std::lock_guard lock(job.pageQueueLock);
        for (const auto& entry : job.pageQueue) pages.push_back(entry.pageFile);
    }
    for (const auto& page : pages) WriteHeldPage(page);
}

std::uint8_t EntryNeedsProcessing(const JobSettings& settings)
{
    return (settings.event.flags & KFCNFGFLAG_JOBSEP) ? 1 : 0;
}

std::size_t QueueLength(ScanJob& job)
{
    std::lock_guard lock(job.pageQueueLock);
    return job.pageQueue.size();
}

} // namespace kf::scan
