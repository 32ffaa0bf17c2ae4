// The enhancement front as callers reach it: registered below a temporary root, created through its
// ProgID, and calling the engine's stand-in, a local server started on the test bus.
#include "interfaces/ILucentaWrapper.h"
#include "outside/standins/PageWork.h"
#include "outside/standins/testing/ExpectEnhanced.h"
#include "outside/standins/testing/ScannedSheet.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/Guid.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/Bmp.h"
#include "platform/ipc/testing/LaunchedServers.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry/Registry.h"
#include "shared/EnhancementComponents.h"
#include "shared/OptionFlags.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using kf::image::Bitmap;

// A grey page whose levels are spread unevenly between 40 and 200, so that thresholds and level
// stretches have work to do.
Bitmap greyFixture()
{
    Bitmap page(64, 48, 8);
    page.setPalette(Bitmap::greyRamp(8));
    // The fixed seed makes each call return the same page. Tests rely on this: SetUp writes one
    // copy for the front and netpbm() builds another for the tool it is compared with.
    unsigned seed = 7;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            seed = seed * 1103515245u + 12345u;
            // The three parts reach at most 40 + 119 + 40 = 199, so the sum fits a byte, and no
            // level lies below 40.
            page.row(y)[x] = static_cast<std::uint8_t>(40 + (x * 2 + y) % 120 + (seed >> 16) % 41);
        }
    return page;
}

std::string asPgm(const Bitmap& grey)
{
    std::string pgm = "P5\n" + std::to_string(grey.width()) + " " + std::to_string(grey.height()) + "\n255\n";
    // Appends exactly width bytes a row, so sample (x, y) stands at y * width + x behind the
    // header.
    for (int y = 0; y < grey.height(); ++y) pgm.append(reinterpret_cast<const char*>(grey.row(y)), grey.width());
    return pgm;
}

// The samples after the header of a netpbm tool's output (PAM or PGM), one byte each.
std::string netpbmSamples(const std::string& output, std::size_t count)
{
    std::size_t start;
    if (output.starts_with("P7")) {
        // 7 is the length of "ENDHDR\n"; the samples start right behind it.
        start = output.find("ENDHDR\n") + 7;
    } else { // "P5\n<w> <h>\n<maxval>\n"
        start = 0;
        // Passes four words: "P5", width, height and the largest value.
        for (int fields = 0; fields < 4; ++fields) {
            while (std::isspace(static_cast<unsigned char>(output[start]))) ++start;
            while (!std::isspace(static_cast<unsigned char>(output[start]))) ++start;
        }
        // Exactly one white space character ends the header. Skipping more would swallow samples
        // whose value happens to be that of a space or line break.
        ++start;
    }
    return output.substr(start, count);
}

// Gives the stored palette index, not a colour. In a 1-bit row the leftmost pixel is the highest
// bit: x = 10 is bit 5 of byte 1.
int sample(const Bitmap& page, int x, int y)
{
    if (page.bitsPerPixel() == 1) return (page.row(y)[x / 8] >> (7 - x % 8)) & 1 ? 1 : 0;
    return page.row(y)[x];
}

class LucentaFrontTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        ASSERT_EQ(kf::com::runRegistrar({KF_LUCENTA_MODULE}), 0);
        ASSERT_EQ(kf::testing::runProgram({KF_LUCENTA_WRAPPER, "-RegServer"}), 0);
        // Names the journal without planting a fault, so calls are recorded from the start.
        describe("");
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(kLucentaEngineComProgId, &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, ILucentaEngineCOM::iid, m_front.putVoid()), S_OK);
        kf::image::writeBmp(m_page, greyFixture());
    }
    void describe(const std::string& lines)
    {
        kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "StandIns/LucentaWrapper.ini",
                                   "[LucentaWrapper]\nJournal=" + m_journal.string() + "\n" + lines);
    }
    // A journal that doesn't exist yet reads as empty, which lets a test compare with "" to show
    // that no call arrived.
    std::string journal() const { return fs::exists(m_journal) ? kf::core::readFile(m_journal) : std::string(); }
    // Runs the tool on the same page that SetUp wrote for the front, in the tool's own format, and
    // returns its raw output.
    std::string netpbm(const std::vector<std::string>& tool)
    {
        const fs::path pgm = m_root.path() / "page.pgm";
        kf::testing::writeTestFile(pgm, asPgm(greyFixture()));
        auto arguments = tool;
        arguments.push_back(pgm.string());
        int status = -1;
        const std::string output = kf::testing::programOutput(arguments, &status);
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value.
        EXPECT_EQ(status, 0) << tool.front();
        return output;
    }

    // Declared first because the paths below are built from it. It is also destroyed last, after
    // the front is released and the launched servers are ended.
    kf::testing::TempRoot m_root;
    kf::testing::EndLaunchedServersOnExit m_endWrapper;
    fs::path m_journal = m_root.path() / "wrapper.journal";
    fs::path m_page = m_root.path() / "pageF.bmp";
    fs::path m_out = m_root.path() / "pageLucentaF.BMP";
    ComPtr<ILucentaEngineCOM> m_front;
};

