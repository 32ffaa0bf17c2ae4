#include "platform/core/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
    const auto start = processStartTime(child);
    ASSERT_TRUE(start);
    EXPECT_TRUE(isProcessAlive(child, *start));
    kill(child, SIGKILL);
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (isProcessAlive(child, *start) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(isProcessAlive(child, *start));
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), child) << "it was a zombie, not gone, while tested";
}

TEST(Process, ThreadStartTimeEndsWithTheThread)
{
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
        std::ifstream comm("/proc/self/task/" + std::to_string(currentThreadId()) + "/comm");
        std::getline(comm, seen);
    });
    worker.join();
    EXPECT_EQ(seen, "Keyfold4UserThr");
}

TEST(Process, NamesTheUserAndComputer)
{
    EXPECT_FALSE(userName().empty());
    EXPECT_FALSE(computerName().empty());
    EXPECT_EQ(userSidText(1000), "S-1-22-1-1000");
    EXPECT_EQ(userSidText(), "S-1-22-1-" + std::to_string(getuid()));
}

} // namespace
