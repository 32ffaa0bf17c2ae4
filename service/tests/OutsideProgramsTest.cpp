#include "interfaces/UserNoticeNames.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/OtherAccount.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/net/testing/LocalStreamServer.h"
#include "platform/registry/Registry.h"
#include "platform/service/testing/HeldPackageLock.h"
#include "platform/shell/Launch.h"
#include "service/FleetdeskManager.h"
#include "service/InstallerWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace {
using namespace kf::deviceservice;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

// Collects what the code under test reports. The callbacks capture `this`, so a Recorder must stay
// in place for as long as a report made from it is in use.
struct Recorder {
    std::vector<std::string> warnings;
    std::vector<std::string> traces;
    PeripheryReport report()
    {
        return {.trace = [this](std::string_view text) { traces.emplace_back(text); },
                .warning = [this](std::string_view text) { warnings.emplace_back(text); }};
    }
    // Traces are compared as whole texts, so an expected trace must match to the letter; `warned`
    // is content with a part.
    bool traced(std::string_view text) const { return std::find(traces.begin(), traces.end(), text) != traces.end(); }
    bool warned(std::string_view part) const
    {
        return std::any_of(warnings.begin(), warnings.end(), [&](const auto& w) { return w.find(part) != std::string::npos; });
    }
};

// A clock that moves only when waited on; onWait sees each wait's length.
struct FakeClock {
    // Starts well above zero, and tests measure differences from it, not absolute times.
    std::uint64_t now = 1'000'000;
    std::vector<DWORD> waits;
    bool isStopped = false;
    std::function<void(DWORD)> onWait;
    PeripheryClock clock()
    {
        return {.nowMs = [this] { return now; },
                .waitForStop = [this](DWORD ms) {
                    // The wait is recorded and the time advanced before the hook runs, so a hook
                    // that calls `count` already sees the current wait.
                    waits.push_back(ms);
                    now += ms;
                    if (onWait) onWait(ms);
                    // Read after the hook, so a hook could also raise the stop during a wait.
                    return isStopped;
                }};
    }
    long count(DWORD ms) const { return std::count(waits.begin(), waits.end(), ms); }
};

// A named mutex held by the test, as the outside program would hold it.
struct HeldMutex {
    HANDLE handle;
    explicit HeldMutex(const char* name) : handle(CreateMutex(nullptr, TRUE, name)) {}
    ~HeldMutex() { drop(); }
    void drop()
    {
        // Clearing the handle afterwards lets a test drop the mutex early without the destructor
        // closing it a second time.
        if (handle) CloseHandle(handle);
        handle = 0;
    }
};

void writeStandIn(const fs::path& file, const std::string& script = "#!/bin/sh\nexit 0\n")
{
    kf::testing::writeTestFile(file, script);
    // The execute bits matter: a file without them does not count as a program that can be
    // started.
    fs::permissions(file, fs::perms(0755));
}

class OutsideProgramsTest : public ::testing::Test {
protected:
    // Creates two of the three programs. ServiceKick is left out, and the test that needs it
    // writes its own script.
    void SetUp() override
    {
        const fs::path programs = m_root.path() / "programs";
        // Spaces and quotes in the folder: the path must reach the program as one argument.
        m_paths = {.fleetdeskManager = programs / "Fleet \"desk\" Manager" / "Fleetdesk Manager",
                   .desktopHelper = programs / "KF_DT",
                   .serviceKick = programs / "ServiceKick",
                   .fleetdeskSocket = kf::core::ensureFolder(kf::core::Folder::Runtime) / "TrevalonFleetdesk_Socket"};
        writeStandIn(m_paths.fleetdeskManager);
        writeStandIn(m_paths.desktopHelper);
        // From here on launches land in m_launches and no process is started. Tests that need a
        // real process clear the recorder again.
        kf::shell::setLaunchRecorder([this](const Argv& argv) { m_launches.push_back(argv); });
    }
    // The recorder is shared beyond the fixture and captures `this`, so it must be gone before the
    // fixture is destroyed.
    void TearDown() override { kf::shell::setLaunchRecorder(nullptr); }

    // The session check reads m_shell at each call, so a test can log a user in or out after the
    // manager has been made.
    FleetdeskManager fleetdesk() { return FleetdeskManager(m_launcher, m_recorder.report(), m_clock.clock(), [this] { return m_shell; }); }
    DesktopHelper desktopHelper() { return DesktopHelper(m_launcher, m_recorder.report(), m_clock.clock(), [this] { return m_shell; }); }

