// The scan thread in this process with the tray handler and its tray window, against real scan processes
// (the scripted job body registered as KF4Scan) over the private bus.
#include "interfaces/IKF4Scan.h"
#include "interfaces/ScanStatus.h"
#include "platform/com/Activation.h"
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/registry/Registry.h"
#include "scan/JobEvents.h"
#include "scan/tests/ScanTestSupport.h"
#include "shared/BroadcastEvents.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/ScanThread.h"
#include "tray/TrayHandler.h"
#include "tray/tests/RecordingStatusWindow.h"
#include "tray/tests/ThreadWindowsUi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

using namespace kf::tray;
using namespace std::chrono_literals;

namespace {

// Runs whole scan jobs through the tray handler and checks what they leave behind. A test writes a
// script, puts its name in the job record's event name and starts the job; a separate scan process
// then plays the script. Scripts and tests keep step through files: the script touches one to say
// how far it has come and waits for another before it goes on. Outcomes are read from the tray
// log, the counters in the module and the handler, the broadcast events and the feeder lock. Jobs
// run on threads of their own, so their effects are polled for with a time limit.
constexpr LONG kHost = 0x0100007F;
const CLSID kDevice = makeGuid("A0000000-0000-0000-0000-000000000001");
// Contains the device name that job() puts in its record. The two have to agree, or
// feederLockIsFree() and the holder thread would look at a lock the job never takes.
const char* const kFeederLock = "Global\\Scanner #2 Block ADF Poll";
// The order fixes the indexes that started(), completed() and failed() read: 0, 1 and 2.
const char* const kBroadcastNames[] = {kf::shared::kBroadcastScanStart, kf::shared::kBroadcastScanComplete,
                                       kf::shared::kBroadcastScanError};

// Polls every 10 ms and tests the condition before the deadline, so a condition that already holds
// answers at once. The steady clock keeps the limit right when the system time is changed. The
// condition runs on the calling thread.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

int occurrences(const std::string& text, const std::string& what)
{
    int count = 0;
    // The search resumes one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// Where the log holds the status line "-- Status...: <number> : '<text>'"; npos when it does not.
std::size_t statusLine(const std::string& log, const std::string& text)
{
    // The closing quote and the line end belong to the pattern, so the text has to be the whole
    // end of the line and not just the beginning of a longer one.
    const std::string tail = " : '" + text + "'\r\n";
    for (auto at = log.find(tail); at != std::string::npos; at = log.find(tail, at + 1)) {
        const auto lineStart = log.rfind('\n', at);
        // The same tail may end a line of another kind, so the start of the line is checked and
        // the search goes on when it differs. The log's first line has no newline before it and is
        // compared from offset 0. The position returned is that of the tail, which is enough to
        // tell which of two lines came first.
        if (log.compare(lineStart == std::string::npos ? 0 : lineStart + 1, 9, "-- Status") == 0) return at;
    }
    return std::string::npos;
}

// Of the values the tests write, 1 switches the broadcasts on, while 0 and 0x77 leave them off.
void setBroadcastOption(DWORD value)
{
    kf::registry::Key::create(HKEY_LOCAL_MACHINE, "Software\\Trevalon\\Keyfold 4.0\\Global\\BroadcastMessage")
        .writeDword("Enabled", value);
}

// The desktop program's broadcast events as that program holds them: created (manual reset, not set) by
// this test, which then reads which were set.
class BroadcastEvents {
public:
    BroadcastEvents()
    {
        for (std::size_t i = 0; i < std::size(kBroadcastNames); ++i)
            m_events[i] = CreateEvent(nullptr, TRUE, FALSE, kBroadcastNames[i]);
    }
    // A named event lasts as long as a handle to it is open. Closing the handles here lets the
    // next instance start with events that are not set.
    ~BroadcastEvents()
    {
        for (const HANDLE event : m_events)
            if (event) CloseHandle(event);
    }
    // To be checked before the other questions, which wait on the handles without testing them for
    // null.
    bool created() const { return m_events[0] && m_events[1] && m_events[2]; }
    // A wait of zero only reads the state. Because the events are manual reset, reading does not
    // clear them and the same event can be asked again.
    bool isSet(std::size_t index) const { return WaitForSingleObject(m_events[index], 0) == WAIT_OBJECT_0; }
    bool started() const { return isSet(0); }
    bool completed() const { return isSet(1); }
    bool failed() const { return isSet(2); }

private:
    HANDLE m_events[3] = {};
};

// Whether another thread can take the feeder-poll lock now (it lets it go again at once).
bool feederLockIsFree()
{
    bool free = false;
    // A mutex belongs to a thread, and its owner can take it again. A new thread owns nothing yet,
    // so its answer does not depend on what the calling thread holds.
    std::thread([&free] {
        const HANDLE mutex = CreateMutex(nullptr, FALSE, kFeederLock);
        const DWORD result = WaitForSingleObject(mutex, 0);
        // An abandoned mutex is handed to the waiter as well, so it counts as free and has to be
        // released like one taken normally.
        free = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED_0;
        if (free) ReleaseMutex(mutex);
        CloseHandle(mutex);
    }).join();
    return free;
}

// Fixture that gives each test a running handler, a log and a registered scripted runner. SetUp
// configures the log before the handler starts, since the tests read the outcome from it. TearDown
// stops the handler before it resets the log configuration.
class ScanThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip leaves SetUp here, but TearDown still runs, which is why stopHandler() accepts a
        // handler that was never made.
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);  // the scan processes it starts run a GUI thread
        kf::shared::SetResourceModule("TrayWatch");
        kf::scan::registerKF4ScanRemoting();
        // Registers the runner anew for each test, so the test that unregisters it does not affect
        // the ones after it.
        ASSERT_TRUE(kf::scan::testing::registerScriptedRunner());
        module.configureLog({true, 10'000'000, logFile});
        startHandler();
    }
    void TearDown() override
    {
        stopHandler();
        kf::core::configureLogFile({});
    }
    void startHandler()
    {
        handler = CTrayHandler::make();
        // The factory answers a null pointer, so the handler runs without a device activity
        // notifier.
        handler->setNotifierFactory([] { return ComPtr<IDeviceActivity>(); });
        // No Qt application runs here: the status window is a message-layer one on a thread of its own.
        handler->setUi(std::make_unique<kf::tray::testing::ThreadWindowsUi>(windows));
        ASSERT_EQ(handler->Initialize(kHost), S_OK);
        // Initialize may return before the tray window exists, so a test only begins once the
        // window is there.
        ASSERT_TRUE(waitUntil([this] { return handler->trayWindow() != nullptr; }));
    }
    void stopHandler()
    {
        // Clearing the pointer makes a second call harmless: a test may stop the handler itself,
        // and TearDown calls this again.
        if (handler) {
            handler->UnInitialize();
            handler = nullptr;
        }
    }

    // A local job of "Scanner #2" whose event name names the script.
    static ScanJobRecord job(const std::string& script)
    {
        ScanJobRecord record{};
        record.hardware.clsid = kDevice;
        kf::core::copyToField(record.hardware.name, "Scanner #2");
        // This short name, not the full one above, is what the expected status lines quote, as in
        // "'FastScan#2' scanning done".
        kf::core::copyToField(record.hardware.shortName, "FastScan#2");
        kf::core::copyToField(record.hardware.host, "pc");
        // The same address is given to Initialize and to all three address fields of the record,
        // which makes the job a local one.
        record.hardware.address = kHost;
        record.peerAddress = kHost;
        record.deviceAddress = kHost;
        record.eventIndex = 0xFFFE;
        // The only field that differs between jobs; the scan process finds its script by it.
        kf::core::copyToField(record.eventName, script);
        return record;
    }
    // Writes the script, starts its job and answers once the job has started.
    void start(const std::string& script, const std::string& text)
    {
        // The script has to be on disk before the job starts, because the scan process may look
        // for it right away.
        kf::scan::testing::writeScript(script, text);
        ASSERT_TRUE(StartScanThread(*handler, job(script)));
    }
    // The number is the total of finished jobs in the whole log, not those since the last call: a
    // test's second job waits for 2. The log line alone is not enough, as the handler may still
    // count the job as running when it is written, so the second wait follows. Each wait has its
    // own 30 seconds.
    bool waitForJobs(int finished)
    {
        return waitUntil([&] { return occurrences(log(), "CTrayHandler::ScanThread() FINISHED") >= finished; }) &&
               waitUntil([&] { return handler->runningScanJobs() == 0; });
    }
    // Empty until the first line has made the file, so polling may begin before anything is
    // logged.
    std::string log() const { return std::filesystem::exists(logFile) ? kf::core::readFile(logFile) : std::string(); }
    static std::string rootFile(const std::string& name) { return (kf::core::keyfoldRoot() / name).string(); }

    // Declared before the handler and therefore destroyed after it.
    CExeModule module;
    ComPtr<CTrayHandler> handler;
    std::shared_ptr<kf::tray::testing::ThreadWindowsRecord> windows = std::make_shared<kf::tray::testing::ThreadWindowsRecord>();
    std::filesystem::path logFile = kf::core::keyfoldRoot() / "TrayWatch.log";
};