TEST_F(LucentaFrontTest, HandsTheEngineTheFactoryDocumentAndCountsAsInstalled)
{
    EXPECT_EQ(m_front->IsLucentaInstalled(), S_OK);
    EXPECT_TRUE(kf::shared::IsLucentaEnabled());
    // These are the factory settings, passed for a bitonal page.
    ASSERT_EQ(m_front->ProcessImage(m_page.string(), m_out.string(),
                                    "AutoCrop=1:0:0:0:0;AutoDeskew=1;EdgeCleanup=1:5:5:5:5;AutoColorDetect=0:50;"
                                    "BlankPageRemoval=0:50;Despeckle=0:5:5;RotateImage=0;ColorDropout=0:50;"
                                    "CDThresholdBackground=50:50;BDR=2:20:128;",
                                    1),
              S_OK);
    EXPECT_TRUE(fs::exists(m_out));
    // The text is compared in full, white space included, so any change to an element, its order
    // or its indentation shows here. Gamma, brightness and contrast are the constants 1.0, 128 and
    // 128, since "BDR=2:20:128" ends before those fields.
    const std::string expected =
        "settings<<<\n<Configure>\n\t<Lucenta>\n\t\t<AutoOrient enabled=\"0\"/>\n"
        "\t\t<AutoCrop enabled=\"1\" top=\"0\" bottom=\"0\" left=\"0\" right=\"0\"/>\n\t\t<Straighten enabled=\"1\"/>\n"
        "\t\t<RemoveBlankPages enabled=\"0\" threshold=\"50\"/>\n\t\t<RemoveBackground enabled=\"0\" sensitivity=\"32\"/>\n"
        "\t\t<AutoColorDetect enabled=\"0\" threshold=\"50\"/>\n\t\t<MultiStream enabled=\"0\"/>\n"
        "\t\t<BitonalStream ID=\"\" enabled=\"true\">\n\t\t\t<Dropout enabled=\"0\" channel=\"None\" tolerance=\"50\"/>\n"
        "\t\t\t<EdgeCleanup enabled=\"1\" top=\"5\" bottom=\"5\" left=\"5\" right=\"5\"/>\n\t\t\t<Mirror enabled=\"0\"/>\n"
        "\t\t\t<Rotate amount=\"0\"/>\n\t\t\t<Filter type=\"None\" mask=\"7\"/>\n"
        "\t\t\t<BitDepthReduction type=\"Dynamic\" sensitivity=\"20\" gamma=\"1.0\" brightness=\"128\" contrast=\"128\"/>\n"
        "\t\t\t<Despeckle enabled=\"0\" radius=\"5\" number=\"5\"/>\n\t\t\t<Compression type=\"None\"/>\n"
        "\t\t</BitonalStream>\n\t</Lucenta>\n</Configure>\n>>>\n";
    // The settings name no VIDPID or GrayLevel item, hence the zeros.
    EXPECT_NE(journal().find("vendor=0000\nproduct=0000\ngrayLevel=0\n" + expected), std::string::npos) << journal();
}

