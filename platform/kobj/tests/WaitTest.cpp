#include "ChildProcess.h"

#include "platform/core/testing/TempRoot.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/kobj/MessageWaker.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kf::kobj::testing;
using Clock = std::chrono::steady_clock;

namespace {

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

} // namespace
