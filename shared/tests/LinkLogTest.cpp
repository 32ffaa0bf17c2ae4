/*
 * Checks the job log on real files: the folder and readme made at construction, the UTF-16 job
 * files, their pruning, and failures to make a folder. StartJob returns an id of the form
 * folder/timestamp, which goes to WriteLine and WriteResult and, with .log added, names the file
 * below the log root. An empty id marks a failed start, with the reason in lastMessage(). Most
 * tests pass a clock that reads the fixture's time at each call, so they can move it and compare
 * stamps and elapsed seconds exactly.
 */
#include "shared/LinkLog.h"

#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/shell/Launch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

using namespace kf::agents;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

// 7 March 2011, 14:05:09.042 UTC; the tests run with TZ=UTC so local time is that too.
const system_clock::time_point kMoment = system_clock::time_point(1299506709042ms);

class LinkLogTest : public ::testing::Test {
protected:
    // The log writes local time, so the zone is fixed before a test makes its log; otherwise the
    // expected stamps would shift with the machine's zone.
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    static fs::path logRoot() { return kf::core::folderPath(kf::core::Folder::UserAppData).parent_path() / "Keyfold 4" / "Logs"; }
    // A job log file as UTF-8, after checking its byte-order mark.
    static std::string readLog(const fs::path& file)
    {
        const std::string bytes = kf::core::readFile(file);
        EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << file;
        return kf::core::decodeTextFile(bytes);
    }
    // Goes by the extension alone, so foreign .log files count too. To std::filesystem a name that
    // is just .sig or .log has no extension, so those are not counted.
    static std::size_t jobLogCount(const fs::path& folder)
    {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(folder)) n += e.path().extension() == ".log";
        return n;
    }

    kf::testing::TempRoot root;
    system_clock::time_point now = kMoment;
    LinkLog::Clock clock = [this] { return now; };
};

TEST_F(LinkLogTest, CreatesTheLogRootWithItsReadmeOnceAndKeepsAnExistingReadme)
{
    ASSERT_FALSE(fs::exists(logRoot()));
    {
        LinkLog log;
        ASSERT_TRUE(log.ready()) << log.lastMessage();
        EXPECT_EQ(log.logFolder(), logRoot());
        EXPECT_EQ(log.lastMessage(), "OK");
    }
    EXPECT_EQ(kf::core::readFile(logRoot() / "readme.txt"),
              "This Log folder is used by Keyfold to record the status of link operations on your documents.\r\n"
              "Please do not move, rename or add other files to this folder. Keyfold will automatically manage "
              "these log files for you.");
    kf::core::writeFileAtomically(logRoot() / "readme.txt", "edited by the user");
    LinkLog again;
    EXPECT_EQ(again.lastMessage(), "OK");
    EXPECT_EQ(kf::core::readFile(logRoot() / "readme.txt"), "edited by the user");
}

TEST_F(LinkLogTest, WritesHeaderEventAndResultLinesByteExactInUtf16)
{
    LinkLog log(clock);
    // Commas separate the header's fields, so the one in the document path becomes a space:
    // /tmp/a,b.txt is logged as /tmp/a b.txt.
    const std::string job = log.StartJob("Sharepoint Link", "Sharepoint Link Helper", "/tmp/a,b.txt", "/opt/kf/Agent");
    ASSERT_EQ(job, "Sharepoint Link/2011_03_07 14_05_09.042");
    // 09.042 plus 1.5 s gives the stamp 10.542 on the next three lines. The stamp itself has no
    // colon, so the first colon ends it, and later colons or commas in the text can stay.
    now += 1500ms;
    EXPECT_TRUE(log.WriteLine(job, "- Moved a, b: c"));
    EXPECT_TRUE(log.WriteLine(job, ""));
    // C3 opens a two-byte UTF-8 character but a space follows, so the byte is replaced by U+FFFD,
    // which reads back as EF BF BD.
    EXPECT_TRUE(log.WriteLine(job, "bad \xC3 byte"));
    // 75.9 s after the start the result line says 75: the elapsed time is cut to whole seconds,
    // not rounded. The free text is that line's last field, which is why its comma can stay.
    now = kMoment + 75s + 900ms;
    EXPECT_TRUE(log.WriteResult(job, true, 2, "Done, all of it."));
    EXPECT_TRUE(log.WriteResult(job, false, 0, "again"));

    const fs::path file = logRoot() / "Sharepoint Link" / "2011_03_07 14_05_09.042.log";
    const std::string bytes = kf::core::readFile(file);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFE" "S\0", 4)) << "BOM, then UTF-16LE";
    EXPECT_EQ(readLog(file),
              "Sharepoint Link,Sharepoint Link Helper,/tmp/a b.txt,2011_03_07 14_05_09.042,/opt/kf/Agent\n"
              "2011_03_07 14_05_10.542:- Moved a, b: c\n"
              "2011_03_07 14_05_10.542:\n"
              "2011_03_07 14_05_10.542:bad \xEF\xBF\xBD byte\n"
              "True,2,75,Done, all of it.\n"
              "False,0,75,again\n");
    EXPECT_EQ(bytes.find('\r'), std::string::npos) << "lines end in a line feed only";
    EXPECT_EQ(log.lastMessage(), "OK");
}

