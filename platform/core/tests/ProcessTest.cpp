/*
 * Exercises the process layer on real children, threads and accounts, and reads the outcome back
 * through /proc, signals, exit codes and files. A process is identified by pid and start time
 * together, so the tests take the start time while the child surely exists and ask with it later.
 * A detached program is no child of the test and cannot be waited for: it reports through a file
 * renamed into place, or is probed with signal 0, up to a deadline. Tests that change the signal
 * mask, the environment or the child variables undo that afterwards.
 */
#include "platform/core/Process.h"
#include "platform/core/Accounts.h"

#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using namespace kf::core;

namespace {

// A child that does nothing until it is killed.
pid_t forkSleepingChild()
{
    // The child calls only pause and _exit, so it never returns into the test and runs no
    // destructor or exit handler of the copied process. The caller gets the pid, or -1 on failure,
    // and has to kill and reap the child itself.
    const pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    return child;
}

TEST(Process, ListsItselfWithStartTimeAndOwner)
{
    const auto list = listProcesses();
    const auto self = std::find_if(list.begin(), list.end(), [](const ProcessInfo& p) { return p.pid == currentProcessId(); });
    ASSERT_NE(self, list.end());
    EXPECT_EQ(self->uid, currentUserId());
    EXPECT_EQ(self->executable, std::filesystem::read_symlink("/proc/self/exe"));
    EXPECT_TRUE(isProcessAlive(self->pid, self->startTime));
    EXPECT_FALSE(isProcessAlive(self->pid, self->startTime + 1)) << "a reused pid is another process";
}

TEST(Process, AReapedChildIsNoLongerAlive)
{
    const pid_t child = forkSleepingChild();
    ASSERT_GT(child, 0);
    // Taken before the kill, because once the child is reaped its pid may be given to another
    // process and no longer leads to this start time.
    const auto start = processStartTime(child);
    ASSERT_TRUE(start);
    EXPECT_TRUE(isProcessAlive(child, *start));
    kill(child, SIGKILL);
    // Blocks until the child is dead and reaped, so the check after it needs no polling.
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(isProcessAlive(child, *start));
}

// A killed process holds nothing any more, even before its parent reaps it.
TEST(Process, AKilledChildNotYetReapedIsNotAlive)
{
    const pid_t child = forkSleepingChild();
    ASSERT_GT(child, 0);
    const auto start = processStartTime(child);
    ASSERT_TRUE(start);
    kill(child, SIGKILL);
    // kill returns before the child has necessarily died, so its end is polled for. The loop must
    // not call waitpid, which would reap the zombie that the test is about.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (isProcessAlive(child, *start) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(isProcessAlive(child, *start));
    // With WNOHANG the answer is the pid only for a dead child still to be reaped; 0 would mean it
    // runs, -1 that it is gone. The call also reaps it.
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), child) << "it was a zombie, not gone, while tested";
}

TEST(Process, ThreadStartTimeEndsWithTheThread)
{
    // Zero stands for "not yet known", as no thread has that id. The worker then stays alive until
    // stop is set, so its start time can be read meanwhile.
    std::atomic<unsigned> tid{0};
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        tid = currentThreadId();
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (tid == 0) std::this_thread::yield();
    EXPECT_TRUE(threadStartTime(currentProcessId(), tid));
    EXPECT_TRUE(threadStartTime(currentProcessId(), currentThreadId()));
    stop = true;
    worker.join();
    EXPECT_FALSE(threadStartTime(currentProcessId(), tid));
}

TEST(Process, ThreadNameIsCutToWhatTheKernelKeeps)
{
    std::string seen;
    std::thread worker([&] {
        // 18 bytes: the kernel refuses the whole name unless it is cut to 15.
        setCurrentThreadName("Keyfold4UserThread");
        // The name is read inside the thread, by its own id: the entry goes when the thread ends,
        // and /proc/self/comm would give the main thread's name.
        std::ifstream comm("/proc/self/task/" + std::to_string(currentThreadId()) + "/comm");
        std::getline(comm, seen);
    });
    worker.join();
    EXPECT_EQ(seen, "Keyfold4UserThr");
}

// The text of file once a detached program has written it completely (it renames its output into place).
std::string waitForFile(const std::filesystem::path& file)
{
    // On a timeout the stream does not open and the text stays empty, so the caller's comparison
    // fails instead of the test hanging. Only the first line is read, which is enough as the
    // scripts print no line break.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text;
}

TEST(Process, DetachedProgramRunsOutsideTheCallerWithItsPidAppendedWhereAsked)
{
    kf::testing::TempRoot root;
    const auto out = root.path() / "out";
    // The program writes its pid, its parent's pid and its first argument, then renames the file into place.
    const std::string script = "printf '%s %s %s' $$ $PPID \"$1\" > \"$2.part\" && mv \"$2.part\" \"$2\"";
    int pid = 0;
    // Index 4 counts from the program itself: /bin/sh is 0, -c 1, the script 2, sh 3 (the script's
    // $0), name.p 4 (its $1) and the output path 5 (its $2). With pid 321 the script therefore
    // sees name.p321.
    ASSERT_EQ(spawnDetached({"/bin/sh", "-c", script, "sh", "name.p", out.string()}, &pid, {.pidAppendedTo = 4}), S_OK);
    ASSERT_GT(pid, 0);
    const std::string written = waitForFile(out);
    std::istringstream fields(written);
    int ownPid = 0, parent = 0;
    std::string argument;
    fields >> ownPid >> parent >> argument;
    EXPECT_EQ(ownPid, pid) << written;
    EXPECT_NE(parent, getpid()) << "the program is not the caller's child";
    EXPECT_EQ(argument, "name.p" + std::to_string(pid));
}

