// Set-to-wake latency of a named event between two processes: one process sets the event, the other
// wakes from its wait; the time between the two is taken with the monotonic clock both share. The
// anchor is the kernel's own wake-up through a pipe (write in one process, a blocked read in the other),
// measured the same way in the same run. Target: our median below 100 microseconds.
#include "platform/core/testing/TempRoot.h"
#include "platform/kobj/KernelObjects.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRounds = 2000;
constexpr int kWarmUp = 100;
constexpr double kTargetMedianUs = 100.0;
// The waker pauses before each round so that the other side is really asleep, not still on its way back.
constexpr auto kPause = std::chrono::microseconds(200);

std::int64_t nowNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Memory both processes see: the time of the last set and the delays the woken side measured.
struct Shared {
    std::atomic<std::int64_t> setAtNs;
    std::int64_t delaysNs[kWarmUp + kRounds];
};

struct Figures {
    double medianUs = 0;
    double p99Us = 0;
};

Figures figuresOf(const Shared& shared)
{
    std::vector<std::int64_t> delays(shared.delaysNs + kWarmUp, shared.delaysNs + kWarmUp + kRounds);
    std::sort(delays.begin(), delays.end());
    return {delays[delays.size() / 2] / 1000.0, delays[delays.size() * 99 / 100] / 1000.0};
}

// Runs the sleeper in a child process, which measures each wake-up, and the waker here. The sleeper
// acknowledges each round before the next one starts.
template <typename Sleeper, typename Waker> bool measure(Shared& shared, Sleeper sleeper, Waker waker)
{
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        for (int round = 0; round < kWarmUp + kRounds; ++round) {
            if (!sleeper.sleep()) ::_exit(1);
            shared.delaysNs[round] = nowNs() - shared.setAtNs.load();
            if (!sleeper.acknowledge()) ::_exit(1);
        }
        ::_exit(0);
    }
    bool ok = true;
    for (int round = 0; ok && round < kWarmUp + kRounds; ++round) {
        std::this_thread::sleep_for(kPause);
        shared.setAtNs.store(nowNs());
        ok = waker.wake() && waker.awaitAcknowledgement();
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct EventSide {
    HANDLE ping = 0;
    HANDLE pong = 0;
    bool sleep() { return WaitForSingleObject(ping, 10000) == WAIT_OBJECT_0; }
    bool acknowledge() { return SetEvent(pong) != FALSE; }
    bool wake() { return SetEvent(ping) != FALSE; }
    bool awaitAcknowledgement() { return WaitForSingleObject(pong, 10000) == WAIT_OBJECT_0; }
};

struct PipeSide {
    int there[2] = {-1, -1};
    int back[2] = {-1, -1};
    bool sleep()
    {
        char byte = 0;
        return ::read(there[0], &byte, 1) == 1;
    }
    bool acknowledge() { return ::write(back[1], "a", 1) == 1; }
    bool wake() { return ::write(there[1], "w", 1) == 1; }
    bool awaitAcknowledgement()
    {
        char byte = 0;
        return ::read(back[0], &byte, 1) == 1;
    }
};

} // namespace

int main()
{
    kf::testing::TempRoot root; // a namespace of its own, never the real one
    void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return 2;
    auto* shared = new (memory) Shared{};

    // Both events exist before the fork; the child opens them by name as any other process would.
    EventSide parentSide{CreateEvent(nullptr, FALSE, FALSE, "Global\\BenchPing"),
                         CreateEvent(nullptr, FALSE, FALSE, "Global\\BenchPong")};
    struct ChildEvents {
        EventSide side;
        bool sleep()
        {
            if (!side.ping) {
                side.ping = OpenEvent(SYNCHRONIZE, FALSE, "Global\\BenchPing");
                side.pong = OpenEvent(EVENT_MODIFY_STATE, FALSE, "Global\\BenchPong");
            }
            return side.sleep();
        }
        bool acknowledge() { return side.acknowledge(); }
    };
    if (!parentSide.ping || !parentSide.pong || !measure(*shared, ChildEvents{}, parentSide)) {
        std::fprintf(stderr, "event round trip failed\n");
        return 2;
    }
    const Figures ours = figuresOf(*shared);
    CloseHandle(parentSide.ping);
    CloseHandle(parentSide.pong);

    PipeSide pipes;
    if (::pipe(pipes.there) != 0 || ::pipe(pipes.back) != 0 || !measure(*shared, pipes, pipes)) {
        std::fprintf(stderr, "pipe round trip failed\n");
        return 2;
    }
    const Figures anchor = figuresOf(*shared);

    std::printf("event-wake  2 processes x%d   ours median %.1f us p99 %.1f us   pipe median %.1f us p99 %.1f us"
                "   ratio ours/anchor %.2f, lower is better\n",
                kRounds, ours.medianUs, ours.p99Us, anchor.medianUs, anchor.p99Us, ours.medianUs / anchor.medianUs);
    if (ours.medianUs >= kTargetMedianUs) {
        std::printf("median above the target of %.0f us\n", kTargetMedianUs);
        return 1;
    }
    return 0;
}
