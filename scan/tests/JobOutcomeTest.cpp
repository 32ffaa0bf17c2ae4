// How an error that ends acquisition and the end of a job without a page worker settle Scan's status.
#include "platform/core/HResult.h"
#include "scan/JobOutcome.h"

#include <gtest/gtest.h>

namespace kf::scan::testing {
namespace {

using namespace JobStatus;

TEST(JobError, MapsTheErrorIntoStatusAbandonFlagAndEndOfPage)
{
    // `error` and `pageInProgress` go in. `status` and `abandoned` are read from the job
    // afterwards, while `endsPageAndJob` is what ApplyJobError returns.
    struct Case {
        const char* why;
        HRESULT error;
        bool pageInProgress;
        DWORD status;
        bool abandoned;
        bool endsPageAndJob;
    };
    // The three results vary independently: a jam ends the page without abandoning the job, while
    // a locked scanner abandons it without ending a page. A pending transfer returns true with
    // `pageInProgress` false and leaves the status at 0. E_INVALIDARG returns true because of the
    // page in progress; E_NOTIMPL, with none, returns false.
    const Case cases[] = {
        {"a locked scanner asks to be unlocked", static_cast<HRESULT>(Locked), false, PleaseUnlock, true, false},
        {"continuing past a problem is a jam, not abandoned", static_cast<HRESULT>(ContinuePastProblem), false, PaperJam, false, true},
        {"a missing interface", E_NOINTERFACE, false, NoInterface, true, false},
        {"out of memory is no full disk: it keeps its code", E_OUTOFMEMORY, false, static_cast<DWORD>(E_OUTOFMEMORY), true, false},
        {"an internal fault is not abandoned but ends the page", static_cast<HRESULT>(InternalFault), false, InternalFault, false, true},
        {"a pending transfer counts as a page in progress", PageTransferPending, false, 0, true, true},
        {"a page in progress is ended", E_INVALIDARG, true, static_cast<DWORD>(E_INVALIDARG), true, true},
        {"no paper ends the page", static_cast<HRESULT>(NoPaper), false, NoPaper, true, true},
        {"a cancel ends the page", static_cast<HRESULT>(Cancelled), false, Cancelled, true, true},
        {"anything else becomes the status", E_NOTIMPL, false, static_cast<DWORD>(E_NOTIMPL), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A new job for each row starts with an empty error text, so the appended system text can
        // be compared as the whole text.
        ScanJob job;
        job.pageInProgress = c.pageInProgress;
        EXPECT_EQ(ApplyJobError(job, c.error, nullptr), c.endsPageAndJob);
        EXPECT_EQ(job.status, c.status);
        EXPECT_EQ(job.isAbandoned, c.abandoned);
        EXPECT_EQ(job.errorText, kf::core::messageForHResult(c.error)) << "the system's text is appended";
    }
}

TEST(JobError, OutOfMemoryIsAFullDiskOnlyWhereTheSpaceCheckSaidSo)
{
    struct Row { const char* why; DWORD before; DWORD status; };
    // The error is the same in every row and only the earlier status differs. LowDisk survives; 0
    // and NothingTransferred are overwritten by the error code.
    const Row rows[] = {
        {"the space check failed and set the full disk's status", LowDisk, LowDisk},
        {"memory ran out in the scan process", 0, static_cast<DWORD>(E_OUTOFMEMORY)},
        {"memory ran out after another status", NothingTransferred, static_cast<DWORD>(E_OUTOFMEMORY)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        ScanJob job;
        // The status has to be set before the error is applied, since ApplyJobError reads it to
        // tell a full disk from exhausted memory.
        job.status = row.before;
        ApplyJobError(job, E_OUTOFMEMORY, nullptr);
        EXPECT_EQ(job.status, row.status);
        EXPECT_EQ(job.errorText, kf::core::messageForHResult(E_OUTOFMEMORY)) << "the process's own text goes with it";
        EXPECT_TRUE(job.isAbandoned);
    }
}

TEST(JobError, AnInternalFaultLeavesAnEarlierAbandonAndAContinueClearsIt)
{
    // Both errors go to the same job in turn. The table above starts with the flag false and so
    // cannot tell "left alone" from "cleared"; here it starts true, the internal fault keeps it
    // and the continue resets it.
    ScanJob job;
    job.isAbandoned = true;
    ApplyJobError(job, static_cast<HRESULT>(InternalFault), nullptr);
    EXPECT_TRUE(job.isAbandoned);
    ApplyJobError(job, static_cast<HRESULT>(ContinuePastProblem), nullptr);
    EXPECT_FALSE(job.isAbandoned);
}

TEST(JobEnd, SettlesTheStatusOfAJobWithoutPageWorker)
{
    // `status`, `abandoned` and `abandoningError` describe the job as acquisition left it;
    // `settled` and `abandonedAfter` are what must remain once it is settled.
    struct Case {
        const char* why;
        DWORD status;
        bool abandoned;
        HRESULT abandoningError;
        DWORD settled;
        bool abandonedAfter;
    };
    // Status 0 settles in three ways: to NothingTransferred if the job was not abandoned, to 0 if
    // it was abandoned with S_OK, and to the error's code if it was abandoned with a failure such
    // as E_FAIL. The flag can change in both directions: low disk sets it, while a jam and a
    // locked scanner clear it.
    const Case cases[] = {
        {"a finished job with nothing processed", 0, false, S_OK, NothingTransferred, false},
        {"low disk is abandoned", LowDisk, false, S_OK, LowDisk, true},
        {"a jam keeps its status and is not abandoned", PaperJam, true, S_OK, PaperJam, false},
        {"a locked scanner keeps its status", PleaseUnlock, true, static_cast<HRESULT>(Locked), PleaseUnlock, false},
        {"a double feed is kept as it is", DoubleFeed, true, S_OK, DoubleFeed, true},
        {"a missing interface stays", NoInterface, true, E_NOINTERFACE, NoInterface, true},
        {"a user's stop settles to 0 for the cancel rule", 0, true, S_OK, 0, true},
        // Left to the table, these failures ended as status 0, which the tray shows as a finished scan.
        {"an unsupported interface keeps its code", static_cast<DWORD>(E_NOTIMPL), true, E_NOTIMPL, static_cast<DWORD>(E_NOTIMPL), true},
        {"an unregistered device class keeps its code", static_cast<DWORD>(REGDB_E_CLASSNOTREG), true, REGDB_E_CLASSNOTREG,
         static_cast<DWORD>(REGDB_E_CLASSNOTREG), true},
        {"a device failure that left status 0 keeps the error", 0, true, E_FAIL, static_cast<DWORD>(E_FAIL), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ScanJob job;
        job.status = c.status;
        job.isAbandoned = c.abandoned;
        // The error is passed separately because the status may still be 0 after a device failure,
        // and then it is the only trace of what went wrong.
        SettleWithoutWorker(job, c.abandoningError);
        EXPECT_EQ(job.status, c.settled);
        EXPECT_EQ(job.isAbandoned, c.abandonedAfter);
    }
}

} // namespace
} // namespace kf::scan::testing