TEST(Process, DetachedProgramGetsTheVariablesHandedOnOverTheCallersOwnWhichStayAsTheyAre)
{
    kf::testing::TempRoot root;
    const auto out = root.path() / "out";
    ::setenv("KF_CHILD_OWN", "own", 1);
    ::setenv("KF_CHILD_OVER", "before", 1);
    // Variables handed on are kept for the whole process, so the test starts from none and clears
    // its own at the end.
    resetChildVariables();
    setChildVariable("KF_CHILD_OVER", "handed");
    setChildVariable("KF_CHILD_NEW", "a b=c");
    const std::string script = "printf '%s|%s|%s' \"$KF_CHILD_OWN\" \"$KF_CHILD_OVER\" \"$KF_CHILD_NEW\" > \"$1.part\" && mv \"$1.part\" \"$1\"";
    int pid = 0;
    ASSERT_EQ(spawnDetached({"/bin/sh", "-c", script, "sh", out.string()}, &pid), S_OK);
    // One value is inherited, one is replaced by the handed one, and one is new, with a space and
    // an equals sign that must arrive unchanged.
    EXPECT_EQ(waitForFile(out), "own|handed|a b=c");
    EXPECT_STREQ(std::getenv("KF_CHILD_OVER"), "before");
    EXPECT_EQ(std::getenv("KF_CHILD_NEW"), nullptr);
    resetChildVariables();
    ::unsetenv("KF_CHILD_OWN");
    ::unsetenv("KF_CHILD_OVER");
}

TEST(Process, DetachedProgramStartsWithNoSignalBlockedWhateverTheCallerBlocks)
{
    // A service blocks SIGTERM to wait for it; the servers it starts must still end on SIGTERM.
    sigset_t blocked, before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    int pid = 0;
    const HRESULT hr = spawnDetached({"/bin/sleep", "60"}, &pid);
    // The old mask comes back before the result is asserted: a failing ASSERT leaves the test at
    // once and would keep SIGTERM blocked for the tests after it.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_EQ(hr, S_OK);
    std::string blockedLine;
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("SigBlk:")) blockedLine = line;
    }
    // The mask is a hexadecimal number with one bit for each signal; an inherited SIGTERM, signal
    // 15, would show as 0000000000004000.
    EXPECT_EQ(blockedLine, "SigBlk:\t0000000000000000");
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Signal 0 delivers nothing and only asks whether the pid exists. A zombie still counts, so
    // this turns true once the program has also been reaped by its parent.
    const bool ended = ::kill(pid, 0) != 0;
    if (!ended) ::kill(pid, SIGKILL);
    EXPECT_TRUE(ended) << "SIGTERM ends the program";
}

TEST(Process, DetachedProgramThatCannotStartAnswersWhy)
{
    kf::testing::TempRoot root;
    const auto notExecutable = root.path() / "plain.txt";
    kf::testing::writeTestFile(notExecutable, "text");
    const struct {
        const char* why;
        std::vector<std::string> argv;
        DetachedStart how;
        HRESULT expected;
    } cases[] = {
        {"no such program", {(root.path() / "missing").string()}, {}, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"not executable", {notExecutable.string()}, {}, E_ACCESSDENIED},
        {"nothing to start", {}, {}, E_INVALIDARG},
        {"pid for an argument that is not there", {"/bin/true"}, {.pidAppendedTo = 3}, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Starts at -1 so that the 0 expected below proves that the failed call itself wrote it.
        int pid = -1;
        EXPECT_EQ(spawnDetached(c.argv, &pid, c.how), c.expected);
        EXPECT_EQ(pid, 0);
    }
}

TEST(Process, NamesTheUserAndComputer)
{
    EXPECT_FALSE(userName().empty());
    EXPECT_FALSE(computerName().empty());
    EXPECT_EQ(userSidText(1000), "S-1-22-1-1000");
    EXPECT_EQ(userSidText(), "S-1-22-1-" + std::to_string(getuid()));
}

} // namespace

TEST(Accounts, WorkRunsInAChildAsTheUserWithItsHome)
{
    kf::testing::TempRoot root;
    const unsigned self = kf::core::currentUserId();
    // The work's return value comes back from the child as the result. An unusual 7 cannot be
    // mistaken for a plain success or for the 1 of a wrong HOME.
    EXPECT_EQ(kf::core::runAsUser(self, root.path(), [&] { return std::getenv("HOME") == root.path().string() ? 7 : 1; }), 7);
    EXPECT_EQ(kf::core::runAsUser(self, {}, []() -> int { throw std::runtime_error("fails"); }), -1) << "a throwing work fails";
    EXPECT_EQ(kf::core::fileOwner(root.path()), self);
    const auto accounts = kf::core::listAccounts();
    EXPECT_TRUE(std::any_of(accounts.begin(), accounts.end(), [&](const kf::core::Account& a) { return a.uid == self; }));

    // The skip returns from the test here, so the checks above count for every user and only those
    // below need root.
    if (!kf::core::isSuperUser()) GTEST_SKIP() << "taking on another user needs root";
    const auto nobody = std::find_if(accounts.begin(), accounts.end(), [](const kf::core::Account& a) { return a.name == "nobody"; });
    ASSERT_NE(nobody, accounts.end());
    // The work has to see the new user id and also have lost root's rights; either one missing
    // gives 1 instead of 3.
    EXPECT_EQ(kf::core::runAsUser(nobody->uid, {}, [&] { return kf::core::currentUserId() == nobody->uid && !kf::core::isSuperUser() ? 3 : 1; }), 3);
}
