// The log browser on the job logs of real transfers: the TransferAgent program uploads to the FTP server of
// the transfer_servers fixture once, then is refused by it, and the browser shows both jobs.
#include "interfaces/JobFile.h"
#include "outside/logbrowser/LinkLogFolder.h"
#include "outside/logbrowser/LogBrowserDialog.h"
#include "outside/logbrowser/tests/FilesBelow.h"
#include "outside/logbrowser/tests/ShownLogBrowser.h"
#include "platform/core/Files.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/net/testing/TransferServers.h"
#include "platform/registry/Registry.h"
#include "platform/ui/testing/UiDriver.h"
#include "shared/LinkLog.h"
#include "shared/StoredPassword.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>

using kf::logbrowser::LogBrowserDialog;
namespace fs = std::filesystem;

namespace {

// Runs the real agent against a real FTP server and leaves the job logs it wrote for the browser.
// The test is skipped when no server data is found, before any program is started.
class LogBrowserOnTransfers : public ::testing::Test {
protected:
    void SetUp() override
    {
        servers = kf::net::testing::transferServers();
        if (servers.empty()) GTEST_SKIP() << "needs the transfer_servers fixture (run through ctest)";
        // The agent has nobody to show a box to, and the browser it starts ends at once.
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
    }

    // Runs the agent on one scanned file with the FTP account's settings and the given password.
    int transfer(const std::string& password)
    {
        // The counter is raised first, so the runs use the keys *1* and *2*. Each transfer thus
        // has settings of its own, and the second password does not overwrite the first.
        const std::string key = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\*" + std::to_string(++m_runs) + "*";
        kf::registry::Key settings = kf::registry::Key::create(HKEY_CURRENT_USER, key);
        settings.writeDword("ftpProtocol", 1);
        settings.writeString("ftpHost", "127.0.0.1");
        settings.writeString("ftpPort", servers.at("FTP_PORT"));
        settings.writeString("ftpUser", servers.at("ACCOUNT_USER"));
        settings.writeString("ftpFolder", "upload");
        // The password is stored enciphered, the form in which the settings keep it.
        settings.writeString("ftpPassword", kf::agents::EncipherPassword(password));
        settings.writeDword("ftpPassive", 1);
        // The run number and the process id keep the uploaded names apart, as in
        // browsed-1-4711.pdf, when several test processes use the same server folder.
        const fs::path scan = root.path() / ("browsed-" + std::to_string(m_runs) + "-" + std::to_string(::getpid()) + ".pdf");
        kf::testing::writeTestFile(scan, std::string(3000, 'k'));
        const fs::path job = kf::links::JobFile::write("kfSFTP_", kf::links::JobFileLayout::CountedUpload,
                                                       {.key = key, .files = {scan.string()}, .declaredCount = 0});
        // The job file's path is the agent's one argument. The call returns the exit status after
        // the agent has ended, so a test can read the log at once.
        const auto run = kf::testing::runProgramCapturing({KF_TRANSFER_AGENT, job.string()});
        return run.status;
    }