TEST_F(LucentaFrontTest, FixedThresholdMatchesPamthreshold)
{
    ASSERT_EQ(m_front->ProcessImage(m_page.string(), m_out.string(), "BDR=0:0:128;", 1), S_OK);
    const Bitmap ours = kf::image::readBmp(m_out);
    ASSERT_EQ(ours.bitsPerPixel(), 1);
    // The comparison below is of palette indices with the tool's samples, where 0 is black, so
    // index 0 must be black here too.
    ASSERT_EQ(ours.palette().front(), (kf::image::PaletteEntry{0, 0, 0, 0})) << "entry 0 must be black";
    // Half of 255 is 127.5, so the tool divides the levels between 127 and 128, the same place as
    // the threshold of 128 in the settings. Its samples are 0 and 1, as sample() gives them for a
    // 1-bit page.
    const std::string tool = netpbmSamples(netpbm({"pamthreshold", "-simple", "-threshold=0.5"}), 64 * 48);
    ASSERT_EQ(tool.size(), 64u * 48u);
    int whites = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            ASSERT_EQ(sample(ours, x, y), tool[static_cast<std::size_t>(y * 64 + x)]) << x << "," << y;
            whites += sample(ours, x, y);
        }
    // A page all black or all white would match the tool without showing that the threshold was
    // applied.
    EXPECT_GT(whites, 0);
    EXPECT_LT(whites, 64 * 48) << "the fixture must have both sides of the threshold";
}

TEST_F(LucentaFrontTest, GreyStreamMatchesPnmnormWithinOneLevel)
{
    // Mode 2 asks for the grey stream, so the result keeps its 8 bits a pixel.
    ASSERT_EQ(m_front->ProcessImage(m_page.string(), m_out.string(), "AutoDeskew=1;", 2), S_OK);
    const Bitmap ours = kf::image::readBmp(m_out);
    ASSERT_EQ(ours.bitsPerPixel(), 8);
    // The tool sends the darkest and the brightest one percent of the pixels to black and white
    // and stretches the levels between.
    const std::string tool = netpbmSamples(netpbm({"pnmnorm", "-bpercent=1", "-wpercent=1"}), 64 * 48);
    ASSERT_EQ(tool.size(), 64u * 48u);
    // One level: the tools round the stretched levels in their own way.
    int darkest = 255;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            // Going through unsigned char keeps levels above 127 from turning negative where char
            // is signed.
            const int theirs = static_cast<unsigned char>(tool[static_cast<std::size_t>(y * 64 + x)]);
            ASSERT_LE(std::abs(sample(ours, x, y) - theirs), 1) << x << "," << y;
            darkest = std::min(darkest, sample(ours, x, y));
        }
    // The fixture has nothing darker than 40, so a 0 can only come from the stretch.
    EXPECT_EQ(darkest, 0) << "the levels were stretched";
}

