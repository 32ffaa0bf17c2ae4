// A button press whose bitonal configuration asks the enhancement engine to drop blank pages, end to end
// on the private bus: the device service, the tray program, a scan process with the real enhancement
// front and the engine's stand-in, and the test broker. Four duplex sheets, three sides blank; the
// virtual scanner's ground truth tells which sides must arrive.
#include "outside/virtualscanner/State.h"
#include "platform/core/Files.h"
#include "platform/core/Guid.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/LaunchedServers.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/registry/Registry.h"
#include "platform/service/testing/ForegroundService.h"
#include "scan/tests/TestLinkBrokerClass.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace kf::scan::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kClass = "{6F2B1D22-8C3E-4F40-9B52-1C2D3E4F5A32}";
const std::string kDevice = "Enhancing Desk";
const std::string kProducts = "Software\\Trevalon\\Keyfold 4.0\\";
constexpr int kSheets = 4;

int run(const std::vector<std::string>& arguments) { return kf::testing::runProgram(arguments); }

class EnhancementPress : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const fs::path scanners = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
        fs::create_directories(scanners);
        kf::core::writeFileAtomically(scanners / "EnhancingDesk.ini",
                                      "[Device]\nClassId=" + kClass + "\nName=" + kDevice +
                                          "\nShortName=Enhancing\nButtons=Scan\nFlatbed=0\nFeeder=1\nDuplexFeeder=1\nSheets=" +
                                          std::to_string(kSheets) + "\n[Scan]\nMode=bitonal\nResolution=150\nSource=feeder\n"
                                          "[Pages]\nBlank=2B,3\n");
        ASSERT_EQ(run({KF_REGSVR, KF_REGISTRY_MODULE, KF_SHARED_SETTINGS_MODULE, KF_VIRTUAL_SCANNER_MODULE, KF_CONVERSION_MODULE,
                       KF_LUCENTA_MODULE, KF_COLORCHECK_MODULE}),
                  0);
        for (const char* program : {KF_JOB_RUNNER, KF_TRAYWATCH}) ASSERT_EQ(run({program, "-RegServer"}), 0);
        ASSERT_EQ(run({KF_DEVICE_SERVICE, "-RegComServer"}), 0);
        ASSERT_TRUE(registerTestBroker());

        // Bitonal, 150 dpi, A5 from the feeder, both sides; the engine drops blank pages. Each page goes
        // to the link "Main" as a TIFF at the end of the job.
        auto config = kf::registry::Key::create(HKEY_CURRENT_USER, kProducts + kDevice + "\\ScanProfiles\\Office");
        config.writeString("Name", "Office");
        config.writeString("LucentaConfig", "BlankPageRemoval=1:50;");
        for (const auto& [name, value] : std::vector<std::pair<const char*, DWORD>>{
                 {"DataType", 1}, {"PixelBits", 1}, {"Xresolution", 150}, {"Yresolution", 150}, {"PageWidth", 5827},
                 {"PageHeight", 8268}, {"ScanHardware", 4}, {"Duplex", 1}, {"ShowProgress", 0}, {"Flags", 0}})
            config.writeDword(name, value);
        auto event = kf::registry::Key::create(HKEY_CURRENT_USER, kProducts + kDevice + "\\EventProfiles\\Scan");
        event.writeString("Name", "Scan");
        event.writeString("ScanConfig", "Office");
        event.writeString("Link", testBrokerSignature("Main"));
        event.writeDword("Flags", 0);
        event.writeDword("Transfer", 0x30004);

        auto tray = kf::registry::Key::create(HKEY_LOCAL_MACHINE, kProducts + "TrayWatch");
        tray.writeDword("LogEnabled", 1);
        tray.writeString("LogFile", m_trayLog.string());
        kf::registry::Key::create(HKEY_LOCAL_MACHINE, kProducts + "Global\\BroadcastMessage").writeDword("Enabled", 1);
        for (int i = 0; i < 2; ++i) {
            m_ends[i] = CreateEvent(nullptr, TRUE, FALSE, i == 0 ? "Global\\KF_DT_EVENT_SCAN_COMPLETE" : "Global\\KF_DT_EVENT_SCAN_ERROR");
            ASSERT_NE(m_ends[i], HANDLE{0});
        }
    }
    void TearDown() override
    {
        if (m_service) kf::service::testing::endForegroundService(m_service);
        for (HANDLE event : m_ends)
            if (event) CloseHandle(event);
    }

    void startEngine(const std::string& lines)
    {
        ASSERT_EQ(run({KF_LUCENTA_WRAPPER, "-RegServer"}), 0);
        kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "StandIns/LucentaWrapper.ini",
                                   "[LucentaWrapper]\n" + lines);
    }
    void startService()
    {
        m_service = kf::service::testing::startForegroundService({KF_DEVICE_SERVICE, "-StandAlone"}, "keyfold4-monitor.service");
        ASSERT_GT(m_service, 0) << "the service did not come up";
        ASSERT_TRUE(waitForTrayLog("CTrayHandler::RefreshHardware FINISHED")) << "the tray did not start";
    }
    std::string trayLog() const
    {
        std::error_code error;
        return fs::exists(m_trayLog, error) ? kf::core::readFile(m_trayLog) : std::string();
    }
    bool waitForTrayLog(const std::string& text) const
    {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (trayLog().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // One press of a full feeder; the index of the broadcast that ended the job (0 complete, 1 error).
    int pressAndWait()
    {
        EXPECT_EQ(run({KF_KFSCANNER, "load", kDevice, std::to_string(kSheets)}), 0);
        EXPECT_EQ(run({KF_KFSCANNER, "press", kDevice, "Scan"}), 0);
        const DWORD ended = WaitForMultipleObjects(2, m_ends, FALSE, 180000);
        return ended == WAIT_TIMEOUT ? -1 : static_cast<int>(ended - WAIT_OBJECT_0);
    }
    // Sides the ground truth marks not blank.
    static std::size_t printedSides()
    {
        const kf::virtualscanner::StateStore state(*kf::core::Guid::parse(kClass), 0, kSheets);
        std::size_t printed = 0;
        for (const auto& side : state.readDelivered()) printed += side.blank ? 0 : 1;
        return printed;
    }
    // The bits per sample of each delivered TIFF, as tiffinfo reads them.
    static std::vector<int> deliveredDepths()
    {
        std::vector<int> depths;
        for (const auto& name : deliveredFiles("Main")) {
            int status = -1;
            const std::string info = kf::testing::programOutput({"tiffinfo", (testBrokerFolder() / "delivered" / "Main" / name).string()}, &status);
            EXPECT_EQ(status, 0) << name;
            const auto at = info.find("Bits/Sample: ");
            depths.push_back(at == std::string::npos ? 0 : std::stoi(info.substr(at + 13)));
        }
        return depths;
    }
    // Page files or engine outputs left in the temporary folder.
    static std::vector<fs::path> leftovers()
    {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(kf::core::keyfoldRoot() / "tmp", ec)) {
            const std::string name = entry.path().filename();
            if (entry.path().extension() == ".bmp" || entry.path().extension() == ".BMP") found.push_back(entry.path());
        }
        return found;
    }
    static std::string runnerLog()
    {
        const fs::path log = kf::core::folderPath(kf::core::Folder::Logs) / "JobRunner.log";
        return fs::exists(log) ? kf::core::readFile(log) : std::string();
    }

    kf::testing::TempRoot m_root;
    kf::testing::EndLaunchedServersOnExit m_endWrapper;
    fs::path m_trayLog = kf::core::keyfoldRoot() / "TrayWatch.log";
    HANDLE m_ends[2] = {0, 0};
    int m_service = 0;
};

