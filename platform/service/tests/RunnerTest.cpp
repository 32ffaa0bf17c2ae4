/*
 * Checks how a service process deals with the system around it: stop signals, the readiness
 * messages of systemd, and the record by which a running service is found. The tests use the real
 * means, a signal sent to their own process, a datagram socket bound in a temporary folder and a
 * record file on disk. Some of that state belongs to the whole process, so scopes and unsetenv end
 * it before the next test starts.
 */
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/service/Runner.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

namespace {

TEST(StopSignals, TermAndIntReachTheHandlerOnItsThread)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> seen;
    {
        kf::service::StopSignals stop([&](int signal) {
            std::lock_guard lock(mutex);
            seen.push_back(signal);
            changed.notify_all();
        });
        for (const int signal : {SIGTERM, SIGINT}) {
            ASSERT_EQ(kill(getpid(), signal), 0);
            std::unique_lock lock(mutex);
            // Waiting for SIGTERM before SIGINT is sent fixes the order, which two signals pending
            // at once would not guarantee. The predicate looks at the last entry, so the SIGTERM
            // already stored cannot satisfy the wait for SIGINT.
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return !seen.empty() && seen.back() == signal; }))
                << "signal " << signal << " did not arrive; the process would have ended without the handler";
        }
    }
    // Comparing the whole list also catches a signal delivered twice, which the waits above would
    // let pass.
    EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGINT}));
}

// A notification socket as systemd offers one to a Type=notify service.
struct NotifySocket {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::string path;
    explicit NotifySocket(const std::filesystem::path& folder) : path((folder / "notify").string())
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the array holds, so the zeroed address keeps its
        // terminating null.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~NotifySocket() { close(fd); }
    std::string receive()
    {
        pollfd p{fd, POLLIN, 0};
        // Waits 2 s at most: a message that was never sent gives an empty string and a failed
        // comparison, not a test that hangs.
        if (poll(&p, 1, 2000) != 1) return {};
        char text[256] = {};
        const auto got = recv(fd, text, sizeof text - 1, 0);
        return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
    }
};

TEST(ServiceManager, ReadyAndStoppingReachTheNotifySocketAndNothingHappensWithoutOne)
{
    kf::testing::TempRoot root;
    unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(kf::service::notifyReady()) << "not started by systemd";
    // The socket has to be bound before NOTIFY_SOCKET names it, since a datagram to a path without
    // a socket cannot be sent.
    NotifySocket socket(root.path());
    setenv("NOTIFY_SOCKET", socket.path.c_str(), 1);
    EXPECT_TRUE(kf::service::notifyReady());
    EXPECT_EQ(socket.receive(), "READY=1");
    EXPECT_TRUE(kf::service::notifyStopping());
    EXPECT_EQ(socket.receive(), "STOPPING=1");
    unsetenv("NOTIFY_SOCKET");
}

TEST(ServiceRecord, NamesTheRunningProcessWhileItLivesAndNoDeadOne)
{
    kf::testing::TempRoot root;
    const std::string unit = "keyfold4-test.service";
    EXPECT_FALSE(kf::service::runningService(unit));
    {
        kf::service::ServiceRecord record(unit);
        const auto found = kf::service::runningService(unit);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->pid, getpid());
        EXPECT_EQ(found->startTime, kf::core::processStartTime(getpid()).value());
        EXPECT_EQ(found->unitName, unit);
    }
    EXPECT_FALSE(kf::service::runningService(unit)) << "the record goes with the service";
    // A record left by a process that died (same pid, another start time: the pid was reused).
    std::ofstream(kf::core::ensureFolder(kf::core::Folder::Temp) / (unit + ".running"))
        << unit << '\n' << getpid() << '\n' << kf::core::processStartTime(getpid()).value() + 1 << '\n';
    // The pid in the record is that of this live process, so only the start time, one too high,
    // can tell that the record is stale.
    EXPECT_FALSE(kf::service::runningService(unit));
}

} // namespace
