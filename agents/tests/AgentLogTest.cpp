// The agent log context over the real link log, on a fixed clock in UTC.
#include "agents/AgentLog.h"

#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace kf::agents;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

// 7 March 2011, 14:05:09 UTC.
const system_clock::time_point kMoment = system_clock::time_point(1299506709000ms);

// Drives the agent log through start, reports or messages, and finish, then reads back what landed
// in the job's own log file and in the process log. SetUp must run before a log is made, because
// it fixes the time zone and sends the process log into the temporary root. The make helper
// supplies a clock that stands still and a viewer that records program names in the fixture, so
// whole lines can be compared and a test can tell whether a viewer was asked for. The job log is
// looked up by the name the log object reports.
class AgentLogTest : public ::testing::Test {
protected:
    // The expected stamps are in UTC, so the zone is set and tzset makes the C library take it up
    // before anything is logged. The level goes down to Debug because the tests also search the
    // process log for the agent's debug lines.
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        kf::core::configureLogFile({.path = root.path() / "agent.log", .rotateAboveBytes = 0});
        kf::core::setLogLevel(kf::core::LogLevel::Debug);
    }
    // Level and log file are process-wide, so they are put back for the next test. This runs while
    // the temporary root still exists, since the fixture's members are destroyed only after
    // TearDown.
    void TearDown() override
    {
        kf::core::setLogLevel(kf::core::LogLevel::Info);
        kf::core::configureLogFile({});
    }
    // Builds the path beside the user's data folder, not inside it. An empty name yields the Logs
    // path with a trailing separator, which jobLogLines relies on.
    static fs::path linkFolder(const std::string& name)
    {
        return kf::core::folderPath(kf::core::Folder::UserAppData).parent_path() / "Keyfold 4" / "Logs" / name;
    }
    static std::vector<std::string> jobLogLines(const std::string& jobLogName)
    {
        // The job log name already contains its folder, as in "Unknown name/...", so it must be
        // joined to Logs itself. Taking parent_path of a path that ends in a separator strips only
        // that separator and leaves Logs.
        const fs::path file = linkFolder("").parent_path() / (jobLogName + ".log");
        auto lines = kf::core::split(kf::core::decodeTextFile(kf::core::readFile(file)), '\n');
        if (!lines.empty() && lines.back().empty()) lines.pop_back(); // after the last line end
        return lines;
    }
    std::string processLog() const { return kf::core::readFile(root.path() / "agent.log"); }

    kf::testing::TempRoot root;
    std::vector<std::string> viewers;
    // The callbacks hold a pointer to the fixture, which outlives the log because each test keeps
    // its log as a local variable. Passing false for viewerStarts imitates a viewer that fails to
    // start; the request is recorded in viewers either way.
    AgentLog make(AgentVariant variant, bool viewerStarts = true)
    {
        return AgentLog(variant, [] { return kMoment; }, [this, viewerStarts](std::string_view program) {
            viewers.emplace_back(program);
            return viewerStarts;
        });
    }
};

