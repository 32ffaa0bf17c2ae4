// Starting desktop entries with files: the argument vectors an Exec line gives, checked against a table and
// against the desktop's own launcher (gio launch) with a program that records its arguments.
#include "platform/core/testing/TempRoot.h"
#include "platform/shell/EntryLaunch.h"
#include "platform/shell/Launch.h"
#include "platform/shell/Run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using namespace kf::shell;

namespace {

using Starts = std::vector<ArgumentVector>;

// The fixed values are what %i, %c and %k expand to in the table below. Nothing is read from disk,
// so the entry file need not exist.
DesktopEntry entryWith(std::string exec)
{
    DesktopEntry entry;
    entry.file = "/apps/viewer.desktop";
    entry.name = "Viewer";
    entry.icon = "viewer";
    entry.exec = std::move(exec);
    return entry;
}

TEST(EntryLaunch, ExecLinesAndFilesGiveTheseStarts)
{
    // Two files tell one start per file from one start for all, and the blank in the first name
    // shows that a path stays a single argument.
    const std::vector<fs::path> two{"/d/a b.jpg", "/d/c.pdf"};
    struct Case {
        const char* why;
        std::string exec;
        std::vector<fs::path> files;
        Starts starts;
    };
    // An empty list of starts stands for a refusal. In "--files=%F;" the text before the code
    // joins the first path and the text after it the last, which gives "--files=/d/a b.jpg" and
    // "/d/c.pdf;". The code %i turns into two arguments, "--icon" and the icon's name. A line
    // without a file code gets the file appended at its end.
    const Case cases[] = {
        {"%f: one start per file", "viewer %f", two, {{"viewer", "/d/a b.jpg"}, {"viewer", "/d/c.pdf"}}},
        {"%u: local paths, one start per file", "viewer --new %u", two, {{"viewer", "--new", "/d/a b.jpg"}, {"viewer", "--new", "/d/c.pdf"}}},
        {"%F: all files in one start", "viewer %F -x", two, {{"viewer", "/d/a b.jpg", "/d/c.pdf", "-x"}}},
        {"%U: all files in one start", "viewer %U", two, {{"viewer", "/d/a b.jpg", "/d/c.pdf"}}},
        {"no file code: one file appended per start", "viewer -a", two, {{"viewer", "-a", "/d/a b.jpg"}, {"viewer", "-a", "/d/c.pdf"}}},
        {"no files: one start, file codes gone", "viewer %F", {}, {{"viewer"}}},
        {"a code inside a word", "viewer --file=%f", {"/d/c.pdf"}, {{"viewer", "--file=/d/c.pdf"}}},
        {"a list inside a word splits it", "viewer --files=%F;", two, {{"viewer", "--files=/d/a b.jpg", "/d/c.pdf;"}}},
        {"icon, name, entry file and percent", "viewer %i %c %k 100%%", {"/d/c.pdf"},
         {{"viewer", "--icon", "viewer", "Viewer", "/apps/viewer.desktop", "100%", "/d/c.pdf"}}},
        {"deprecated codes dropped", "viewer %d %D %n %N %v %m %F", {"/d/c.pdf"}, {{"viewer", "/d/c.pdf"}}},
        {"a quoted program with blanks", "\"/opt/my viewer/run\" %F", {"/d/c.pdf"}, {{"/opt/my viewer/run", "/d/c.pdf"}}},
        {"escapes and %% inside quotes", R"(viewer "say \"hi\" \$x \\ 5%%" %f)", {"/d/c.pdf"}, {{"viewer", R"(say "hi" $x \ 5%)", "/d/c.pdf"}}},
        {"a file path is never read again", "viewer %f", {"/d/$(rm -rf ~) %F \"q\""}, {{"viewer", "/d/$(rm -rf ~) %F \"q\""}}},
        {"an unknown code refuses", "viewer %z %f", two, {}},
        {"a code inside quotes refuses", "viewer \"%f\"", two, {}},
        {"an unclosed quote refuses", "\"viewer %f", two, {}},
        {"a lone percent at the end refuses", "viewer %", two, {}},
        {"no Exec refuses", "", two, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Starts recorded;
        // The recorder receives each argument vector, so the table can name programs that are not
        // installed and still expect S_OK.
        setLaunchRecorder([&recorded](const ArgumentVector& argv) { recorded.push_back(argv); });
        const HRESULT hr = startEntry(entryWith(c.exec), c.files);
        // The recorder refers to a local of this pass and must be gone before that local is.
        setLaunchRecorder(nullptr);
        // A refused line must also leave nothing recorded, so no file is started before the whole
        // line has been found valid.
        EXPECT_EQ(hr, c.starts.empty() ? E_INVALIDARG : S_OK);
        EXPECT_EQ(recorded, c.starts);
    }
}

TEST(EntryLaunch, TerminalEntriesAreRefused)
{
    // The table accepts the same Exec line, so the terminal flag alone causes the refusal.
    auto entry = entryWith("viewer %f");
    entry.terminal = true;
    EXPECT_FALSE(entryLaunchCommands(entry, {"/d/c.pdf"}).has_value());
}

TEST(EntryLaunch, TellsWhetherAnEntryTakesAFileList)
{
    // A list code counts inside a word as well. Inside quotes it does not, as such a line is
    // refused altogether.
    EXPECT_TRUE(entryTakesFileList(entryWith("viewer %U")));
    EXPECT_TRUE(entryTakesFileList(entryWith("viewer --all=%F")));
    EXPECT_FALSE(entryTakesFileList(entryWith("viewer %f")));
    EXPECT_FALSE(entryTakesFileList(entryWith("viewer \"%F\"")));
}

// The desktop's own launcher starts an entry whose program writes each start's arguments to a file of its own.
class EntryLaunchOracle : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, so a machine without gio reports a
        // skip and not a failure.
        if (!findProgram("gio")) GTEST_SKIP() << "gio is not installed";
        m_records = m_root.path() / "records";
        fs::create_directories(m_records);
        // Both the folder and the program have a blank in their names, so a launcher that splits
        // the path cannot find the program.
        m_program = m_root.path() / "my programs" / "record args";
        // The script writes its own path and its arguments, each ended by a zero byte, which no
        // argument can contain. The process id names the file, so every start has a record of its
        // own, and the rename at the end lets a record appear under its final name only when it is
        // complete.
        kf::testing::writeTestFile(m_program, "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"" + m_records.string() + "/$$.tmp\"\n"
                                              "mv \"" + m_records.string() + "/$$.tmp\" \"" + m_records.string() + "/$$\"\n");
        fs::permissions(m_program, fs::perms::owner_all);
    }

