// The bridge as callers reach it: registered with kfregsvr below a temporary root, created through its
// ProgID, and running the engine's stand-ins (the information object VRSInfo and VRScmd5.so).
#include "imaging/VrsBridge/KeyfoldVRS.h"
#include "outside/standins/testing/ExpectEnhanced.h"
#include "outside/standins/testing/ScannedSheet.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/Bmp.h"
#include "platform/registry/Registry.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "shared/ActiveScannerName.h"
#include "shared/OptionFlags.h"
#include "settings/ProductKey.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using kf::image::Bitmap;
using kf::ui::testing::scripted;

// A page of 40 x 30 pixels: white with a black bar and a red square, or all white.
void writePage(const fs::path& file, bool blank)
{
    // The page is written with 24 bits per pixel, three bytes each in the order blue, green, red,
    // so 220 in the third byte gives the red square. The bar covers rows 10 to 13 across the whole
    // width; the square covers columns 25 to 34 and rows 18 to 27.
    Bitmap page(40, 30, 24);
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            std::uint8_t* p = page.row(y) + 3 * x;
            p[0] = p[1] = p[2] = 255;
            if (blank) continue;
            if (y >= 10 && y < 14) p[0] = p[1] = p[2] = 0;
            if (x >= 25 && x < 35 && y >= 18 && y < 28) p[0] = 0, p[1] = 0, p[2] = 220;
        }
    kf::image::writeBmp(file, page);
}

// Returns the text between the last "document<<<" line and the ">>>" that follows it, which is the
// document of the latest page processed. The result is empty when there is no journal or no
// document in it.
std::string lastDocument(const fs::path& journal)
{
    if (!fs::exists(journal)) return {};
    const std::string text = kf::core::readFile(journal);
    const auto start = text.rfind("document<<<\n");
    if (start == std::string::npos) return {};
    const auto end = text.find(">>>\n", start);
    // 12 is the length of the start marker with its line end: eight letters, three signs and the
    // newline. It is added to skip the marker and subtracted again to get the length.
    return text.substr(start + 12, end - start - 12);
}

// The line end is part of the search, so counting "ProcessImage" would not count "ProcessImageEx"
// too. Without a journal the count is 0, the same as for a call never made.
std::size_t callCount(const fs::path& journal, std::string_view call)
{
    if (!fs::exists(journal)) return 0;
    const std::string text = kf::core::readFile(journal);
    std::size_t count = 0;
    for (auto at = text.find("CALL " + std::string(call) + "\n"); at != std::string::npos; at = text.find("CALL " + std::string(call) + "\n", at + 1))
        ++count;
    return count;
}

