// JobRunner's surface across processes on the private bus: the tests play the tray program's part.
#include "interfaces/ScanStatus.h"
#include "platform/com/Activation.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/registry/Registry.h"
#include "scan/JobEvents.h"
#include "scan/tests/ScanTestSupport.h"
#include "scan/tests/ScriptedJob.h"
#include "shared/BroadcastEvents.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace kf::scan;
using namespace kf::scan::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Runs scan jobs in separate server processes and checks what comes back to the caller. Each test
// writes a small script, passes it to Scan through a freshly activated object, and compares the
// returned values with the calls its sink recorded. Scan blocks until the job is over, so tests
// that must act in the middle of a job run it on a thread or in another program and steer it with
// marker files. The fixture registers the scripted runner before any object is created.
constexpr auto kBounded = 30s;  // waits for observable events; far above what they take

// The odd starting values show whether a call wrote its results: a Scan that fails early must
// leave them as they are. They are also what scanOnce returns when no object could be created.
struct Outs {
    HRESULT hr = E_UNEXPECTED;
    DWORD status = 0xA5A5A5A5;
    DWORD conversionError = 0xA5A5A5A5;
    std::string text = "untouched";
};

// CLSCTX_LOCAL_SERVER rules out an in-process object, so the job runs in a process other than the
// test's. The result is null on failure, and the reason is passed on only to callers that give a
// pointer.
ComPtr<IKF4Scan> createScan(HRESULT* result = nullptr)
{
    ComPtr<IKF4Scan> scan;
    const HRESULT hr = CoCreateInstance(CLSID_KF4Scan, nullptr, CLSCTX_LOCAL_SERVER, IKF4Scan::iid, scan.putVoid());
    if (result) *result = hr;
    return scan;
}

Outs scanWith(IKF4Scan* scan, const std::string& script, IUnknown* events)
{
    Outs outs;
    outs.hr = scan->Scan(makeGuid("1E2D3C4B-5A69-7887-96A5-B4C3D2E1F001"), "Velkin", "Velkin 612", 0xFFFE, script,
                         events, &outs.conversionError, &outs.text, &outs.status);
    return outs;
}

Outs scanOnce(const std::string& script, IUnknown* events)
{
    HRESULT hr = E_FAIL;
    const auto scan = createScan(&hr);
    // Sets just the first member; the others keep their starting values, so the caller can still
    // see that no job filled them.
    if (!scan) return Outs{hr};
    return scanWith(scan.get(), script, events);
}

// Opens the name without creating it, and closes the handle at once so that the probe itself does
// not keep the object alive. Afterwards only the handle's value is looked at.
bool nameExists(const std::string& name)
{
    const HANDLE handle = kf::kobj::openAnyObject(name.c_str());
    if (handle) CloseHandle(handle);
    return handle != 0;
}

// Polls every 10 ms, since the file is made by another process that cannot signal this one
// directly. It gives up with false once kBounded has passed.
bool waitForFile(const fs::path& path)
{
    const auto deadline = std::chrono::steady_clock::now() + kBounded;
    while (!fs::exists(path))
        if (std::chrono::steady_clock::now() > deadline) return false;
        else std::this_thread::sleep_for(10ms);
    return true;
}

// Log lines of process pid (any program's log below this root) that contain text.
int logLinesOf(int pid, const std::string& text)
{
    int count = 0;
    const auto folder = kf::core::folderPath(kf::core::Folder::Logs);
    std::error_code ec;
    // With the error_code form, a missing log folder gives an empty range and thus a count of 0
    // instead of an exception.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::ifstream file(entry.path());
        for (std::string line; std::getline(file, line);)
            count += line.find("[" + std::to_string(pid) + ":") != std::string::npos && line.find(text) != std::string::npos;
    }
    return count;
}

class ScanProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and the test body is not run, so without a private bus
        // nothing is registered or activated.
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);  // the scan process's GUI thread, inherited
        registerKF4ScanRemoting();
        ASSERT_TRUE(registerScriptedRunner());
    }
    kf::testing::TempRoot m_root;
};

} // namespace

