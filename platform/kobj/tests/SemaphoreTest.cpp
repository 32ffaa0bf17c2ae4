/*
 * Checks how a semaphore counts: what a release adds and answers, how many waiters it lets
 * through, and which counts are refused. The first test spreads the waiters over child processes,
 * whose exit codes say how each wait ended; the others stay in one process and read the count
 * through zero-time-out waits and the previous count.
 */
#include "ChildProcess.h"

#include "platform/core/testing/TempRoot.h"
#include "platform/kobj/KernelObjects.h"

#include <gtest/gtest.h>

using namespace kf::kobj::testing;

namespace {

TEST(Semaphore, ReleaseByThreeAnswersThePreviousCountAndLetsExactlyThreeProcessesThrough)
{
    kf::testing::TempRoot root;
    const HANDLE semaphore = CreateSemaphore(nullptr, 0, 5, "Global\\Dev!CHANNELMUX");
    ASSERT_NE(semaphore, 0u);
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < 4; ++i)
        children.push_back(std::make_unique<ChildProcess>([] {
            // Exit codes: 0 got a count, 2 timed out, 3 could not open the semaphore. Exactly one
            // child must end with 2.
            const HANDLE mine = OpenSemaphore(SYNCHRONIZE, FALSE, "Global\\Dev!CHANNELMUX");
            if (!mine) return 3;
            return WaitForSingleObject(mine, 2500) == WAIT_OBJECT_0 ? 0 : 2;
        }));
    // Released only once all four wait, so the counts go to sleeping processes and not to late
    // arrivals.
    ASSERT_TRUE(awaitWaiters("Global\\Dev!CHANNELMUX", 4));
    // No count is negative, so -1 shows whether the call wrote an answer.
    LONG previous = -1;
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 3, &previous));
    EXPECT_EQ(previous, 0);
    int through = 0;
    for (auto& child : children) {
        const int code = child->wait();
        ASSERT_TRUE(code == 0 || code == 2) << "child answered " << code;
        through += code == 0 ? 1 : 0;
    }
    EXPECT_EQ(through, 3);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT) << "all three counts were taken";
    CloseHandle(semaphore);
}

TEST(Semaphore, ReleasePastTheMaximumFailsAndChangesNothing)
{
    kf::testing::TempRoot root;
    const HANDLE semaphore = CreateSemaphore(nullptr, 1, 3, nullptr);
    ASSERT_NE(semaphore, 0u);
    LONG previous = -1;
    // 1 + 3 = 4 is above the maximum of 3, so nothing is added, not even the 2 that would fit.
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 3, &previous));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(previous, -1);
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
    EXPECT_EQ(previous, 1) << "the failed release added nothing";
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    // Draining the semaphore gives its real count: 1 at the start plus the 2 released.
    int taken = 0;
    while (WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0) ++taken;
    EXPECT_EQ(taken, 3);
    CloseHandle(semaphore);
}

struct BadSemaphore {
    const char* why;
    LONG initial;
    LONG maximum;
};
constexpr BadSemaphore kBadSemaphores[] = {
    {"negative initial count", -1, 5},
    {"initial count above the maximum", 6, 5},
    {"maximum of zero", 0, 0},
};

TEST(Semaphore, RefusesInvalidCounts)
{
    kf::testing::TempRoot root;
    for (const auto& c : kBadSemaphores) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(CreateSemaphore(nullptr, c.initial, c.maximum, "Global\\Bad"), 0u);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // The refused creates must not leave a half-made object under the name.
    EXPECT_EQ(OpenSemaphore(SEMAPHORE_ALL_ACCESS, FALSE, "Global\\Bad"), 0u) << "nothing was made";
    const HANDLE semaphore = CreateSemaphore(nullptr, 0, 1, nullptr);
    // Releasing zero is refused as invalid, although it would fit under the maximum of 1.
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(semaphore);
}

} // namespace