// Holds one job at a gate to look at it while it runs, then opens the gate and checks that
// everything it took is given back.
TEST_F(ScanThreadTest, ALocalJobRunsInAScanProcessWithTheFeederLockAndItsStatusLines)
{
    setBroadcastOption(1);
    // The events have to exist before the job starts, since the job opens them and does not create
    // them.
    BroadcastEvents events;
    ASSERT_TRUE(events.created());
    // The order of the steps matters: the process id and the page status are out before "scanning"
    // appears, and the job then stays at "go" until the test writes that file.
    start("local", "pidfile " + rootFile("local.pid") + "\n"
                   "status 0x33330000 4 3043 sheet 1\n"
                   "touch " + rootFile("scanning") + "\n"
                   "waitfile " + rootFile("go") + "\n"
                   "result 0 0\n");
    ASSERT_TRUE(waitUntil([] { return std::filesystem::exists(rootFile("scanning")); }));
    EXPECT_TRUE(events.started());
    EXPECT_FALSE(events.completed()) << "not before the job has ended";
    EXPECT_FALSE(feederLockIsFree()) << "the job holds the feeder-poll lock while it runs";
    EXPECT_EQ(module.localScans.load(), 1);
    // Can be read without a further wait, because the script wrote it before it touched
    // "scanning".
    const int runner = std::stoi(kf::core::readFile(rootFile("local.pid")));
    EXPECT_NE(runner, kf::core::currentProcessId()) << "the job runs in a scan process of its own";

    kf::testing::writeTestFile(rootFile("go"), "");
    ASSERT_TRUE(waitForJobs(1));
    const std::string text = log();
    const auto page = statusLine(text, "'sheet' Scanning Page 1 ...");
    const auto done = statusLine(text, "'FastScan#2' scanning done");
    ASSERT_NE(page, std::string::npos) << text;
    ASSERT_NE(done, std::string::npos) << text;
    EXPECT_LT(page, done);
    EXPECT_TRUE(events.completed());
    EXPECT_FALSE(events.failed());
    EXPECT_TRUE(feederLockIsFree()) << "released at the end";
    EXPECT_EQ(module.localScans.load(), 0);
    EXPECT_TRUE(kf::scan::testing::waitForProcessEnd(runner, 20s)) << "one process per job, gone after it";
}

