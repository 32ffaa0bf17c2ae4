/*
 * Checks who may take and release a mutex, first between threads of one process, then between
 * processes. Ownership goes with the thread, so rival takes run on a second thread or in a child
 * that opens the mutex by name. Each test sets up its TempRoot before the first handle, and joins
 * its threads and waits for its children before closing the mutex they use.
 */
#include "ChildProcess.h"

#include "platform/core/testing/TempRoot.h"
#include "platform/kobj/KernelObjects.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <unistd.h>

using namespace kf::kobj::testing;

namespace {

TEST(Mutex, IsRecursiveForItsOwnerAndRefusesReleaseByAnotherThread)
{
    kf::testing::TempRoot root;
    // TRUE makes this thread the owner from the start, so the wait below is the second take and
    // two releases are due.
    const HANDLE mutex = CreateMutex(nullptr, TRUE, "Global\\Device");
    ASSERT_NE(mutex, 0u);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "the owner takes it again";

    std::thread other([&] {
        EXPECT_EQ(WaitForSingleObject(mutex, 50), WAIT_TIMEOUT);
        EXPECT_FALSE(ReleaseMutex(mutex));
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    });
    other.join();

    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex)) << "one release per take";
    // Two takes and two releases leave no owner, so a third release fails just as a stranger's
    // does.
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

    std::thread taker([&] {
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "free after the last release";
        EXPECT_TRUE(ReleaseMutex(mutex));
    });
    taker.join();
    CloseHandle(mutex);
}

TEST(Mutex, ThreadThatEndsWhileOwningLeavesItAbandoned)
{
    kf::testing::TempRoot root;
    const HANDLE mutex = CreateMutex(nullptr, FALSE, nullptr);
    ASSERT_NE(mutex, 0u);
    // The thread ends without a release; the ASSERT inside it would leave only the lambda, not the
    // test.
    std::thread owner([&] { ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); });
    owner.join();
    EXPECT_EQ(WaitForSingleObject(mutex, 2000), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(mutex)) << "the abandoned mutex now belongs to this thread";
    CloseHandle(mutex);
}

// The owner is killed while another process waits: that wait gets the mutex as abandoned (even before
// the dead owner is reaped by its parent), and from then on the mutex works as before.
TEST(Mutex, OwnerKilledHandsTheMutexToTheNextWaiterAsAbandoned)
{
    kf::testing::TempRoot root;
    const HANDLE mutex = CreateMutex(nullptr, FALSE, "Global\\Scanner 1");
    ASSERT_NE(mutex, 0u);
    Notice owned;
    ChildProcess owner([&] {
        const HANDLE mine = OpenMutex(SYNCHRONIZE, FALSE, "Global\\Scanner 1");
        if (!mine || WaitForSingleObject(mine, 0) != WAIT_OBJECT_0) return 3;
        owned.post();
        ::pause();
        return 0;
    });
    ASSERT_TRUE(owned.receive());
    EXPECT_EQ(WaitForSingleObject(mutex, 100), WAIT_TIMEOUT) << "held by the child";

    // The kill comes 300 ms later from a second thread, so that this one is already waiting when
    // the owner dies.
    std::thread killer([&] {
        std::this_thread::sleep_for(300ms);
        owner.kill();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(mutex, 10000), WAIT_ABANDONED_0);
    // Well under the 10 s time-out: the owner's death must end the wait, not a last look when the
    // time is up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    killer.join();
    // A death by signal is answered as 128 plus its number: SIGKILL is 9, so 137.
    EXPECT_EQ(owner.wait(), 128 + SIGKILL);
    ASSERT_TRUE(ReleaseMutex(mutex));

    ChildProcess next([] {
        const HANDLE mine = OpenMutex(SYNCHRONIZE, FALSE, "Global\\Scanner 1");
        if (!mine) return 3;
        const DWORD result = WaitForSingleObject(mine, 2000);
        return result == WAIT_OBJECT_0 && ReleaseMutex(mine) ? 0 : 4;
    });
    EXPECT_EQ(next.wait(), 0) << "a plain wait after the abandoned one";
    CloseHandle(mutex);
}

} // namespace