// The number of words after the message number selects the method: none gives AddStatusNow3,
// "Velkin" gives AddStatusNow4 and "Velkin 2" gives AddStatusNow5. An update line makes two calls,
// the UpdateStatus itself and then a report of the answer it got, here 0 plus kAnswerOffset.
TEST_F(ScanProcess, AnswersTheOutcomeAndReportsToTheCallersSink)
{
    const auto script = writeScript("outcome", "status 0x33330000 4 3051 Velkin\n"
                                               "status 0x33330001 50 3030\n"
                                               "status 0x33330000 4 3043 Velkin 2\n"
                                               "update 0x77 0\n"
                                               "result 0x80210002 3 the paper jammed\n");
    const auto sink = RecordingScanSink::make();
    const auto outs = scanOnce(script, sink.get());
    // The call succeeds although the job failed: the job's own outcome travels in status,
    // conversionError and text, while hr tells whether the call worked.
    ASSERT_EQ(outs.hr, S_OK);
    EXPECT_EQ(outs.status, 0x80210002u);
    EXPECT_EQ(outs.conversionError, 3u);
    EXPECT_EQ(outs.text, "the paper jammed");
    const std::vector<SinkCall> expected{
        {"AddStatusNow4", 0x33330000, 4, 3051, "Velkin", 0},
        {"AddStatusNow3", 0x33330001, 50, 3030, "", 0},
        {"AddStatusNow5", 0x33330000, 4, 3043, "Velkin", 2},
        {"UpdateStatus", 0x77, 0, 0, "", 0},
        {"AddStatusNow5", kStatusProgress, 0, kReportFormat, "update", RecordingScanSink::kAnswerOffset},
    };
    EXPECT_EQ(sink->calls(), expected);
}

