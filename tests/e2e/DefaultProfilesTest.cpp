// The default profiles as a user meets them: TrayWatch -StandAlone on the private bus with the shipped
// plug-in modules (the virtual scanner, the conversion component, the link broker and its storage link)
// registered in a fresh root makes every shipped scanner's events at its start. The registry is read from
// outside with kfreg.
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/LaunchedServers.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kProducts = "Software\\Trevalon\\Keyfold 4.0\\";
const std::string kStage = KF_STAGE;
// The storage link of the link broker, by its class ids and name.
const std::string kStorageLink =
    "{3B3CED96-8B26-4FD2-BFC8-D7637F2D0EDB}{9EF5673A-1BA9-434D-9D2D-0245F979F705}{Transfer to Storage}";

std::string stageProgram(const std::string& name) { return (fs::path(kStage) / name).string(); }

class DefaultProfilesE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // A desktop without a mail program, and no print server.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"})
            setenv(name, (m_root.path() / "desktop" / name).c_str(), 1);
        setenv("CUPS_SERVER", (m_root.path() / "no-cups.sock").c_str(), 1);
        std::vector<std::string> registration{stageProgram("kfregsvr")};
        std::ifstream modules(fs::path(kStage) / "plugin-modules.list");
        for (std::string line; std::getline(modules, line);)
            if (!line.empty()) registration.push_back(stageProgram(line));
        ASSERT_EQ(kf::testing::runProgram(registration), 0);
        ASSERT_EQ(kf::testing::runProgram({stageProgram("LinkBroker"), "-RegServer"}), 0);
        auto tray = kf::registry::Key::create(HKEY_LOCAL_MACHINE, kProducts + "TrayWatch");
        tray.writeDword("LogEnabled", 1);
        tray.writeString("LogFile", m_log.string());
    }
    void TearDown() override
    {
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "CUPS_SERVER"})
            unsetenv(name);
    }

    // Runs TrayWatch until its start-up generation has ended, then ends it.
    void runTrayOnce()
    {
        const std::size_t before = occurrences();
        const int pid = kf::testing::startProgram({stageProgram("TrayWatch"), "-StandAlone"});
        ASSERT_GT(pid, 0);
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (occurrences() == before && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(pid, SIGTERM);
        kf::testing::waitProgram(pid);
        ASSERT_GT(occurrences(), before) << "the generation at start did not end";
    }
    std::size_t occurrences() const
    {
        const std::string text = fs::exists(m_log) ? kf::core::readFile(m_log) : std::string();
        std::size_t count = 0;
        for (std::size_t at = 0; (at = text.find("UserThread() _Module.GenerateDefaults END", at)) != std::string::npos; ++at)
            ++count;
        return count;
    }
    static std::string exported(const std::string& scanner)
    {
        const fs::path file = kf::core::keyfoldRoot() / (scanner + ".reg");
        EXPECT_EQ(kf::testing::runProgram({stageProgram("kfreg"), "export", "HKEY_CURRENT_USER\\" + kProducts + scanner,
                                           file.string()}),
                  0);
        return fs::exists(file) ? kf::core::readFile(file) : std::string();
    }
    static std::optional<std::string> eventValue(const std::string& scanner, const std::string& event, const std::string& name)
    {
        const auto key = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, kProducts + scanner + "\\EventProfiles\\" + event);
        return key ? key->readString(name) : std::nullopt;
    }

    kf::testing::TempRoot m_root;
    // The link broker TrayWatch starts for the link cache ends with the test (see LaunchedServers.h).
    kf::testing::EndLaunchedServersOnExit m_endBroker;
    fs::path m_log = m_root.path() / "TrayWatch.log";
};

// A fresh user's first start meets no program, printer or fax of the links' kinds, which is no fault: the
// tray's log and that of the link broker it starts for the link cache hold no warning and no error.
TEST_F(DefaultProfilesE2E, AFreshUsersFirstStartLogsNoWarningOrError)
{
    runTrayOnce();
    ASSERT_EQ(eventValue("Keyfold Virtual Scanner", "Scan", "Link"), kStorageLink) << "the broker listed its links";
    const fs::path brokerLog = kf::core::folderPath(kf::core::Folder::Logs) / "LinkBroker.log";
    for (const fs::path& log : {m_log, brokerLog}) {
        SCOPED_TRACE(log.string());
        std::istringstream text(fs::exists(log) ? kf::core::readFile(log) : std::string());
        std::string complaints;
        for (std::string line; std::getline(text, line);)
            if (line.find("] warning: ") != std::string::npos || line.find("] error: ") != std::string::npos)
                complaints += line + "\n";
        EXPECT_EQ(complaints, "");
    }
}

TEST_F(DefaultProfilesE2E, EveryShippedScannerGetsTheExpectedDefaults)
{
    runTrayOnce();
    for (const char* scanner : {"Keyfold Virtual Scanner", "Noname frontend-tester #1"}) {
        SCOPED_TRACE(scanner);
        const std::string expected = kf::core::readFile(fs::path(KF_E2E_DATA) / (std::string(scanner) + ".reg"));
        EXPECT_EQ(exported(scanner), expected);
        EXPECT_EQ(eventValue(scanner, "Scan", "Link"), kStorageLink) << "the scan button delivers into a folder";
    }
}

TEST_F(DefaultProfilesE2E, AChangedNameSurvivesARestartAndRegenerateDefaultsRestoresIt)
{
    const std::string scanner = "Keyfold Virtual Scanner";
    runTrayOnce();
    const auto made = eventValue(scanner, "Scan", "Name");
    ASSERT_TRUE(made);
    kf::registry::Key::open(HKEY_CURRENT_USER, kProducts + scanner + "\\EventProfiles\\Scan", KEY_ALL_ACCESS)
        .writeString("Name", "My scans");
    runTrayOnce();
    EXPECT_EQ(eventValue(scanner, "Scan", "Name"), "My scans");
    kf::registry::Key::create(HKEY_LOCAL_MACHINE, kProducts + scanner).writeDword("RegenerateDefaults", 1);
    runTrayOnce();
    EXPECT_EQ(eventValue(scanner, "Scan", "Name"), made);
    EXPECT_FALSE(kf::registry::Key::open(HKEY_LOCAL_MACHINE, kProducts + scanner).readDword("RegenerateDefaults"));
}

} // namespace
