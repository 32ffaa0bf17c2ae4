/*
 * Waits in stages for a job's page worker to end and cancels the job when it does not.
 * WaitForPageWorker first allows a short silent wait, then takes the OCR path, which goes on while
 * progress signals come, or the conversion path, whose length comes from ExpectedProcessingMs.
 * When the chosen path runs out, giveUp marks the job cancelled and allows one last bounded wait.
 * The waits go through the caller's JobClock and look at the job's workerEndedEvent.
 */
#include "scan/Watchdog.h"

#include "interfaces/KeyfoldRecords.h"
#include "platform/core/Log.h"
#include "scan/JobSupport.h"

#include <algorithm>
#include <array>

namespace kf::scan {
namespace {

constexpr DWORD kStatusLine = 0x33330000;
constexpr DWORD kWarningLine = 0x33330001;
constexpr DWORD kConverting = 3007;      // "Converting documents ..."
constexpr DWORD kStillConverting = 3008; // "Still converting documents ..."
constexpr DWORD kAbortSoon = 3061;       // "Scan Job will abort in 60 seconds ..."
constexpr DWORD kJobCancelled = 0xC0000014;
constexpr DWORD kLastWaitMs = 60000;
constexpr DWORD kStillWaitMinimumMs = 240000;

// Base time by resolution r and page count n; the upper bounds are inclusive, so 300 still takes
// the 300 row. Ten pages at 300 without OCR give (10 + 2) * 30000 = 360000. The 64-bit n keeps the
// products from overflowing.
std::uint64_t baseMs(bool ocr, LONG r, std::uint64_t n)
{
    if (ocr) {
        if (r > 600) return n * 600000 + 60000;
        if (r > 200) return (n + 2) * 30000;
        return (n + 3) * 20000;
    }
    if (r <= 100) return (n + 6) * 10000;
    if (r <= 200) return (n + 3) * 20000;
    if (r <= 300) return (n + 2) * 30000;
    if (r <= 400) return n * 45000 + 60000;
    if (r <= 500) return (n + 1) * 60000;
    if (r <= 600) return n * 90000 + 60000;
    return n * 120000 + 60000;
}

bool hasEnded(ScanJob& job, JobClock& clock, DWORD timeoutMs)
{
    const HANDLE ended = job.workerEndedEvent;
    // An answer other than the event itself, such as a timeout, counts as not ended.
    return clock.waitForAny(std::span(&ended, 1), timeoutMs) == WAIT_OBJECT_0;
}

void wake(ScanJob& job)
{
    if (job.pageQueuedEvent) SetEvent(job.pageQueuedEvent);
}

// OCR pages take long but report progress: wait as long as progress comes.
bool waitForOcrWorker(ScanJob& job, JobClock& clock)
{
    job.addStatus(kStatusLine, 1200, kConverting);
    const std::array<HANDLE, 2> handles{job.workerEndedEvent, job.workerProgressEvent};
    for (;;) {
        const DWORD answer = clock.waitForAny(handles, kOcrProgressWaitMs);
        if (answer == WAIT_OBJECT_0) return true;
        if (answer != WAIT_OBJECT_0 + 1) break;
    }
    // Reached when a wait brings neither event. The extra wait is granted only if
    // EndStrayOcrProgram answers true; otherwise the worker is given up at once.
    return EndStrayOcrProgram() && hasEnded(job, clock, kOcrAfterStrayWaitMs);
}

bool waitForConversionWorker(ScanJob& job, JobClock& clock, DWORD expectedMs)
{
    // An expected 600000 ms gives 1200 here, the figure the OCR line uses for its 600000 ms wait.
    job.addStatus(kStatusLine, expectedMs / 500, kConverting);
    if (hasEnded(job, clock, expectedMs)) return true;
    job.addStatus(kWarningLine, 480, kStillConverting);
    if (hasEnded(job, clock, std::max(expectedMs, kStillWaitMinimumMs))) return true;
    job.addStatus(kWarningLine, 60, kAbortSoon);
    return hasEnded(job, clock, kLastWaitMs);
}

// The worker is asked to stop and woken; one that still runs after the grace time is left to the end of
// the process, which comes right after Scan's reply.
void giveUp(ScanJob& job, JobClock& clock, const PageQueueView& queue)
{
    job.isAbandoned = true;
    job.status = kJobCancelled;
    // Set before the wake, so that a worker roused by it can already see the request.
    job.isCancelRequested = true;
    wake(job);
    if (hasEnded(job, clock, kWorkerGraceMs)) {
        kf::core::logWarning("the page worker took too long and was stopped; the job is cancelled");
        return;
    }
    job.isWorkerStranded = true;
    noteStrandedWorker();
    std::string files;
    for (const auto& file : queue.pageFiles ? queue.pageFiles() : std::vector<std::string>{}) files += "\n  " + file;
    kf::core::logError("the page worker does not end; the job is cancelled and the process ends after its reply."
                       " Page files left in the temporary folder:" + (files.empty() ? std::string(" none") : files));
}

} // namespace

DWORD ExpectedProcessingMs(DWORD transfer, LONG xResolution, DWORD pages)
{
    std::uint64_t t = baseMs((transfer & KFTRANSFER_OCR) != 0, xResolution, pages);
    if (transfer & KFTRANSFER_JP2) t = t * 3 / 2;
    t += 60000;
    // The cap keeps a huge page count from wrapping in the 32-bit cast or becoming INFINITE, a
    // wait without end.
    return static_cast<DWORD>(std::min<std::uint64_t>(t, INFINITE - 1));
}

bool WaitForPageWorker(ScanJob& job, DWORD transfer, LONG xResolution, JobClock& clock, const PageQueueView& queue)
{
    wake(job);
    if (job.busyEvent) ResetEvent(job.busyEvent);
    if (job.namedBusyEvent) {
        CloseHandle(job.namedBusyEvent);
        job.namedBusyEvent = 0;
    }
    if (hasEnded(job, clock, kFirstWorkerWaitMs)) return true;

    wake(job);
    DWORD pages = queue.readyPages ? queue.readyPages() : 0;
    // With both counts 0 the formula still leaves time: at resolution 100 without JPEG 2000, 6 *
    // 10000 + 60000 = 120000 ms.
    if (pages == 0 && queue.queuedPages) pages = queue.queuedPages();
    const bool ended = (transfer & KFTRANSFER_OCR)
                           ? waitForOcrWorker(job, clock)
                           : waitForConversionWorker(job, clock, ExpectedProcessingMs(transfer, xResolution, pages));
    if (ended) return true;
    giveUp(job, clock, queue);
    return false;
}

} // namespace kf::scan