    kf::testing::TempRoot m_root;
    OutsideProgramPaths m_paths;
    // Built without paths, because m_paths is filled only in SetUp; tests assign a launcher made
    // from m_paths before they use it.
    OutsideProgramLauncher m_launcher{{}};
    Recorder m_recorder;
    FakeClock m_clock;
    bool m_shell = true;
    std::vector<Argv> m_launches;
};

TEST_F(OutsideProgramsTest, ConsoleConnectStartsFleetdeskManagerFiveSecondsLaterWithItsSwitch)
{
    m_launcher = OutsideProgramLauncher(m_paths);
    auto manager = fleetdesk();
    manager.request(2);
    ASSERT_TRUE(manager.isRequested());
    // One millisecond short of the delay: the early start() must launch nothing and must also keep
    // the request, or the later call would have nothing to do.
    m_clock.now += 4999;
    manager.start();
    EXPECT_TRUE(m_launches.empty()) << "not before 5000 ms";
    EXPECT_TRUE(manager.isRequested());
    m_clock.now += 1;
    manager.start();
    // Exactly one launch over both calls, at 4999 + 1 = 5000 ms after the request.
    EXPECT_EQ(m_launches, (std::vector<Argv>{{m_paths.fleetdeskManager.string(), "-deviceservice"}}));
    EXPECT_FALSE(manager.isRequested());
    EXPECT_TRUE(m_recorder.traced("CServiceModule::StartFDM is started"));
}

TEST_F(OutsideProgramsTest, LogonStartsFleetdeskManagerOnlyForAUserWithoutItsSettings)
{
    m_launcher = OutsideProgramLauncher(m_paths);
    HKEY key = nullptr;
    // The mere existence of the key marks a user who has the settings; no value is written to it.
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Trevalon\\Fleetdesk Manager", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    auto manager = fleetdesk();
    manager.request(0);
    manager.start();
    EXPECT_TRUE(m_launches.empty()) << "the user's settings key exists";
    // The request is dropped, not postponed, so the second half of the test has to make a new one.
    EXPECT_FALSE(manager.isRequested());

    ASSERT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Trevalon\\Fleetdesk Manager"), ERROR_SUCCESS);
    manager.request(0);
    manager.start();
    // A logon request is due at once, with no move of the clock, and passes no switch, unlike
    // request(2).
    EXPECT_EQ(m_launches, (std::vector<Argv>{{m_paths.fleetdeskManager.string()}}));
}

TEST_F(OutsideProgramsTest, FleetdeskManagerIsNotStartedWhenRunningMissingOrWithoutSession)
{
    m_launcher = OutsideProgramLauncher(m_paths);
    {
        SCOPED_TRACE("its mutex is held: it runs already");
        HeldMutex running("Global\\FleetdeskManager");
        auto manager = fleetdesk();
        manager.request(0);
        manager.start();
        EXPECT_TRUE(m_launches.empty());
        // A program that already runs settles the request, whereas the missing session in the next
        // block leaves it open.
        EXPECT_FALSE(manager.isRequested());
    }
    {
        SCOPED_TRACE("no graphical session: the request waits");
        m_shell = false;
        auto manager = fleetdesk();
        manager.request(0);
        manager.start();
        EXPECT_TRUE(m_launches.empty());
        EXPECT_TRUE(manager.isRequested());
        // Restored so that the last block fails for the missing file alone.
        m_shell = true;
    }
    {
        SCOPED_TRACE("the program is missing: no request is kept");
        // Last, because the blocks before it need the program in place.
        fs::remove(m_paths.fleetdeskManager);
        auto manager = fleetdesk();
        manager.request(2);
        // No start() was called: request() itself looks for the file and refuses.
        EXPECT_FALSE(manager.isRequested());
        EXPECT_TRUE(m_recorder.warned(m_paths.fleetdeskManager.string()));
    }
}

