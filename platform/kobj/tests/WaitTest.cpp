#include "ChildProcess.h"

#include "platform/core/testing/OtherAccount.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/kobj/MessageWaker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>

using namespace kf::kobj::testing;
using Clock = std::chrono::steady_clock;

namespace {

// How often the calling thread has gone to sleep and been woken (its voluntary context switches).
long wakesOfThisThread()
{
    std::ifstream status("/proc/thread-self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

std::string buttonName(int i) { return "Global\\{5D1F}!Scanner!" + std::to_string(i); }

// More handles than one system wait takes: the device service waits on every button of every device.
TEST(Wait, OnOneHundredThirtyObjectsAnswersTheOneSetByAnotherProcess)
{
    kf::testing::TempRoot root;
    constexpr int kButtons = 130;
    constexpr int kPressed = 97;
    std::vector<HANDLE> events;
    for (int i = 0; i < kButtons; ++i) {
        events.push_back(CreateEvent(nullptr, FALSE, FALSE, buttonName(i).c_str()));
        ASSERT_NE(events.back(), 0u);
    }
    ChildProcess presser([] {
        if (!awaitWaiters(buttonName(kPressed), 1)) return 2;
        const HANDLE button = OpenEvent(EVENT_MODIFY_STATE, FALSE, buttonName(kPressed).c_str());
        return button && SetEvent(button) ? 0 : 3;
    });
    SetLastError(ERROR_INVALID_FUNCTION);
    EXPECT_EQ(WaitForMultipleObjects(kButtons, events.data(), FALSE, 10000), WAIT_OBJECT_0 + kPressed);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a wait this large tells a signal from an abandoned mutex";
    EXPECT_EQ(presser.wait(), 0);
    EXPECT_EQ(WaitForMultipleObjects(kButtons, events.data(), FALSE, 0), WAIT_TIMEOUT) << "only one was set";
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);

    ASSERT_TRUE(SetEvent(events[120]));
    ASSERT_TRUE(SetEvent(events[5]));
    EXPECT_EQ(WaitForMultipleObjects(kButtons, events.data(), FALSE, 0), WAIT_OBJECT_0 + 5) << "lowest index first";
    EXPECT_EQ(WaitForMultipleObjects(kButtons, events.data(), FALSE, 0), WAIT_OBJECT_0 + 120);
    for (const HANDLE event : events) CloseHandle(event);
}

TEST(Wait, TimesOutNoEarlierThanAskedAndAnInfiniteWaitDoesNot)
{
    kf::testing::TempRoot root;
    const HANDLE event = CreateEvent(nullptr, FALSE, FALSE, "Global\\Never");
    ASSERT_NE(event, 0u);
    for (const DWORD timeoutMs : {1u, 300u}) {
        const auto start = Clock::now();
        EXPECT_EQ(WaitForSingleObject(event, timeoutMs), WAIT_TIMEOUT);
        const auto elapsed = Clock::now() - start;
        EXPECT_GE(elapsed, std::chrono::milliseconds(timeoutMs));
        EXPECT_LT(elapsed, std::chrono::milliseconds(timeoutMs + 500));
    }
    // Set later than any internal interval of the wait.
    ChildProcess setter([] {
        std::this_thread::sleep_for(2500ms);
        const HANDLE mine = OpenEvent(EVENT_MODIFY_STATE, FALSE, "Global\\Never");
        return mine && SetEvent(mine) ? 0 : 3;
    });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(setter.wait(), 0);
    CloseHandle(event);
}

TEST(Wait, RefusesInvalidHandlesAndWaitAll)
{
    kf::testing::TempRoot root;
    const HANDLE event = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    const HANDLE handles[] = {event, 0x12345678};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForMultipleObjects(1, handles, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(WaitForMultipleObjects(0, handles, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(event);
}

TEST(Wait, MessageWakerEndsTheWaitOnceAndNeverLosesAWake)
{
    kf::testing::TempRoot root;
    const HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    kf::kobj::MessageWaker waker;

    waker.wake();
    EXPECT_EQ(kf::kobj::waitForObjectsOrMessage(1, &event, INFINITE, waker), WAIT_OBJECT_0 + 1)
        << "a wake before the wait is kept";
    EXPECT_FALSE(waker.consume()) << "the wait consumed it";
    EXPECT_EQ(kf::kobj::waitForObjectsOrMessage(1, &event, 50, waker), WAIT_TIMEOUT);

    std::thread poster([&] {
        std::this_thread::sleep_for(100ms);
        waker.wake();
    });
    EXPECT_EQ(kf::kobj::waitForObjectsOrMessage(1, &event, 10000, waker), WAIT_OBJECT_0 + 1);
    poster.join();

    ASSERT_TRUE(SetEvent(event));
    waker.wake();
    EXPECT_EQ(kf::kobj::waitForObjectsOrMessage(1, &event, 0, waker), WAIT_OBJECT_0) << "objects come first";
    EXPECT_EQ(kf::kobj::waitForObjectsOrMessage(0, nullptr, INFINITE, waker), WAIT_OBJECT_0)
        << "the message is still there, answered as index count (0)";
    CloseHandle(event);
}

// An idle program waits in these: a wait nothing ends sleeps through its time-out instead of waking to look.
TEST(Wait, AWaitThatNothingEndsSleepsUntilItsTimeOut)
{
    kf::testing::TempRoot root;
    const HANDLE event = CreateEvent(nullptr, FALSE, FALSE, "Global\\Idle");
    ASSERT_NE(event, 0u);
    kf::kobj::MessageWaker waker;
    struct Case {
        const char* why;
        std::function<DWORD()> wait;
        DWORD expected;
    };
    const Case cases[] = {
        {"a named event", [&] { return WaitForSingleObject(event, 3500); }, WAIT_TIMEOUT},
        {"a message queue alone", [&] { return kf::kobj::waitForObjectsOrMessage(0, nullptr, 3500, waker); }, WAIT_TIMEOUT},
    };
    // All at once, each on a thread of its own: their wakes are counted per thread.
    long wakes[std::size(cases)] = {};
    DWORD results[std::size(cases)] = {};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        threads.emplace_back([&, i] {
            WaitForSingleObject(event, 1);  // the thread's doorbell is leased before the count starts
            const long before = wakesOfThisThread();
            results[i] = cases[i].wait();
            wakes[i] = wakesOfThisThread() - before;
        });
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].why);
        EXPECT_EQ(results[i], cases[i].expected);
        EXPECT_LE(wakes[i], 2) << "a wait that looks at its objects every so often wakes once a look";
    }
    CloseHandle(event);
}

// A process may not ring the doorbell of another account's waiter (wait tables are their owner's only): the
// object's wake count wakes it, at once and not by a look every so often.
TEST(Wait, AWaiterOfAnotherAccountIsWokenWhenTheObjectIsSet)
{
    if (!kf::testing::canBecomeOtherAccounts()) GTEST_SKIP() << "needs root to act as two other accounts";
    kf::testing::TempRoot root;
    constexpr const char* kName = "Global\\AcrossAccounts";
    Notice made;
    Notice wakes;
    ChildProcess waiter([&]() -> int {
        kf::testing::becomeAccount(kf::testing::kOtherAccount, true);
        const HANDLE event = CreateEvent(nullptr, FALSE, FALSE, kName);
        if (!event || WaitForSingleObject(event, 1) != WAIT_TIMEOUT) return 2;
        made.post();
        const long before = wakesOfThisThread();
        // Set some 3 s from now; far shorter than the time-out, which a wait woken by a rare safety look misses.
        const DWORD result = WaitForSingleObject(event, 20000);
        wakes.post(std::to_string(wakesOfThisThread() - before));
        return result == WAIT_OBJECT_0 ? 0 : 3;
    });
    ASSERT_TRUE(made.receive()) << "fixture: the other account made the event";
    ChildProcess setter([&]() -> int {
        kf::testing::becomeAccount(kf::testing::kThirdAccount, true);
        if (!awaitWaiters(kName, 1)) return 2;
        std::this_thread::sleep_for(3s);  // a wait that looks every so often would look a few times meanwhile
        const HANDLE event = OpenEvent(EVENT_MODIFY_STATE, FALSE, kName);
        return event && SetEvent(event) ? 0 : 3;
    });
    EXPECT_EQ(setter.wait(60s), 0);
    EXPECT_EQ(waiter.wait(60s), 0) << "3: the waiter was not woken before its time-out";
    const auto counted = wakes.receive();
    ASSERT_TRUE(counted);
    EXPECT_LE(std::stol(*counted), 2) << "the waiter woke to look instead of being woken";
}

} // namespace
