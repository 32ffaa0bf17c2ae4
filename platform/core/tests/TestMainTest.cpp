// The main of the test programs: a program that cannot make its temporary root must not run its tests
// with the real user's HOME.
#include "platform/core/testing/Programs.h"

#include <gtest/gtest.h>

#include <filesystem>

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

} // namespace