TEST_F(ScanProcess, ScanWithoutAUsableSinkRunsNoJob)
{
    // The script's single step creates this file, so its absence proves that the job did not start
    // at all, not merely that it reported nothing.
    const auto marker = m_root.path() / "ran";
    const auto script = writeScript("marker", "touch " + marker.string() + "\n");
    const auto unrelated = UnrelatedObject::make();
    struct Case {
        const char* why;
        IUnknown* events;
        HRESULT hr;
    };
    const Case cases[] = {
        {"no sink", nullptr, E_POINTER},
        {"a sink that answers only IUnknown", unrelated.get(), E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto outs = scanOnce(script, c.events);
        EXPECT_EQ(outs.hr, c.hr);
        EXPECT_EQ(outs.status, 0xA5A5A5A5u) << "no outs";
        EXPECT_EQ(outs.text, "untouched");
        EXPECT_FALSE(fs::exists(marker)) << "no job";
    }
}

// Each script line is followed by a report of the answer the job received, so the list shows both
// what reached the sink and what came back. A refused or unknown pair reports 0, and the lines
// after it still run.
TEST_F(ScanProcess, UserWindowForwardsConversionStatusAndRefusedPairsDoNotStopTheJob)
{
    const auto script = writeScript("forward", "forward 1 7\n"
                                               "forward 2 42\n"
                                               "forward 5 11\n"
                                               "update 0x33330000 0xDEADBEEF\n"
                                               "update 0x77 1\n"
                                               "result 0 0\n");
    const auto sink = RecordingScanSink::make();
    const auto outs = scanOnce(script, sink.get());
    ASSERT_EQ(outs.hr, S_OK);
    EXPECT_EQ(outs.status, 0u);
    const auto report = [](const char* tag, DWORD value) {
        return SinkCall{"AddStatusNow5", kStatusProgress, 0, kReportFormat, tag, value};
    };
    const std::vector<SinkCall> expected{
        {"UpdateStatus", kStatusConversion1, 7, 0, "", 0},
        report("forward", 0),
        {"UpdateStatus", kStatusOcrPercent, 42, 0, "", 0},
        report("forward", 42 + RecordingScanSink::kAnswerOffset),  // code 2's answer comes back
        report("forward", 0),                                       // code 5 reaches nobody
        {"UpdateStatus", kStatusProgress, 0xDEADBEEF, 0, "", 0},   // refused by the sink
        report("update", 0),
        {"UpdateStatus", kAcquisitionPass, 1, 0, "", 0},
        report("update", 1 + RecordingScanSink::kAnswerOffset),
    };
    EXPECT_EQ(sink->calls(), expected);
}

// Both jobs hold their busy name until the go file appears, which guarantees that they overlap.
// Everything seen in that time is stored in locals and asserted after the threads are joined: an
// early return from a failed ASSERT would destroy running threads and end the whole test program.
TEST_F(ScanProcess, TwoJobsRunInTwoProcessesWithDistinctBusyNames)
{
    const auto go = m_root.path() / "go";
    const auto plain = writeScript("plain", "pid\nbusy\nwaitfile " + go.string() + "\nendbusy\nresult 0 0\n");
    // The second job first meets a number whose name is taken.
    const auto collide = writeScript("collide", "pid\nbusy collide\nwaitfile " + go.string() + "\nendbusy\nresult 0 0\n");
    const ComPtr<RecordingScanSink> sinks[] = {RecordingScanSink::make(), RecordingScanSink::make()};
    Outs outs[2];
    std::thread jobs[2];
    const std::string scripts[] = {plain, collide};
    for (int i = 0; i < 2; ++i)
        jobs[i] = std::thread([&, i] { outs[i] = scanOnce(scripts[i], sinks[i].get()); });

    // Each script reports its pid before its busy name, so once the busy report is in, the pid can
    // be read too.
    bool bothBusy = sinks[0]->waitForReport("busy", kBounded) && sinks[1]->waitForReport("busy", kBounded);
    std::optional<std::string> names[2];
    std::optional<DWORD> pids[2];
    for (int i = 0; i < 2; ++i) {
        names[i] = sinks[i]->reportedName("busy");
        pids[i] = sinks[i]->reported("pid");
    }
    // Must be looked up before the go file is written, as the jobs give up their names right after
    // it. The order of the tests also keeps an absent name from being dereferenced.
    bool bothExistWhileHeld = bothBusy && names[0] && names[1] && nameExists(*names[0]) && nameExists(*names[1]);
    // Written even if a wait above failed, since otherwise the jobs would stay in waitfile and the
    // joins would not return.
    kf::testing::writeTestFile(go, "go");
    for (auto& job : jobs) job.join();

    ASSERT_TRUE(bothBusy);
    EXPECT_TRUE(bothExistWhileHeld);
    ASSERT_TRUE(pids[0] && pids[1]);
    EXPECT_NE(*pids[0], *pids[1]) << "one process per job";
    EXPECT_NE(*pids[0], static_cast<DWORD>(kf::core::currentProcessId()));
    ASSERT_FALSE(names[0]->empty());
    ASSERT_FALSE(names[1]->empty());
    EXPECT_NE(*names[0], *names[1]);
    EXPECT_EQ(sinks[1]->reported("collided"), 1u) << "fixture: the second job met a taken name";
    EXPECT_NE(*names[1], sinks[1]->reportedName("taken").value_or("")) << "a taken name is never the job's";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(outs[i].hr, S_OK);
        // Checked after the join, when endbusy has already run in both scripts.
        EXPECT_FALSE(nameExists(*names[i])) << "the name is gone when the job no longer holds it";
        EXPECT_TRUE(waitForProcessEnd(static_cast<int>(*pids[i]), kBounded)) << "the process ends after its job";
    }
}

