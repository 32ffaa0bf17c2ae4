/*
 * Checks when a named object comes to an end and what a dying process leaves behind. Children are
 * killed while they hold an object or its internal lock, and the test then looks at the object
 * through the API, the command-line tool, the listing and the backing file. The last test compares
 * handle values within one process and across a fork.
 */
#include "ChildProcess.h"

#include "platform/core/testing/TempRoot.h"
#include "platform/kobj/HandleTable.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/kobj/ObjectName.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <unistd.h>

using namespace kf::kobj::testing;

namespace {

// Leads from a name to its backing file, so that the tests can see whether the file is gone
// without opening the object, which might itself clean up.
std::string filePath(const char* name)
{
    kf::kobj::ObjectName parsed;
    kf::kobj::parseObjectName(name, parsed);
    return kf::kobj::objectFilePath(parsed);
}

const std::string kProgram = KF_KFOBJ_PROGRAM;

// Existence is how other programs learn that a peer runs: it must end with the peer, crash or not.
TEST(Lifetime, ObjectOfAKilledProcessNoLongerExists)
{
    kf::testing::TempRoot root;
    Notice made;
    ChildProcess holder([&] {
        const HANDLE active = CreateEvent(nullptr, FALSE, FALSE, "Global\\TRAYWATCH_IS_ACTIVE");
        if (!active) return 3;
        // Posted only after the create, so the parent's first check cannot run before the object
        // exists.
        made.post();
        ::pause();
        return 0;
    });
    ASSERT_TRUE(made.receive());
    EXPECT_EQ(runProgram({kProgram, "exists", "Global\\TRAYWATCH_IS_ACTIVE"}).exitCode, 0);

    holder.kill();
    // Reaps the child as well as checking it: SIGKILL is 9, so the answer is 137. The checks below
    // then run with the process entirely gone.
    EXPECT_EQ(holder.wait(), 128 + SIGKILL);
    EXPECT_EQ(runProgram({kProgram, "exists", "Global\\TRAYWATCH_IS_ACTIVE"}).exitCode, 1);
    EXPECT_EQ(OpenEvent(SYNCHRONIZE, FALSE, "Global\\TRAYWATCH_IS_ACTIVE"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(filePath("Global\\TRAYWATCH_IS_ACTIVE"))) << "its file was removed";
}

TEST(Lifetime, ObjectEndsWithTheLastHandle)
{
    kf::testing::TempRoot root;
    const HANDLE first = CreateMutex(nullptr, FALSE, "Global\\PROFILES");
    const HANDLE second = OpenMutex(SYNCHRONIZE, FALSE, "Global\\PROFILES");
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    CloseHandle(first);
    // The second handle still holds the mutex, so the file must outlive the first close and go
    // with the next one.
    EXPECT_TRUE(std::filesystem::exists(filePath("Global\\PROFILES")));
    CloseHandle(second);
    EXPECT_FALSE(std::filesystem::exists(filePath("Global\\PROFILES")));
    EXPECT_EQ(OpenMutex(SYNCHRONIZE, FALSE, "Global\\PROFILES"), 0u);
}

// A process killed while it holds an object's internal lock, halfway through a change, leaves the
// object usable and its state sound for everybody else.
TEST(Lifetime, ProcessKilledHoldingTheInternalLockLeavesTheObjectUsable)
{
    kf::testing::TempRoot root;
    const HANDLE event = CreateEvent(nullptr, FALSE, FALSE, "Global\\Locked");
    ASSERT_NE(event, 0u);
    ChildProcess dying([event] {
        // Opening by name makes the child a holder of its own, which the holder count at the end
        // of the test must no longer include.
        const HANDLE mine = OpenEvent(SYNCHRONIZE, FALSE, "Global\\Locked");
        if (!mine) return 3;
        kf::kobj::SharedObject& object = *kf::kobj::findHandle(event)->object;
        // Allocated with new so that no destructor can release the lock before the kill.
        new kf::kobj::ObjectLock(object); // never unlocked
        object.signalled = 7;              // a change left halfway
        ::raise(SIGKILL);
        return 0;
    });
    EXPECT_EQ(dying.wait(), 128 + SIGKILL);

    // The child left signalled at 7. One wait passes and the next times out, so the repaired value
    // counts as a single signal, not as seven.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "the lock is taken over and the state repaired";
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    const auto listed = kf::kobj::listObjects();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].holders, 1u) << "the dead process no longer holds it";
    CloseHandle(event);
}

TEST(Lifetime, HandlesAreNonZeroUniqueAndDifferBetweenProcesses)
{
    kf::testing::TempRoot root;
    std::set<HANDLE> seen;
    // The handles stay open until the end of the test, so none of the 50 values can be a reused
    // one.
    for (int i = 0; i < 50; ++i) {
        const HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(event, 0u);
        EXPECT_EQ(event % 4, 0u);
        EXPECT_TRUE(seen.insert(event).second) << "handle " << event << " given twice";
    }
    Notice reported;
    ChildProcess child([&] {
        // Sends the number as text, since a value set in the child's memory would not reach the
        // parent.
        reported.post(std::to_string(CreateEvent(nullptr, TRUE, FALSE, nullptr)));
        return 0;
    });
    const auto childHandle = reported.receive();
    ASSERT_TRUE(childHandle);
    // The child was forked after the 50 creates, so a table that simply counted on separately in
    // each process could still pass this check; it compares only with the handles made before the
    // fork.
    EXPECT_EQ(seen.count(static_cast<HANDLE>(std::stoul(*childHandle))), 0u)
        << "another process's first handle differs from all of ours";
    EXPECT_EQ(child.wait(), 0);
    for (const HANDLE handle : seen) CloseHandle(handle);
}

} // namespace