TEST_F(AgentLogTest, EachKindWritesItsJobLineAndDebugLineAndOnlyErrorsFailTheJob)
{
    AgentLog log = make(AgentVariant::Transfer);
    ASSERT_TRUE(log.AgentLogStart("AGENT", "FTP Transfer", "/opt/kf/Links/TransferAgent", "/tmp/kfSFTP_1.tmp",
                                  AgentLog::kSuccessText, AgentLog::kFailureText));
    struct Row { const char* why; int kind; std::string text; std::string jobLine; std::string debugLine; };
    // The error stands before the last milestone on purpose: the job must still end as failed, so
    // a later good report does not clear an earlier error. Kind 7 shows that an unknown kind
    // neither gets lost nor counts as an error.
    const Row rows[] = {
        {"milestone", kAgentMilestone, "Succeeded in connecting to the server.",
         "*** Milestone reached (2011/03/07 14:05:09): Succeeded in connecting to the server.",
         "---> AGENT milestone reached (2011/03/07 14:05:09): Succeeded in connecting to the server."},
        {"information", kAgentInformation, "220 Welcome", "Info (2011/03/07 14:05:09): 220 Welcome",
         "---> AGENT info (2011/03/07 14:05:09): 220 Welcome"},
        {"an unknown kind is information", 7, "odd", "Info (2011/03/07 14:05:09): odd", "---> AGENT info (2011/03/07 14:05:09): odd"},
        {"error", kAgentError, "Upload failed", "Error (2011/03/07 14:05:09): Upload failed",
         "===> AGENT ERROR (2011/03/07 14:05:09): Upload failed"},
        {"a milestone after the error", kAgentMilestone, "Later", "*** Milestone reached (2011/03/07 14:05:09): Later",
         "---> AGENT milestone reached (2011/03/07 14:05:09): Later"},
    };
    for (const auto& row : rows) log.AgentReport(row.text, row.kind);
    EXPECT_FALSE(log.AgentLogFinish(3, false)) << "no viewer asked for";
    EXPECT_TRUE(viewers.empty());
    // Reported before the files are read, so the line count below also proves that it did not
    // reach the job log.
    log.AgentReport("after the end", kAgentError);

    const auto lines = jobLogLines(log.jobLogName());
    // Header, five reports and result make seven lines. This has to be an ASSERT because the loop
    // below indexes into the lines.
    ASSERT_EQ(lines.size(), 1 + std::size(rows) + 1);
    // The link name fills the first two fields, then come the job file, the stamp and the program
    // path: the last two start arguments in swapped order. The tag AGENT is absent here and shows
    // up only in the debug lines.
    EXPECT_EQ(lines[0], "FTP Transfer,FTP Transfer,/tmp/kfSFTP_1.tmp,2011_03_07 14_05_09.000,/opt/kf/Links/TransferAgent");
    const std::string debug = processLog();
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].why);
        EXPECT_EQ(lines[1 + i], "2011_03_07 14_05_09.000:" + rows[i].jobLine);
        EXPECT_NE(debug.find(rows[i].debugLine), std::string::npos);
    }
    // The 3 is the number handed to AgentLogFinish, while False comes from the reported error. The
    // two are independent: a job can fail with 0 and succeed with 2, as other tests here show.
    EXPECT_EQ(lines.back(), "False,3,0,Failed to transfer scan result to the destination server");
    EXPECT_EQ(debug.find("after the end"), std::string::npos) << "reports after the end go nowhere";
}

TEST_F(AgentLogTest, OutsideTextIsLoggedWithItsControlBytesEscaped)
{
    AgentLog log = make(AgentVariant::Transfer);
    ASSERT_TRUE(log.AgentLogStart("AGENT", "FTP Transfer", "p", "j", "", ""));
    using namespace std::string_view_literals;
    // The sv suffix keeps the length of the literal. Without it the text would end at the embedded
    // zero byte, and the line feed followed by a made-up result line would never be tested.
    log.AgentReport("550 \x1B[31mred\x1B[0m \0nul\rcr\nFalse,0,0,forged \xFF\tend"sv, kAgentError);
    log.AgentLogFinish(0, false);
    // Escape, zero, carriage return, line feed and the byte FF each become a backslash, an x and
    // two upper-case hex digits, while the tab stays as it is. With the line feed escaped, the
    // forged result remains part of the error's line.
    const std::string escaped = "550 \\x1B[31mred\\x1B[0m \\x00nul\\x0Dcr\\x0AFalse,0,0,forged \\xFF\tend";
    const auto lines = jobLogLines(log.jobLogName());
    ASSERT_EQ(lines.size(), 3u) << "header, the report on one line, result";
    EXPECT_EQ(lines[1], "2011_03_07 14_05_09.000:Error (2011/03/07 14:05:09): " + escaped);
    EXPECT_NE(processLog().find("===> AGENT ERROR (2011/03/07 14:05:09): " + escaped), std::string::npos) << processLog();
}

