// The log browser on job logs that the link log itself writes, on bytes that are no job log, and the program
// where nobody could see its window.
#include "outside/logbrowser/JobLog.h"
#include "outside/logbrowser/LinkLogFolder.h"
#include "outside/logbrowser/LogBrowserDialog.h"
#include "outside/logbrowser/tests/FilesBelow.h"
#include "outside/logbrowser/tests/ShownLogBrowser.h"
#include "platform/core/Files.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ui/Screen.h"
#include "platform/ui/testing/UiDriver.h"
#include "shared/LinkLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kf::logbrowser;
using namespace std::chrono_literals;
using kf::agents::LinkLog;
using std::chrono::system_clock;
namespace fs = std::filesystem;

namespace {

// 7 March 2011, 14:05:09.042 UTC.
const system_clock::time_point kMoment = system_clock::time_point(1299506709042ms);

// Writes each UTF-16 unit as its low byte and then its high byte, so 0x00E9 becomes E9 00.
// Surrogates pass through unchecked, which lets a test build broken text. No byte-order mark is
// added here.
std::string utf16le(std::u16string_view text)
{
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}
// Puts the mark FF FE in front of the text, as the parser demands. Cases that need bytes the
// conversion from UTF-8 cannot give build their log from utf16le directly.
std::string jobLogBytes(std::string_view utf8) { return "\xFF\xFE" + utf16le(kf::core::utf8ToUtf16(utf8)); }

// Gives each test a temporary root and a clock that it sets by hand. The tests write with a
// LinkLog built on that clock and read the result back through the functions or the dialog under
// test, so stamps and durations are exact.
class LogBrowser : public ::testing::Test {
protected:
    // EXPECT_TRUE is used because an ASSERT macro returns without a value and so cannot stand in a
    // function that returns a path. The local root hides the fixture's member of the same name.
    fs::path logRoot() const
    {
        fs::path root;
        EXPECT_TRUE(LinkLog::GetLogFolder(root, false)) << "the link log made its root";
        return root;
    }
    // A job log name is the link's folder, a slash and the stamp, without the extension. The
    // extension is appended as text: the stamp holds a dot of its own, so replacing the extension
    // would cut off the milliseconds, such as .042.
    fs::path logFile(const std::string& jobLogName) const { return logRoot() / (jobLogName + ".log"); }