// Each test gets its own install folder with a copy of the engine, one profile P and an engine
// journal. Calls go through the bridge, and the tests then look at its answers, the files it wrote
// and what the journal says reached the engine. Tests change the surroundings by rewriting the
// description or the profile, or by unregistering the information object.
class VrsBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scripted().messageBoxes.reset();
        fs::create_directories(m_install / "bin/profiles");
        // The engine is copied below the root, so a test can delete it without touching the built
        // library.
        fs::copy_file(KF_VRS_ENGINE, m_install / "bin/VRScmd5.so");
        describeInfo("4.10.040");
        kf::testing::writeTestFile(standIns() / "VRScmd5.ini", "[VRScmd5]\nJournal=" + m_engineJournal.string() + "\n");
        // Several tests depend on these two lines: CropEnable decides that AutoCrop appears in the
        // engine's document, and Despec is the value the speckle test replaces.
        kf::testing::writeTestFile(m_install / "bin/profiles/P.cps", "Despec=10\r\nCropEnable=1\r\n");
        // Registration comes before createBridge, which finds the class through its ProgID.
        ASSERT_EQ(kf::com::runRegistrar({KF_VRSBRIDGE_MODULE, KF_VRSINFO_MODULE}), 0);
        m_bridge = createBridge();
        ASSERT_TRUE(m_bridge);
    }
    void TearDown() override
    {
        // The bridge is null if SetUp stopped early. Tests that never opened the engine or have
        // closed it leave the handle at 0, for which CloseVRS does nothing.
        if (m_bridge) m_bridge->CloseVRS(&m_handle);
        EXPECT_TRUE(scripted().messageBoxes.allAnswered());
    }

    static fs::path standIns() { return kf::core::folderPath(kf::core::Folder::CommonAppData) / "StandIns"; }
    // Replaces the whole description, so a test can call it again to change the version in the
    // middle of its run. Setting1 and Setting2 hold different values, so a mix-up of the setting
    // numbers shows.
    void describeInfo(const std::string& version)
    {
        kf::testing::writeTestFile(standIns() / "VRSInfo.ini",
                                   "[VRSInfo]\nVersion=" + version + "\nInstallFolder=" + m_install.string() + "\n" +
                                       "[Scanner Trevalon Morrant 612]\nSetting1=10\nSetting2=20\n");
    }
    // An empty pointer stands for a failure of either step, which SetUp turns into a failed test.
    static ComPtr<IKeyfoldVRS> createBridge()
    {
        CLSID clsid{};
        if (FAILED(CLSIDFromProgID("VrsBridge.KeyfoldVRS", &clsid))) return {};
        ComPtr<IKeyfoldVRS> bridge;
        if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IKeyfoldVRS::iid, bridge.putVoid()))) return {};
        return bridge;
    }
    // The engine's profile P with the lines given.
    void profile(const std::string& lines) { kf::testing::writeTestFile(m_install / "bin/profiles/P.cps", lines); }

    // The order of the members matters: the two paths below are initialised from m_root, and the
    // bridge, declared later, is released before the root is removed.
    kf::testing::TempRoot m_root;
    fs::path m_install = m_root.path() / "VRS";
    fs::path m_engineJournal = m_root.path() / "engine.journal";
    ComPtr<IKeyfoldVRS> m_bridge;
    LONG m_handle = 0;
};

// The variable passed to OpenVRS decides what happens: a handle already open is kept, while 0
// opens the engine again under a new handle. Each close reaches the engine as one CloseVRS and one
// termcmd, hence two of each after both handles are closed.
TEST_F(VrsBridgeTest, OpensTheEngineOnceAndClosesIt)
{
    const char* path = std::getenv("PATH");
    // The value is copied because the pointer from getenv may no longer be valid once the
    // environment changes.
    const std::string pathBefore = path ? path : "";
    ASSERT_EQ(m_bridge->OpenVRS(&m_handle), 0);
    ASSERT_NE(m_handle, 0);
    path = std::getenv("PATH");
    EXPECT_EQ(path ? path : "", pathBefore) << "the engine is loaded by its path, no search path is changed";
    // Kept as a number so that it can be used after the close has set m_handle to 0; the last
    // check needs a handle that once was valid.
    const LONG first = m_handle;
    EXPECT_EQ(m_bridge->OpenVRS(&m_handle), 0);
    EXPECT_EQ(m_handle, first) << "an open engine is not loaded again";

    LONG second = 0;
    ASSERT_EQ(m_bridge->OpenVRS(&second), 0);
    EXPECT_NE(second, first) << "handles are never reused";
    EXPECT_EQ(m_bridge->CloseVRS(&second), S_OK);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(m_bridge->CloseVRS(&m_handle), S_OK);
    EXPECT_EQ(m_handle, 0);
    EXPECT_EQ(callCount(m_engineJournal, "CloseVRS"), 2u);
    EXPECT_EQ(callCount(m_engineJournal, "termcmd"), 2u);

    LONG none = 0;
    EXPECT_EQ(m_bridge->CloseVRS(&none), S_OK);
    EXPECT_EQ(callCount(m_engineJournal, "CloseVRS"), 2u) << "a handle of 0 does nothing";
    const fs::path page = m_root.path() / "page.bmp";
    writePage(page, false);
    EXPECT_EQ(m_bridge->ProcessImage(first, page.string(), (m_root.path() / "out.bmp").string(), "ColorMode=3;", 1), 3070)
        << "a closed handle is unknown";
}

