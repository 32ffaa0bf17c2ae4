// Running programs to their end, and the CD burner's readers and its burns into ISO files.
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/shell/CdBurner.h"
#include "platform/shell/Run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>

namespace kf::shell {
namespace {

// One result object serves all the calls: a run resets it before starting, so nothing of the first
// program shows in the second. The empty argument vector is refused before that reset.
TEST(RunAndCapture, KeepsOutputAndErrorsApartAndReportsTheExitStatus)
{
    RunResult result;
    ASSERT_EQ(runAndCapture({"sh", "-c", "printf out; printf err >&2; exit 3"}, &result), S_OK);
    EXPECT_EQ(result.output, "out");
    EXPECT_EQ(result.errors, "err");
    EXPECT_EQ(result.exitCode, 3);
    // An argument is never read by a shell: the text arrives as it is.
    ASSERT_EQ(runAndCapture({"printf", "%s", "$(id); rm -rf /"}, &result), S_OK);
    EXPECT_EQ(result.output, "$(id); rm -rf /");
    EXPECT_EQ(runAndCapture({"no-such-program-here"}, &result), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(runAndCapture({}, &result), E_INVALIDARG);
}

TEST(RunAndCapture, KillsAProgramAndItsChildrenAtTheLimitAndKeepsWhatItWrote)
{
    struct Row { const char* why; std::vector<std::string> argv; int exitCode; bool timedOut; std::string output; };
    // The rows take different ways through the limit. In the second, exec makes the shell itself
    // the sleeper. In the third, the background sleep inherits the pipes, so killing the shell
    // alone would not end them. In the last, both pipes end early, so the deadline is found while
    // waiting for the exit and not while reading. A kill gives 128 + 9 = 137.
    const Row rows[] = {
        {"ends within its limit", {"sh", "-c", "printf done; exit 4"}, 4, false, "done"},
        {"hangs after writing", {"sh", "-c", "printf started; exec sleep 600"}, 128 + SIGKILL, true, "started"},
        {"a child of its own keeps the output open", {"sh", "-c", "printf parent; sleep 600 & wait"}, 128 + SIGKILL, true, "parent"},
        {"closes its output, then hangs", {"sh", "-c", "printf closed; exec >&- 2>&-; sleep 600"}, 128 + SIGKILL, true, "closed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        RunResult result;
        // The sleeps of 600 seconds are far beyond this limit, so a row that is killed takes about
        // 1.5 seconds and the first one returns as soon as it ends.
        ASSERT_EQ(runAndCapture(row.argv, &result, std::chrono::milliseconds(1500)), S_OK);
        EXPECT_EQ(result.exitCode, row.exitCode);
        EXPECT_EQ(result.timedOut, row.timedOut);
        EXPECT_EQ(result.output, row.output);
    }
}

// The values are matched by column: with the names "sr1 sr0" and the flags "0 1", only the second
// drive can write. A name line without drives gives an empty list.
TEST(CdBurner, FindsTheDrivesThatWriteCdR)
{
    const struct {
        const char* why;
        const char* info;
        std::vector<std::string> drives;
    } cases[] = {
        {"one writer", "CD-ROM information, Id: cdrom.c 3.20\n\ndrive name:\t\tsr0\nCan write CD-R:\t\t1\n", {"/dev/sr0"}},
        {"a reader before a writer", "drive name:\t\tsr1\tsr0\nCan write CD-R:\t\t0\t1\n", {"/dev/sr0"}},
        {"no writer", "drive name:\t\tsr0\nCan write CD-R:\t\t0\n", {}},
        {"no drive", "CD-ROM information, Id: cdrom.c 3.20\n\ndrive name:\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(recordableDrives(c.info), c.drives);
    }
}

TEST(CdBurner, ReadsXorrisoListingsWithTheirQuoting)
{
    // An apostrophe inside a quoted name is listed by closing the quote, adding the apostrophe in
    // double quotes and opening the quote again, so the second line stands for /sub/b c's.tif.
    EXPECT_EQ(parseFindListing("'/a.pdf'\n'/sub/b c'\"'\"'s.tif'\n"),
              (std::vector<std::string>{"/a.pdf", "/sub/b c's.tif"}));
    EXPECT_TRUE(parseFindListing("").empty());
}

TEST(CdBurner, BurnsStagedFilesIntoAnIsoAndKeepsThemWhenTheBurnFails)
{
    kf::testing::TempRoot root;
    const auto staging = cdStagingFolder();
    kf::testing::writeTestFile(staging / "a.pdf", "first");
    kf::testing::writeTestFile(staging / "sub" / "b c's.tif", "second");
    // The folder "missing" is never created, so the image cannot be written and both staged files
    // must survive the attempt.
    const std::string unwritable = "stdio:" + (root.path() / "missing" / "disc.iso").string();
    EXPECT_EQ(burnStagedFiles(unwritable), E_FAIL);
    EXPECT_TRUE(std::filesystem::exists(staging / "a.pdf"));
    EXPECT_TRUE(std::filesystem::exists(staging / "sub" / "b c's.tif"));

    const std::string iso = "stdio:" + (root.path() / "disc.iso").string();
    ASSERT_EQ(burnStagedFiles(iso), S_OK);
    EXPECT_FALSE(std::filesystem::exists(staging / "a.pdf"));
    EXPECT_FALSE(std::filesystem::exists(staging / "sub" / "b c's.tif"));
    RunResult listed;
    // Asks xorriso for the files in the finished image, so the check does not rest on the return
    // value alone and also covers the name with a blank and an apostrophe.
    ASSERT_EQ(runAndCapture({"xorriso", "-indev", iso, "-find", "/", "-type", "f"}, &listed), S_OK);
    EXPECT_EQ(parseFindListing(listed.output), (std::vector<std::string>{"/a.pdf", "/sub/b c's.tif"}));

    // A second session adds to the disc; only what was staged now leaves staging.
    kf::testing::writeTestFile(staging / "c.pdf", "third");
    ASSERT_EQ(burnStagedFiles(iso), S_OK);
    EXPECT_FALSE(std::filesystem::exists(staging / "c.pdf"));
    // With staging empty there is nothing to burn, and that counts as success.
    EXPECT_EQ(burnStagedFiles(iso), S_OK) << "nothing staged";
}

TEST(CdBurner, TakesTheRecorderFromTheEnvironment)
{
    setenv("KEYFOLD_CD_RECORDER", "stdio:/tmp/x.iso", 1);
    // EXPECT lets the test go on after a mismatch, so the variable is removed either way and later
    // tests do not see it.
    EXPECT_EQ(recorderAddress(), "stdio:/tmp/x.iso");
    unsetenv("KEYFOLD_CD_RECORDER");
}

} // namespace
} // namespace kf::shell
