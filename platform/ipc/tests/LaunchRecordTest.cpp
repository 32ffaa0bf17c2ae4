/*
 * Runs real processes, copies of sleep and sh under tray-like names, and checks which of them the
 * launch record reports and ends. A test starts its programs, records them by pid, start time and
 * executable path, then calls endLaunchedServers with the isTray filter and a grace period. The
 * exit status from waitProgram, 128 plus the signal number, tells whether SIGTERM was enough or
 * SIGKILL had to follow. Processes that the call leaves running are killed by the test itself.
 */
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/LaunchRecord.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {
namespace fs = std::filesystem;

// A long-running program under the given name: a copy of sleep.
fs::path programNamed(const fs::path& folder, const std::string& name)
{
    const fs::path copy = folder / name;
    // A symbolic link would not do: fs::canonical in the tests would resolve it to the real sleep,
    // whose file name isTray rejects.
    fs::copy_file("/bin/sleep", copy);
    return copy;
}

// Matches by prefix, so the copy named TrayWatchShell passes as well as TrayWatch.
bool isTray(const kf::ipc::LaunchedServer& s) { return s.executable.filename().string().starts_with("TrayWatch"); }

TEST(LaunchRecord, EndsOnlyRecordedServersThatStillRunAsRecorded)
{
    kf::testing::TempRoot root;
    const fs::path tray = programNamed(root.path(), "TrayWatch");
    const int recorded = kf::testing::startProgram({tray.string(), "600"});
    const int unrecorded = kf::testing::startProgram({tray.string(), "600"});
    const int reused = kf::testing::startProgram({tray.string(), "600"});
    ASSERT_GT(recorded, 0);
    ASSERT_GT(unrecorded, 0);
    ASSERT_GT(reused, 0);
    // The exec may still be under way: the record names the program by the path it was started with.
    const auto startOf = [](int pid) { return kf::core::processStartTime(pid).value(); };
    kf::ipc::recordLaunchedServer({recorded, startOf(recorded), fs::canonical(tray)});
    // The pid of an ended server that another process got since: its start time differs.
    kf::ipc::recordLaunchedServer({reused, startOf(reused) - 1, fs::canonical(tray)});

    // All three processes run the same program, but only one has an entry with both its pid and
    // its start time, hence 1.
    EXPECT_EQ(kf::ipc::endLaunchedServers(isTray, std::chrono::seconds(2)), 1);
    EXPECT_EQ(kf::testing::waitProgram(recorded), 128 + SIGTERM) << "ended with SIGTERM";
    EXPECT_TRUE(kf::core::isProcessAlive(unrecorded, startOf(unrecorded))) << "not started through the launcher";
    EXPECT_TRUE(kf::core::isProcessAlive(reused, startOf(reused))) << "a reused pid is left alone";
    // The entry with the wrong start time has to go too, although a process with that pid still
    // runs.
    EXPECT_TRUE(kf::ipc::runningLaunchedServers().empty()) << "the record is pruned";
    for (const int pid : {unrecorded, reused}) {
        kill(pid, SIGKILL);
        kf::testing::waitProgram(pid);
    }
}

TEST(LaunchRecord, ServerIgnoringSigtermIsKilledAfterTheGrace)
{
    kf::testing::TempRoot root;
    fs::copy_file("/bin/sh", root.path() / "TrayWatchShell");
    const fs::path ready = root.path() / "ready";
    // After -c and the script, sh takes the next argument as $0, here the path of the ready file.
    // The file is created only after the trap is set, so once it exists SIGTERM is already
    // ignored. The loop keeps the shell itself running, so the process still matches the recorded
    // executable.
    const int pid = kf::testing::startProgram(
        {(root.path() / "TrayWatchShell").string(), "-c", "trap '' TERM; : > \"$0\"; while :; do sleep 1; done", ready.string()});
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 500 && !fs::exists(ready); ++i) usleep(10000);
    ASSERT_TRUE(fs::exists(ready)) << "fixture: the shell ignores SIGTERM";
    kf::ipc::recordLaunchedServer({pid, kf::core::processStartTime(pid).value(), fs::canonical(root.path() / "TrayWatchShell")});
    EXPECT_EQ(kf::ipc::endLaunchedServers(isTray, std::chrono::milliseconds(300)), 1);
    // 137 rather than 143 shows that SIGTERM did not end it.
    EXPECT_EQ(kf::testing::waitProgram(pid), 128 + SIGKILL);
}

TEST(LaunchRecord, NamesTheProcessThatStartedEachServerAndReadsOlderRecordsWithout)
{
    kf::testing::TempRoot root;
    const fs::path tray = fs::canonical(programNamed(root.path(), "TrayWatch"));
    const int here = kf::testing::startProgram({tray.string(), "600"});
    const int older = kf::testing::startProgram({tray.string(), "600"});
    ASSERT_GT(here, 0);
    ASSERT_GT(older, 0);
    const auto startOf = [](int pid) { return kf::core::processStartTime(pid).value(); };
    kf::ipc::recordServerLaunchedHere(here, startOf(here), tray);
    // A line as records were written before they named the starting process.
    std::ofstream(kf::core::ensureFolder(kf::core::Folder::Temp) / "launched-servers", std::ios::app)
        << older << " " << startOf(older) << " " << tray.string() << "\n";

    // The loop below tells the two servers apart by pid, so their order in the record does not
    // matter.
    const auto servers = kf::ipc::runningLaunchedServers();
    ASSERT_EQ(servers.size(), 2u);
    for (const auto& server : servers) {
        SCOPED_TRACE(server.pid);
        EXPECT_EQ(server.executable, tray);
        EXPECT_EQ(kf::ipc::wasLaunchedHere(server), server.pid == here);
        // A line without a launcher reads as launcher pid 0, which wasLaunchedHere must not take
        // for this process.
        EXPECT_EQ(server.launcherPid, server.pid == here ? ::getpid() : 0);
    }
    EXPECT_EQ(kf::ipc::endLaunchedServers(isTray, std::chrono::seconds(2)), 2) << "older records are ended as well";
    kf::testing::waitProgram(here);
    kf::testing::waitProgram(older);
}

} // namespace