    // What gio launch started for the entry file with the files, each start's argv in sorted order.
    Starts launchedByGio(const fs::path& entryFile, const std::vector<fs::path>& files, std::size_t expected)
    {
        // Records left from the call before would be counted as starts of this one.
        for (const auto& old : fs::directory_iterator(m_records)) fs::remove(old.path());
        ArgumentVector argv{"gio", "launch", entryFile.string()};
        for (const auto& file : files) argv.push_back(file.string());
        RunResult run;
        EXPECT_EQ(runAndCapture(argv, &run), S_OK);
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        // A finished record is named by the process id alone; a .tmp file is still being written.
        const auto count = [this] {
            return static_cast<std::size_t>(std::count_if(fs::directory_iterator(m_records), fs::directory_iterator(),
                                                          [](const auto& record) { return record.path().extension() != ".tmp"; }));
        };
        // The end of gio does not mean that the started programs have written their records. The
        // wait lasts about 500 times 10 ms, or 5 seconds, at most; after that the comparison fails
        // instead of hanging.
        for (int i = 0; i < 500 && count() < expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a start too many would show now
        Starts starts;
        for (const auto& record : fs::directory_iterator(m_records)) {
            if (record.path().extension() == ".tmp") continue;
            std::ifstream in(record.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ArgumentVector args;
            // The last argument ends in a zero byte too, which the loop depends on. For the bytes
            // "a", 0, "b", 0 the ends are 1 and 3, and begin goes 0, 2, 4 and stops at the size.
            // Two zero bytes in a row give an empty argument.
            for (std::size_t begin = 0; begin < bytes.size();) {
                const auto end = bytes.find('\0', begin);
                args.push_back(bytes.substr(begin, end - begin));
                begin = end + 1;
            }
            starts.push_back(std::move(args));
        }
        // Neither the folder listing nor the programs running side by side keep the order of the
        // starts, so both sides are compared sorted.
        std::sort(starts.begin(), starts.end());
        return starts;
    }

    kf::testing::TempRoot m_root;
    fs::path m_records;
    fs::path m_program;
};

TEST_F(EntryLaunchOracle, StartsTheSameArgumentVectorsAsTheDesktopLauncher)
{
    // The program path is quoted in every line: it holds a blank. "%k" is left to the table above: gio
    // launch reads the entry without its file name, so it drops the code.
    const std::string program = "\"" + m_program.string() + "\"";
    const std::string execLines[] = {
        program + " %f", program + " %u", program + " -x %F", program + " %U -y", program,
        program + " --file=%f", program + " %i %c", program + " \"two words\" \"q\\\"uote\" 5%% %F",
    };
    // A shell would expand the "$(x)" in the last name; it has to arrive unchanged.
    const std::vector<fs::path> files{m_root.path() / "one.jpg", m_root.path() / "two words.pdf", m_root.path() / "3 $(x).png"};
    for (const auto& file : files) kf::testing::writeTestFile(file, "x");
    for (const auto& exec : execLines) {
        const fs::path entryFile = m_root.path() / "recorder.desktop";
        // Both launchers read this same file, so the escapes of the file format take part on both
        // sides.
        kf::testing::writeTestFile(entryFile, "[Desktop Entry]\nType=Application\nName=Recorder\nIcon=recorder\nExec=" + exec + "\n");
        auto entry = DesktopEntry::read(entryFile);
        ASSERT_TRUE(entry);
        // With one file, %f and %F give the same start; only two or more tell them apart.
        for (std::size_t n = 1; n <= files.size(); ++n) {
            SCOPED_TRACE(exec + " with " + std::to_string(n) + " files");
            const std::vector<fs::path> some(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(n));
            auto ours = entryLaunchCommands(*entry, some);
            ASSERT_TRUE(ours);
            std::sort(ours->begin(), ours->end());
            // The number of our own starts is how many records to wait for.
            EXPECT_EQ(launchedByGio(entryFile, some, ours->size()), *ours);
        }
    }
}

} // namespace