TEST_F(EnhancementPress, EngineDropsTheBlankSidesAndDeliversBitonalPages)
{
    startEngine("");
    startService();
    ASSERT_EQ(pressAndWait(), 0) << trayLog();
    ASSERT_EQ(printedSides(), 5u) << "fixture: eight sides, three blank";
    EXPECT_EQ(deliveredDepths(), std::vector<int>(5, 1));
    EXPECT_TRUE(waitForTrayLog("'Enhancing' scanning done")) << trayLog();
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

TEST_F(EnhancementPress, CrashingEngineLosesNoSideAndTheJobSaysSo)
{
    startEngine("Fault=crash\n");
    startService();
    ASSERT_EQ(pressAndWait(), 1) << "the job ends as a failure: " << trayLog();
    // The pages arrive as scanned (grey: an engine job scans grey) and the blank test still drops the
    // blank ones, as the configuration asked.
    EXPECT_EQ(deliveredDepths(), std::vector<int>(printedSides(), 8));
    EXPECT_TRUE(waitForTrayLog("Lucenta failed to process image ...")) << trayLog();
    EXPECT_NE(runnerLog().find("failed on the page"), std::string::npos) << runnerLog();
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

TEST_F(EnhancementPress, WithoutTheEngineEverySideArrivesAndAWarningNamesTheConfiguration)
{
    startService();
    ASSERT_EQ(pressAndWait(), 0) << trayLog();
    EXPECT_EQ(deliveredDepths(), std::vector<int>(2 * kSheets, 1));
    EXPECT_TRUE(waitForTrayLog("'Enhancing' scanning done")) << trayLog();
    EXPECT_NE(runnerLog().find("the configuration \"Office\" asks for the enhancement engine"), std::string::npos) << runnerLog();
}

// VirtualReScan in place of the enhancement engine: the scanner's VRS profile, the engine's library and
// profile installed, a configuration whose VRS settings delete blank pages.
TEST_F(EnhancementPress, VirtualReScanDeletesTheBlankSidesAndDeliversTheRest)
{
    const fs::path common = kf::core::folderPath(kf::core::Folder::CommonAppData);
    const fs::path install = m_root.path() / "VRS";
    fs::create_directories(install / "bin/profiles");
    fs::copy_file(KF_VRS_ENGINE, install / "bin/VRScmd5.so");
    kf::testing::writeTestFile(install / "bin/profiles/P.cps", "Despec=10\r\n");
    const fs::path journal = m_root.path() / "engine.journal";
    kf::testing::writeTestFile(common / "StandIns/VRScmd5.ini", "[VRScmd5]\nJournal=" + journal.string() + "\n");
    kf::testing::writeTestFile(common / "StandIns/VRSInfo.ini", "[VRSInfo]\nVersion=4.10.040\nInstallFolder=" + install.string() +
                                                                    "\n[Scanner " + kDevice + "]\nSetting1=10\n");
    kf::testing::writeTestFile(common / "Zezir/Vrs/Scanner Settings" / (kDevice + ".xml"), "<profile/>");
    ASSERT_EQ(run({KF_REGSVR, KF_VRSBRIDGE_MODULE, KF_VRSINFO_MODULE}), 0);
    auto config = kf::registry::Key::create(HKEY_CURRENT_USER, kProducts + kDevice + "\\ScanProfiles\\Office");
    config.writeString("LucentaConfig", "");
    config.writeString("VRSConfig", "BlankPageDel=1;ProfileName=P;");
    startService();
    ASSERT_EQ(pressAndWait(), 0) << trayLog();
    ASSERT_EQ(printedSides(), 5u) << "fixture: eight sides, three blank";
    EXPECT_EQ(deliveredDepths(), std::vector<int>(5, 1));
    EXPECT_TRUE(waitForTrayLog("'Enhancing' scanning done")) << trayLog();
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    std::size_t engineRuns = 0;
    const std::string calls = fs::exists(journal) ? kf::core::readFile(journal) : std::string();
    for (auto at = calls.find("CALL ProcessImageEx\n"); at != std::string::npos; at = calls.find("CALL ProcessImageEx\n", at + 1))
        ++engineRuns;
    EXPECT_EQ(engineRuns, 2u * kSheets) << "VirtualReScan treated every side";
}

} // namespace
} // namespace kf::scan::testing