// Two numbers tell the cases apart: 3067 when the information object answers but no engine can be
// loaded from its folder, 3069 when the object itself is missing.
TEST_F(VrsBridgeTest, AnswersTheEngineNumbersWhenItCannotBeOpened)
{
    // No engine library in the install folder.
    fs::remove(m_install / "bin/VRScmd5.so");
    EXPECT_EQ(m_bridge->OpenVRS(&m_handle), 3067);
    EXPECT_EQ(m_handle, 0);

    // A relative install folder is never searched for.
    describeInfo("4.10.040");
    // Overwrites the description just written, leaving a relative folder and no version.
    kf::testing::writeTestFile(standIns() / "VRSInfo.ini", "[VRSInfo]\nInstallFolder=VRS\n");
    EXPECT_EQ(m_bridge->OpenVRS(&m_handle), 3067);

    // No information object: VirtualReScan is not installed.
    ASSERT_EQ(kf::com::runRegistrar({"-u", KF_VRSINFO_MODULE}), 0);
    EXPECT_EQ(m_bridge->OpenVRS(&m_handle), 3069);
    EXPECT_EQ(m_bridge->IsVRS_Present(), S_FALSE);
    // The two calls treat their output differently on failure: the version keeps what the caller
    // had in it, while the scanner setting is emptied, so the 5 given below must be gone.
    BSTR version = "unchanged";
    EXPECT_EQ(m_bridge->GetVRSVersion(&version), S_FALSE);
    EXPECT_EQ(version, "unchanged");
    VARIANT value(LONG{5});
    EXPECT_EQ(m_bridge->GetScannerSetting("Trevalon Morrant 612", 1, &value), S_FALSE);
    EXPECT_EQ(value.vt(), VT_EMPTY);
    EXPECT_EQ(m_bridge->SetDefaultScanner("Trevalon Morrant 612"), S_FALSE);
}

TEST_F(VrsBridgeTest, TellsTheEnginesPresenceVersionAndScannerSettings)
{
    kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) /
                                   "Zezir/Vrs/Scanner Settings/Trevalon Velkin QM 612.xml", "<settings/>");
    // The active name, with its " #1", is not the name of the settings file written above, and the
    // profile must be found all the same. The name is shared outside the bridge, so it is cleared
    // again right after the check.
    kf::shared::setActiveScannerName("Trevalon Morrant 612 #1");
    EXPECT_TRUE(kf::shared::IsVrsProfileAvailable("ColorMode=3;"));
    kf::shared::setActiveScannerName("");

    EXPECT_EQ(m_bridge->IsVRS_Present(), S_OK);
    BSTR version;
    EXPECT_EQ(m_bridge->GetVRSVersion(&version), S_OK);
    EXPECT_EQ(version, "4.10.040");
    VARIANT value;
    EXPECT_EQ(m_bridge->GetScannerSetting("Trevalon Morrant 612", 2, &value), S_OK);
    // Setting number 2 must give the value of Setting2, with 0x8000 added: 32768 + 20 = 32788.
    // That is more than a signed 16-bit number holds, so a value narrowed on the way would come
    // out wrong.
    EXPECT_EQ(value.i4(), 0x8000 + 20);
    EXPECT_EQ(m_bridge->GetScannerSetting("Unknown", 1, &value), S_FALSE) << "the object's failure is not passed on";
    EXPECT_EQ(value.vt(), VT_EMPTY);
}

