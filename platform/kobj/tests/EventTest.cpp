/*
 * Checks how events behave within one process and between several. Unnamed events run through a
 * table of reset modes and starting states, named ones through creating, opening and closing by
 * two handles, and the last test has forked children compete for the signals of one auto-reset
 * event. The tests make their objects under a TempRoot, and the children report through their exit
 * codes.
 */
#include "ChildProcess.h"

#include "platform/core/testing/TempRoot.h"
#include "platform/kobj/KernelObjects.h"

#include <gtest/gtest.h>

using namespace kf::kobj::testing;

namespace {

struct EventCase {
    const char* why;
    bool manualReset;
    bool initiallySet;
    int sets;            // SetEvent calls before anybody waits
    // Three tries tell the modes apart: an auto-reset event passes one at most, because that wait
    // uses up the signal, while a set manual-reset event passes all three.
    int passingWaits;    // of three waits that do not block
};
constexpr EventCase kEventCases[] = {
    {"auto-reset, created set", false, true, 0, 1},
    {"manual-reset, created set", true, true, 0, 3},
    {"auto-reset set twice with nobody waiting stays one signal", false, false, 2, 1},
    {"manual-reset set once", true, false, 1, 3},
    {"auto-reset never set", false, false, 0, 0},
};

TEST(Event, AutoResetLetsOneWaitThroughAndManualResetAllUntilReset)
{
    kf::testing::TempRoot root;
    for (const auto& c : kEventCases) {
        SCOPED_TRACE(c.why);
        const HANDLE event = CreateEvent(nullptr, c.manualReset, c.initiallySet, nullptr);
        ASSERT_NE(event, 0u);
        // All the sets come before the first wait, so signals that wrongly added up would show:
        // two sets of an auto-reset event must still give passed == 1, not 2.
        for (int i = 0; i < c.sets; ++i) ASSERT_TRUE(SetEvent(event));
        int passed = 0;
        for (int i = 0; i < 3; ++i) passed += WaitForSingleObject(event, 0) == WAIT_OBJECT_0 ? 1 : 0;
        EXPECT_EQ(passed, c.passingWaits);
        // Manual-reset rows may still be set at this point, so it is the reset that makes the next
        // wait time out.
        ASSERT_TRUE(ResetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "a reset event lets nothing through";
        EXPECT_TRUE(CloseHandle(event));
    }
}

TEST(Event, CreateOpensTheExistingObjectAndOpenFailsForAbsentOrOtherKinds)
{
    kf::testing::TempRoot root;
    // Plants an error first, so that the ERROR_SUCCESS below proves that a create of a new object
    // clears the last error.
    SetLastError(ERROR_INVALID_FUNCTION);
    const HANDLE first = CreateEvent(nullptr, TRUE, FALSE, "Global\\Shared");
    ASSERT_NE(first, 0u);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    // Asks for the opposite reset mode and starting state, so that the waits below show whether
    // the existing event kept its own.
    const HANDLE second = CreateEvent(nullptr, FALSE, TRUE, "Global\\Shared");
    ASSERT_NE(second, 0u);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_NE(second, first);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT) << "the second create's initial state is ignored";
    ASSERT_TRUE(SetEvent(first));
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0) << "both handles lead to one event";
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0) << "and it kept its manual reset";

    EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, "Global\\Absent"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CreateMutex(nullptr, FALSE, "Global\\Shared"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(OpenSemaphore(SEMAPHORE_ALL_ACCESS, FALSE, "Global\\Shared"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Here the kind is checked through a valid handle, not through the name as in the two calls
    // above.
    EXPECT_FALSE(ReleaseMutex(first));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    EXPECT_TRUE(CloseHandle(first));
    EXPECT_FALSE(CloseHandle(first));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(first));
    // Closing the first handle ended only that handle; the event lives on through the second, so
    // its name can still be opened.
    const HANDLE reopened = OpenEvent(EVENT_MODIFY_STATE, FALSE, "Global\\Shared");
    EXPECT_NE(reopened, 0u) << "still held through the second handle";
    CloseHandle(reopened);
    CloseHandle(second);
}

// Three processes wait on one auto-reset event; each set wakes exactly one of them, also when two
// sets follow each other before any woken waiter runs again.
TEST(Event, AutoResetSetWakesExactlyOneOfThreeWaitingProcesses)
{
    for (const int sets : {1, 2}) {
        SCOPED_TRACE(std::to_string(sets) + " sets");
        kf::testing::TempRoot root;
        const HANDLE event = CreateEvent(nullptr, FALSE, FALSE, "Global\\Press");
        ASSERT_NE(event, 0u);
        std::vector<std::unique_ptr<ChildProcess>> children;
        for (int i = 0; i < 3; ++i)
            children.push_back(std::make_unique<ChildProcess>([] {
                const HANDLE mine = OpenEvent(SYNCHRONIZE, FALSE, "Global\\Press");
                if (!mine) return 3;
                // The wait has to outlast the start of all three children, yet end well within the
                // 15 s that child->wait() allows, so that a child left without a signal answers 2
                // instead of being taken for hung.
                return WaitForSingleObject(mine, 2500) == WAIT_OBJECT_0 ? 0 : 2;
            }));
        // Without this, a set could come before a child waits, and two early sets would merge into
        // one signal.
        ASSERT_TRUE(awaitWaiters("Global\\Press", 3)) << "the children must be waiting first";
        for (int i = 0; i < sets; ++i) ASSERT_TRUE(SetEvent(event));
        int woken = 0;
        for (auto& child : children) {
            const int code = child->wait();
            ASSERT_TRUE(code == 0 || code == 2) << "child answered " << code;
            woken += code == 0 ? 1 : 0;
        }
        EXPECT_EQ(woken, sets);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "every signal went to a waiter";
        CloseHandle(event);
    }
}

} // namespace