TEST_F(ScanProcess, BroadcastEventsAreSetOnlyWithTheOptionOn)
{
    const auto script = writeScript("broadcast", "broadcast SCAN_END\nresult 0 0\n");
    // The option counts as on for exactly 1; 0x77 shows that another non-zero value leaves both
    // events unset.
    for (const DWORD enabled : {1u, 0x77u}) {
        SCOPED_TRACE(enabled);
        kf::registry::Key::create(HKEY_LOCAL_MACHINE, "Software\\Trevalon\\Keyfold 4.0\\Global\\BroadcastMessage")
            .writeDword("Enabled", enabled);
        // The desktop program's events, made here as it would make them.
        const HANDLE start = CreateEvent(nullptr, TRUE, FALSE, kf::shared::kBroadcastScanStart);
        const HANDLE end = CreateEvent(nullptr, TRUE, FALSE, kf::shared::kBroadcastScanEnd);
        ASSERT_TRUE(start && end);
        kf::shared::SignalBroadcastEvent(kf::shared::kBroadcastScanStart);  // the tray's part before a job
        const auto sink = RecordingScanSink::make();
        EXPECT_EQ(scanOnce(script, sink.get()).hr, S_OK);
        const bool on = enabled == 1;
        // A wait of 0 ms reads the event's state without blocking, which is enough because Scan
        // has returned by now.
        EXPECT_EQ(WaitForSingleObject(start, 0) == WAIT_OBJECT_0, on);
        EXPECT_EQ(WaitForSingleObject(end, 0) == WAIT_OBJECT_0, on) << "set by the scan process";
        // Closing both handles lets the named events go, so the next turn creates them anew and
        // unset instead of opening ones already signalled.
        CloseHandle(start);
        CloseHandle(end);
    }
}

// The marker files fix the order: the job reports that it has started, the caller is killed, and
// only then does the go file let the job on. The calls and update lines therefore run when their
// sink is already gone.
TEST_F(ScanProcess, JobFinishesAndProcessEndsWhenTheCallerIsKilledMidScan)
{
    const auto started = m_root.path() / "started", go = m_root.path() / "go", finished = m_root.path() / "finished";
    const auto pidFile = m_root.path() / "pid";
    const auto script = writeScript("orphan", "pidfile " + pidFile.string() + "\ntouch " + started.string() +
                                                  "\nwaitfile " + go.string() + "\ncalls 5 100\nupdate 0x77 1\n"
                                                  "touch " + finished.string() + "\nresult 0 0\n");
    const int caller = kf::testing::startProgram({testCallerProgram(), script});
    ASSERT_GT(caller, 0);
    ASSERT_TRUE(waitForFile(started));
    ::kill(caller, SIGKILL);
    // Waits until the caller has really ended before go is written; a program killed by signal 9
    // is reported as 128 + 9 = 137.
    EXPECT_EQ(kf::testing::waitProgram(caller), 128 + SIGKILL);
    kf::testing::writeTestFile(go, "go");

    ASSERT_TRUE(waitForFile(finished)) << "the job runs to its end without its caller";
    // The script writes the pid file before it touches started, so it is complete here. A failed
    // read leaves 0, which the next check catches.
    int runner = 0;
    std::ifstream(pidFile) >> runner;
    ASSERT_GT(runner, 0);
    EXPECT_TRUE(waitForProcessEnd(runner, kBounded)) << "and its process ends";
    // Counted after the process has ended, so no further line can follow. Several sink calls fail
    // in this job, yet a single line is expected.
    EXPECT_EQ(logLinesOf(runner, "did not take"), 1) << "the failing sink is logged once";
}

// The script reports one status and then crashes, so its result line is not reached. The sink must
// hold exactly that one call, which shows that the job was under way when the process died.
TEST_F(ScanProcess, ScanProcessThatCrashesMidJobGivesTheCallerDisconnected)
{
    const auto script = writeScript("crash", "status 0x33330000 4 3041 Velkin\ncrash\nresult 0 0\n");
    const auto sink = RecordingScanSink::make();
    const auto started = std::chrono::steady_clock::now();
    const auto outs = scanOnce(script, sink.get());
    EXPECT_EQ(outs.hr, RPC_E_DISCONNECTED) << "the caller learns at once, not after a time-out";
    EXPECT_LT(std::chrono::steady_clock::now() - started, kBounded);
    EXPECT_EQ(outs.status, 0xA5A5A5A5u) << "no outs";
    EXPECT_EQ(sink->calls(), (std::vector<SinkCall>{{"AddStatusNow4", 0x33330000, 4, 3041, "Velkin", 0}}));
}
