// MailSender as a program: the real xdg-email hands the files to a fake default mail program, and the job
// log says what happened.
#include "agents/MailSender.h"

#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/shell/testing/FakeMailProgram.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;
using kf::testing::FakeMailProgram;

namespace {

// Runs the built mail sender as a child process and judges it from outside by its exit status, the
// arguments the fake mail program recorded and the lines of its job log. A test first creates its
// attachments, then calls run, and only then reads the recording and the log. Splitting of the
// argument list is also checked directly through mailSenderFiles, without a process. The log
// reader expects exactly one job log, so a test that runs the program several times must clear the
// log folder in between.
constexpr const char* kSubject = "Trevalon Keyfold Desktop Documents Link";

class MailSenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        files = root.path() / "files";
        fs::create_directories(files);
    }
    fs::path file(const std::string& name, const std::string& bytes = "page")
    {
        kf::testing::writeTestFile(files / name, bytes);
        return files / name;
    }
    // Runs the real program; its exit status.
    int run(const std::vector<std::string>& arguments, const std::string& path = std::getenv("PATH"))
    {
        // Going through env gives the new PATH to the child alone and leaves the test process's
        // own environment untouched.
        std::vector<std::string> argv{"env", "PATH=" + path, KF_MAIL_SENDER};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return kf::testing::runProgram(argv);
    }
    static fs::path emailLogs() { return kf::core::folderPath(kf::core::Folder::UserAppData).parent_path() / "Keyfold 4" / "Logs" / "Email"; }
    // The one job log's lines without their time stamps.
    static std::vector<std::string> jobLog()
    {
        std::vector<fs::path> logs;
        for (const auto& e : fs::directory_iterator(emailLogs()))
            if (e.path().extension() == ".log") logs.push_back(e.path());
        // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a
        // value. The check after it therefore has to leave on an empty list before front() is
        // called.
        EXPECT_EQ(logs.size(), 1u);
        if (logs.empty()) return {};
        std::vector<std::string> lines;
        for (auto line : kf::core::split(kf::core::decodeTextFile(kf::core::readFile(logs.front())), '\n')) {
            // Event lines begin with "YYYY_MM_DD hh_mm_ss.mmm:"; the header and result lines keep their text.
            if (line.size() > 24 && line[23] == ':') line = line.substr(24);
            // Drops the empty piece that splitting leaves after the last line end, so callers can
            // count lines exactly.
            if (!line.empty()) lines.push_back(line);
        }
        return lines;
    }

    // Must stay declared before mail, whose initializer uses its path. Members are built in this
    // order and destroyed in reverse, so the folder also outlasts the fake program.
    kf::testing::TempRoot root;
    FakeMailProgram mail{root.path()};
    fs::path files;
};

TEST_F(MailSenderTest, TwoFilesReachTheMailProgramAsOneAddressInOrder)
{
    // The names carry a comma, a blank, a letter outside ASCII and a leading dash. Each must come
    // back unchanged after being encoded into the address and parsed again.
    const fs::path first = file("a, b é.pdf");
    const fs::path second = file("-second.tif");
    ASSERT_EQ(run({first.string(), second.string()}), 0);
    const auto argv = mail.recordedArguments();
    ASSERT_TRUE(argv);
    ASSERT_EQ(argv->size(), 2u) << "the program and one mailto: address";
    EXPECT_EQ(argv->front(), mail.recorder().string());
    const auto address = kf::testing::parseMailto(argv->at(1));
    ASSERT_TRUE(address) << argv->at(1);
    EXPECT_EQ(address->subject, kSubject);
    EXPECT_EQ(address->attachments, (std::vector<std::string>{first.string(), second.string()}));

    const auto lines = jobLog();
    // Header, one event and result.
    ASSERT_EQ(lines.size(), 3u);
    // The header lists the files (its commas become blanks: the header is itself comma-separated).
    EXPECT_EQ(lines[0].substr(0, 12), "Email,Email,");
    EXPECT_NE(lines[0].find("a  b é.pdf"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "The message was successfully transferred to the Email client.");
    EXPECT_EQ(lines[2].substr(0, 7), "True,0,");
    // Compares from the last comma to the end of the line. The field between "True,0," and this
    // text is left unchecked.
    EXPECT_EQ(lines[2].substr(lines[2].rfind(',') - 0), ",The transfer to the Email client has completed successfully.");
}

TEST_F(MailSenderTest, ACommaJoinedListIsSplitAndEmptyEntriesGo)
{
    const fs::path first = file("one.pdf");
    const fs::path second = file("two.pdf");
    // A single argument that names no existing file is taken as a list. The leading, doubled and
    // trailing commas would each give an empty name, and those are dropped.
    EXPECT_EQ(kf::agents::mailSenderFiles({"," + first.string() + ",," + second.string() + ","}),
              (std::vector<std::string>{first.string(), second.string()}));
    const fs::path comma = file("x,y.pdf");
    EXPECT_EQ(kf::agents::mailSenderFiles({comma.string()}), std::vector<std::string>{comma.string()})
        << "an existing file is one path, commas and all";
    // With several arguments an empty one is dropped too, and the order of the others is kept.
    EXPECT_EQ(kf::agents::mailSenderFiles({first.string(), "", second.string()}),
              (std::vector<std::string>{first.string(), second.string()}));

    ASSERT_EQ(run({first.string() + "," + second.string()}), 0);
    const auto address = kf::testing::parseMailto(mail.recordedArguments().value().at(1));
    ASSERT_TRUE(address);
    EXPECT_EQ(address->attachments, (std::vector<std::string>{first.string(), second.string()}));
}

TEST_F(MailSenderTest, NothingToSendSucceedsWithoutStartingTheMailProgram)
{
    // Only commas, so no file name is left. That counts as success, and the job log holds just its
    // header and result with no event line between them.
    EXPECT_EQ(run({",,,"}), 0);
    EXPECT_FALSE(mail.recordedArguments());
    const auto lines = jobLog();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("True,0,"), std::string::npos);
}

