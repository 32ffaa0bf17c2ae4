// The main of the test programs: a program that cannot make its temporary root must not run its tests
// with the real user's HOME.
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(TestMain, RunsNoTestWhenItCannotMakeItsTemporaryRoot)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // /proc is a folder where nothing can be created, by any user; a missing folder is the other way.
    for (const char* temp : {"/proc", "/nonexistent-kf-temp"}) {
        SCOPED_TRACE(temp);
        int status = -1;
        const std::string output = kf::testing::programOutput(
            {"env", "-u", "KEYFOLD_ROOT", std::string("TMPDIR=") + temp, self, "--gtest_filter=TestMain.Probe"}, &status, true);
        EXPECT_NE(status, 0) << output;
        EXPECT_NE(output.find("cannot make the test's temporary root"), std::string::npos) << output;
        EXPECT_EQ(output.find("PROBE RAN"), std::string::npos) << "no test may run: " << output;
    }
}

// Run only by the test above, as a child; it says so when it runs.
TEST(TestMain, Probe)
{
    std::puts("PROBE RAN");
}

TEST(TestMain, EachTestOfAProcessRunsBelowAFreshRootOfItsOwn)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    int status = -1;
    const std::string output = kf::testing::programOutput(
        {"env", "-u", "KEYFOLD_ROOT", self, "--gtest_filter=TestMain.RootProbe", "--gtest_repeat=2"}, &status);
    EXPECT_EQ(status, 0) << "the second run found what the first left: " << output;
    std::vector<std::filesystem::path> roots;
    for (std::size_t at = output.find("ROOT "); at != std::string::npos; at = output.find("ROOT ", at + 1))
        roots.emplace_back(output.substr(at + 5, output.find('\n', at) - at - 5));
    ASSERT_EQ(roots.size(), 2u) << output;
    EXPECT_NE(roots[0], roots[1]);
    EXPECT_EQ(roots[0].parent_path(), roots[1].parent_path()) << "both below the program's root";
    for (const auto& root : roots) EXPECT_FALSE(std::filesystem::exists(root)) << root << " outlived its test";
}

// Run by the test above, twice in one process: it must not find the file it leaves.
TEST(TestMain, RootProbe)
{
    const std::filesystem::path root = std::getenv("KEYFOLD_ROOT");
    std::printf("ROOT %s\n", root.c_str());
    EXPECT_EQ(std::getenv("HOME"), (root / "home").string());
    EXPECT_FALSE(std::filesystem::exists(root / "left-by-a-test"));
    std::ofstream(root / "left-by-a-test") << "x";
}

} // namespace

// A program that hangs is killed at its limit and run again, up to the attempts given; one that ends keeps
// its status and both of its outputs. The limit leaves a busy machine ample time to start the shell.
TEST(TestPrograms, AProgramThatDoesNotEndInTimeIsKilledAndRunAgain)
{
    const kf::testing::TempRoot root;
    const auto runs = root.path() / "runs";
    const auto hung = kf::testing::runProgramWithin({"sh", "-c", "echo run >> '" + runs.string() + "'; exec sleep 60"}, 3, 2);
    EXPECT_EQ(hung.status, 128 + 9);
    EXPECT_NE(hung.err.find("did not end within its time limit"), std::string::npos) << hung.err;
    std::ifstream lines(runs);
    EXPECT_EQ(std::count(std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>(), '\n'), 2);

    const auto ended = kf::testing::runProgramWithin({"sh", "-c", "echo out; echo err >&2; exit 3"}, 60);
    EXPECT_EQ(ended.status, 3);
    EXPECT_EQ(ended.out, "out\n");
    EXPECT_EQ(ended.err, "err\n");
}

// A program that sleeps without end is taken for hung once it has used no processor time for the idle
// limit, long before its deadline; one that keeps working past that limit runs to its end.
TEST(TestPrograms, AProgramThatUsesNoProcessorTimeIsTakenForHungBeforeItsDeadline)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const int sleeper = kf::testing::startProgram({"sleep", "600"});
    ASSERT_GT(sleeper, 0);
    EXPECT_EQ(kf::testing::waitProgramUntil(sleeper, start + std::chrono::seconds(600), std::chrono::seconds(1)), std::nullopt);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(120)) << "killed as idle, not at its deadline";

    // Busy for twice its idle limit: a loaded machine still gives it processor time within each limit.
    const int worker = kf::testing::startProgram({"bash", "-c", "while [ $SECONDS -lt 4 ]; do :; done; exit 4"});
    ASSERT_GT(worker, 0);
    EXPECT_EQ(kf::testing::waitProgramUntil(worker, Clock::now() + std::chrono::seconds(600), std::chrono::seconds(2)), 4);
}