// A machine without a desktop (a server, the demo's world) must not wake the service every second for them.
TEST_F(OutsideProgramsTest, WithoutASessionTheyLookLessOftenUpToOnceAMinuteAndSoonAgainAfterALogon)
{
    m_launcher = OutsideProgramLauncher(m_paths);
    m_shell = false;
    auto manager = fleetdesk();
    auto helper = desktopHelper();
    manager.request(0);
    // Wraps two unrelated classes in the same pair of calls, so one loop can check both.
    struct Step {
        const char* who;
        std::function<void()> tryOnce;
        std::function<DWORD()> delayMs;
    };
    const Step steps[] = {
        {"Fleetdesk Manager", [&] { manager.start(); }, [&] { return manager.retryDelayMs(); }},
        {"desktop helper", [&] { helper.start(); }, [&] { return helper.retryDelayMs(); }},
    };
    // The delay doubles with each failed try, and the step after 32000 would be 64000, so it is
    // held at 60000. The repeated last value shows that it stays there.
    const std::vector<DWORD> expected{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.who);
        // The first delay is read before any try, so eight expected values take seven tries.
        std::vector<DWORD> delays{step.delayMs()};
        while (delays.size() < expected.size()) {
            step.tryOnce();
            delays.push_back(step.delayMs());
        }
        EXPECT_EQ(delays, expected);
    }
    EXPECT_TRUE(manager.isRequested());
    EXPECT_FALSE(helper.isStarted());
    EXPECT_TRUE(m_launches.empty());

    // A logon: both look again within a second, and start now that the session is there.
    manager.request(0);
    // The helper has no request to renew, so it needs its own call to fall back from 60000 to 1000
    // ms.
    helper.retrySoon();
    EXPECT_EQ(manager.retryDelayMs(), 1000u);
    EXPECT_EQ(helper.retryDelayMs(), 1000u);
    m_shell = true;
    manager.start();
    helper.start();
    // Neither had launched anything during the failed tries, so these two entries are the whole
    // record, in the order of the calls.
    EXPECT_EQ(m_launches, (std::vector<Argv>{{m_paths.fleetdeskManager.string()}, {m_paths.desktopHelper.string()}}));
    EXPECT_TRUE(helper.isStarted());
}

TEST_F(OutsideProgramsTest, DesktopHelperStartsOnceAndIsDoneWhenMissingOrRunning)
{
    m_launcher = OutsideProgramLauncher(m_paths);
    {
        SCOPED_TRACE("started, then given 5 s to come up");
        auto helper = desktopHelper();
        helper.start();
        EXPECT_EQ(m_launches, (std::vector<Argv>{{m_paths.desktopHelper.string()}}));
        // Comparing the whole list proves that this was the single wait, not just one among
        // others.
        EXPECT_EQ(m_clock.waits, std::vector<DWORD>{5000});
        EXPECT_TRUE(helper.isStarted());
        EXPECT_TRUE(m_recorder.traced("CServiceModule::Start_KF_DT is started"));
    }
    // The record belongs to the fixture and would otherwise carry the first block's launch into
    // the next check.
    m_launches.clear();
    {
        SCOPED_TRACE("its mutex is held");
        HeldMutex running("Global\\KF_DT");
        auto helper = desktopHelper();
        helper.start();
        EXPECT_TRUE(m_launches.empty());
        // Here `isStarted` means that nothing is left to do: it is also true when the helper was
        // running already or does not exist.
        EXPECT_TRUE(helper.isStarted());
    }
    {
        SCOPED_TRACE("missing (this system ships none): done at once, traced, no warning");
        // The earlier blocks need the file, so it is removed last.
        fs::remove(m_paths.desktopHelper);
        auto helper = desktopHelper();
        helper.start();
        EXPECT_TRUE(m_launches.empty());
        EXPECT_TRUE(helper.isStarted());
        EXPECT_FALSE(m_recorder.warned("KF_DT"));
        EXPECT_TRUE(m_recorder.traced("KF_DT not started: " + m_paths.desktopHelper.string() + " is not an executable file"));
    }
}

TEST_F(OutsideProgramsTest, LauncherHandsAPathWithSpacesAndQuotesToTheProgramAsOneArgument)
{
    kf::shell::setLaunchRecorder(nullptr);  // really start it
    const fs::path marker = m_root.path() / "arguments.txt";
    // Each argument, the program's own path first, is followed by a bar, so a path split at its
    // spaces would show extra bars. The text goes to a second file and is renamed when complete,
    // so the polling test cannot read half of it. The script finds the folder through
    // KEYFOLD_ROOT, which must name the same root as `marker`.
    writeStandIn(m_paths.fleetdeskManager, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > \"$KEYFOLD_ROOT/arguments.part\"\n"
                                           "mv \"$KEYFOLD_ROOT/arguments.part\" \"$KEYFOLD_ROOT/arguments.txt\"\n");
    const OutsideProgramLauncher launcher(m_paths);
    ASSERT_TRUE(launcher.exists(OutsideProgram::FleetdeskManager));
    ASSERT_EQ(launcher.start(OutsideProgram::FleetdeskManager, {"-deviceservice"}), S_OK);
    // Bounds the polling, so a program that fails to run ends in a failed assertion and not in a
    // hang.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(marker));
    EXPECT_EQ(kf::core::readFile(marker), m_paths.fleetdeskManager.string() + "|-deviceservice|");
}