TEST_F(LinkLogTest, EmptyProgramTextRecordsTheRunningProgramsFolder)
{
    LinkLog log(clock);
    const std::string job = log.StartJob("Transfer to Storage", "Transfer to Storage", "", "");
    const std::string text = readLog(logRoot() / (job + ".log"));
    EXPECT_EQ(text, "Transfer to Storage,Transfer to Storage,,2011_03_07 14_05_09.042," +
                        kf::core::programFolder().string() + "\n");
}

TEST_F(LinkLogTest, LinkFolderNamesAndSignatureFiles)
{
    LinkLog log(clock);
    const std::string first = log.StartJob("Mail/Fax", "h", "", "p");
    EXPECT_EQ(first, "Mail_Fax/2011_03_07 14_05_09.042") << "'/' cannot be part of a folder name";
    const fs::path sig = logRoot() / "Mail_Fax" / ".sig";
    EXPECT_EQ(kf::core::readFile(sig), std::string("\xFF\xFE" "M\0a\0i\0l\0/\0F\0a\0x\0", 18)) << "the real name";

    kf::core::writeFileAtomically(sig, "kept");
    now += 1s;
    EXPECT_FALSE(log.StartJob("Mail/Fax", "h", "", "p").empty());
    EXPECT_EQ(kf::core::readFile(sig), "kept") << "a later job leaves .sig alone";

    // These names would lead to the log root itself or its parent, so the start is refused with an
    // empty id instead of putting a job file there.
    for (const char* bad : {".", ".."}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(log.StartJob(bad, "h", "", "p"), "");
        EXPECT_EQ(log.lastMessage().rfind("Error creating directory: ", 0), 0u) << log.lastMessage();
    }
    EXPECT_EQ(jobLogCount(logRoot()), 0u) << "no job log lands in the log root";
}

TEST_F(LinkLogTest, PruningKeepsTheNewestTwentyAndSparesForeignFiles)
{
    const fs::path folder = logRoot() / "Sharepoint Link";
    fs::create_directories(folder);
    // 25 old logs and the new one make 26; keeping 20 removes the six oldest, days 1 to 6, and day
    // 7 is the first to survive.
    for (int i = 0; i < 25; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "2010_01_%02d 10_00_00.000.log", i + 1);
        kf::testing::writeTestFile(folder / name, "x");
    }
    // Each misses the job log name pattern in another way: no date, no time, or the wrong
    // extension. They are neither deleted nor counted towards the twenty.
    for (const char* foreign : {"notes.log", "2010_01_01.log", "2009_01_01 10_00_00.000.txt"})
        kf::testing::writeTestFile(folder / foreign, "mine");

    LinkLog log(clock);
    ASSERT_FALSE(log.StartJob("Sharepoint Link", "h", "", "p").empty());
    EXPECT_EQ(jobLogCount(folder), 20u + 2u) << "19 old and the new one, plus two foreign .log files";
    for (int day = 1; day <= 6; ++day) {
        char name[64];
        std::snprintf(name, sizeof name, "2010_01_%02d 10_00_00.000.log", day);
        EXPECT_FALSE(fs::exists(folder / name)) << name;
    }
    EXPECT_TRUE(fs::exists(folder / "2010_01_07 10_00_00.000.log"));
    for (const char* foreign : {"notes.log", "2010_01_01.log", "2009_01_01 10_00_00.000.txt"})
        EXPECT_EQ(kf::core::readFile(folder / foreign), "mine") << foreign;
}

