/*
 * Checks starting programs without a shell, and building file URLs. Most tests call startDetached
 * with real programs and judge it by the HRESULT or by a file that the program leaves behind. The
 * test of xdg-open sets a launch recorder instead and looks at the recorded argument vector, so it
 * needs no desktop.
 */
#include "platform/shell/Launch.h"

#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace kf::shell;

namespace {

// startDetached does not wait for the program to finish, so its file may appear later. The wait
// gives up after about 500 times 10 ms, or 5 seconds.
bool waitForFile(const std::filesystem::path& file)
{
    for (int i = 0; i < 500; ++i) {
        if (std::filesystem::exists(file)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Launch, StartsTheProgramWithItsArgumentsReadLiterally)
{
    kf::testing::TempRoot root;
    // A name that a shell would split and expand; as an argument it is one file name.
    const auto file = root.path() / "a b;touch x $(echo y)";
    ASSERT_EQ(startDetached({"touch", file.string()}), S_OK);
    EXPECT_TRUE(waitForFile(file));
    EXPECT_FALSE(std::filesystem::exists(root.path() / "x"));
}

TEST(Launch, ReportsAProgramThatDoesNotExist)
{
    EXPECT_EQ(startDetached({"kf-no-such-program-anywhere"}), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(startDetached({}), E_INVALIDARG);
}

TEST(Launch, ReportsWhyAProgramNamedByItsPathCannotRun)
{
    namespace fs = std::filesystem;
    kf::testing::TempRoot root;
    const fs::path readable = root.path() / "mode-0644", noProgram = root.path() / "no-program";
    kf::testing::writeTestFile(readable, "#!/bin/sh\n");
    fs::permissions(readable, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // Executable by its permissions, but neither a binary nor a script with a "#!" line, so the
    // system refuses it only when it is run. That failure still has to come back as the result of
    // the start.
    kf::testing::writeTestFile(noProgram, "this is no program\n");
    fs::permissions(noProgram, fs::perms::owner_all);
    const struct {
        fs::path program;
        HRESULT result;
    } rows[] = {
        {root.path() / "missing", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {readable, E_ACCESSDENIED},  // no execute permission: refused to root as well
        {root.path(), E_ACCESSDENIED},
        {noProgram, HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.program);
        EXPECT_EQ(startDetached({row.program.string(), "x"}), row.result);
    }
}

TEST(Launch, ArgumentsPastTheSystemLimitAreReportedAsTooLong)
{
    // Every argument is within the per-argument limit; together they pass the whole command's limit.
    std::vector<std::string> argv{"true"};
    const std::string path(3000, 'p');
    // Each argument takes 3001 bytes with its ending zero, so the loop adds 5591 of them to pass
    // 16 MiB.
    for (std::size_t total = 0; total <= 16u * 1024 * 1024; total += path.size() + 1) argv.push_back(path);
    EXPECT_EQ(startDetached(argv), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
}

TEST(Launch, OpensWithXdgOpenAndRefusesTargetsThatReadAsOptions)
{
    std::vector<std::vector<std::string>> launched;
    setLaunchRecorder([&](const std::vector<std::string>& argv) { launched.push_back(argv); });
    EXPECT_EQ(openWithDefaultProgram("file:///usr/share/doc/x.htm#top"), S_OK);
    EXPECT_EQ(openWithDefaultProgram("--help"), E_INVALIDARG);
    // The recorder refers to the local vector and must not outlive this test.
    setLaunchRecorder({});
    // The refused target must not have reached the recorder.
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-open", "file:///usr/share/doc/x.htm#top"}));
}

TEST(Launch, FileUrlsEncodeEverythingButPlainCharacters)
{
    // A bare "#" would start a fragment, so it becomes %23 and the "1" after it stays; the slashes
    // stay as well. Bytes outside ASCII are encoded one by one.
    EXPECT_EQ(fileUrl("/opt/Keyfold Help/ra4zozi#1.htm"), "file:///opt/Keyfold%20Help/ra4zozi%231.htm");
    EXPECT_EQ(fileUrl("/a/\xC3\xA9"), "file:///a/%C3%A9");
}

} // namespace