// --------------------------------------------------------------------- the Fleetdesk Manager's stop

TEST_F(OutsideProgramsTest, StopTellsTheServerAndWaitsUntilTheMutexGoes)
{
    m_launcher = OutsideProgramLauncher(m_paths);
    kf::testing::LocalStreamServer server(m_paths.fleetdeskSocket);
    // The server must be listening before stop() runs, or the test would measure the retries for
    // opening the socket.
    ASSERT_TRUE(server.ready());
    HeldMutex running("Global\\FleetdeskManager");
    // One 1000 ms wait after the write, then one per test: the program ends after the third test.
    m_clock.onWait = [&](DWORD ms) {
        // The count includes the current wait: one after the write and three after tests that
        // found the mutex held make 4, and the next test finds it gone.
        if (ms == 1000 && m_clock.count(1000) == 4) running.drop();
    };
    fleetdesk().stop();
    EXPECT_EQ(server.received(10000), "deviceservice\n");
    EXPECT_TRUE(m_recorder.traced("CServiceModule::StopFDM FDM is stoped"));
    EXPECT_FALSE(m_recorder.traced("CServiceModule::StopFDM Timeout"));
    // Shows that stop() waited no further once the mutex had gone.
    EXPECT_EQ(m_clock.count(1000), 4);
}

TEST_F(OutsideProgramsTest, StopGivesUpAfterTwentyTestsWhenTheMutexStays)
{
    m_launcher = OutsideProgramLauncher(m_paths);
    kf::testing::LocalStreamServer server(m_paths.fleetdeskSocket);
    ASSERT_TRUE(server.ready());
    HeldMutex running("Global\\FleetdeskManager");
    fleetdesk().stop();
    EXPECT_TRUE(m_recorder.traced("CServiceModule::StopFDM Timeout"));
    // One wait after the write and one for each of the 20 tests, 21 seconds that pass on the fake
    // clock alone.
    EXPECT_EQ(m_clock.count(1000), 1 + 20);
    EXPECT_EQ(server.received(10000), "deviceservice\n");
}

TEST_F(OutsideProgramsTest, StopWithoutServerRetriesFiveSecondsThenTracesTheFailedOpen)
{
    m_launcher = OutsideProgramLauncher(m_paths);
    const auto begin = m_clock.now;
    fleetdesk().stop();
    // No server listens and no mutex is held, so the retries for opening the socket account for
    // all the time that passes.
    EXPECT_EQ(m_clock.now - begin, 5000u) << "retries end at 5000 ms; no wait after the write, as nothing was written";
    // Error 2 is ERROR_FILE_NOT_FOUND: the socket does not exist.
    EXPECT_TRUE(m_recorder.traced("Open The Pipe: handle: 0xFFFFFFFF, err: 2"));
    EXPECT_TRUE(m_recorder.warned(m_paths.fleetdeskSocket.string()));
    // The failed open does not end stop(): it still goes on to test the mutex, finds none and
    // reports the program as stopped.
    EXPECT_TRUE(m_recorder.traced("CServiceModule::StopFDM FDM is stoped"));
}

TEST_F(OutsideProgramsTest, StopSendsNothingToAnotherUsersServer)
{
    if (::geteuid() != 0) GTEST_SKIP() << "a server run as nobody needs root";
    m_launcher = OutsideProgramLauncher(m_paths);
    // The socket path is the expected one; what differs is the account that serves it, and that
    // alone must keep the message back.
    kf::testing::LocalStreamServer server(m_paths.fleetdeskSocket, "nobody");
    ASSERT_TRUE(server.ready());
    fleetdesk().stop();
    EXPECT_EQ(server.received(10000), "") << "connected, then closed without a byte";
    EXPECT_TRUE(m_recorder.warned("another user"));
}