// Two local jobs at once: the status window is told that a scan runs until the last of them has ended.
TEST_F(ScanThreadTest, TheLocalScanFlagStaysSetUntilTheLastOfTwoLocalJobsEnds)
{
    // Each job has its own pair of files, so the test can end the first while the second is still
    // held.
    for (const char* name : {"first", "second"})
        start(name, "touch " + rootFile(std::string(name) + ".scanning") + "\nwaitfile " + rootFile(std::string(name) + ".go") +
                        "\nresult 0 0\n");
    ASSERT_TRUE(waitUntil([] {
        return std::filesystem::exists(rootFile("first.scanning")) && std::filesystem::exists(rootFile("second.scanning"));
    })) << "fixture: both jobs run at once";
    EXPECT_EQ(module.localScans.load(), 2);
    kf::testing::writeTestFile(rootFile("first.go"), "");
    // waitForJobs(1) cannot be used here: it also waits for the count of running jobs to reach 0,
    // which the held second job prevents.
    ASSERT_TRUE(waitUntil([&] { return occurrences(log(), "CTrayHandler::ScanThread() FINISHED") >= 1; }));
    EXPECT_EQ(module.localScans.load(), 1) << "the second job still runs";
    kf::testing::writeTestFile(rootFile("second.go"), "");
    ASSERT_TRUE(waitForJobs(2));
    EXPECT_EQ(module.localScans.load(), 0);
}

