// The wait for the page worker at the end of a job, on a scripted clock with a real thread as the worker.
#include "interfaces/KeyfoldRecords.h"
#include "scan/Watchdog.h"
#include "scan/tests/ScanTestSupport.h"
#include "scan/tests/ScriptedClock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <condition_variable>
#include <thread>

namespace kf::scan::testing {
namespace {

// Plain formats fit (pages + 2) x 30000 plus an addition that grows with resolution: 60000 up to
// 300 dpi, 90000 at 400, 120000 at 401 and 600, 150000 at 1200. Two TIFF pages at 401 dpi thus
// give 4 x 30000 + 120000 = 240000. The JPEG 2000 bit makes the page part half as long again:
// 180000 x 1.5 + 60000 = 330000. In the last row pages + 2 would wrap to 1 in 32 bits; the result
// has to stop one below INFINITE so that the wait still ends.
TEST(WorkerWait, ExpectedProcessingTimeFollowsFormatResolutionAndPages)
{
    struct Case { const char* why; DWORD transfer; LONG dpi; DWORD pages; DWORD expectedMs; };
    const Case cases[] = {
        {"300 dpi JPEG, 4 pages: (4 + 2) x 30000 + 60000", KFTRANSFER_JPG, 300, 4, 240000},
        {"the JPEG 2000 bit multiplies before the addition", KFTRANSFER_JPG | KFTRANSFER_JP2, 300, 4, 330000},
        {"100 dpi is the lowest row", KFTRANSFER_JPG, 100, 0, 120000},
        {"101 dpi is the next row", KFTRANSFER_JPG, 101, 0, 120000},
        {"400 dpi", KFTRANSFER_TIFF, 400, 2, 210000},
        {"401 dpi", KFTRANSFER_TIFF, 401, 2, 240000},
        {"600 dpi", KFTRANSFER_PNG, 600, 1, 210000},
        {"over 600 dpi", KFTRANSFER_PNG, 1200, 1, 240000},
        {"OCR over 600 dpi", KFTRANSFER_OCR, 601, 1, 720000},
        {"OCR at 300 dpi", KFTRANSFER_OCR, 300, 1, 150000},
        {"OCR at 200 dpi", KFTRANSFER_OCR, 200, 1, 140000},
        {"a huge page count does not wrap", KFTRANSFER_PNG, 1200, 0xFFFFFFFF, INFINITE - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(ExpectedProcessingMs(c.transfer, c.dpi, c.pages), c.expectedMs);
    }
}

// A page worker on its own thread: it ends when told, signals progress when told, and (unless it ignores
// cancel requests) ends once the job asks it to.
class TestWorker {
public:
    // The job's pageQueuedEvent must exist before this runs, since the thread waits on it at once.
    // The event that reports the end is manual-reset, so the code under test, end() and a test's
    // own check can each see it without using it up.
    TestWorker(ScanJob& job, bool honoursCancel) : m_job(job)
    {
        job.workerEndedEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        m_thread = std::thread([this, honoursCancel] {
            for (;;) {
                // The wait reports the lowest signalled index, so a page signal hides a release
                // for that round. The tests make the page event auto-reset, so the next round sees
                // the release; a manual-reset one would keep the loop spinning on index 0.
                const HANDLE handles[] = {m_job.pageQueuedEvent, m_release};
                const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
                if (woken == WAIT_OBJECT_0 + 1) break;
                // The flag is read only after a page signal, so a cancel reaches this worker only
                // if the job sets the flag and then signals pageQueuedEvent.
                if (honoursCancel && m_job.isCancelRequested) break;
            }
            SetEvent(m_job.workerEndedEvent);
        });
    }
    ~TestWorker()
    {
        // The release must come before the join: a worker that ignored the cancel, or never got
        // one, is still in its unbounded wait.
        SetEvent(m_release);
        m_thread.join();
        CloseHandle(m_release);
    }
    // Ends the worker and waits until it has.
    void end()
    {
        SetEvent(m_release);
        WaitForSingleObject(m_job.workerEndedEvent, INFINITE);
    }
    void signalProgress() { SetEvent(m_job.workerProgressEvent); }

private:
    ScanJob& m_job;
    HANDLE m_release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::thread m_thread;
};

struct Line { DWORD type; DWORD timeOut; DWORD format; bool operator==(const Line&) const = default; };

class WorkerWaitTest : public ::testing::Test {
protected:
    WorkerWaitTest()
    {
        m_job.pageQueuedEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        m_job.setSink(m_sink);
    }
    std::vector<Line> lines() const
    {
        std::vector<Line> out;
        for (const auto& call : m_sink->calls())
            if (call.method == "AddStatusNow3") out.push_back({call.type, call.timeOut, call.format});
        return out;
    }
    // The counts are captured by value, so the view stays usable after this call returns.
    PageQueueView queue(DWORD ready, DWORD queued)
    {
        return {.readyPages = [ready] { return ready; },
                .queuedPages = [queued] { return queued; },
                .pageFiles = [] { return std::vector<std::string>{"/tmp/kf/~KFABCDI001F.BMP"}; }};
    }

    ScanJob m_job;
    ComPtr<RecordingScanSink> m_sink = RecordingScanSink::make();
    ScriptedClock m_clock;
};

TEST_F(WorkerWaitTest, AQuickWorkerShowsNoConvertingLine)
{
    TestWorker worker(m_job, true);
    // The worker has ended before the wait starts, so the first short wait succeeds and no later
    // stage is reached.
    worker.end();
    EXPECT_TRUE(WaitForPageWorker(m_job, KFTRANSFER_JPG, 300, m_clock, queue(4, 4)));
    EXPECT_EQ(m_clock.waits, (std::vector<DWORD>{kFirstWorkerWaitMs}));
    EXPECT_TRUE(lines().empty());
    EXPECT_FALSE(m_job.isAbandoned);
}

TEST_F(WorkerWaitTest, WaitsTheTableTimeForTheReadyPagesOrAllQueuedOnes)
{
    struct Case { const char* why; DWORD transfer; DWORD ready, queued; DWORD expectedMs; };
    const Case cases[] = {
        {"4 ready pages at 300 dpi", KFTRANSFER_JPG, 4, 9, 240000},
        {"no ready page counts all queued ones", KFTRANSFER_JPG, 0, 9, 390000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ScanJob job;
        job.pageQueuedEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        auto sink = RecordingScanSink::make();
        job.setSink(sink);
        ScriptedClock clock;
        TestWorker worker(job, true);
        // Index 1 is the second wait. The first one has to run out before the worker ends, or the
        // table time would not be asked for.
        clock.beforeWait = [&](std::size_t index) { if (index == 1) worker.end(); };
        EXPECT_TRUE(WaitForPageWorker(job, c.transfer, 300, clock, queue(c.ready, c.queued)));
        EXPECT_EQ(clock.waits, (std::vector<DWORD>{kFirstWorkerWaitMs, c.expectedMs}));
        const auto calls = sink->calls();
        ASSERT_EQ(calls.size(), 1u);
        // The line carries the wait divided by 500: 240000 is sent as 480, 390000 as 780.
        EXPECT_EQ((Line{calls[0].type, calls[0].timeOut, calls[0].format}), (Line{0x33330000, c.expectedMs / 500, 3007}));
    }
}

TEST_F(WorkerWaitTest, ASlowWorkerIsCancelledAfterTheLastWaitAndEndsCooperatively)
{
    TestWorker worker(m_job, true);
    // The grace wait looks once the worker has had its chance to hear the request.
    m_clock.beforeWait = [&](std::size_t index) {
        if (index == 4) WaitForSingleObject(m_job.workerEndedEvent, 10000);
    };
    EXPECT_FALSE(WaitForPageWorker(m_job, KFTRANSFER_JPG | KFTRANSFER_JP2, 300, m_clock, queue(4, 4)));
    // The stages are the first look, the table time, a second long wait of at least 240000 (here
    // the table's 330000 is larger), a last 60000 and the grace after the cancel.
    EXPECT_EQ(m_clock.waits, (std::vector<DWORD>{kFirstWorkerWaitMs, 330000, 330000, 60000, kWorkerGraceMs}));
    // Only the first line follows the table time, 330000 / 500 = 660. The second says 480 although
    // its wait is 330000 too.
    EXPECT_EQ(lines(), (std::vector<Line>{{0x33330000, 660, 3007}, {0x33330001, 480, 3008}, {0x33330001, 60, 3061}}));
    // Ending within the grace does not rescue the job: it still fails and counts as abandoned.
    // Only the stranded flag differs from the case of a worker that never listens.
    EXPECT_EQ(m_job.status, 0xC0000014u);
    EXPECT_TRUE(m_job.isAbandoned);
    EXPECT_TRUE(m_job.isCancelRequested);
    EXPECT_FALSE(m_job.isWorkerStranded);
}

TEST_F(WorkerWaitTest, AWorkerThatIgnoresTheCancelIsLeftStrandedNotKilled)
{
    TestWorker worker(m_job, false);
    // The short waits still take their table times: the minimum of the second wait is 240000.
    EXPECT_FALSE(WaitForPageWorker(m_job, KFTRANSFER_JPG, 100, m_clock, queue(0, 0)));
    EXPECT_EQ(m_clock.waits, (std::vector<DWORD>{kFirstWorkerWaitMs, 120000, 240000, 60000, kWorkerGraceMs}));
    EXPECT_EQ(m_job.status, 0xC0000014u);
    // The wait returns while the worker's thread still uses the job, so the job must outlive that
    // thread. Here the local TestWorker is destroyed, and its thread joined, before the fixture's
    // job goes.
    EXPECT_TRUE(m_job.isWorkerStranded);
    EXPECT_EQ(WaitForSingleObject(m_job.workerEndedEvent, 0), WAIT_TIMEOUT) << "the thread still runs";
}

TEST_F(WorkerWaitTest, OcrWaitsStartAnewAfterEveryProgressSignal)
{
    TestWorker worker(m_job, true);
    // Waits 1 to 3 each end on a progress signal and are followed by a full new 600000; wait 4
    // ends with the worker. That makes five waits with the first look, yet only one status line,
    // since a restarted wait is not announced again.
    m_clock.beforeWait = [&](std::size_t index) {
        if (index >= 1 && index <= 3) worker.signalProgress();
        if (index == 4) worker.end();
    };
    EXPECT_TRUE(WaitForPageWorker(m_job, KFTRANSFER_OCR | KFTRANSFER_PDF, 300, m_clock, queue(2, 2)));
    EXPECT_EQ(m_clock.waits, (std::vector<DWORD>{kFirstWorkerWaitMs, 600000, 600000, 600000, 600000}));
    EXPECT_EQ(lines(), (std::vector<Line>{{0x33330000, 1200, 3007}}));
    EXPECT_FALSE(m_job.isAbandoned);
}

TEST_F(WorkerWaitTest, OcrWithoutProgressIsGivenUpAfterOneLongWait)
{
    TestWorker worker(m_job, true);
    EXPECT_FALSE(WaitForPageWorker(m_job, KFTRANSFER_OCR, 300, m_clock, queue(2, 2)));
    // OCR skips the second long wait and the last 60000 of the other formats: one 600000 without
    // progress leads straight to the cancel and its grace.
    EXPECT_EQ(m_clock.waits, (std::vector<DWORD>{kFirstWorkerWaitMs, 600000, kWorkerGraceMs}));
    EXPECT_EQ(m_job.status, 0xC0000014u);
}

} // namespace
} // namespace kf::scan::testing
