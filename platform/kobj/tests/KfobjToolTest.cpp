/*
 * Runs the command-line tool as a separate process against objects that the test itself holds, and
 * compares exit codes, printed text and the objects' state afterwards. Work goes both ways: the
 * tool changes an object and the test waits on it, or the test changes it and the tool reports.
 * For the hold command the tool replaces a forked child, so that its output arrives through a
 * Notice while the test goes on.
 */
#include "ChildProcess.h"

#include "platform/core/testing/TempRoot.h"
#include "platform/kobj/KernelObjects.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

using namespace kf::kobj::testing;

namespace {

const std::string kProgram = KF_KFOBJ_PROGRAM;

TEST(Kfobj, SetWakesAWaiterOfAnotherProcess)
{
    kf::testing::TempRoot root;
    const HANDLE button = CreateEvent(nullptr, FALSE, FALSE, "Global\\{5D1F}!Scanner!SIMPLEX!0");
    ASSERT_NE(button, 0u);
    // Started without waiting for its end, so that this process can already be blocked in the wait
    // when the set comes.
    const pid_t tool = startProgram({kProgram, "set", "Global\\{5D1F}!Scanner!SIMPLEX!0"});
    ASSERT_GT(tool, 0);
    EXPECT_EQ(WaitForSingleObject(button, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(waitForProgram(tool), 0);

    // Sets the event again, because the wait above used up the tool's signal; otherwise the reset
    // would have nothing to clear.
    ASSERT_TRUE(SetEvent(button));
    EXPECT_EQ(runProgram({kProgram, "reset", "Global\\{5D1F}!Scanner!SIMPLEX!0"}).exitCode, 0);
    EXPECT_EQ(WaitForSingleObject(button, 0), WAIT_TIMEOUT);
    CloseHandle(button);
}

TEST(Kfobj, ReleasesSemaphoresWaitsListsAndTestsExistence)
{
    kf::testing::TempRoot root;
    const HANDLE semaphore = CreateSemaphore(nullptr, 0, 5, "Global\\Dev!CHANNELMUX");
    const HANDLE event = CreateEvent(nullptr, TRUE, FALSE, "Configure");
    ASSERT_NE(semaphore, 0u);
    ASSERT_NE(event, 0u);

    // The semaphore starts at 0 of 5, so this release answers 0 and leaves 2. Four more would make
    // 6, past the maximum, and must be refused as a whole; the release of one then finds 2 and
    // leaves the 3 that the listing shows.
    auto released = runProgram({kProgram, "release", "Global\\Dev!CHANNELMUX", "2"});
    EXPECT_EQ(released.exitCode, 0);
    EXPECT_EQ(released.output, "previous count 0\n");
    EXPECT_EQ(runProgram({kProgram, "release", "Global\\Dev!CHANNELMUX", "4"}).exitCode, 3) << "past the maximum";
    // Starts at a value no count can have, so that a call that leaves it unwritten cannot pass for
    // an answer.
    LONG previous = -1;
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(previous, 2) << "the refused release changed nothing";

    // Exit code 2 keeps a time-out apart from an absent object (1) and a refused call (3).
    const auto timedOut = runProgram({kProgram, "wait", "Configure", "100"});
    EXPECT_EQ(timedOut.exitCode, 2);
    EXPECT_EQ(timedOut.output, "timed out\n");
    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(runProgram({kProgram, "wait", "Configure", "5000"}).output, "signalled\n");

    const auto listed = runProgram({kProgram, "list"});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_NE(listed.output.find("semaphore\tcount 3 of 5\t1 holding\t0 waiting\tGlobal\\Dev!CHANNELMUX\n"),
              std::string::npos)
        << listed.output;
    EXPECT_NE(listed.output.find("event\tmanual, set\t1 holding\t0 waiting\tConfigure\n"), std::string::npos)
        << listed.output;

    EXPECT_EQ(runProgram({kProgram, "exists", "Configure"}).exitCode, 0);
    // The same word with and without the Global prefix names two different objects.
    EXPECT_EQ(runProgram({kProgram, "exists", "Global\\Configure"}).exitCode, 1);
    CloseHandle(semaphore);
    CloseHandle(event);
}

TEST(Kfobj, HoldKeepsTheObjectsLockUntilItsTimeOrASignalWhileOtherCallsWaitOutTheirBound)
{
    kf::testing::TempRoot root;
    const HANDLE button = CreateEvent(nullptr, FALSE, FALSE, "Global\\Button");
    ASSERT_NE(button, 0u);
    Notice holding;
    // The 600 seconds are far longer than any wait in this test, so the hold can end in time only
    // through the signal below.
    ChildProcess holder([&]() -> int { holding.execProgram({kProgram, "hold", "Global\\Button", "600"}); });
    // Wait for the line before going on: only then does the tool have the lock that the next calls
    // must run into.
    ASSERT_EQ(holding.receive(), "holding");

    // Another hold, and this process's set, each give up after the lock's bound instead of hanging.
    ChildProcess secondHold([&]() -> int { holding.execProgram({kProgram, "hold", "Global\\Button", "1"}); });
    EXPECT_FALSE(SetEvent(button));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    EXPECT_EQ(secondHold.wait(60s), 3) << "-1: the second hold hung";

    // The exec kept the child's pid, so this signal reaches the tool itself.
    ASSERT_EQ(::kill(holder.pid(), SIGTERM), 0);
    EXPECT_EQ(holder.wait(60s), 0) << "SIGTERM ends the hold; -1: it did not end";
    EXPECT_TRUE(SetEvent(button)) << "the lock was let go";
    EXPECT_EQ(WaitForSingleObject(button, 0), WAIT_OBJECT_0);

    // Without a signal the hold ends after its time; an object it made goes with it.
    ChildProcess made([&]() -> int { holding.execProgram({kProgram, "hold", "Made", "1"}); });
    EXPECT_EQ(holding.receive(), "holding");
    EXPECT_EQ(made.wait(60s), 0) << "-1: the hold outlasted its time";
    EXPECT_EQ(runProgram({kProgram, "exists", "Made"}).exitCode, 1);
    CloseHandle(button);
}

struct BadCall {
    const char* why;
    std::vector<std::string> arguments;
    // 64 answers a command line that the tool does not accept, 1 an absent object, and 3 a call
    // that the object or its name does not allow.
    int exitCode;
};

TEST(Kfobj, BadCallsGetAClearAnswerAndChangeNothing)
{
    kf::testing::TempRoot root;
    const HANDLE event = CreateEvent(nullptr, TRUE, FALSE, "Global\\Button");
    ASSERT_NE(event, 0u);
    const BadCall calls[] = {
        {"no command", {}, 64},
        {"unknown command", {"frobnicate", "Global\\Button"}, 64},
        {"count that is no number", {"release", "Global\\Button", "two"}, 64},
        {"negative time-out", {"wait", "Global\\Button", "-1"}, 64},
        {"an extra argument", {"set", "Global\\Button", "now"}, 64},
        {"a hold without its time", {"hold", "Global\\Button"}, 64},
        {"a hold of no time", {"hold", "Global\\Button", "0"}, 64},
        {"a hold past an hour", {"hold", "Global\\Button", "3601"}, 64},
        {"an absent object", {"set", "Global\\Absent"}, 1},
        {"an event released as a semaphore", {"release", "Global\\Button"}, 3},
        {"an empty name", {"exists", ""}, 3},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.why);
        std::vector<std::string> arguments{kProgram};
        arguments.insert(arguments.end(), call.arguments.begin(), call.arguments.end());
        EXPECT_EQ(runProgram(arguments).exitCode, call.exitCode);
    }
    // The event is manual-reset, so a set by any row would still show here; the row with the extra
    // argument would do so if the tool ignored "now" and went ahead.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "no call set the event";
    CloseHandle(event);
}

} // namespace