TEST_F(ScanThreadTest, TheJobsOutcomeGivesItsStatusLineAndBroadcastEventsFollowTheOptionAtEachStep)
{
    // Each result is a code, an error number and sometimes a text. A code of 0 is not enough for
    // success: "0 7" sets the failed event and shows the line for an unconverted document. In the
    // last case the option goes from 1 to 0 while the job is held, so the started event is set and
    // neither end event follows, which shows that the option is read again at the end.
    const struct {
        const char* why;
        DWORD atStart;
        DWORD atEnd;
        const char* result;
        const char* line;
        bool started, completed, failed;
    } cases[] = {
        {"on, delivered", 1, 1, "0 0", "'FastScan#2' scanning done", true, true, false},
        {"on, the job failed", 1, 1, "0xC0000008 0", "'FastScan#2': Hardware is broken ...", true, false, true},
        {"on, nothing converted: a failure for the desktop program", 1, 1, "0 7", "There is no converted document ...",
         true, false, true},
        {"a failed delivery with error code 0 shows its own row", 1, 1, "0 8", "Invoke Link Failed ...", true, false,
         true},
        {"cancelled: the code's row, whatever the text", 1, 1, "0xC0000014 0 stopped by the user",
         "'FastScan#2': User cancelled scan ...", true, false, true},
        {"0x77 is off", 0x77, 0x77, "0 0", "'FastScan#2' scanning done", false, false, false},
        {"switched off while the job ran", 1, 0, "0 0", "'FastScan#2' scanning done", true, false, false},
    };
    int finished = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Made inside the loop so that each case begins with events that are not set.
        BroadcastEvents events;
        ASSERT_TRUE(events.created());
        setBroadcastOption(c.atStart);
        // Files left by the case before would open both gates at once, and the option could then
        // change too late or too early.
        std::filesystem::remove(rootFile("scanning"));
        std::filesystem::remove(rootFile("go"));
        // The log grows over all cases and several expect the same line, so only the part written
        // after this point is searched.
        const std::size_t logged = log().size();
        start("broadcast",
              "touch " + rootFile("scanning") + "\nwaitfile " + rootFile("go") + "\nresult " + c.result + "\n");
        ASSERT_TRUE(waitUntil([] { return std::filesystem::exists(rootFile("scanning")); }));
        setBroadcastOption(c.atEnd);
        kf::testing::writeTestFile(rootFile("go"), "");
        // The count runs on from case to case, from 1 to 7, because the log is not emptied between
        // them.
        ASSERT_TRUE(waitForJobs(++finished));
        EXPECT_EQ(events.started(), c.started);
        EXPECT_EQ(events.completed(), c.completed);
        EXPECT_EQ(events.failed(), c.failed);
        EXPECT_NE(statusLine(log().substr(logged), c.line), std::string::npos) << log().substr(logged);
    }
}