    kf::testing::TempRoot root;
    std::map<std::string, std::string> servers;

private:
    int m_runs = 0;
};

TEST_F(LogBrowserOnTransfers, ShowsTheRefusedUploadFirstWithItsErrorsMarkedAndDecoded)
{
    using namespace kf::ui::testing;
    // The order matters: the good upload runs first, so the refused one is the newest job and has
    // to stand in row 0.
    ASSERT_EQ(transfer(servers.at("ACCOUNT_PASSWORD")), 0) << "the first upload succeeds";
    ASSERT_EQ(transfer("Wrong-Horse-3"), 1) << "the server refuses the second log-on";
    fs::path logRoot;
    ASSERT_TRUE(kf::agents::LinkLog::GetLogFolder(logRoot, false));
    // Taken after both agents have ended. It serves twice, for the check that browsing changes
    // nothing and as the source of the refused job's raw bytes.
    const auto before = filesBelow(logRoot);

    ShownLogBrowser browser(logRoot);
    ASSERT_TRUE(browser.open());
    auto [links, jobs, lines] = browser.lists();
    ASSERT_EQ(links.getCount(), 1);
    EXPECT_EQ(links.getLBText(links.getCurSel()), "FTP Transfer");
    ASSERT_EQ(jobs.getItemCount(), 2);
    EXPECT_EQ(jobs.getItemText(0, 1), "Failed") << "the newest job first";
    EXPECT_EQ(jobs.getItemImage(0), LogBrowserDialog::kFailedMark);
    EXPECT_EQ(jobs.getItemText(0, 2), "0");
    EXPECT_EQ(jobs.getItemText(1, 1), "Succeeded");
    EXPECT_EQ(jobs.getItemImage(1), -1);
    EXPECT_EQ(jobs.getItemText(1, 2), "1");

    // The refused job: every line of the file is there, decoded; the error reports and the result are
    // marked, and nothing else is.
    const auto logs = kf::logbrowser::listJobLogs(logRoot / "FTP Transfer");
    ASSERT_EQ(logs.size(), 2u);
    const std::string written = kf::core::decodeTextFile(before.at(logs.front().file));
    // Makes sure that the log holds the server's refusal at all, so that a failure further down
    // points to the browser.
    ASSERT_NE(written.find("(530)"), std::string::npos) << "fixture: the server refused the log-on\n" << written;
    ASSERT_GT(lines.getItemCount(), 2);
    int marked = 0;
    for (int row = 0; row < lines.getItemCount(); ++row) {
        const std::string text = lines.getItemText(row, 1);
        SCOPED_TRACE(text);
        // The last row is the result, which the browser words itself as "Failed (0 files, ...", so
        // it is not looked for in the file as the others are.
        const bool last = row == lines.getItemCount() - 1;
        const bool error = text.starts_with("Error (");
        // An equality of two truth values, so a missing mark fails just like one too many.
        EXPECT_EQ(lines.getItemImage(row) == LogBrowserDialog::kFailedMark, error || last);
        if (!last) {
            EXPECT_NE(written.find(text), std::string::npos) << "a line of the file, as written";
        }
        marked += error;
    }
    EXPECT_GT(marked, 0) << "the refusal is an error report";
    // rfind with position 0 matches only at the start of the text. The seconds are left out
    // because they depend on how long the transfer really took.
    EXPECT_EQ(lines.getItemText(lines.getItemCount() - 1, 1).rfind("Failed (0 files, ", 0), 0u);
    EXPECT_TRUE(lines.getItemText(lines.getItemCount() - 1, 1).ends_with("): Failed to transfer scan result to the destination server"));

    // The whole text of the refusal below the list.
    for (int row = 0; row < lines.getItemCount(); ++row) {
        if (lines.getItemText(row, 1).find("(530)") == std::string::npos) continue;
        selectRow(lines, row);
        processEvents();
        const std::string whole = browser.item(LogBrowserDialog::IDC_LINE_TEXT).text();
        // Looks for the row's text inside the field because an event's time stands in front of it
        // there.
        EXPECT_NE(whole.find(lines.getItemText(row, 1)), std::string::npos) << whole;
        break;
    }

    // Row 1 is the upload that succeeded: no row may be marked, not even the result, which now
    // counts "1 file" in the singular.
    selectRow(jobs, 1);
    processEvents();
    ASSERT_GT(lines.getItemCount(), 1);
    for (int row = 0; row < lines.getItemCount(); ++row) EXPECT_EQ(lines.getItemImage(row), -1) << lines.getItemText(row, 1);
    EXPECT_EQ(lines.getItemText(lines.getItemCount() - 1, 1).rfind("Succeeded (1 file, ", 0), 0u);
    EXPECT_TRUE(layoutProblems(browser.window()).empty());

    browser.close();
    EXPECT_EQ(filesBelow(logRoot), before) << "browsing changes no file";
}

} // namespace
