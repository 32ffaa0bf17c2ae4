// ServiceKick as a real program: it waits while an installer holds dpkg's lock, then starts the service
// unit through systemctl (a stub first on PATH), and writes its trace only into an existing folder.
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/service/testing/HeldPackageLock.h"
#include "Tools/tests/StubSystemctl.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs ServiceKick with and without a process that holds the package lock, and compares the stub's
// call log, the trace file and the exit code. For the waiting case, holdPackageLock forks a holder
// and returns once the lock is taken; ServiceKick is started after that, and the holder is then
// released or killed. The trace also serves as a signal: waitForTrace shows that ServiceKick is
// running before the test checks that it has not started the service.
constexpr const char* kStartLine = "start keyfold4-monitor.service";
// The complete trace of one successful run, compared for equality, so a line added, dropped or
// moved in ServiceKick must be changed here too. The first line is written before the wait, the
// second only after it.
const std::string kTraceLines = ">>>>>>>>>>>>>>> ServiceKick::_tmain()\n"
                                ">>>>>>>>>>>>>>> ServiceKick::StartKF4Service()\n"
                                ">>>>>>>>>>>>>>> ServiceKick::ControlService()\n"
                                ">>>>>>>>>>>>>>> ServiceKick::ControlService()\n"
                                ">>>>>>>>>>>>>>> ServiceKick::DoStartService()\n";

// A process that holds dpkg's lock until it is told to let it go (a byte on release) or is killed.
struct InstallerHolder {
    // Stays -1 if the lock could not be taken; callers must check it before using it with kill or
    // waitpid.
    pid_t pid = -1;
    // The write end of the holder's pipe. The caller closes it.
    int release = -1;
};
// Uses two pipes: on ready the child reports that it has the lock, on release it waits for the
// order to let go.
InstallerHolder holdPackageLock()
{
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        // If the child kept its own copy of the write end, it would never see end of file when the
        // parent closes or dies.
        close(release[1]);
        try {
            // Must be taken in the child, so that killing that process drops the lock, and must
            // live until the read below returns.
            kf::service::testing::HeldPackageLock lock;
            const char byte = 1;
            [[maybe_unused]] const auto written = write(ready[1], &byte, 1);
            char order = 0;
            // A byte (1) or end of file (0) ends the wait; only an error, such as an interrupting
            // signal, repeats the read.
            while (read(release[0], &order, 1) < 0) {}
        } catch (...) {
        }
        _exit(0);
    }
    // Without this the read below would hang if the child ended without reporting: end of file
    // comes only when no write end is open.
    close(ready[1]);
    close(release[0]);
    char byte = 0;
    const bool held = read(ready[0], &byte, 1) == 1 && byte == 1;
    close(ready[0]);
    return {held ? pid : -1, release[1]};
}

class ServiceKickTest : public ::testing::Test {
protected:
    std::string trace() const
    {
        const fs::path file = kf::core::folderPath(kf::core::Folder::Logs) / "Trace" / "Trace.log";
        std::error_code error;
        // A missing file reads as an empty trace, so callers can poll before ServiceKick has
        // written anything.
        return fs::exists(file, error) ? kf::core::readFile(file) : std::string();
    }
    bool waitForTrace(const std::string& text) const
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (trace().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    kf::testing::TempRoot m_root;
    kf::testing::StubSystemctl m_systemctl{m_root.path()};
};

TEST_F(ServiceKickTest, WithoutAnInstallerStartsAtOnceAndTracesOnlyIntoAnExistingFolder)
{
    ASSERT_EQ(kf::testing::runProgram({SERVICE_KICK}), 0);
    EXPECT_NE(m_systemctl.calls().find(std::string("--user ") + kStartLine), std::string::npos) << m_systemctl.calls();
    EXPECT_FALSE(fs::exists(kf::core::folderPath(kf::core::Folder::Logs) / "Trace")) << "the folder is never created";

    fs::create_directories(kf::core::folderPath(kf::core::Folder::Logs) / "Trace");
    ASSERT_EQ(kf::testing::runProgram({SERVICE_KICK}), 0);
    // Equality also shows that the run without the folder left nothing behind.
    EXPECT_EQ(trace(), kTraceLines);
    EXPECT_EQ(fs::status(kf::core::folderPath(kf::core::Folder::Logs) / "Trace" / "Trace.log").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ServiceKickTest, AnyArgumentIsAUsageErrorThatStartsNothing)
{
    // With the folder in place a run could write its trace, so the empty trace at the end means
    // that it stopped before its first line.
    fs::create_directories(kf::core::folderPath(kf::core::Folder::Logs) / "Trace");
    // The empty string counts as an argument too: it is the presence of one that is refused, not
    // its content.
    const std::vector<std::vector<std::string>> commands = {{SERVICE_KICK, "--help"}, {SERVICE_KICK, "now"}, {SERVICE_KICK, ""}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command.back());
        const auto run = kf::testing::runProgramCapturing(command);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("Usage:  ServiceKick\n"), std::string::npos) << run.err;
    }
    EXPECT_EQ(m_systemctl.calls(), "") << "no service was started";
    EXPECT_EQ(trace(), "") << "no run began";
}

TEST_F(ServiceKickTest, ATraceFileThatIsALinkIsNotFollowed)
{
    const fs::path folder = kf::core::folderPath(kf::core::Folder::Logs) / "Trace";
    fs::create_directories(folder);
    const fs::path victim = m_root.path() / "victim";
    kf::testing::writeTestFile(victim, "keep");
    fs::create_symlink(victim, folder / "Trace.log");
    ASSERT_EQ(kf::testing::runProgram({SERVICE_KICK}), 0);
    EXPECT_EQ(kf::core::readFile(victim), "keep");
    EXPECT_TRUE(m_systemctl.waitFor(kStartLine)) << "a dropped trace line changes nothing else";
}

TEST_F(ServiceKickTest, StartsTheServiceOnlyOnceTheInstallerHasEndedOrDied)
{
    fs::create_directories(kf::core::folderPath(kf::core::Folder::Logs) / "Trace");
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the holder is killed" : "the holder ends normally");
        // Both logs are cleared for each pass; otherwise the start line of the first pass would
        // satisfy the second at once.
        fs::remove(m_systemctl.log());
        fs::remove(kf::core::folderPath(kf::core::Folder::Logs) / "Trace" / "Trace.log");
        const InstallerHolder holder = holdPackageLock();
        ASSERT_GT(holder.pid, 0);
        const int kick = kf::testing::startProgram({SERVICE_KICK});
        ASSERT_GT(kick, 0);
        // Without this the quiet half second could pass before ServiceKick had even begun, and
        // would prove nothing.
        ASSERT_TRUE(waitForTrace("_tmain"));
        std::this_thread::sleep_for(500ms);  // several checks, one each 100 ms; none may start the service
        EXPECT_EQ(m_systemctl.calls(), "");
        EXPECT_EQ(trace().find("StartKF4Service"), std::string::npos);

        if (killed) kill(holder.pid, SIGKILL);  // the kernel drops the lock of a killed process
        else EXPECT_EQ(write(holder.release, "x", 1), 1);
        close(holder.release);
        // Collects the holder before going on, so at this point it has surely ended and its lock
        // is gone.
        waitpid(holder.pid, nullptr, 0);
        EXPECT_TRUE(m_systemctl.waitFor(kStartLine));
        EXPECT_EQ(kf::testing::waitProgram(kick), 0);
        EXPECT_EQ(trace(), kTraceLines);
    }
}

} // namespace