TEST_F(ScanThreadTest, WithoutTheBroadcastEventsTheJobRunsAndNoneIsCreated)
{
    setBroadcastOption(1);
    start("plain", "result 0 0\n");
    ASSERT_TRUE(waitForJobs(1));
    EXPECT_NE(statusLine(log(), "'FastScan#2' scanning done"), std::string::npos);
    for (const char* name : kBroadcastNames) {
        SCOPED_TRACE(name);
        // A null handle means that no event of this name exists. The handler is still alive here,
        // so an event it had made and kept open would be found.
        EXPECT_EQ(OpenEvent(SYNCHRONIZE, FALSE, name), HANDLE{0}) << "the events are opened, never created";
    }
}

TEST_F(ScanThreadTest, AFeederLockHeldElsewhereDelaysTheJobButDoesNotStopIt)
{
    std::promise<void> held, done;
    auto heldFuture = held.get_future();
    // Taking and releasing happen on this one thread, because only the owner can release a mutex.
    // The two promises tell the test when the lock is held and tell the thread when to let it go.
    std::thread holder([&held, doneFuture = done.get_future()]() mutable {
        const HANDLE mutex = CreateMutex(nullptr, TRUE, kFeederLock);
        held.set_value();
        doneFuture.wait();
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    // The lock has to be taken before the clock and the job start, or the job could get it first.
    heldFuture.wait();
    const auto started = std::chrono::steady_clock::now();
    start("unlocked", "result 0 0\n");
    // Kept and asserted only after the join: leaving the test with the holder thread unjoined
    // would end the whole program.
    const bool ended = waitForJobs(1);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(feederLockIsFree()) << "still the other holder's: the job released nothing it did not take";
    done.set_value();
    holder.join();
    ASSERT_TRUE(ended);
    // The job first waits out the full limit for the lock and then scans without it.
    EXPECT_GE(waited, std::chrono::milliseconds(kFeederPollLockWaitMs));
    EXPECT_NE(statusLine(log(), "'FastScan#2' scanning done"), std::string::npos);
    EXPECT_TRUE(feederLockIsFree());
}

TEST_F(ScanThreadTest, AScanProcessKilledMidScanEndsTheJobWithItsCodeAndTheNextJobRuns)
{
    setBroadcastOption(1);
    BroadcastEvents events;
    ASSERT_TRUE(events.created());
    // Nothing writes "never", so the job cannot reach its result and only the kill ends it.
    start("crash", "pidfile " + rootFile("crash.pid") + "\nwaitfile " + rootFile("never") + "\nresult 0 0\n");
    // The file can exist before its content does, and std::stoi throws on an empty text.
    ASSERT_TRUE(waitUntil([] { return std::filesystem::exists(rootFile("crash.pid")) &&
                                      !kf::core::readFile(rootFile("crash.pid")).empty(); }));
    const int runner = std::stoi(kf::core::readFile(rootFile("crash.pid")));
    ASSERT_EQ(::kill(runner, SIGKILL), 0);
    ASSERT_TRUE(waitForJobs(1));
    const std::string text = log();
    EXPECT_NE(statusLine(text, "'FastScan#2': Unknown error [0x80010108]"), std::string::npos) << text;
    EXPECT_TRUE(events.failed());
    EXPECT_FALSE(events.completed());
    EXPECT_TRUE(feederLockIsFree());

    start("after", "result 0 0\n");
    ASSERT_TRUE(waitForJobs(2));
    EXPECT_NE(statusLine(log(), "'FastScan#2' scanning done"), std::string::npos);
    // The events are still those of the first job. The completed event was not set after the
    // crash, so it can only come from this second job.
    EXPECT_TRUE(events.completed());
}

TEST_F(ScanThreadTest, WithoutAScanProcessTheJobEndsWithTheCreationError)
{
    // A tray that starts while no scan process can be had: it has none ready either.
    stopHandler();
    // Done between stopping and starting the handler, so the new one finds no registered class
    // from its beginning.
    ASSERT_EQ(kf::testing::runProgram({kf::scan::testing::scriptedRunnerProgram(), "-UnregServer"}), 0);
    startHandler();
    start("none", "result 0 0\n");
    ASSERT_TRUE(waitForJobs(1));
    char code[16];
    // Eight upper-case digits padded with zeros, the form in which the status line shows a code it
    // has no text for.
    std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(REGDB_E_CLASSNOTREG));
    EXPECT_NE(statusLine(log(), std::string("'FastScan#2': Unknown error [0x") + code + "]"), std::string::npos)
        << log();
}

TEST_F(ScanThreadTest, ConversionStatusOfTheJobsUserWindowReachesTheStatusWindowMapped)
{
    kf::tray::testing::RecordingStatusWindow status;
    // Set before the job starts, so that no forwarded pair is missed.
    module.statusWindow = status.window();
    start("forward", "forward 2 55\n"
                     "forward 1 7\n"
                     "forward 3 8\n"
                     "forward 4 9\n"
                     "forward 5 10\n"
                     "update 0x33330000 0xDEADBEEF\n"
                     "result 0 0\n");
    ASSERT_TRUE(waitForJobs(1));
    // The recording window is a local of this test and goes before TearDown stops the handler, so
    // the module must not keep pointing to it.
    module.statusWindow = nullptr;
    using Pair = std::pair<DWORD, DWORD>;
    // The tray window's status timer shows and hides the window on its own (0x88) whenever it fires, and
    // with it sends the queue's share (0x99) and its head line (the job's own status lines, kStatusProgress);
    // only what the job forwarded is compared.
    std::vector<Pair> forwarded = status.pairs();
    std::erase_if(forwarded, [](const Pair& pair) {
        return pair.first == 0x88 || pair.first == 0x99 || pair.first == kf::scan::kStatusProgress;
    });
    // The pairs have to arrive in the script's order, with the code mapped and the value
    // unchanged: "forward 2 55" becomes kStatusOcrPercent with 55.
    EXPECT_EQ(forwarded, (std::vector<Pair>{{kf::scan::kStatusOcrPercent, 55},
                                                 {kf::scan::kStatusConversion1, 7},
                                                 {kf::scan::kStatusConversion3, 8},
                                                 {kf::scan::kStatusConversion4, 9}}))
        << "code 5 forwards nothing; the address-kind pair is refused";
    const std::string text = log();
    // The script reports each answer as a status line "'forward' Scanning Page <answer> ...".
    EXPECT_NE(statusLine(text, "'forward' Scanning Page 1055 ..."), std::string::npos) << "code 2's answer came back";
    // The four are the codes 1, 3, 4 and 5; the last answers 0 as well although it forwards
    // nothing.
    EXPECT_EQ(occurrences(text, " : ''forward' Scanning Page 0 ...'"), 4) << "the other codes answer 0";
    EXPECT_NE(statusLine(text, "'update' Scanning Page 0 ..."), std::string::npos);
    EXPECT_EQ(occurrences(text, "CKF4ScanEvents::UpdateStatus refused (0x33330000, 0xDEADBEEF)"), 1);
    EXPECT_NE(statusLine(text, "'FastScan#2' scanning done"), std::string::npos) << "the job went on";
}

TEST_F(ScanThreadTest, AThreadWithoutARecordEndsAtOnce)
{
    DWORD result = 0;
    // Calls the thread function directly on a new thread, without StartScanThread and so without a
    // job record. The join comes before the result is read.
    std::thread([&] { result = ScanThread(*handler); }).join();
    EXPECT_EQ(result, 3u);
    EXPECT_EQ(handler->runningScanJobs(), 0u);
}

} // namespace