TEST_F(OutsideProgramsTest, StopEndsAtOnceWhenTheServiceStops)
{
    m_launcher = OutsideProgramLauncher(m_paths);
    HeldMutex running("Global\\FleetdeskManager");
    // Set before the call, so the first wait already returns true. With no server, that wait comes
    // while the socket is being retried.
    m_clock.isStopped = true;
    fleetdesk().stop();
    EXPECT_EQ(m_clock.waits.size(), 1u) << "the first wait saw the stop";
    EXPECT_FALSE(m_recorder.traced("CServiceModule::StopFDM Timeout"));
    // Neither outcome may be reported, since the mutex was still held and the tests had not run
    // out.
    EXPECT_FALSE(m_recorder.traced("CServiceModule::StopFDM FDM is stoped"));
}

// --------------------------------------------------------------------- installers

TEST_F(OutsideProgramsTest, HandOverStartsServiceKickOnlyWhileAnInstallerRuns)
{
    // The script has to run for real, as its marker file is the proof.
    kf::shell::setLaunchRecorder(nullptr);
    const fs::path marker = m_root.path() / "kicked";
    writeStandIn(m_paths.serviceKick, "#!/bin/sh\necho kicked > \"$KEYFOLD_ROOT/kicked\"\n");
    const OutsideProgramLauncher launcher(m_paths);
    // Without a held package lock the call must decline, and its warning names the lock it looked
    // at.
    EXPECT_FALSE(handOverToInstaller(launcher, m_recorder.report()));
    EXPECT_TRUE(m_recorder.warned("lock-frontend"));
    {
        // Lives just for this block; the hand-over has to succeed while it is held.
        kf::service::testing::HeldPackageLock installer;
        EXPECT_TRUE(handOverToInstaller(launcher, m_recorder.report()));
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    // Existence is enough here, as the content is not read, so the script needs no rename step.
    EXPECT_TRUE(fs::exists(marker)) << "ServiceKick ran";
}

// The posts of a watcher, taken on its thread.
struct Posts {
    // Guards `seen`, which the watcher's thread fills while the test's thread reads it.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<WPARAM, LPARAM>> seen;
    // The callback refers to this object, so tests declare Posts before the watcher, which is then
    // destroyed first.
    ImageControlsWatcher::Post post()
    {
        return [this](WPARAM w, LPARAM l) {
            std::lock_guard lock(mutex);
            seen.emplace_back(w, l);
            changed.notify_all();
        };
    }
    bool waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex);
        // Checks the count under the lock, so posts made before the call are counted too. The 20 s
        // limit turns a missing post into a failure; more posts than asked for also satisfy it, so
        // tests compare the full list as well.
        return changed.wait_for(lock, 20s, [&] { return seen.size() >= count; });
    }
    std::vector<std::pair<WPARAM, LPARAM>> all()
    {
        std::lock_guard lock(mutex);
        // Returns a copy, so the caller can compare it after the lock is released.
        return seen;
    }
};

TEST_F(OutsideProgramsTest, WatcherPausesTheScannersWhileTheInstallerThatMadeTheFolderRuns)
{
    // The parent folder does not exist yet either, so the watcher has to cope with a path of which
    // two levels are missing.
    const fs::path folder = m_root.path() / "VRS" / "ImgCtls";
    Posts posts;
    ImageControlsWatcher watcher(folder, posts.post(), m_recorder.report());
    watcher.start();
    // Taken before the folder is made, because the watcher acts on a new folder only when an
    // installer is running. The pointer allows the lock to be released halfway through the test.
    auto installer = std::make_unique<kf::service::testing::HeldPackageLock>();
    fs::create_directories(folder);
    ASSERT_TRUE(posts.waitFor(1));
    // {2, 0} asks for the pause and {1, 0} for the resumption; the second must not come while the
    // lock is held.
    EXPECT_EQ(posts.all(), (std::vector<std::pair<WPARAM, LPARAM>>{{2, 0}}));
    installer.reset();
    ASSERT_TRUE(posts.waitFor(2));
    EXPECT_EQ(posts.all(), (std::vector<std::pair<WPARAM, LPARAM>>{{2, 0}, {1, 0}}));
    watcher.stop();
}

TEST_F(OutsideProgramsTest, WatcherIgnoresAFolderThatAppearsWithoutAnInstaller)
{
    const fs::path folder = m_root.path() / "VRS" / "ImgCtls";
    Posts posts;
    ImageControlsWatcher watcher(folder, posts.post(), m_recorder.report());
    watcher.start();
    fs::create_directories(folder);
    std::this_thread::sleep_for(500ms);  // time for the watcher to see the folder; it may not post
    watcher.stop();
    EXPECT_TRUE(posts.all().empty());
}