TEST_F(AgentLogTest, AJobWithoutErrorsSucceedsAndASecondStartChangesNothing)
{
    AgentLog log = make(AgentVariant::Transfer, false);
    ASSERT_TRUE(log.AgentLogStart("AGENT", "FTP Transfer", "p", "j", AgentLog::kSuccessText, AgentLog::kFailureText));
    const std::string first = log.jobLogName();
    log.AgentReport("one", kAgentMilestone);
    // A start on a running log answers true but keeps the first job: same log name, same texts.
    // The result line at the end still carries the first start's success text, although this call
    // passed empty ones.
    ASSERT_TRUE(log.AgentLogStart("OTHER", "Other", "p2", "j2", "", ""));
    EXPECT_EQ(log.jobLogName(), first);
    std::size_t logs = 0;
    // Adds the comparison's true or false as 1 or 0, counting just the .log files in the link's
    // folder.
    for (const auto& entry : fs::directory_iterator(linkFolder("FTP Transfer"))) logs += entry.path().extension() == ".log";
    EXPECT_EQ(logs, 1u) << "no second job log";
    EXPECT_FALSE(log.AgentLogFinish(2, true)) << "no viewer started";
    EXPECT_TRUE(viewers.empty()) << "a job that succeeded brings up no log window";
    EXPECT_EQ(jobLogLines(first).back(), "True,2,0,Successfully transferred scan result to the destination server");
}

TEST_F(AgentLogTest, DefaultsBoundsAndTheVariantsDifferences)
{
    AgentLog relay = make(AgentVariant::Relay);
    // Empty arguments bring out the defaults: the link is called "Unknown name" and the failure
    // text becomes "Failure!".
    ASSERT_TRUE(relay.AgentLogStart("A-TAG-LONGER-THAN-NINETEEN", "", "", "", "", ""));
    EXPECT_TRUE(relay.jobLogName().starts_with("Unknown name/"));
    relay.AgentReport(std::string(2000, 'r'), kAgentInformation);
    bool boxShown = false;
    relay.setMessageBox([&](std::string_view, std::string_view) { boxShown = true; });
    // The message shows no box, yet it is logged and counts as an error. It is the only error in
    // this job, so the False in the result line below stems from it.
    relay.AgentMessage("no boxes here", kAgentError, true);
    EXPECT_FALSE(boxShown) << "the relay agent shows no box";
    // The job failed, a viewer is requested and the fake one would answer true, so the false here
    // is the variant's own answer.
    EXPECT_FALSE(relay.AgentLogFinish(1, true)) << "the relay agent's finish answers nothing";
    const auto relayLines = jobLogLines(relay.jobLogName());
    ASSERT_GE(relayLines.size(), 4u);
    // The bound applies to what follows the 24-character stamp, so the line has 24 + 1023 = 1047
    // characters. The transfer variant below stops at 999 instead.
    EXPECT_EQ(relayLines[1].size(), std::string("2011_03_07 14_05_09.000:").size() + 1023);
    EXPECT_EQ(relayLines.back(), "False,1,0,Failure!");
    EXPECT_NE(processLog().find("---> A-TAG-LONGER-THAN-N info"), std::string::npos) << "the tag keeps 19 characters";

    AgentLog transfer = make(AgentVariant::Transfer);
    ASSERT_TRUE(transfer.AgentLogStart("AGENT", "FTP Transfer", "", "", "", ""));
    transfer.AgentReport(std::string(2000, 't'), kAgentInformation);
    std::vector<std::pair<std::string, std::string>> boxes;
    transfer.setMessageBox([&](std::string_view text, std::string_view caption) { boxes.emplace_back(text, caption); });
    transfer.AgentMessage("E", kAgentError, true);
    transfer.AgentMessage("M", kAgentMilestone, true);
    transfer.AgentMessage("I", kAgentInformation, true);
    // With the last argument false no box appears, so the exact comparison below must find three
    // entries and not four.
    transfer.AgentMessage("quiet", kAgentInformation, false);
    EXPECT_EQ(boxes, (std::vector<std::pair<std::string, std::string>>{
                         {"E", "FTP Link Error"}, {"M", "FTP Link Milestone Reached"}, {"I", "FTP Link Information"}}));
    // True needs all three together: a failed job, here through the message "E", a request for the
    // viewer, and a viewer that starts.
    EXPECT_TRUE(transfer.AgentLogFinish(0, true)) << "the viewer started";
    const auto lines = jobLogLines(transfer.jobLogName());
    // The "Info (2011/03/07 14:05:09): " prefix counts towards the 999. It takes 28 characters,
    // leaving at most 971 for the text.
    EXPECT_EQ(lines[1].size(), std::string("2011_03_07 14_05_09.000:").size() + 999);
    EXPECT_EQ(lines.back(), "False,0,0,Failure!");
}

} // namespace
