// A button press whose bitonal configuration asks the enhancement engine to drop blank pages, end to end
// on the private bus: the device service, the tray program, a scan process with the real enhancement
// front and the engine's stand-in, and the test broker. Four duplex sheets, three sides blank; the
// virtual scanner's ground truth tells which sides must arrive.
#include "outside/virtualscanner/State.h"
#include "platform/core/Guid.h"
#include "platform/ipc/testing/LaunchedServers.h"
#include "scan/tests/PressWorld.h"
#include "scan/tests/TestLinkBrokerClass.h"

namespace kf::scan::testing {
namespace {

namespace fs = std::filesystem;

const std::string kClass = "{6F2B1D22-8C3E-4F40-9B52-1C2D3E4F5A32}";
const std::string kDevice = "Enhancing Desk";
constexpr int kSheets = 4;

class EnhancementPress : public PressWorld {
protected:
    void SetUp() override
    {
        PressWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        describeScanner("EnhancingDesk.ini", "[Device]\nClassId=" + kClass + "\nName=" + kDevice +
                                                 "\nShortName=Enhancing\nButtons=Scan\nFlatbed=0\nFeeder=1\nDuplexFeeder=1\nSheets=" +
                                                 std::to_string(kSheets) + "\n[Scan]\nMode=bitonal\nResolution=150\nSource=feeder\n"
                                                 "[Pages]\nBlank=2B,3\n");
        registerPressPrograms({KF_LUCENTA_MODULE, KF_COLORCHECK_MODULE});
        if (HasFatalFailure()) return;

        // Bitonal, 150 dpi, A5 from the feeder, both sides; the engine drops blank pages. Each page goes
        // to the link "Main" as a TIFF at the end of the job.
        auto config = profileKey(kDevice, "ScanProfiles", "Office");
        config.writeString("LucentaConfig", "BlankPageRemoval=1:50;");
        writeDwords(config, {{"DataType", 1}, {"PixelBits", 1}, {"Xresolution", 150}, {"Yresolution", 150}, {"PageWidth", 5827},
                             {"PageHeight", 8268}, {"ScanHardware", 4}, {"Duplex", 1}, {"ShowProgress", 0}, {"Flags", 0}});
        auto event = profileKey(kDevice, "EventProfiles", "Scan");
        event.writeString("ScanConfig", "Office");
        event.writeString("Link", testBrokerSignature("Main"));
        event.writeDword("Flags", 0);
        event.writeDword("Transfer", 0x30004);
    }

    void startEngine(const std::string& lines)
    {
        ASSERT_EQ(run({KF_LUCENTA_WRAPPER, "-RegServer"}), 0);
        kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "StandIns/LucentaWrapper.ini",
                                   "[LucentaWrapper]\n" + lines);
    }
    void startService() { PressWorld::startService(KF_DEVICE_SERVICE); }
    // One press of a full feeder.
    JobEnd pressAndWait() { return PressWorld::pressAndWait(KF_KFSCANNER, kDevice, "Scan", kSheets); }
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
        return PressWorld::leftovers([](const fs::path& file) { return file.extension() == ".bmp" || file.extension() == ".BMP"; });
    }
    static std::string runnerLog()
    {
        const fs::path log = kf::core::folderPath(kf::core::Folder::Logs) / "JobRunner.log";
        return fs::exists(log) ? kf::core::readFile(log) : std::string();
    }

    kf::testing::EndLaunchedServersOnExit m_endWrapper;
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
// profile installed (with the profile lines given), a configuration whose VRS settings delete blank pages.
class VirtualReScanPress : public EnhancementPress {
protected:
    void installVirtualReScan(const std::string& profileLines)
    {
        const fs::path common = kf::core::folderPath(kf::core::Folder::CommonAppData);
        const fs::path install = m_root.path() / "VRS";
        fs::create_directories(install / "bin/profiles");
        fs::copy_file(KF_VRS_ENGINE, install / "bin/VRScmd5.so");
        kf::testing::writeTestFile(install / "bin/profiles/P.cps", "Despec=10\r\n" + profileLines);
        kf::testing::writeTestFile(common / "StandIns/VRScmd5.ini", "[VRScmd5]\nJournal=" + m_journal.string() + "\n");
        kf::testing::writeTestFile(common / "StandIns/VRSInfo.ini", "[VRSInfo]\nVersion=4.10.040\nInstallFolder=" + install.string() +
                                                                        "\n[Scanner " + kDevice + "]\nSetting1=10\n");
        kf::testing::writeTestFile(common / "Zezir/Vrs/Scanner Settings" / (kDevice + ".xml"), "<profile/>");
        ASSERT_EQ(run({KF_REGSVR, KF_VRSBRIDGE_MODULE, KF_VRSINFO_MODULE}), 0);
        auto config = kf::registry::Key::create(HKEY_CURRENT_USER, kPressProducts + kDevice + "\\ScanProfiles\\Office");
        config.writeString("LucentaConfig", "");
        config.writeString("VRSConfig", "BlankPageDel=1;ProfileName=P;");
    }
    std::size_t engineRuns() const
    {
        std::size_t runs = 0;
        const std::string calls = fs::exists(m_journal) ? kf::core::readFile(m_journal) : std::string();
        for (auto at = calls.find("CALL ProcessImageEx\n"); at != std::string::npos; at = calls.find("CALL ProcessImageEx\n", at + 1))
            ++runs;
        return runs;
    }

    fs::path m_journal = m_root.path() / "engine.journal";
};

TEST_F(VirtualReScanPress, DeletesTheBlankSidesAndDeliversTheRest)
{
    installVirtualReScan("");
    if (HasFatalFailure()) return;
    startService();
    ASSERT_EQ(pressAndWait(), 0) << trayLog();
    ASSERT_EQ(printedSides(), 5u) << "fixture: eight sides, three blank";
    EXPECT_EQ(deliveredDepths(), std::vector<int>(5, 1));
    EXPECT_TRUE(waitForTrayLog("'Enhancing' scanning done")) << trayLog();
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    EXPECT_EQ(engineRuns(), 2u * kSheets) << "VirtualReScan treated every side";
}

// The engine crashes on the first side: the scan process lives on and delivers every side as scanned.
TEST_F(VirtualReScanPress, CrashingEngineLosesNoSideAndTheJobSaysSo)
{
    installVirtualReScan("StandInFault=crash\r\n");
    if (HasFatalFailure()) return;
    startService();
    ASSERT_EQ(pressAndWait(), 1) << "the job ends as a failure: " << trayLog();
    EXPECT_EQ(engineRuns(), 1u) << "later sides go on without the engine";
    EXPECT_EQ(deliveredDepths(), std::vector<int>(printedSides(), 8)) << "the sides arrive as scanned";
    EXPECT_TRUE(waitForTrayLog("VRS failed to process image ...")) << trayLog();
    EXPECT_NE(runnerLog().find("VirtualReScan did not process the page"), std::string::npos) << runnerLog();
    EXPECT_NE(runnerLog().find("the engine host ended by signal"), std::string::npos) << runnerLog();
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

} // namespace
} // namespace kf::scan::testing