// In each row exactly one argument is bad and the others are usable, so the refusal can be put
// down to that one. All rows share the number 3070, and the journal shows that the engine was
// never asked.
TEST_F(VrsBridgeTest, RefusesMissingArgumentsWithoutCallingTheEngine)
{
    ASSERT_EQ(m_bridge->OpenVRS(&m_handle), 0);
    const fs::path page = m_root.path() / "page.bmp";
    writePage(page, false);
    const std::string out = (m_root.path() / "out.bmp").string();
    struct Case {
        const char* why;
        LONG handle;
        std::string input, output, settings;
    } const cases[] = {
        {"handle 0", 0, page.string(), out, "ColorMode=3;"},
        {"a handle never handed out", m_handle + 1000, page.string(), out, "ColorMode=3;"},
        {"empty input path", m_handle, "", out, "ColorMode=3;"},
        {"empty output path", m_handle, page.string(), "", "ColorMode=3;"},
        {"empty settings", m_handle, page.string(), out, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(m_bridge->ProcessImage(c.handle, c.input, c.output, c.settings, 1), 3070);
    }
    EXPECT_EQ(callCount(m_engineJournal, "ProcessImageEx"), 0u);
    EXPECT_FALSE(fs::exists(out));
}

// The settings text asks for colour mode 1 in every row, while the scan modes 1, 2, 4 and 8 must
// give the colour modes 3, 2, 1 and 3. Only the row of scan mode 4 agrees with the text, so the
// other rows show which of the two decides.
TEST_F(VrsBridgeTest, WritesEachColourModesPage)
{
    ASSERT_EQ(m_bridge->OpenVRS(&m_handle), 0);
    const fs::path page = m_root.path() / "page.bmp";
    writePage(page, false);
    struct Case {
        LONG scanMode;
        int colorMode, bits;
    } const cases[] = {{1, 3, 1}, {2, 2, 8}, {4, 1, 24}, {8, 3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scanMode);
        // Every mode writes a file of its own, so a page left by an earlier row cannot pass for
        // the current one.
        const fs::path out = m_root.path() / ("out" + std::to_string(c.scanMode) + ".bmp");
        ASSERT_EQ(m_bridge->ProcessImage(m_handle, page.string(), out.string(), "ColorMode=1;ProfileName=P;BlackBG=0;DPI=300;", c.scanMode), 0);
        EXPECT_NE(lastDocument(m_engineJournal).find("<shortProperty name=\"ColorMode\"><value>" + std::to_string(c.colorMode) + "</value>"),
                  std::string::npos) << "the scan mode decides the colour mode, whatever the text says";
        EXPECT_EQ(kf::image::readBmp(out).bitsPerPixel(), c.bits);
    }
    // This is the document of the last row. The settings text names neither cropping nor
    // deskewing; the profile's keys decide whether a property is sent at all, and a switch absent
    // from the text is sent as 0.
    const std::string document = lastDocument(m_engineJournal);
    EXPECT_NE(document.find("<shortProperty name=\"AutoCrop\"><value>0</value>"), std::string::npos) << "P carries CropEnable";
    EXPECT_EQ(document.find("\"AutoDeskew\""), std::string::npos) << "P does not carry GrayscaleDeskew";
}

// With version 4.10.039 a grey page is sent with orientation off although the settings ask for it,
// while a black and white page is sent with it on. Version 4.10.040 has no such limit.
TEST_F(VrsBridgeTest, OneEngineVersionOrientsBlackAndWhitePagesOnly)
{
    describeInfo("4.10.039");
    profile("AutoOrientationEnable=1\r\n");
    ASSERT_EQ(m_bridge->OpenVRS(&m_handle), 0);
    const fs::path page = m_root.path() / "page.bmp";
    writePage(page, false);
    const std::string out = (m_root.path() / "out.bmp").string();
    ASSERT_EQ(m_bridge->ProcessImage(m_handle, page.string(), out, "AutoRotate=1;ProfileName=P;", 2), 0);
    EXPECT_NE(lastDocument(m_engineJournal).find("\"AutoOrientation\"><value>0<"), std::string::npos);
    ASSERT_EQ(m_bridge->ProcessImage(m_handle, page.string(), out, "AutoRotate=1;ProfileName=P;", 1), 0);
    EXPECT_NE(lastDocument(m_engineJournal).find("\"AutoOrientation\"><value>1<"), std::string::npos);
    // The engine stays open while the version changes, and the next page must already follow the
    // new one. A version remembered from OpenVRS would fail here.
    describeInfo("4.10.040");
    ASSERT_EQ(m_bridge->ProcessImage(m_handle, page.string(), out, "AutoRotate=1;ProfileName=P;", 2), 0);
    EXPECT_NE(lastDocument(m_engineJournal).find("\"AutoOrientation\"><value>1<"), std::string::npos);
}

// A sheet on a dark background, crooked or upside down, scanned black and white, with each setting on and
// off; the result is measured.
TEST_F(VrsBridgeTest, StraightensCropsCleansAndTurnsThePageAsTheSettingsSay)
{
    using namespace kf::standins::testing;
    // An empty profile leaves the outcome to each row's settings text.
    profile("");
    ASSERT_EQ(m_bridge->OpenVRS(&m_handle), 0);
    struct Case {
        const char* why;
        Sheet sheet;
        std::string settings;
        // The expected result of each row. A sheet turned by 180 degrees has no skew, so it counts
        // as straight even when nothing is corrected, and a sheet skewed by 2 degrees counts as
        // upright.
        bool straight, upright, borderGone;
    } const cases[] = {
        {"all off", {.skew = 2}, "ProfileName=P;", false, true, false},
        {"straighten, crop and clean the edges", {.skew = 2}, "AutoDeskew=1;AutoCrop=1;EdgeCleanup=1;ProfileName=P;", true, true, true},
        {"upside down, turned upright", {.turn = 180}, "AutoRotate=1;ProfileName=P;", true, true, false},
        {"upside down, left as fed", {.turn = 180}, "ProfileName=P;", true, false, false},
    };
    const fs::path page = m_root.path() / "sheet.bmp", out = m_root.path() / "out.bmp";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        kf::image::writeBmp(page, scannedSheet(c.sheet));
        // The place of the block is measured on a sheet with the same skew but without the turn,
        // so it tells where the block belongs when the page is upright. For the upside-down rows
        // this differs from the page handed to the engine.
        const auto [x, y] = blockCentre(scannedSheet({.skew = c.sheet.skew}));
        ASSERT_GT(x, 0) << "fixture: the sheet's block is found";
        ASSERT_EQ(m_bridge->ProcessImage(m_handle, page.string(), out.string(), c.settings, 1), 0);
        const Bitmap result = kf::image::readBmp(out);
        ASSERT_EQ(result.bitsPerPixel(), 1);
        // The block's edges are measured to 0.04 degrees on a black and white page.
        expectEnhanced(result, c.sheet, x, y, {c.straight, c.upright, c.borderGone}, 0.1);
    }
}

