// Failed upload agent jobs shown by the tray: job logs written by the real agent log code in a real link log
// folder, the status lines read back from the tray's own log.
#include "agents/AgentLog.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "shared/JobFolder.h"
#include "shared/LinkLog.h"
#include "shared/ResourceStrings.h"
#include "tray/AgentFailureWatch.h"
#include "tray/ExeModule.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <thread>

using namespace kf::tray;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class AgentFailureWatchTest : public ::testing::Test {
public:
    void SetUp() override
    {
        kf::shared::SetResourceModule("TrayWatch");
        module.configureLog({true, 10'000'000, logFile});
        ASSERT_TRUE(kf::agents::LinkLog::GetLogFolder(logRoot, true));
        // The agents' folders exist, as after their first jobs.
        for (const fs::path& folder : agentLogFolders(logRoot)) fs::create_directories(folder);
    }

    // Runs one agent job through the real agent log: a failed one reports an error and keeps a real
    // document as the agents do. Answers the folder the document went to (empty for a success).
    std::string finishJob(kf::agents::AgentVariant variant, const std::string& agent, bool failed)
    {
        kf::agents::AgentLog log(variant, {}, [](std::string_view) { return true; });
        EXPECT_TRUE(log.AgentLogStart("AGENT", agent, "/usr/lib/keyfold/agent", "job.txt", kf::agents::AgentLog::kSuccessText,
                                      kf::agents::AgentLog::kFailureText));
        std::string kept;
        if (failed) {
            const fs::path document = kf::core::ensureFolder(kf::core::Folder::Temp) / ("Invoice" + std::to_string(++jobs) + ".pdf");
            kf::testing::writeTestFile(document, "%PDF-1.4");
            log.AgentReport("The connection was refused.", kf::agents::kAgentError);
            const std::string said = kf::shared::keepUndeliveredAndSay({document.string()});
            log.AgentReport(said, kf::agents::kAgentInformation);
            kept = kf::shared::keptPagesFolder().string();
            EXPECT_NE(said.find(kept), std::string::npos) << said;
            kept = said.substr(said.find(kept), said.find(": ", said.find(kept)) - said.find(kept));
        } else {
            log.AgentReport("Succeeded in sending the image to the remote server.", kf::agents::kAgentMilestone);
        }
        log.AgentLogFinish(1, false);
        return kept;
    }

    // The status lines shown so far, in order, as the tray log records them.
    std::vector<std::string> statusLines() const
    {
        std::vector<std::string> lines;
        if (!fs::exists(logFile)) return lines;
        const std::string text = kf::core::readFile(logFile);
        const std::string mark = "-- StatusNOW: ";
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
            const auto open = text.find(" : '", at);
            const auto close = text.find("'\r\n", open);
            if (open == std::string::npos || close == std::string::npos) break;
            lines.push_back(text.substr(open + 4, close - open - 4));
        }
        return lines;
    }

    // Waits (bounded against a hang) until a status line names text; the lines shown by then.
    std::vector<std::string> linesUntil(const std::string& text) const
    {
        for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(20ms)) {
            const auto lines = statusLines();
            for (const auto& line : lines)
                if (line.find(text) != std::string::npos) return lines;
        }
        ADD_FAILURE() << "no status line names " << text;
        return statusLines();
    }

    fs::path rootPath() const { return root.path(); }
    // A failed job's log, written by the real code in another link's folder and moved to name in folder.
    void moveFailedLogInto(const fs::path& folder, const std::string& name)
    {
        finishJob(kf::agents::AgentVariant::Transfer, "Elsewhere", true);
        for (const auto& entry : fs::directory_iterator(logRoot / "Elsewhere"))
            if (entry.path().extension() == ".log") fs::rename(entry.path(), folder / name);
    }

    kf::testing::TempRoot root;
    const fs::path logFile = root.path() / "tray.log";
    CExeModule module;
    fs::path logRoot;
    int jobs = 0;
};

TEST_F(AgentFailureWatchTest, AFailedJobShowsItsLinkAndKeptFolderOnce)
{
    AgentFailureWatch watch(logRoot);
    const std::string kept = finishJob(kf::agents::AgentVariant::Transfer, "FTP Transfer", true);
    ASSERT_FALSE(kept.empty());
    const auto lines = linesUntil(kept);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("'FTP Transfer' did not deliver"), std::string::npos) << lines[0];
    EXPECT_TRUE(fs::is_directory(kept)) << kept;
}

// Each case runs before a failed job of the SMTP agent that ends it; only what the case shows comes before
// that job's line.
struct QuietCase {
    const char* why;
    std::function<void(AgentFailureWatchTest&, const fs::path& folder)> beforeStart;
    std::function<void(AgentFailureWatchTest&, const fs::path& folder)> afterStart;
};

void PrintTo(const QuietCase& quiet, std::ostream* out) { *out << quiet.why; }

class AgentFailureQuietTest : public AgentFailureWatchTest, public ::testing::WithParamInterface<QuietCase> {};

// Makes a name in the folder by moving it in from outside (a move wakes the watch as a write does).
void moveIn(const fs::path& made, const fs::path& folder)
{
    fs::rename(made, folder / made.filename());
}

const QuietCase kQuietCases[] = {
    {"a successful job", {},
     [](auto& test, auto&) { test.finishJob(kf::agents::AgentVariant::Transfer, "FTP Transfer", false); }},
    {"a failed job finished before the watch started",
     [](auto& test, auto&) { test.finishJob(kf::agents::AgentVariant::Transfer, "FTP Transfer", true); }, {}},
    {"a symbolic link to a failed job's log",
     {},
     [](auto& test, auto& folder) {
         test.moveFailedLogInto(test.rootPath(), "real.log");
         fs::create_symlink(test.rootPath() / "real.log", test.rootPath() / "link.log");
         moveIn(test.rootPath() / "link.log", folder);
     }},
    {"a FIFO in place of a log", {},
     [](auto& test, auto& folder) {
         ASSERT_EQ(::mkfifo((test.rootPath() / "pipe.log").c_str(), 0600), 0);
         moveIn(test.rootPath() / "pipe.log", folder);
     }},
};

TEST_P(AgentFailureQuietTest, ShowsNothing)
{
    const fs::path ftp = logRoot / "FTP Transfer";
    if (GetParam().beforeStart) GetParam().beforeStart(*this, ftp);
    AgentFailureWatch watch(logRoot);
    if (GetParam().afterStart) GetParam().afterStart(*this, ftp);
    const std::string kept = finishJob(kf::agents::AgentVariant::Relay, "SMTP Link Agent", true);
    const auto lines = linesUntil(kept);
    ASSERT_EQ(lines.size(), 1u) << GetParam().why << ": " << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("'SMTP Link Agent' did not deliver"), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, AgentFailureQuietTest, ::testing::ValuesIn(kQuietCases));

} // namespace