TEST_F(LinkLogTest, TwoJobsStartedInOneMillisecondGetTwoFiles)
{
    LinkLog log(clock);
    const std::string first = log.StartJob("Transfer to Storage", "a", "job one", "p");
    // The clock stands still, so .042 is already taken; the second job moves on to .043, and its
    // header carries that stamp as well, which keeps name and content in step.
    const std::string second = log.StartJob("Transfer to Storage", "b", "job two", "p");
    ASSERT_NE(first, second);
    EXPECT_EQ(second, "Transfer to Storage/2011_03_07 14_05_09.043");
    EXPECT_EQ(readLog(logRoot() / (first + ".log")), "Transfer to Storage,a,job one,2011_03_07 14_05_09.042,p\n")
        << "the first log was not wiped";
    EXPECT_EQ(readLog(logRoot() / (second + ".log")), "Transfer to Storage,b,job two,2011_03_07 14_05_09.043,p\n");
}

TEST_F(LinkLogTest, LinesFromTwoThreadsNeverInterleave)
{
    LinkLog log;
    const std::string job = log.StartJob("Threads", "h", "", "p");
    ASSERT_FALSE(job.empty());
    constexpr int kLines = 300;
    // Each text is one letter repeated, so a line holding a piece of the other thread's write
    // matches neither string.
    const std::string a(200, 'a'), b(200, 'b');
    std::thread other([&] { for (int i = 0; i < kLines; ++i) log.WriteLine(job, b); });
    for (int i = 0; i < kLines; ++i) log.WriteLine(job, a);
    other.join();
    const auto lines = kf::core::split(readLog(logRoot() / (job + ".log")), '\n');
    int whole = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        const auto colon = lines[i].find(':');
        ASSERT_NE(colon, std::string::npos) << lines[i];
        const std::string text = lines[i].substr(colon + 1);
        EXPECT_TRUE(text == a || text == b) << "torn line: " << lines[i];
        ++whole;
    }
    EXPECT_EQ(whole, 2 * kLines);
}

TEST_F(LinkLogTest, ALogWithoutItsRootRefusesJobsAndSaysWhy)
{
    // The log root's place is taken by a file, so the root cannot be made.
    kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::UserAppData).parent_path() / "Keyfold 4", "file");
    LinkLog log(clock);
    EXPECT_FALSE(log.ready());
    EXPECT_EQ(log.lastMessage(), "Unable to get log path");
    EXPECT_EQ(log.StartJob("Link", "h", "", "p"), "");
    EXPECT_EQ(log.lastMessage(), "Cannot obtain users application data folder path.");
    // Without a root there is nowhere to fall back to, so an empty id fails here; with a root the
    // line would go to the root's .log file.
    EXPECT_FALSE(log.WriteLine("", "x"));
    EXPECT_FALSE(log.WriteResult("", true, 1, "x"));
}

TEST_F(LinkLogTest, AFailedStartLeavesWritesToTheRootsDotLog)
{
    LinkLog log(clock);
    // The link folder's place is taken by a file.
    kf::testing::writeTestFile(logRoot() / "Blocked", "file");
    const std::string job = log.StartJob("Blocked", "h", "", "p");
    EXPECT_EQ(job, "");
    EXPECT_EQ(log.lastMessage(), "Error creating directory: " + (logRoot() / "Blocked").string());
    // The empty id plus .log names the file .log in the root, so later lines are kept even though
    // the start failed. The decoder has to read this file without the help of a byte-order mark.
    EXPECT_TRUE(log.WriteLine(job, "still written"));
    const std::string bytes = kf::core::readFile(logRoot() / ".log");
    EXPECT_EQ(bytes.size(), 2 * std::string_view("2011_03_07 14_05_09.042:still written\n").size())
        << "no header, no byte-order mark";
    EXPECT_EQ(kf::core::decodeTextFile(bytes), "2011_03_07 14_05_09.042:still written\n");
}

TEST_F(LinkLogTest, LogBrowserIsStartedByPathBesideTheProgramWithoutArguments)
{
    std::vector<std::vector<std::string>> started;
    // The recorder receives the argument list in place of a real start and holds started by
    // reference, so it must be cleared before that vector goes out of scope.
    kf::shell::setLaunchRecorder([&](const std::vector<std::string>& argv) { started.push_back(argv); });
    EXPECT_TRUE(LaunchLogBrowser("Links/LogBrowser"));
    kf::shell::setLaunchRecorder({});
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], std::vector<std::string>{(kf::core::programFolder() / "Links" / "LogBrowser").string()});
    EXPECT_FALSE(LaunchLogBrowser("Links/LogBrowser")) << "no viewer ships beside the program";
}

} // namespace
