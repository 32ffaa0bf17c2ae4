#pragma once
// The end of a job's page processing: the driver wakes the page worker, waits for it by a table of
// expected processing times, tells the caller with status lines while it waits, and gives a worker that
// never ends up cooperatively (cancel request, wake-up, bounded grace time), never by killing a thread.
#include "scan/JobClock.h"
#include "scan/ScanJob.h"

#include <functional>
#include <string>
#include <vector>

namespace kf::scan {

// What the driver reads of the page queue while it waits.
struct PageQueueView {
    // Queued pages that are ready and not yet processed (0 when the queue cannot tell).
    std::function<DWORD()> readyPages;
    // All queued pages.
    std::function<DWORD()> queuedPages;
    // The page files still in the temporary folder, for the log of a worker given up.
    std::function<std::vector<std::string>()> pageFiles;
};

// The first wait: a worker that ends within it shows no "converting" line.
constexpr DWORD kFirstWorkerWaitMs = 2000;
// OCR pages: one wait lasts this long and starts anew after every progress signal.
constexpr DWORD kOcrProgressWaitMs = 600000;
// After a stray OCR program was ended.
constexpr DWORD kOcrAfterStrayWaitMs = 300000;
// Between the cancel request and the verdict that the worker is stranded.
constexpr DWORD kWorkerGraceMs = 10000;

// T in milliseconds for pages ready pages of a job with the event's transfer format and resolution:
// the table's base, × 1.5 for JPEG 2000, + 60000.
DWORD ExpectedProcessingMs(DWORD transfer, LONG xResolution, DWORD pages);

// Waits for the worker that job.workerEndedEvent belongs to. True when it ended; false when it was given
// up: abandon flag set, status 0xC0000014, and isWorkerStranded set when it still runs after the grace
// time (its page files are named in the log).
bool WaitForPageWorker(ScanJob& job, DWORD transfer, LONG xResolution, JobClock& clock, const PageQueueView& queue);

} // namespace kf::scan