TEST_F(MailSenderTest, FailuresAreLoggedWithTheirTextAndNothingIsHandedOver)
{
    // The arrange step is a function, not a ready list, because it creates files and changes the
    // fake program. It must run inside the loop, after the reset for its own case.
    struct Case {
        const char* why;
        std::function<std::vector<std::string>()> arrange;
        std::vector<std::string> lines;  // the event lines
    };
    // The first case puts an existing file before the missing one: one bad attachment stops the
    // whole message. The last case expects two event lines, the general failure and then
    // xdg-email's own words with the address it could not open.
    const Case cases[] = {
        {"a missing file", [&] { return std::vector<std::string>{file("here.pdf").string(), (files / "gone.pdf").string()}; },
         {"The specified attachment was not found. No message was sent."}},
        {"a folder is no file", [&] { fs::create_directories(files / "dir"); return std::vector<std::string>{(files / "dir").string()}; },
         {"The specified attachment could not be opened. No message was sent."}},
        {"a control character in a name (a line feed would reach the mail program as a second name)",
         [&] { return std::vector<std::string>{file("two\tcolumns.pdf").string()}; },
         {"The specified attachment could not be opened. No message was sent."}},
        {"the mail program fails", [&] { mail.setExitStatus(1); return std::vector<std::string>{file("a.pdf").string()}; },
         {"One or more unspecified errors occurred. No message was sent."}},
        {"no program opens mailto: addresses", [&] { mail.removeDefault(); return std::vector<std::string>{file("a.pdf").string()}; },
         {"The desktop's mail program could not be reached.", "xdg-email: no method available for opening 'mailto:?subject=Trevalon%20Keyfold%20Desktop%20Documents%20Link&attach=" + (files / "a.pdf").string() + "'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Each round starts afresh. An old job log would break jobLog's count of one, and an old
        // recording would look like a started mail program. The exit status, the desktop entry and
        // the default association are restored because a case may have changed them.
        fs::remove_all(emailLogs());
        fs::remove(mail.recorder().parent_path() / "argv");
        mail.setExitStatus(0);
        mail.writeEntry(mail.defaultEntryLines());
        kf::testing::writeTestFile(root.path() / "desktop/config/mimeapps.list",
                                   "[Default Applications]\nx-scheme-handler/mailto=fake-mail.desktop\n");
        const auto arguments = c.arrange();
        EXPECT_EQ(run(arguments), 1);
        const auto lines = jobLog();
        // The header and the result surround the expected event lines, hence the 2, and the
        // comparison below leaves out the first and last line.
        ASSERT_EQ(lines.size(), c.lines.size() + 2);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end() - 1), c.lines);
        EXPECT_EQ(lines.back().substr(0, 8), "False,0,");
        EXPECT_NE(lines.back().find(",The transfer to the Email client has failed."), std::string::npos);
        // A mail program that fails has still been started and leaves a recording, so this one
        // case is exempt. Wrapping the name in std::string makes the comparison go by text and not
        // by pointer.
        if (std::string(c.why) != "the mail program fails") {
            EXPECT_FALSE(mail.recordedArguments()) << "the mail program was started";
        }
    }
}

TEST_F(MailSenderTest, WithoutTheMailToolTheFailureAndItsCauseAreLogged)
{
    // A PATH with the shell's tools but without xdg-email.
    const fs::path bin = root.path() / "bin";
    fs::create_directories(bin);
    // Linked one by one, because putting /usr/bin itself on the PATH could bring xdg-email back
    // in.
    for (const char* tool : {"sh", "env"}) fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool);
    EXPECT_EQ(run({file("a.pdf").string()}, bin.string()), 1);
    const auto lines = jobLog();
    // Header, two events and result: the general failure comes first and its cause follows on a
    // line of its own.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "The desktop's mail program could not be reached.");
    EXPECT_EQ(lines[2], "xdg-email, the desktop's mail tool, is not installed.");
    EXPECT_FALSE(mail.recordedArguments());
}

} // namespace