// The result is 0 for both pages, so a caller learns of a dropped blank page only from the missing
// output file. The page with ink goes through with the same settings to show that they do not drop
// everything.
TEST_F(VrsBridgeTest, ABlankPageGivesSuccessAndNoOutput)
{
    ASSERT_EQ(m_bridge->OpenVRS(&m_handle), 0);
    const fs::path blank = m_root.path() / "blank.bmp", page = m_root.path() / "page.bmp";
    writePage(blank, true);
    writePage(page, false);
    const std::string settings = "BlankPageDel=1;ProfileName=P;";
    EXPECT_EQ(m_bridge->ProcessImage(m_handle, blank.string(), (m_root.path() / "b.bmp").string(), settings, 1), 0);
    EXPECT_FALSE(fs::exists(m_root.path() / "b.bmp"));
    EXPECT_EQ(m_bridge->ProcessImage(m_handle, page.string(), (m_root.path() / "p.bmp").string(), settings, 1), 0);
    EXPECT_TRUE(fs::exists(m_root.path() / "p.bmp")) << "a page with ink stays";
}

// An error reported or thrown by the engine is shown in one message box, while a crash or a hang
// goes only to the log. All rows use the same handle, and a good page at the end must still
// succeed with it.
TEST_F(VrsBridgeTest, ShowsTheEnginesErrorsAndAnswersTheirNumbers)
{
    const fs::path log = m_root.path() / "bridge.log";
    kf::core::configureLogFile({.path = log});
    ASSERT_EQ(m_bridge->OpenVRS(&m_handle), 0);
    const fs::path page = m_root.path() / "page.bmp";
    writePage(page, false);
    const std::string out = (m_root.path() / "out.bmp").string();
    struct Case {
        const char* why;
        std::string profileLines, profileName;
        LONG result;
        std::string text;
        DWORD hostCallSeconds = 0; // the host's limit for this row; 0: the built-in one
    } const cases[] = {
        {"the engine reports an error", "StandInFault=error\r\n", "P", 3065, "The engine failed.\n" + page.string()},
        {"a missing profile", "", "Nope", 3065, "The VRS profile was not found.\n" + page.string()},
        {"the engine throws", "StandInFault=throw\r\n", "P", 3068, "VRS ProcessImage() exception: 0x80004005"},
        // The engine runs in a process of its own: its crash ends that process, never the caller's, and
        // is logged rather than shown, so an unattended job goes on.
        {"the engine crashes", "StandInFault=crash\r\n", "P", 3068, ""},
        // A hung engine is ended at the host's limit, and the page goes on as for a crash.
        {"the engine hangs", "StandInFault=hang\r\n", "P", 3068, "", 2},
    };
    // Without a limit the value is deleted, not written as 0, so the built-in limit applies again
    // and one row's short limit does not reach the next.
    const auto hostLimit = [](DWORD seconds) {
        auto key = kf::registry::Key::create(HKEY_CURRENT_USER, kf::settings::productPath("VirtualReScan"));
        if (seconds) key.writeDword("HostCallSeconds", seconds);
        else key.deleteValue("HostCallSeconds");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        profile(c.profileLines);
        hostLimit(c.hostCallSeconds);
        // Resetting in every row makes the count of boxes below that row's own. An answer is
        // queued only where a box is expected.
        scripted().messageBoxes.reset();
        if (!c.text.empty()) scripted().messageBoxes.answer(kf::ui::IDOK);
        EXPECT_EQ(m_bridge->ProcessImage(m_handle, page.string(), out, "ProfileName=" + c.profileName + ";", 1), c.result);
        EXPECT_FALSE(fs::exists(out));
        if (c.text.empty()) {
            EXPECT_TRUE(scripted().messageBoxes.shown().empty());
            continue;
        }
        ASSERT_EQ(scripted().messageBoxes.shown().size(), 1u);
        const auto& box = scripted().messageBoxes.shown().front();
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.caption, "Error Message");
        EXPECT_EQ(box.style, kf::ui::MB_OK | kf::ui::MB_ICONERROR);
        // The box must not be tied to a window of the caller.
        EXPECT_FALSE(box.owner.isWindow());
    }
    // The last row leaves the limit at 2 seconds; it is removed before the good page below is
    // processed. The log file is switched off as well, since both settings reach beyond this test.
    hostLimit(0);
    kf::core::configureLogFile({});
    ASSERT_TRUE(fs::exists(log));
    EXPECT_NE(kf::core::readFile(log).find("VirtualReScan did not process the page " + page.string() + ": the engine host ended by signal"),
              std::string::npos) << "the crash is logged with its reason";
    EXPECT_NE(kf::core::readFile(log).find("VirtualReScan did not process the page " + page.string() +
                                           ": the engine host did not answer within 2 s and was ended"),
              std::string::npos) << "the hang is logged with its reason";

    // The engine is still there for the next page.
    profile("");
    EXPECT_EQ(m_bridge->ProcessImage(m_handle, page.string(), out, "ProfileName=P;", 1), 0);
    EXPECT_TRUE(fs::exists(out));
}