    kf::testing::TempRoot root;
    system_clock::time_point now = kMoment;
    // Captures the fixture and not a time, so each call reads the present value of now. A test
    // moves time by changing now between two writes.
    LinkLog::Clock clock = [this] { return now; };
};

// A round trip: the link log writes one failed and one good job, and readJobLog must give back the
// header fields, each line with its kind, time and mark, and the counted result.
TEST_F(LogBrowser, DecodesWhatTheLinkLogWritesAndMarksTheFailedLines)
{
    LinkLog log(clock);
    // The header line separates its fields by commas, so a comma inside the job text would shift
    // the stamp and the program by one field. The writer puts a space there, which the check of
    // jobText below expects.
    const std::string job = log.StartJob("FTP Transfer", "FTP Transfer", "/tmp/kfSFTP_a,b.tmp", "/usr/lib/keyfold4/TransferAgent");
    ASSERT_FALSE(job.empty()) << log.lastMessage();
    now += 1s;
    log.WriteLine(job, "*** Milestone reached (2011/03/07 14:05:10): Succeeded in connecting to the server.");
    now += 1s;
    log.WriteLine(job, "Error (2011/03/07 14:05:11): The FTP subsystem (function call Logon()) returned the following error (530).");
    // One message with a line break gives two lines in the file. The second has no stamp of its
    // own, so it is read as Text with an empty time, and it keeps the failed mark of the error
    // report that it continues.
    log.WriteLine(job, "Error (2011/03/07 14:05:11): the server said\r\nLogin incorrect.");
    // Characters of two, three and four UTF-8 bytes. The last, U+1F4C4, lies beyond 16 bits and
    // needs the surrogate pair D83D DCC4 in the file, so this line also covers the joining of
    // pairs.
    log.WriteLine(job, "Info (2011/03/07 14:05:11): R\xC3\xA9sum\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x93\x84 closed.");
    // Begins with the word but lacks the bracket and time of a report, so it must stay unmarked.
    log.WriteLine(job, "Error in the file name is no error report");
    // With the two single seconds above, the result comes 75 seconds after the start, the duration
    // checked below.
    now += 73s;
    log.WriteResult(job, false, 2, "Failed to transfer scan result to the destination server");

    const JobLog read = readJobLog(logFile(job));
    EXPECT_EQ(read.linkName, "FTP Transfer");
    EXPECT_EQ(read.helperName, "FTP Transfer");
    EXPECT_EQ(read.jobText, "/tmp/kfSFTP_a b.tmp") << "the writer replaces the job text's commas";
    EXPECT_EQ(read.stamp, LinkLog::stamp(kMoment));
    EXPECT_EQ(read.program, "/usr/lib/keyfold4/TransferAgent");

    // The expected lines in file order. substr(11) drops the ten characters of the date and the
    // space after it, so a stamp like 2011_03_07 14_05_10.042 leaves 14_05_10.042. Taking the
    // times from LinkLog::stamp keeps the table right in every time zone.
    const struct {
        LineKind kind;
        std::string time;
        std::string text;
        bool failed;
    } expected[] = {
        {LineKind::Event, LinkLog::stamp(kMoment + 1s).substr(11), "*** Milestone reached (2011/03/07 14:05:10): Succeeded in connecting to the server.", false},
        {LineKind::Event, LinkLog::stamp(kMoment + 2s).substr(11), "Error (2011/03/07 14:05:11): The FTP subsystem (function call Logon()) returned the following error (530).", true},
        {LineKind::Event, LinkLog::stamp(kMoment + 2s).substr(11), "Error (2011/03/07 14:05:11): the server said", true},
        {LineKind::Text, "", "Login incorrect.", true},
        {LineKind::Event, LinkLog::stamp(kMoment + 2s).substr(11), "Info (2011/03/07 14:05:11): R\xC3\xA9sum\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x93\x84 closed.", false},
        {LineKind::Event, LinkLog::stamp(kMoment + 2s).substr(11), "Error in the file name is no error report", false},
        {LineKind::Result, "", "Failed to transfer scan result to the destination server", true},
    };
    // Must stop the test on a mismatch, as the loop below indexes read.lines by the length of the
    // table.
    ASSERT_EQ(read.lines.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(read.lines[i].kind, expected[i].kind);
        // The file's stamps have underscores where a clock time has colons, and the reader turns
        // them back: 14_05_10.042 is expected as 14:05:10.042.
        std::string time = expected[i].time;
        for (char& c : time)
            if (c == '_') c = ':';
        EXPECT_EQ(read.lines[i].time, time);
        EXPECT_EQ(read.lines[i].text, expected[i].text);
        EXPECT_EQ(read.lines[i].failed, expected[i].failed);
    }
    ASSERT_TRUE(read.result.has_value());
    EXPECT_FALSE(read.result->succeeded);
    EXPECT_EQ(read.result->fileCount, 2);
    EXPECT_EQ(read.result->seconds, 75);

    // The counterpart, with an empty program field: in a job that succeeded no line may be marked,
    // the result line included.
    const std::string succeeded = log.StartJob("FTP Transfer", "FTP Transfer", "/tmp/kfSFTP_c.tmp", "");
    log.WriteLine(succeeded, "Info (2011/03/07 14:06:30): Completed transferring file 1 (of 1).");
    log.WriteResult(succeeded, true, 1, "Successfully transferred scan result to the destination server");
    const JobLog good = readJobLog(logFile(succeeded));
    ASSERT_TRUE(good.result.has_value());
    EXPECT_TRUE(good.result->succeeded);
    for (const LogLine& line : good.lines) EXPECT_FALSE(line.failed) << line.text;
}

// Feeds bytes straight to parseJobLog, so damage can be built that the link log would not write on
// request. Input without the right mark must throw; input with it must give whatever lines can
// still be read.
TEST_F(LogBrowser, BytesThatAreNoJobLogGiveAClearErrorAndACutLogShowsWhatItHolds)
{
    const std::string header = "FTP Transfer,FTP Transfer,/tmp/j.tmp,2011_03_07 14_05_09.042,/usr/lib/keyfold4/TransferAgent\n";
    // In the cut log the odd last byte is dropped and "sec" stays. A lone surrogate becomes
    // U+FFFD, the bytes EF BF BD. A control character becomes visible text, so byte 07 reads as a
    // backslash and x07. The reversed byte order case gives its length, 8, because its text holds
    // zero bytes that would otherwise end it at once.
    const struct {
        const char* why;
        std::string bytes;
        bool isJobLog;
        std::vector<std::string> texts; // the lines' texts
        // Empty where no result may be found. A result line whose count is no number, as in
        // "True,one,2,text", stays an ordinary line with its whole text, while a negative duration
        // is taken as it stands.
        std::optional<long long> seconds;
    } cases[] = {
        {"UTF-8 text without the byte-order mark", header + "2011_03_07 14_05_10.000:Info\n", false, {}, {}},
        {"an empty file", "", false, {}, {}},
        {"UTF-16 in the other byte order", "\xFE\xFF" + std::string("\0F\0T\0P\0\n", 8), false, {}, {}},
        {"the mark alone: the writer could not convert the header", "\xFF\xFE", true, {}, {}},
        {"a write cut inside a character", jobLogBytes(header + "2011_03_07 14_05_10.000:first\n2011_03_07 14_05_11.000:sec") + "\x6F",
         true, {"first", "sec"}, {}},
        {"a lone surrogate",
         "\xFF\xFE" + utf16le(kf::core::utf8ToUtf16(header + "2011_03_07 14_05_10.000:a")) + utf16le(std::u16string(1, char16_t(0xD800))) + utf16le(u"b\n"),
         true, {"a\xEF\xBF\xBD" "b"}, {}},
        {"control characters of a text are escaped", jobLogBytes(header + "2011_03_07 14_05_10.000:bell\x07 and escape\x1B[2J\n"), true,
         {"bell\\x07 and escape\\x1B[2J"}, {}},
        {"a clock set back during the job", jobLogBytes(header + "False,0,-3,Failure!\n"), true, {"Failure!"}, -3},
        {"a result line needs its numbers", jobLogBytes(header + "True,one,2,text\n"), true, {"True,one,2,text"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        if (!c.isJobLog) {
            // Caught by hand because both the error code and the message are checked. ADD_FAILURE
            // is reached only when the parser returns without throwing.
            try {
                parseJobLog(c.bytes);
                ADD_FAILURE() << "read as a job log";
            } catch (const kf::core::HResultError& error) {
                EXPECT_EQ(error.hresult(), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
                EXPECT_NE(std::string(error.what()).find("byte-order mark"), std::string::npos) << error.what();
            }
            continue;
        }
        const JobLog log = parseJobLog(c.bytes);
        std::vector<std::string> texts;
        for (const LogLine& line : log.lines) texts.push_back(line.text);
        EXPECT_EQ(texts, c.texts);
        // Compares presence and value in one step: a result that is missing or one that was not
        // expected fails just like a wrong number of seconds.
        EXPECT_EQ(log.result ? std::optional<long long>(log.result->seconds) : std::nullopt, c.seconds);
    }
}

// Covers the listing functions without a window: links sorted by their kept name, jobs newest
// first, and other entries of a link's folder passed over.
TEST_F(LogBrowser, ListsLinksByTheNameTheyKeepAndTheirJobLogsNewestFirst)
{
    LinkLog log(clock);
    std::map<std::string, std::vector<std::string>> jobs; // link name -> job log names, oldest first
    // The delays add up, so the jobs start at 0, 5, 15, 75 and 76 seconds. Scan/Archive therefore
    // has the newest job, one second after the second FTP Transfer, although it is neither first
    // nor last by name.
    for (const auto& [link, delay] : std::vector<std::pair<std::string, std::chrono::seconds>>{
             {"FTP Transfer", 0s}, {"Sharepoint Link", 5s}, {"Scan/Archive", 10s}, {"FTP Transfer", 60s}, {"Scan/Archive", 1s}}) {
        now += delay;
        const std::string name = log.StartJob(link, link, "", "");
        ASSERT_FALSE(name.empty()) << log.lastMessage();
        jobs[link].push_back(name);
    }
    // Files of the folders that are no job logs.
    kf::testing::writeTestFile(logRoot() / "FTP Transfer" / "notes.txt", "kept by the user");
    // Has the right extension but only a date for a name. The folder made next has a full stamp
    // and the extension but is no file. Neither may be listed.
    kf::testing::writeTestFile(logRoot() / "FTP Transfer" / "2011_03_07.log", "no stamp");
    fs::create_directories(logRoot() / "FTP Transfer" / "2011_01_01 00_00_00.000.log");

    const std::vector<LinkFolder> links = listLinkFolders(logRoot());
    std::vector<std::string> names;
    for (const LinkFolder& link : links) names.push_back(link.name);
    EXPECT_EQ(names, (std::vector<std::string>{"FTP Transfer", "Scan/Archive", "Sharepoint Link"}))
        << "by the name in .sig: the folder of Scan/Archive is Scan_Archive";
    ASSERT_EQ(linkWithNewestJob(links), 1) << "Scan/Archive wrote the last job";

    std::vector<std::string> listed;
    for (const JobLogFile& file : listJobLogs(links[0].folder)) listed.push_back(file.stamp);
    ASSERT_EQ(listed.size(), 2u) << "only the two job logs";
    // The map holds the names oldest first and the list is newest first, so the indexes cross.
    EXPECT_EQ("FTP Transfer/" + listed[0], jobs["FTP Transfer"][1]);
    EXPECT_EQ("FTP Transfer/" + listed[1], jobs["FTP Transfer"][0]);

    // A folder that does not exist counts as one without links and is no error. Without links
    // there is no newest job, which is told by -1.
    EXPECT_TRUE(listLinkFolders(root.path() / "none").empty());
    EXPECT_EQ(linkWithNewestJob({}), -1);
}

// Walks through the dialog as a user would: the newest file first, which is unreadable, then a
// good job of the same link, then a failed job of the other link.
TEST_F(LogBrowser, OpensOnTheNewestJobAndNamesALogItCannotShowWithoutChangingAnyFile)
{
    using namespace kf::ui::testing;
    LinkLog log(clock);
    const std::string older = log.StartJob("Transfer to Storage", "Transfer to Storage", "", "");
    log.WriteLine(older, "- Moved /scans/a.pdf to /archive/a.pdf");
    log.WriteResult(older, true, 1, "The transfer has completed successfully.");
    now += 30s;
    const std::string newest = log.StartJob("SMTP Relay", "SMTP Relay", "/tmp/kfSMTP_1.tmp", "");
    log.WriteLine(newest, "Error (2011/03/07 14:05:39): The SMTP server refused the log-on.");
    log.WriteResult(newest, false, 0, "Failed to transfer scan result to the destination server");
    now += 30s;
    // A newer file of the stamp form that is no job log: listed, and named as unreadable.
    kf::testing::writeTestFile(logRoot() / "Transfer to Storage" / (LinkLog::stamp(now) + ".log"), "plain text, no mark");
    // Taken after the last write of the test and before the browser opens. The comparison at the
    // end covers paths and bytes, so a file that was added or removed shows as well as a changed
    // one.
    const auto before = filesBelow(logRoot());

    ShownLogBrowser browser(logRoot());
    ASSERT_TRUE(browser.open());
    // The same three lists are read again after each selection below, when they hold the rows of
    // the job or link chosen last.
    auto [links, jobs, lines] = browser.lists();
    ASSERT_EQ(links.getCount(), 2);
    // The jobs started at 0 and 30 seconds and the unreadable file is stamped 60, so its link
    // wins. Links are sorted by name, which puts SMTP Relay at index 0 and this one at 1.
    EXPECT_EQ(links.getLBText(links.getCurSel()), "Transfer to Storage") << "its unreadable file is the newest";
    ASSERT_EQ(jobs.getItemCount(), 2);
    EXPECT_EQ(jobs.getItemText(0, 1), "Unreadable");
    EXPECT_EQ(jobs.getItemImage(0), LogBrowserDialog::kFailedMark);
    // A log that cannot be read leaves the line list empty, and the status text carries the reason
    // instead.
    EXPECT_EQ(lines.getItemCount(), 0);
    const std::string status = browser.item(LogBrowserDialog::IDC_STATUS).text();
    EXPECT_NE(status.find("cannot be shown"), std::string::npos) << status;
    EXPECT_NE(status.find("byte-order mark"), std::string::npos) << status;

    // Row 1 is the older, readable job. Events are processed after a selection and before the
    // lists are read, so that work the selection has queued is done by then.
    selectRow(jobs, 1);
    processEvents();
    EXPECT_EQ(jobs.getItemText(1, 1), "Succeeded");
    ASSERT_EQ(lines.getItemCount(), 2);
    EXPECT_EQ(lines.getItemText(0, 1), "- Moved /scans/a.pdf to /archive/a.pdf");
    EXPECT_EQ(lines.getItemImage(0), -1);
    EXPECT_EQ(lines.getItemImage(1), -1);

    selectItem(links, 0);
    processEvents();
    ASSERT_EQ(jobs.getItemCount(), 1);
    EXPECT_EQ(jobs.getItemText(0, 1), "Failed");
    ASSERT_EQ(lines.getItemCount(), 2);
    EXPECT_EQ(lines.getItemImage(0), LogBrowserDialog::kFailedMark);
    EXPECT_EQ(lines.getItemImage(1), LogBrowserDialog::kFailedMark);
    EXPECT_EQ(browser.item(LogBrowserDialog::IDC_STATUS).text(), "Written by SMTP Relay for /tmp/kfSMTP_1.tmp");
    selectRow(lines, 0);
    processEvents();
    // The text field shows the line's time, two spaces and the text. The two replacements turn
    // 14_05_39.042 into 14:05:39.042, at positions 2 and 5.
    EXPECT_EQ(browser.item(LogBrowserDialog::IDC_LINE_TEXT).text(),
              LinkLog::stamp(kMoment + 30s).substr(11).replace(2, 1, ":").replace(5, 1, ":") +
                  "  Error (2011/03/07 14:05:39): The SMTP server refused the log-on.");
    EXPECT_TRUE(layoutProblems(browser.window()).empty());

    browser.close();
    EXPECT_EQ(filesBelow(logRoot()), before) << "browsing changes no file";
}

// The most this process has held in memory so far, in bytes.
std::uint64_t peakMemory()
{
    // Linux gives ru_maxrss in kilobytes, hence the factor 1024. The value is a high-water mark
    // that does not fall when memory is freed, so a caller has to compare two readings.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// Both files are grown by a gigabyte of zero bytes. The browser must find the first event at the
// start of the log, the result at its end and the link name at the start of the signature, without
// holding either file in memory.
TEST_F(LogBrowser, ShowsAGigabyteLogAndSignatureFromTheirFirstBytesAndSaysWhatWasLeftOut)
{
    using namespace kf::ui::testing;
    constexpr std::uint64_t kGigabyte = std::uint64_t{1} << 30;
    // Far below the gigabytes that reading either file whole takes.
    constexpr std::uint64_t kMemoryBound = 200u << 20;
    LinkLog log(clock);
    const std::string job = log.StartJob("Huge Log", "FTP Transfer", "/tmp/j.tmp", "");
    log.WriteLine(job, "Info (2011/03/07 14:05:09): first event");
    // A gigabyte of nothing (a hole: the file takes no disk) between the first event and the result.
    fs::resize_file(logFile(job), fs::file_size(logFile(job)) + kGigabyte);
    // The result is written behind the hole, five seconds after the start, which gives the "5
    // seconds" of the last row.
    now += 5s;
    log.WriteResult(job, true, 3, "Successfully transferred");
    // Started after the other link's job, so the browser opens on this link and the test has to
    // select the log of the first one itself.
    const std::string other = log.StartJob("Huge Signature", "FTP Transfer", "", "");
    const fs::path signature = logRoot() / "Huge Signature" / ".sig";
    fs::resize_file(signature, fs::file_size(signature) + kGigabyte);
    ASSERT_GT(fs::file_size(logFile(job)), kGigabyte) << "the fixture needs a gigabyte log";
    ASSERT_GT(fs::file_size(signature), kGigabyte) << "the fixture needs a gigabyte signature";

    // Read after the files are made, so that only growth caused by the browser counts. The bound
    // allows 200 MiB more, while one file read whole would need over 1024 MiB.
    const std::uint64_t before = peakMemory();
    ShownLogBrowser browser(logRoot());
    ASSERT_TRUE(browser.open());
    auto [links, jobs, lines] = browser.lists();
    ASSERT_EQ(links.getCount(), 2);
    EXPECT_EQ(links.getLBText(1), "Huge Signature") << "the name ends where the padding starts";
    selectItem(links, 0);
    processEvents();
    ASSERT_EQ(links.getLBText(links.getCurSel()), "Huge Log");
    ASSERT_EQ(jobs.getItemCount(), 1);
    EXPECT_EQ(jobs.getItemText(0, 1), "Succeeded") << "the result line is read from the end";
    EXPECT_EQ(jobs.getItemText(0, 2), "3");
    // The first event, a notice in place of the skipped bytes, and the result.
    ASSERT_EQ(lines.getItemCount(), 3);
    EXPECT_EQ(lines.getItemText(0, 1), "Info (2011/03/07 14:05:09): first event");
    EXPECT_NE(lines.getItemText(1, 1).find("more bytes of this log are not shown"), std::string::npos) << lines.getItemText(1, 1);
    EXPECT_EQ(lines.getItemText(2, 1), "Succeeded (3 files, 5 seconds): Successfully transferred");
    selectRow(lines, 1);
    processEvents();
    // The notice has no time, so the text field shows it without the time and two spaces that
    // stand before an event.
    EXPECT_EQ(browser.item(LogBrowserDialog::IDC_LINE_TEXT).text(), lines.getItemText(1, 1));
    browser.close();
    EXPECT_LT(peakMemory(), before + kMemoryBound) << "peak before " << before;
    EXPECT_FALSE(other.empty());
}

// No LinkLog is used here, so nothing has made the folder. The dialog must still open, with an
// empty list of links and a status that says why.
TEST_F(LogBrowser, SaysSoWhenNoLinkHasWrittenALogYet)
{
    LogBrowserDialog browser(root.path() / "home/.local/share/Trevalon/Keyfold 4/Logs");
    ASSERT_TRUE(browser.create());
    EXPECT_EQ(browser.comboBox(LogBrowserDialog::IDC_LINKS).getCount(), 0);
    EXPECT_EQ(browser.item(LogBrowserDialog::IDC_STATUS).text(), "No link has written a log yet.");
    browser.destroyWindow();
}

TEST_F(LogBrowser, TheJobsOfOnePressStartedInOneSecondAreToldApart)
{
    using namespace kf::ui::testing;
    LinkLog log(clock);
    for (const auto delay : {0ms, 120ms}) {
        now = kMoment + delay;
        // StartJob runs first, as an argument, and both calls read the same now. The two jobs thus
        // start 120 ms apart within one second, and only the milliseconds tell their rows apart.
        log.WriteResult(log.StartJob("Transfer to Storage", "Transfer to Storage", "", ""), true, 1, "Done.");
    }
    ShownLogBrowser browser(logRoot());
    ASSERT_TRUE(browser.open());
    auto& jobs = browser.lists().jobs;
    ASSERT_EQ(jobs.getItemCount(), 2);
    const std::string newest = jobs.getItemText(0, 0);
    const std::string older = jobs.getItemText(1, 0);
    EXPECT_NE(newest, older);
    // 14:05:09.042 and 120 ms later, in whatever zone the stamps are written.
    EXPECT_TRUE(newest.ends_with(":09.162")) << newest;
    EXPECT_TRUE(older.ends_with(":09.042")) << older;
    browser.close();
}

TEST_F(LogBrowser, RefreshReadsTheLinksAgainAndOpensTheNewestJob)
{
    // Has to be the folder the link log uses under the temporary root. The browser is created
    // before any log exists, so the rows found later can come only from refresh().
    LogBrowserDialog browser(root.path() / "home/.local/share/Trevalon/Keyfold 4/Logs");
    ASSERT_TRUE(browser.create());
    ASSERT_EQ(browser.comboBox(LogBrowserDialog::IDC_LINKS).getCount(), 0) << "fixture: no link has a log yet";
    LinkLog log(clock);
    const std::string job = log.StartJob("FTP Transfer", "Transfer Agent", "job", "");
    log.WriteResult(job, false, 1, "Failure!");
    browser.refresh();
    EXPECT_EQ(browser.comboBox(LogBrowserDialog::IDC_LINKS).getCount(), 1);
    EXPECT_EQ(browser.listView(LogBrowserDialog::IDC_JOBS).getItemCount(), 1);
    EXPECT_EQ(browser.listView(LogBrowserDialog::IDC_JOBS).getItemText(0, 1), "Failed");
    browser.destroyWindow();
}

// An X server of the test's own (Xvfb), so that the program sees a display a user would see.
class XServer {
public:
    // Xvfb picks a free display number itself and writes it with a newline to the pipe once it is
    // ready, so the read loop is also the wait for the server. The parent closes its own write end
    // first: otherwise a server that died early would leave the read waiting without end. A number
    // 99 gives ":99".
    XServer()
    {
        int channel[2];
        if (::pipe(channel) != 0) return;
        m_pid = kf::testing::startProgram({"Xvfb", "-displayfd", std::to_string(channel[1]), "-nolisten", "tcp", "-screen", "0",
                                           "1024x768x24"},
                                          -1, -1);
        ::close(channel[1]);
        std::string number;
        char c = 0;
        while (::read(channel[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(channel[0]);
        if (!number.empty()) m_display = ":" + number;
    }
    ~XServer()
    {
        // A pid of -1 means that no server was started, and kill with -1 would signal every
        // process the user may signal. The wait afterwards collects the ended server.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            kf::testing::waitProgram(m_pid);
        }
    }
    // Empty when the pipe or the server failed, which the test checks before it goes on.
    const std::string& display() const { return m_display; }

private:
    int m_pid = -1;
    std::string m_display;
};

// Whether pid still runs after the wait, reaping it when it ended.
bool runsAfter(int pid, std::chrono::milliseconds wait)
{
    std::this_thread::sleep_for(wait);
    int status = 0;
    // With WNOHANG, waitpid gives 0 only while the child still runs. An ended child gives its pid
    // and an error gives -1, and both count as no longer running. After a false the pid is used up
    // and must not be waited for again.
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

TEST(LogBrowserProgram, ALaterStartHandsOverToTheRunningBrowserAndEnds)
{
    if (kf::testing::runProgram({"sh", "-c", "command -v Xvfb >/dev/null"}) != 0) GTEST_SKIP() << "needs Xvfb (package xvfb)";
    kf::testing::TempRoot root;
    // A runtime folder of the test's own keeps its socket apart from that of a browser the user
    // may have open. The desktop standard wants such a folder open to its owner alone, hence the
    // permissions.
    const fs::path runtime = root.path() / "run";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "fixture: Xvfb did not start";
    // The X keyboard library hands strndup a name without its terminating zero, which strndup allows and
    // the sanitizer's strict string checks do not: they stay on for our code, off for the program's start.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    // Added at the end because the later of two settings for one option wins. The options already
    // set for the test run stay in force.
    const std::string sanitizerOptions = std::string(sanitizer ? sanitizer : "") + ":strict_string_checks=0";
    // Removing QT_QPA_PLATFORM and WAYLAND_DISPLAY makes Qt draw on the X server named here. env
    // replaces itself with the browser, so the pid of a started command is the browser's own and
    // the signals below reach it.
    const std::vector<std::string> start{"env", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY", "-u", "DBUS_SESSION_BUS_ADDRESS",
                                         "DISPLAY=" + x.display(),
                                         "XDG_RUNTIME_DIR=" + runtime.string(), "ASAN_OPTIONS=" + sanitizerOptions,
                                         KF_LOG_BROWSER};
    // A later start that failed to hand over would keep its window open. timeout then ends it
    // after 60 seconds with status 124, so the test fails and does not hang.
    const auto laterStart = [&] {
        std::vector<std::string> command{"timeout", "60"};
        command.insert(command.end(), start.begin(), start.end());
        return kf::testing::runProgramCapturing(command);
    };

    const int first = kf::testing::startProgram(start);
    ASSERT_GT(first, 0);
    // The first browser listens once its window is up; until then a later start may open its own.
    const fs::path socket = runtime / "keyfold4-LogBrowser.instance";
    // The condition does all the work: it waits up to 600 times 100 ms, one minute, and stops
    // early when the socket appears or the browser has ended.
    for (int i = 0; i < 600 && !fs::exists(socket) && runsAfter(first, 100ms); ++i) {
    }
    ASSERT_TRUE(fs::exists(socket)) << "the first browser listens for later starts";
    // More than one start, since the first browser has to go on listening after it has served one.
    for (int i = 0; i < 3; ++i) {
        const auto later = laterStart();
        EXPECT_EQ(later.status, 0) << "a later start hands over and ends: " << later.err;
    }
    EXPECT_TRUE(runsAfter(first, 200ms)) << "the first browser still shows its window";

    // A browser killed without a word leaves its socket: the next start still shows a window of its own.
    ::kill(first, SIGKILL);
    // Makes sure the killed browser is gone before the next start. SIGKILL cannot be caught, so
    // the program had no chance to remove its socket.
    kf::testing::waitProgram(first);
    ASSERT_TRUE(fs::exists(socket)) << "fixture: the killed browser left its socket";
    const int next = kf::testing::startProgram(start);
    ASSERT_GT(next, 0);
    // A start that took the leftover socket for a running browser would hand over and end within
    // this time.
    EXPECT_TRUE(runsAfter(next, 3s)) << "the start after a killed browser shows its window";
    ::kill(next, SIGTERM);
    kf::testing::waitProgram(next);
}

TEST(LogBrowserProgram, EndsAtOnceWhereNobodyCouldSeeItsWindow)
{
    const struct {
        const char* why;
        // Arguments for env, put before the program's name: "-u NAME" removes a variable and
        // "NAME=value" sets one. Each case fixes the variables it depends on, whatever the test
        // run has set.
        std::vector<std::string> environment;
    } cases[] = {
        {"no display at all", {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"}},
        {"a display, but Qt told to draw off-screen", {"DISPLAY=:0", "QT_QPA_PLATFORM=offscreen"}},
        {"a Wayland display and Qt's minimal platform", {"-u", "DISPLAY", "WAYLAND_DISPLAY=wayland-0", "QT_QPA_PLATFORM=minimal"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A browser that waited for a user would be ended by timeout (status 124) instead.
        std::vector<std::string> command{"timeout", "60", "env"};
        command.insert(command.end(), c.environment.begin(), c.environment.end());
        command.push_back(KF_LOG_BROWSER);
        const auto run = kf::testing::runProgramCapturing(command);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("no display"), std::string::npos) << run.err;
    }
}

} // namespace

namespace {

// The window, with its frame, lies in the primary screen's work area, and every control in its client area.
TEST(LogBrowserWindow, FitsTheScreensWorkAreaWithEveryControlInside)
{
    const kf::testing::TempRoot root;
    // The folder does not exist, so the lists are empty and only the placing of the controls is
    // judged.
    LogBrowserDialog browser(root.path() / "Logs");
    ASSERT_TRUE(browser.create());
    const std::optional<kf::ui::Rect> area = kf::ui::primaryWorkArea();
    ASSERT_TRUE(area);
    const kf::ui::Rect frame = browser.window().windowRect();
    EXPECT_GE(frame.left, area->left);
    EXPECT_GE(frame.top, area->top);
    EXPECT_LE(frame.right, area->right) << "the window is " << frame.width() << " wide, the area " << area->width();
    EXPECT_LE(frame.bottom, area->bottom) << "the window is " << frame.height() << " high, the area " << area->height();
    const kf::ui::Rect client = browser.window().clientRect();
    for (const int id : {LogBrowserDialog::IDC_JOBS, LogBrowserDialog::IDC_STATUS, LogBrowserDialog::IDC_LINES,
                         LogBrowserDialog::IDC_LINE_TEXT, LogBrowserDialog::IDC_LINES_LABEL, kf::ui::IDCANCEL}) {
        SCOPED_TRACE(id);
        const kf::ui::Rect r = browser.item(id).windowRect();
        // Control rectangles come in screen coordinates while the client area starts at 0,0, so
        // the corner is converted first. The size is the same in both.
        const kf::ui::Point topLeft = browser.window().screenToClient({r.left, r.top});
        EXPECT_GE(topLeft.x, 0);
        EXPECT_GE(topLeft.y, 0);
        EXPECT_LE(topLeft.x + r.width(), client.width());
        EXPECT_LE(topLeft.y + r.height(), client.height());
        // A control without width or height would pass the four bounds above, though nobody could
        // see it.
        EXPECT_GT(r.width(), 0);
        EXPECT_GT(r.height(), 0);
    }
    // The parts keep their order: the job list, the line list's label, the line list, the line's text.
    const auto placed = [&browser](int id) { return browser.item(id).windowRect(); };
    EXPECT_LT(placed(LogBrowserDialog::IDC_JOBS).bottom, placed(LogBrowserDialog::IDC_LINES_LABEL).top);
    EXPECT_LE(placed(LogBrowserDialog::IDC_LINES_LABEL).bottom, placed(LogBrowserDialog::IDC_LINES).top);
    EXPECT_LE(placed(LogBrowserDialog::IDC_LINES).bottom, placed(LogBrowserDialog::IDC_LINE_TEXT).top);
    browser.destroyWindow();
}

// What the drawn check found in the log browser of the demo's world on a screen narrower than the window
// (Qt's offscreen screen at scale 2, as this group runs too): the window gave up width, and the columns, as
// shares of the narrower lists, cut the jobs' start times and results and the lines' times short. A failed
// job and a succeeded one, so that the marked rows are judged as well.
TEST(LogBrowserWindow, ShowsEveryTextOfItsListsWholeWhenTheScreenIsNarrowerThanTheWindow)
{
    const kf::testing::TempRoot root;
    // The clock stands still, so both jobs start at the same moment. The two rows expected below
    // need StartJob to give each job a file of its own even then.
    LinkLog log([] { return kMoment; });
    const std::string stored = log.StartJob("Transfer to Storage", "Transfer to Storage", "/tmp/a.tmp", "/usr/lib/keyfold4/Storage");
    log.WriteLine(stored, "Transferring to type subfolder (JPG Documents).");
    log.WriteResult(stored, true, 1, "The transfer has completed successfully.");
    const std::string failed = log.StartJob("Transfer to Storage", "Transfer to Storage", "/tmp/b.tmp", "/usr/lib/keyfold4/Storage");
    log.WriteLine(failed, "Error (2011/03/07 14:05:09): the folder cannot be written.");
    log.WriteResult(failed, false, 0, "Failed to transfer scan result to the destination folder");
    fs::path logRoot;
    ASSERT_TRUE(LinkLog::GetLogFolder(logRoot, false));
    ShownLogBrowser browser(logRoot);
    ASSERT_TRUE(browser.open());
    auto [links, jobs, lines] = browser.lists();
    ASSERT_EQ(jobs.getItemCount(), 2);
    // Empty lists would have no text to cut short, and the drawing check would pass without having
    // judged anything.
    ASSERT_GT(lines.getItemCount(), 0);
    EXPECT_EQ(kf::ui::testing::drawingProblems(browser.window()), std::vector<std::string>{});
}

} // namespace