// A sheet on a dark background, crooked or upside down, through the grey stream with each setting on and
// off; the result is measured.
TEST_F(LucentaFrontTest, StraightensCropsCleansAndTurnsThePageAsTheSettingsSay)
{
    using namespace kf::standins::testing;
    // The last three fields say what the result must look like, not what is switched on. The edge
    // clean-up case expects a straight page with deskewing off because its sheet is fed straight,
    // and the turned sheets keep their border because their settings name neither cropping nor
    // clean-up.
    struct Case {
        const char* why;
        Sheet sheet;
        std::string settings;
        bool straight, upright, borderGone;
    } const cases[] = {
        {"all off", {.skew = 2}, "AutoCrop=0:0:0:0:0;AutoDeskew=0;EdgeCleanup=0:0:0:0:0;RotateImage=0;", false, true, false},
        {"straighten and crop", {.skew = 2}, "AutoCrop=1:0:0:0:0;AutoDeskew=1;EdgeCleanup=1:0:0:0:0;RotateImage=0;", true, true, true},
        {"edge clean-up alone", {}, "AutoCrop=0:0:0:0:0;AutoDeskew=0;EdgeCleanup=1:0:0:0:0;", true, true, true},
        {"upside down, turned upright", {.turn = 180}, "AutoDeskew=0;RotateImage=4;", true, true, false},
        {"upside down, left as fed", {.turn = 180}, "AutoDeskew=0;RotateImage=0;", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Bitmap sheet = scannedSheet(c.sheet);
        kf::image::writeBmp(m_page, sheet);
        // The reference position comes from a sheet with the same skew but not turned, so it says
        // where the block belongs on an upright page. Taken from the turned sheet itself, it
        // couldn't tell upright from upside down.
        const auto [x, y] = blockCentre(scannedSheet({.skew = c.sheet.skew}));
        ASSERT_GT(x, 0) << "fixture: the sheet's block is found";
        ASSERT_EQ(m_front->ProcessImage(m_page.string(), m_out.string(), c.settings, 2), S_OK);
        const Bitmap result = kf::image::readBmp(m_out);
        expectEnhanced(result, c.sheet, x, y, {c.straight, c.upright, c.borderGone}, 0.05);
    }
}

// Pixels of black areas within 3 x 3 pixels that do not reach the page's edge.
std::size_t speckPixels(const Bitmap& bitonal)
{
    // The removal serves as a measuring tool: each pixel it would change belongs to a speck that
    // is still there.
    const Bitmap cleaned = kf::standins::removeSpecks(bitonal, 3, 3);
    std::size_t pixels = 0;
    for (int y = 0; y < bitonal.height(); ++y)
        for (int x = 0; x < bitonal.width(); ++x) pixels += sample(bitonal, x, y) != sample(cleaned, x, y) ? 1 : 0;
    return pixels;
}

// Runs the same page twice with settings that differ only in the Despeckle switch. The first run
// gives the count to compare with, so the drop can't come from the thresholding.
TEST_F(LucentaFrontTest, DespeckleTakesTheSpecksOffABitonalPage)
{
    kf::image::writeBmp(m_page, kf::standins::testing::scannedSheet({.specks = true}));
    ASSERT_EQ(m_front->ProcessImage(m_page.string(), m_out.string(), "BDR=0:0:128;Despeckle=0:3:3;", 1), S_OK);
    const std::size_t kept = speckPixels(kf::image::readBmp(m_out));
    // Asks for nine tenths of four pixels a speck. Without this floor a page that never had specks
    // could make the comparison below meaningless.
    ASSERT_GE(kept, 4u * kf::standins::testing::kSheetSpecks * 9 / 10) << "fixture: the specks are there";
    ASSERT_EQ(m_front->ProcessImage(m_page.string(), m_out.string(), "BDR=0:0:128;Despeckle=1:3:3;", 1), S_OK);
    const Bitmap cleaned = kf::image::readBmp(m_out);
    EXPECT_LT(speckPixels(cleaned), kept / 10);
    // An engine that wiped the page would pass the speck count too; this catches it.
    EXPECT_TRUE(kf::standins::testing::blockOf(cleaned).isFound) << "the page's content stays";
}

// The dropped page has to come first: m_out doesn't exist yet, so its absence shows that nothing
// was written. The second call lowers the limit to 0.01 %, below the dot's share of 1 in 3072
// pixels, and the page is kept.
TEST_F(LucentaFrontTest, ABlankPageIsDroppedWithSuccess)
{
    Bitmap blank(64, 48, 8);
    blank.setPalette(Bitmap::greyRamp(8));
    for (int y = 0; y < 48; ++y) std::fill_n(blank.row(y), 64, std::uint8_t{250});
    blank.row(20)[10] = 0; // one dot: 0.03 % ink, within 5 x 0.01 %
    kf::image::writeBmp(m_page, blank);
    // Success does not promise an output file; a caller has to look for it to learn whether the
    // page was dropped.
    EXPECT_EQ(m_front->ProcessImage(m_page.string(), m_out.string(), "BlankPageRemoval=1:5;", 1), S_OK);
    EXPECT_FALSE(fs::exists(m_out));
    EXPECT_EQ(m_front->ProcessImage(m_page.string(), m_out.string(), "BlankPageRemoval=1:1;", 1), S_OK);
    EXPECT_TRUE(fs::exists(m_out)) << "more ink than 1 x 0.01 % keeps the page";
}

TEST_F(LucentaFrontTest, RefusesWhatItCannotRunWithoutCallingTheEngine)
{
    EXPECT_EQ(m_front->ProcessImage(m_page.string(), kf::core::toUpper(m_page.string()), "AutoDeskew=1;", 4), S_FALSE)
        << "paths that differ in letter case only";
    EXPECT_EQ(m_front->ProcessImage(m_page.string(), m_out.string(), "", 4), S_FALSE);
    EXPECT_EQ(m_front->ProcessImage("", m_out.string(), "AutoDeskew=1;", 4), S_FALSE);
    // S_FALSE alone would not tell a refusal from an engine that failed; the empty journal shows
    // that the engine was never asked.
    EXPECT_EQ(journal(), "");
    EXPECT_FALSE(fs::exists(m_out));
}

TEST_F(LucentaFrontTest, AnEngineThatIsNotInstalledOrFailsGivesSFalse)
{
    describe("Installed=0\n");
    EXPECT_EQ(m_front->IsLucentaInstalled(), S_FALSE);
    EXPECT_EQ(m_front->ProcessImage(m_page.string(), m_out.string(), "AutoDeskew=1;", 4), S_FALSE);
    EXPECT_FALSE(kf::shared::IsLucentaEnabled());

    describe("Fault=fail\n");
    EXPECT_EQ(m_front->ProcessImage(m_page.string(), m_out.string(), "AutoDeskew=1;", 4), S_FALSE);
    EXPECT_FALSE(fs::exists(m_out));

    describe("Fault=unknown\n");
    EXPECT_EQ(m_front->ProcessImage(m_page.string(), m_out.string(), "AutoDeskew=1;", 4), S_OK) << "unknown faults plant nothing";
    // The call above succeeded and left its output; it has to go, or the last check would find it.
    fs::remove(m_out);

    ASSERT_EQ(kf::testing::runProgram({KF_LUCENTA_WRAPPER, "-UnregServer"}), 0);
    EXPECT_EQ(m_front->IsLucentaInstalled(), S_FALSE);
    EXPECT_EQ(m_front->ProcessImage(m_page.string(), m_out.string(), "AutoDeskew=1;", 4), S_FALSE);
    EXPECT_FALSE(fs::exists(m_out));
}

TEST_F(LucentaFrontTest, AnEngineCrashReachesTheFrontAsSFalseAndTheNextCallGetsANewEngine)
{
    describe("Fault=crash\n");
    // ProcessImage is declared with a long wait, so a lost engine process has to be detected
    // rather than timed out. The steady clock keeps changes of the system time out of the
    // measurement.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(m_front->ProcessImage(m_page.string(), m_out.string(), "AutoDeskew=1;", 4), S_FALSE);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << "the crash is noticed, not waited out";
    EXPECT_FALSE(fs::exists(m_out));

    // The fault has to be cleared before the next call, or the new engine process would read it
    // and crash as well. m_front is not created again: the same object must recover.
    describe("");
    EXPECT_EQ(m_front->ProcessImage(m_page.string(), m_out.string(), "AutoDeskew=1;", 4), S_OK);
    EXPECT_TRUE(fs::exists(m_out));
}

// Needs no bus and no fixture, since it checks registry entries and creates no object. The steps
// build on each other: install for the user, remove that again, then install for the machine.
TEST(LucentaInstall, AUserInstallWritesOnlyTheUsersClasses)
{
    const kf::testing::TempRoot root;
    const std::string classKey = "Software\\Classes\\CLSID\\" + CLSID_LucentaEngineCOM.toString();
    ASSERT_EQ(kf::com::runRegistrar({"-i", "USER", KF_LUCENTA_MODULE}), 0);
    EXPECT_TRUE(kf::registry::Key::tryOpen(HKEY_CURRENT_USER, classKey + "\\InprocServer32"));
    const auto moduleAppId = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, "Software\\Classes\\AppID\\LucentaEngine.so");
    ASSERT_TRUE(moduleAppId) << "the module's file name names its AppID";
    // The AppID is written out rather than taken from the module, so an accidental change there is
    // noticed.
    EXPECT_EQ(moduleAppId->readString("AppID"), "{0303751A-FE18-4EA5-9193-5FC0B4968C35}");
    EXPECT_FALSE(kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, classKey));
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(kLucentaEngineConfigProgId, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_LucentaEngineConfig);

    // The scope is in lower case here and in capitals above; both must mean the user's classes.
    ASSERT_EQ(kf::com::runRegistrar({"-u", "-i", "user", KF_LUCENTA_MODULE}), 0);
    EXPECT_FALSE(kf::registry::Key::tryOpen(HKEY_CURRENT_USER, classKey));
    EXPECT_FALSE(kf::registry::Key::tryOpen(HKEY_CURRENT_USER, "Software\\Classes\\AppID\\LucentaEngine.so"));
    EXPECT_NE(CLSIDFromProgID(kLucentaEngineComProgId, &clsid), S_OK);

    ASSERT_EQ(kf::com::runRegistrar({"-i", "", KF_LUCENTA_MODULE}), 0) << "any other line: the machine";
    EXPECT_TRUE(kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, classKey));
    // Holds only because the user install was removed before; a leftover would look like a machine
    // install that also wrote to the user's classes.
    EXPECT_FALSE(kf::registry::Key::tryOpen(HKEY_CURRENT_USER, classKey));
}

} // namespace