TEST_F(OutsideProgramsTest, WatcherStoppedWhileAnInstallerRunsEndsPromptlyAndResumesTheScanners)
{
    const fs::path folder = m_root.path() / "VRS" / "ImgCtls";
    Posts posts;
    ImageControlsWatcher watcher(folder, posts.post(), m_recorder.report());
    watcher.start();
    // Stays held until the end of the test, so the resumption below can only come from stop() and
    // not from the installer finishing.
    kf::service::testing::HeldPackageLock installer;
    fs::create_directories(folder);
    ASSERT_TRUE(posts.waitFor(1));
    const auto begin = std::chrono::steady_clock::now();
    watcher.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s) << "one 100 ms check, with room for a loaded machine";
    // Read without another waitFor, so the resuming post must have been made by the time stop()
    // returns. Otherwise the scanners would stay paused with no watcher left to resume them.
    EXPECT_EQ(posts.all(), (std::vector<std::pair<WPARAM, LPARAM>>{{2, 0}, {1, 0}}));
}

// The events by which programs of a user's session ask that user's device service, tray program or
// still-image client to act. Both accounts are members of `scanner`, which every machine-wide object is
// shared with, so an event left machine-wide would be found and set here.
struct UserEventCase {
    const char* why;
    std::string name;
};
const UserEventCase kUserEvents[] = {
    {"the installer's stop request", kInstallerStopRequest},
    {"calibration files written", kPostCalibrationEventName},
    {"network scanners changed", kNetDeviceStatusChangedName},
    {"a press for the still-image client", stillImageEventName(makeGuid("6BDD1FC6-810F-11D0-BEC7-08002BE2092F"))},
};

// Two child processes act as the two accounts. The first makes the event and reports through
// `made`, then stays alive until `go`, so the event exists while the second tries to open and set
// it. Then the first looks at whether its event was set.
TEST(UserEvents, AnotherAccountCannotSetAnEventOfTheUsersPrograms)
{
    if (!kf::testing::canBecomeOtherAccounts()) GTEST_SKIP() << "needs root to act as two other accounts";
    for (const auto& c : kUserEvents) {
        SCOPED_TRACE(c.why);
        // A fresh root for each case, so no object of an earlier case can be found.
        kf::testing::TempRoot root;
        int made[2], go[2];
        ASSERT_EQ(::pipe(made), 0);
        ASSERT_EQ(::pipe(go), 0);
        char byte = 0;
        const pid_t user = ::fork();
        if (user == 0) {
            kf::testing::becomeAccount(kf::testing::kOtherAccount, true);
            // Auto-reset and initially unset, so the later zero-length wait times out unless
            // somebody has set it.
            const HANDLE event = CreateEvent(nullptr, FALSE, FALSE, c.name.c_str());
            // Exit code 2 marks a broken fixture, apart from 1, which means the event was set. The
            // children leave through _exit so that they run neither the parent's destructors, such
            // as that of the temporary root, nor the rest of the test program.
            if (!event || ::write(made[1], "m", 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(2);
            ::_exit(WaitForSingleObject(event, 0) == WAIT_TIMEOUT ? 0 : 1);
        }
        ASSERT_EQ(::read(made[0], &byte, 1), 1) << "fixture: the user's program made its event";
        const pid_t other = ::fork();
        if (other == 0) {
            kf::testing::becomeAccount(kf::testing::kThirdAccount, true);
            // Failing to open the event is the expected result and exits with 0; only opening and
            // setting it counts as a failure.
            const HANDLE event = OpenEvent(EVENT_MODIFY_STATE, FALSE, c.name.c_str());
            ::_exit(event && SetEvent(event) ? 1 : 0);
        }
        int status = -1;
        ::waitpid(other, &status, 0);
        // The raw wait status is 0 only after a normal exit with code 0, so a crashed child fails
        // here too.
        EXPECT_EQ(status, 0) << "the other account found the user's event and set it";
        // Sent after the other account has finished, so the first child's check cannot come too
        // early.
        ASSERT_EQ(::write(go[1], "g", 1), 1);
        ::waitpid(user, &status, 0);
        EXPECT_EQ(status, 0) << "the user's event was set by the other account";
        for (const int fd : {made[0], made[1], go[0], go[1]}) ::close(fd);
    }
}

} // namespace
