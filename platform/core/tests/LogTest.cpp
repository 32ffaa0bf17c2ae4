/*
 * Checks a process-wide log file: when it rotates, that concurrent writers lose nothing, that text
 * is not treated as a format, and that a failed open does not disturb the caller. configureLogFile
 * sets path and size limit for the calls that follow, and writeLogText and the levelled functions
 * write to that same file. The tests read back the current file together with its archives.
 */
#include "platform/core/Log.h"

#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/core/Text.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

using namespace kf::core;
namespace fs = std::filesystem;

namespace {

class LogTest : public ::testing::Test {
protected:
    void TearDown() override { configureLogFile({}); }  // back to the default file before the root goes

    // The log file and its archives, in no particular order.
    std::vector<fs::path> logFiles() const
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".log") files.push_back(entry.path());
        return files;
    }

    kf::testing::TempRoot root;
    fs::path folder = root.path() / "logs";
    fs::path path = folder / "Tray.log";
};

TEST_F(LogTest, RotatesOnlyAFileLongerThanTheLimitAndKeepsItWhole)
{
    fs::create_directories(folder);
    // The size is checked before each write. At 100 bytes the file is not over the limit, so "b"
    // still goes in and makes 101; only the write of "c" finds it too long and moves it aside.
    configureLogFile({path, 100});
    writeLogText(std::string(100, 'a'));
    writeLogText("b");
    ASSERT_EQ(logFiles().size(), 1u) << "a file of exactly the limit is not rotated";
    EXPECT_EQ(fs::file_size(path), 101u);
    writeLogText("c");
    const auto files = logFiles();
    ASSERT_EQ(files.size(), 2u) << "one byte more is rotated before the next text";
    for (const auto& file : files) {
        if (file == path) {
            EXPECT_EQ(readFile(file), "c");
        } else {
            EXPECT_EQ(readFile(file), std::string(100, 'a') + "b");
            // "Tray_YYYYMMDDhhmmss.log"
            EXPECT_EQ(file.filename().string().size(), std::string("Tray_20261213225301.log").size()) << file;
        }
    }
}

TEST_F(LogTest, TwoThreadsWritingAcrossRotationsLoseNoLine)
{
    fs::create_directories(folder);
    // Small enough for many rotations within one second, so archive names collide too.
    configureLogFile({path, 2048});
    constexpr int kLines = 3000;
    // kLines needs no capture because it is a constant expression.
    std::thread own([] {
        for (int i = 0; i < kLines; ++i) writeLogText("own " + std::to_string(i) + "\n");
    });
    std::thread diagnostic([] {
        for (int i = 0; i < kLines; ++i) logInfo("diag " + std::to_string(i));
    });
    own.join();
    diagnostic.join();

    std::map<std::string, int> seen;
    for (const auto& file : logFiles())
        for (const auto& line : split(readFile(file), '\n')) {
            // Levelled lines carry text in front of the message, so "diag " is searched for
            // anywhere and the line is cut from there. Both kinds then give plain keys such as
            // "own 17" and "diag 17".
            const auto at = line.find("own ") == 0 ? 0 : line.find("diag ");
            if (at != std::string::npos && !line.empty()) ++seen[line.substr(at)];
        }
    // The "own" lines alone come to 25,890 bytes, more than twelve times the limit of 2048, so
    // fewer files would mean rotation did not keep up.
    ASSERT_GT(logFiles().size(), 10u) << "the test must cross many rotations";
    int missing = 0;
    for (int i = 0; i < kLines; ++i)
        for (const std::string prefix : {"own ", "diag "}) {
            const auto it = seen.find(prefix + std::to_string(i));
            // A count other than one catches duplicated lines as well as lost ones.
            if (it == seen.end() || it->second != 1) ++missing;
        }
    EXPECT_EQ(missing, 0) << "every line exactly once across the file and its archives";
}

TEST_F(LogTest, OutsideTextIsWrittenAsItStands)
{
    fs::create_directories(folder);
    // A limit of 0 turns rotation off: both texts below are expected in the same file, although it
    // is no longer empty at the second write.
    configureLogFile({path, 0});
    logWarning("scanner %s%n%d {0}");
    writeLogText("event %s!%i\n");
    const std::string text = readFile(path);
    EXPECT_NE(text.find("warning: scanner %s%n%d {0}\n"), std::string::npos) << text;
    EXPECT_NE(text.find("event %s!%i\n"), std::string::npos) << text;
}

TEST_F(LogTest, AFileThatCannotBeOpenedLosesTheTextOnly)
{
    configureLogFile({root.path() / "missing" / "folder" / "x.log", 0});
    writeLogText("lost\n");
    logError("lost too");
    // The log does not create missing folders on its own.
    EXPECT_FALSE(fs::exists(root.path() / "missing"));
    // Configured before the folder exists, and the later write still arrives, so the file is
    // opened when text is written and not when the path is set.
    configureLogFile({path, 0});
    fs::create_directories(folder);
    writeLogText("kept\n");
    EXPECT_EQ(readFile(path), "kept\n");
}

} // namespace