// SetUp puts only P.cps into the profile folder, so the default profile found there afterwards was
// installed by the call. It must match the shipped file byte for byte.
TEST_F(VrsBridgeTest, SettingTheDefaultScannerInstallsTheShippedProfiles)
{
    const fs::path shipped = kf::core::folderPath(kf::core::Folder::Profiles) / "Default settings.cps";
    ASSERT_TRUE(fs::exists(shipped)) << "the build stages the shipped profile";
    EXPECT_EQ(m_bridge->SetDefaultScanner("Trevalon Morrant 612"), S_OK);
    const fs::path installed = m_install / "bin/profiles/Default settings.cps";
    ASSERT_TRUE(fs::exists(installed));
    EXPECT_EQ(kf::core::readFile(installed), kf::core::readFile(shipped));

    // A name differing only in case gets S_FALSE, as does an unknown scanner, so callers must pass
    // the engine's own spelling.
    EXPECT_EQ(m_bridge->SetDefaultScanner("trevalon morrant 612"), S_FALSE)
        << "the engine takes the name but reports its own spelling";
    EXPECT_EQ(m_bridge->SetDefaultScanner("Unknown Scanner"), S_FALSE);
}

// Only the number behind Despec may change: replacing 10 by 9 makes the file one byte shorter, and
// the line ends and the second line stay as they were.
TEST_F(VrsBridgeTest, WritesTheSpeckleSizeIntoTheNamedProfileOnly)
{
    _KFVRSCONFIG record{};
    kf::core::copyToField(record.ProfileName, "P");
    record.SpeckleSize = 9;
    const fs::path file = m_install / "bin/profiles/P.cps";
    const auto before = fs::file_size(file);
    EXPECT_EQ(m_bridge->SetSpeckleSizeInProfile(record), S_OK);
    EXPECT_EQ(kf::core::readFile(file), "Despec=9\r\nCropEnable=1\r\n");
    EXPECT_EQ(fs::file_size(file), before - 1);

    // A name that is a path reaches no file outside the profile folder.
    kf::testing::writeTestFile(m_install / "bin/outside.cps", "Despec=10\r\n");
    // Joined to the profile folder, this name would lead to bin/outside.cps, which holds a Despec
    // line that could be rewritten. The name must be refused before any file is changed.
    kf::core::copyToField(record.ProfileName, "../outside");
    EXPECT_EQ(m_bridge->SetSpeckleSizeInProfile(record), E_INVALIDARG);
    EXPECT_EQ(kf::core::readFile(m_install / "bin/outside.cps"), "Despec=10\r\n");

    // Without the information object nothing is written, not even relative to the current directory.
    ASSERT_EQ(kf::com::runRegistrar({"-u", KF_VRSINFO_MODULE}), 0);
    const fs::path cwd = fs::current_path();
    // The current directory is moved into the profile folder, where a path built without an
    // install folder would hit the real P.cps. The file must keep its 9 and not get the 4,
    // although the call answers S_OK.
    fs::current_path(m_install / "bin/profiles");
    kf::core::copyToField(record.ProfileName, "P");
    record.SpeckleSize = 4;
    EXPECT_EQ(m_bridge->SetSpeckleSizeInProfile(record), S_OK);
    // The current directory belongs to the whole process, so it is restored before the last check.
    fs::current_path(cwd);
    EXPECT_EQ(kf::core::readFile(file), "Despec=9\r\nCropEnable=1\r\n");
}

} // namespace
