/*
 * Tests the virtual scanner directly, without COM activation: descriptions are loaded or refused,
 * pages are rendered, and whole jobs run through runScanJob or single commands and transfers.
 * Status codes that belong to scanning come back as return values, while bad calls and a paper jam
 * arrive as HResultError, so the tests look at both ways. Scanner instances made from the same
 * description share one stored state, which the tests use to arm faults, record presses and read
 * what was delivered. Later tests write a description for a feeder that codes or crops pages
 * itself, and the last one checks which description files are listed when running as root.
 */
#include "outside/virtualscanner/VirtualScanner.h"

#include "outside/virtualscanner/PageGenerator.h"

#include "interfaces/IKFTButton.h"
#include "interfaces/IKFTDevice.h"
#include "outside/devicekit/testing/ScanJobDriver.h"
#include "platform/core/HResult.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/OtherAccount.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/crypto/Digest.h"
#include "platform/image/Jpeg.h"
#include "platform/image/Png.h"
#include "platform/image/Tiff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include <unistd.h>

using namespace kf::virtualscanner;
using namespace kf::device;
using kf::core::HResultError;
using kf::devicekit::testing::runScanJob;
namespace fs = std::filesystem;

namespace {

// KF_TEST_DATA has to be set when the tests run, since a path cannot be made from the null pointer
// that getenv returns otherwise.
fs::path testData(const char* name)
{
    return fs::path(std::getenv("KF_TEST_DATA")) / name;
}

// A page of width x height pixels at dpi in both directions.
PageSpec pageOfSize(int width, int height, int dpi)
{
    PageSpec spec;
    spec.width = width;
    spec.height = height;
    spec.xResolution = spec.yResolution = dpi;
    return spec;
}

// Sees only what is thrown: a status that the call returns is dropped and counts as S_OK here.
// Exceptions other than HResultError pass through and fail the test.
HRESULT hresultOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const HResultError& e) {
        return e.hresult();
    }
    return S_OK;
}

class VirtualScannerTest : public ::testing::Test {
protected:
    // Declared first, so the temporary root stands before the descriptions are loaded and goes
    // after them.
    kf::testing::TempRoot root;
    Description duplex = loadDescription(testData("Duplex5.ini"));
    Description panel = loadDescription(testData("LcdPanel.ini"));
};

TEST_F(VirtualScannerTest, DescriptionGivesNamesUnitsAndCapabilities)
{
    EXPECT_EQ(panel.nameText(), "Test Panel Scanner #1:Test Panel Scanner #2:Test Panel Scanner #500");
    EXPECT_EQ(panel.capabilities(), "MULTISCANNER,CHANNELID,LCDPROFILES,KFTLCDBUTTONS");
    // The panel lists its groups SIMPLEX and DUPLEX and then Invoice, Letter and Photo. The three
    // entries count as buttons, and the two groups give the channels.
    EXPECT_EQ(panel.buttonCount, 3) << "entries after the last group";
    EXPECT_EQ(panel.channels, 2) << "one channel per group";
    EXPECT_EQ(duplex.nameText(), "Test Duplex Feeder");
    EXPECT_EQ(duplex.capabilities(), "DUPLEX,DOUBLEFD");
    // Sheets count from 1 and sides from 0, so this is the front of the second sheet.
    EXPECT_DOUBLE_EQ(duplex.skewOf(2, 0), -1.5);
    EXPECT_DOUBLE_EQ(duplex.skewOf(2, 1), 0);
    EXPECT_TRUE(duplex.isBlank(4, 1));
    EXPECT_FALSE(duplex.isBlank(4, 0));
}

struct BadDescription { const char* why; const char* text; const char* key; };
// Each text is wrong in one place and names the key that the error message must contain. A case
// with two mistakes would pass or fail by the order in which the loader checks its keys.
constexpr BadDescription kBadDescriptions[] = {
    {"no class id", "[Device]\nName=X\n", "ClassId"},
    {"class id not a GUID", "[Device]\nClassId=nope\nName=X\n", "ClassId"},
    {"name with a unit separator", "[Device]\nClassId={6A1D4E52-0C3B-4B8F-9E21-5D7A0F3C8B99}\nName=A:B\n", "Name"},
    {"unit listed twice", "[Device]\nClassId={6A1D4E52-0C3B-4B8F-9E21-5D7A0F3C8B99}\nName=X\nUnits=1,1\n", "Units"},
    {"resolution not a number", "[Device]\nClassId={6A1D4E52-0C3B-4B8F-9E21-5D7A0F3C8B99}\nName=X\nResolutions=300,abc\n", "Resolutions"},
    {"skew beyond 45 degrees", "[Device]\nClassId={6A1D4E52-0C3B-4B8F-9E21-5D7A0F3C8B99}\nName=X\n[Pages]\nSkew=1:60\n", "Skew"},
    {"no text lines", "[Device]\nClassId={6A1D4E52-0C3B-4B8F-9E21-5D7A0F3C8B99}\nName=X\n[Pages]\nTextLines=0\n", "TextLines"},
    {"text lines neither full nor a count", "[Device]\nClassId={6A1D4E52-0C3B-4B8F-9E21-5D7A0F3C8B99}\nName=X\n[Pages]\nTextLines=dense\n", "TextLines"},
    {"gamma with two colours", "[Device]\nClassId={6A1D4E52-0C3B-4B8F-9E21-5D7A0F3C8B99}\nName=X\nGamma=100,90\n", "Gamma"},
    {"unknown mode", "[Device]\nClassId={6A1D4E52-0C3B-4B8F-9E21-5D7A0F3C8B99}\nName=X\n[Scan]\nMode=sepia\n", "Mode"},
    {"picture above the folder", "[Device]\nClassId={6A1D4E52-0C3B-4B8F-9E21-5D7A0F3C8B99}\nName=X\nPicture=../x.png\n", "Picture"},
    {"configuration page not a class id", "[Device]\nClassId={6A1D4E52-0C3B-4B8F-9E21-5D7A0F3C8B99}\nName=X\nConfigurationPage=page\n", "ConfigurationPage"},
    {"absolute network picture", "[Device]\nClassId={6A1D4E52-0C3B-4B8F-9E21-5D7A0F3C8B99}\nName=X\nNetworkPicture=/etc/x.png\n", "NetworkPicture"},
    {"negative line length", "[Device]\nClassId={6A1D4E52-0C3B-4B8F-9E21-5D7A0F3C8B99}\nName=X\nLineBytes=-4\n", "LineBytes"},
};

TEST_F(VirtualScannerTest, MalformedDescriptionsAreRefusedNamingTheKey)
{
    for (const auto& c : kBadDescriptions) {
        SCOPED_TRACE(c.why);
        // The same file is written again for each case, so the loader has to read it afresh at
        // each call.
        const fs::path file = root.path() / "bad.ini";
        kf::testing::writeTestFile(file, c.text);
        try {
            loadDescription(file);
            ADD_FAILURE() << "accepted";
        } catch (const HResultError& e) {
            EXPECT_EQ(e.hresult(), E_INVALIDARG);
            // The message has to name the key, so that whoever wrote the description can find the
            // entry; the error code is the same for all cases.
            EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
        }
    }
}

TEST_F(VirtualScannerTest, FullTextColumnReachesALineAboveTheBlockAndLeavesItClear)
{
    const fs::path file = root.path() / "dense.ini";
    kf::testing::writeTestFile(file, "[Device]\nClassId={6A1D4E52-0C3B-4B8F-9E21-5D7A0F3C8B99}\nName=X\n[Pages]\nTextLines=full\n");
    // A full column is stored as 0 lines. That leaves 0 without a meaning as a count, and
    // TextLines=0 in a description is refused among the cases above.
    ASSERT_EQ(loadDescription(file).textLines, 0);
    EXPECT_EQ(duplex.textLines, 8) << "the default page";

    // Lines 84 + 18 n points down stop a line's height above the block, which starts 2.5 inches above the
    // paper's foot: 32 lines on A4, 18 on A5.
    struct Case { const char* why; int width, height, dpi; std::size_t lines; };
    // On A4 the 32nd baseline lies 84 + 31 * 18 = 642 points down, which is pixel 2675, and the
    // block starts at 3508 - 750 = 2758. The gap of 83 pixels lies between one line height (75)
    // and two (150). On A5 at 150 dpi the 18th baseline is at 812 and the block at 865, a gap of
    // 53 between 37 and 75.
    const Case cases[] = {{"A4 at 300 dpi", 2480, 3508, 300, 32}, {"A5 at 150 dpi", 875, 1240, 150, 18}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        PageSpec spec = pageOfSize(c.width, c.height, c.dpi);
        spec.textLines = 0;
        const RenderedPage page = RenderedPage::render(spec);
        const PageContent& content = page.content();
        ASSERT_EQ(content.textLines.size(), c.lines);
        // Only the A4 page has that many lines; index 25 is the 26th line.
        if (c.lines > 25) {
            EXPECT_EQ(content.textLines[25].substr(0, 4), "26. ") << "more lines than sentences: numbered from there on";
        }
        // Baselines lie 18 points apart from 84 points down; descenders reach about 5 points below one.
        const int lastBaseline = (84 + 18 * static_cast<int>(content.textLines.size() - 1)) * c.dpi / 72;
        const int gap = content.blockY - lastBaseline;
        EXPECT_GE(gap, 18 * c.dpi / 72) << "a line's height stays clear above the block";
        EXPECT_LT(gap, 36 * c.dpi / 72) << "no further line would fit";
        std::vector<std::uint8_t> row(static_cast<std::size_t>(c.width));
        // Starts six points under the last baseline, just past the descenders, and runs to the row
        // before the block. At 300 dpi these are the rows 2700 to 2757.
        for (int y = lastBaseline + 6 * c.dpi / 72; y < content.blockY; ++y) {
            page.convertRow(y, kf::devicekit::ColourMode::Grey, row.data());
            ASSERT_TRUE(std::all_of(row.begin(), row.end(), [](std::uint8_t v) { return v == 255; })) << "row " << y;
        }
    }
}

TEST(RenderedPageTest, PagesDrawnInBandsAreThePagesDrawnWhole)
{
    // Every row, read top down and bottom up, as a page drawn in one piece has it: no line of text or
    // edge lost or cut at a band's border, for upright and turned paper at two resolutions.
    struct Case { const char* why; int width, height, dpi; double skew; bool black; int textLines; int paperWidth; };
    const Case cases[] = {
        {"A4 at 300 dpi, the full text column", 2480, 3508, 300, 0, false, 0, 0},
        {"turned paper on black at 150 dpi, narrower than the window", 1300, 1754, 150, 2.5, true, 0, 1240},
        {"turned the other way at an odd resolution", 700, 990, 83, -4, false, 8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        PageSpec spec = pageOfSize(c.width, c.height, c.dpi);
        spec.skewDegrees = c.skew;
        spec.blackBackground = c.black;
        spec.textLines = c.textLines;
        spec.paperWidth = c.paperWidth;
        // The last argument is the height of a band. One band as high as the page draws it in a
        // single piece, which gives the reference for the page drawn with the default band height.
        const RenderedPage whole = RenderedPage::render(spec, {}, c.height);
        const RenderedPage banded = RenderedPage::render(spec);
        const std::size_t rowBytes = static_cast<std::size_t>(c.width) * 3;
        std::vector<std::uint8_t> expected(rowBytes), row(rowBytes);
        // The second pass uses the same two pages after they were read to the end, so it also
        // shows that rows already passed can be asked for again, in falling order and across the
        // borders of the bands.
        for (bool bottomUp : {false, true}) {
            for (int i = 0; i < c.height; ++i) {
                const int y = bottomUp ? c.height - 1 - i : i;
                whole.convertRow(y, kf::devicekit::ColourMode::Colour, expected.data());
                banded.convertRow(y, kf::devicekit::ColourMode::Colour, row.data());
                ASSERT_EQ(row, expected) << "row " << y << (bottomUp ? " read bottom up" : " read top down");
            }
        }
    }
    // The rows run from 0 to 9, so 10 is the first one past the end and -1 the last one before the
    // start. The buffer holds a full row of 10 * 3 bytes, so the refusal can only be due to the
    // row number.
    PageSpec small;
    small.width = small.height = 10;
    const RenderedPage page = RenderedPage::render(small);
    std::vector<std::uint8_t> row(30);
    EXPECT_EQ(hresultOf([&] { page.convertRow(10, kf::devicekit::ColourMode::Colour, row.data()); }), E_INVALIDARG);
    EXPECT_EQ(hresultOf([&] { page.convertRow(-1, kf::devicekit::ColourMode::Colour, row.data()); }), E_INVALIDARG);
}

TEST_F(VirtualScannerTest, PicturesComeFromTheDescriptionsFolderOrAreNotImplemented)
{
    // A 3 x 1 picture: red, white (the mask), blue.
    kf::image::Bitmap bitmap(3, 1, 24);
    // Three bytes for each pixel in the order blue, green, red: 0, 0, 255 is the red one.
    const std::uint8_t pixels[] = {0, 0, 255, 255, 255, 255, 255, 0, 0};
    std::memcpy(bitmap.row(0), pixels, sizeof pixels);
    kf::image::writePng(root.path() / "Pictured.png", bitmap);
    kf::testing::writeTestFile(root.path() / "Pictured.ini",
                               "[Device]\nClassId={6A1D4E52-0C3B-4B8F-9E21-5D7A0F3C8B98}\nName=Pictured\nPicture=Pictured.png\n");
    VirtualScanner pictured(loadDescription(root.path() / "Pictured.ini"));
    const PictureBits bits = pictured.picture(0);
    ASSERT_EQ(bits.width, 3);
    ASSERT_EQ(bits.height, 1);
    // Each value holds alpha, red, green and blue from the top byte down. White keeps its colour
    // bits but gets alpha 0, which makes it transparent; the other two are opaque.
    EXPECT_EQ(bits.pixels, (std::vector<std::uint32_t>{0xFFFF0000u, 0x00FFFFFFu, 0xFF0000FFu}));
    VirtualScanner plain(duplex);
    // 0 asks for the device's picture and 1 for the network picture. The first description names
    // just the former and the duplex feeder neither, so both calls are refused.
    EXPECT_EQ(hresultOf([&] { pictured.picture(1); }), E_NOTIMPL) << "no network picture named";
    EXPECT_EQ(hresultOf([&] { plain.picture(0); }), E_NOTIMPL) << "no picture named";
}

TEST_F(VirtualScannerTest, GreyAndBitonalLinesHaveTheirWidthsAndWhiteIsOne)
{
    VirtualScanner scanner(duplex);
    for (LONG mode : {KFSCANMODE_GREY, KFSCANMODE_BITONAL}) {
        SCOPED_TRACE(mode);
        _KFSCANINFO info = scanner.scanInfo();
        info.DataType = mode;
        info.Duplex = 0;
        info.Xresolution = info.Yresolution = 150;
        // 601 pixels need 76 bytes at one bit each. That is room for 608, so 7 bits of the last
        // byte carry no pixel. In a white line they have to be 1 as well, since the check of the
        // top margin compares whole bytes with 0xFF.
        info.Window = {0, 0, 601, 900}; // an odd width leaves unused bits in the last bitonal byte
        const auto job = runScanJob(scanner, info, {.fromFeeder = true, .maxSheets = 1});
        ASSERT_EQ(job.status, 0);
        ASSERT_EQ(job.sides.size(), 1u);
        const int widthBytes = mode == KFSCANMODE_GREY ? 601 : 76;
        EXPECT_EQ(job.record.WidthBytes, widthBytes);
        EXPECT_EQ(job.record.PixelBits, mode == KFSCANMODE_GREY ? 8 : 1);
        const auto& data = job.sides[0].data;
        ASSERT_EQ(data.size(), static_cast<std::size_t>(widthBytes) * 900);
        // The top margin is white: 255 in grey, all bits set in bitonal (1 = white).
        EXPECT_TRUE(std::all_of(data.begin(), data.begin() + widthBytes, [](std::uint8_t b) { return b == 0xFF; }));
        // The first text line (its baseline is 1.17 inch down) has dark pixels.
        const auto row = data.begin() + 170 * widthBytes;
        // The first baseline lies 84 points down, which is row 175 at 150 dpi. Row 170 is five
        // rows above it and so runs through the letters. A bitonal byte other than 0xFF has at
        // least one black pixel.
        EXPECT_TRUE(std::any_of(row, row + widthBytes, [&](std::uint8_t b) { return mode == KFSCANMODE_GREY ? b < 100 : b != 0xFF; }));
    }
}

TEST_F(VirtualScannerTest, AForcedLineLengthIsReportedAndEveryLineCutOrPaddedToIt)
{
    // Grey, 601 pixels: each line of the scan's own length is the reference.
    VirtualScanner plain(duplex);
    // This record goes unchanged to the scanners with a forced length below. It comes from the
    // plain device, so a forced length in a job's record must have been put there when the scan
    // started.
    _KFSCANINFO info = plain.scanInfo();
    info.DataType = KFSCANMODE_GREY;
    info.Duplex = 0;
    info.Xresolution = info.Yresolution = 150;
    info.Window = {0, 0, 601, 300};
    const auto reference = runScanJob(plain, info, {.fromFeeder = true, .maxSheets = 1});
    ASSERT_EQ(reference.status, 0);
    ASSERT_EQ(reference.sides.size(), 1u);
    ASSERT_EQ(reference.sides[0].data.size(), 601u * 300) << "fixture: lines of the pixels' length";
    // One length is shorter than the 601 bytes of pixels and one longer: 100 cuts 501 bytes off
    // each line, 700 adds 99 zeros to it.
    for (int lineBytes : {100, 700}) {
        SCOPED_TRACE(lineBytes);
        Description forced = duplex;
        forced.lineBytes = lineBytes;
        VirtualScanner scanner(forced);
        EXPECT_EQ(scanner.scanInfo().WidthBytes, lineBytes) << "the scan information reports it";
        const auto job = runScanJob(scanner, info, {.fromFeeder = true, .maxSheets = 1});
        ASSERT_EQ(job.status, 0);
        EXPECT_EQ(job.record.WidthBytes, lineBytes) << "the started scan reports it";
        // The pixel width stays that of the window even when the bytes of a line cannot hold it.
        // Whoever reads the data has to step from line to line by WidthBytes and must not work the
        // step out from the pixels.
        EXPECT_EQ(job.record.WidthPixels, 601);
        ASSERT_EQ(job.sides.size(), 1u);
        EXPECT_TRUE(job.sides[0].wholeLines);
        const auto& data = job.sides[0].data;
        ASSERT_EQ(data.size(), static_cast<std::size_t>(lineBytes) * 300);
        // The part of a line that both scans have in common. What follows it up to lineBytes is
        // padding, and that range is empty for the shorter length.
        const auto kept = static_cast<std::size_t>(std::min(lineBytes, 601));
        for (std::size_t y = 0; y < 300; ++y) {
            const auto line = data.begin() + static_cast<std::ptrdiff_t>(y * static_cast<std::size_t>(lineBytes));
            const auto pixels = reference.sides[0].data.begin() + static_cast<std::ptrdiff_t>(y * 601);
            ASSERT_TRUE(std::equal(line, line + static_cast<std::ptrdiff_t>(kept), pixels))
                << "line " << y << " starts with its pixels";
            ASSERT_TRUE(std::all_of(line + static_cast<std::ptrdiff_t>(kept), line + lineBytes,
                                    [](std::uint8_t b) { return b == 0; }))
                << "line " << y << " is padded with zeros";
        }
    }
}

// A job either returns jobStatus or throws. In a row whose thrown value is not S_OK, jobStatus and
// sidesBefore are not compared, because the exception leaves no result to look at.
struct FaultCase { const char* why; const char* fault; LONG jobStatus; HRESULT thrown; int sidesBefore; };
const FaultCase kFaultCases[] = {
    {"empty feeder", "nopaper", Status::NoPaper, S_OK, 0},
    {"feeder needs cleaning", "cleaning", Status::FeederNeedsCleaning, S_OK, 0},
    {"double feed at the second sheet", "doublefeed@2", Status::DoubleFeed, S_OK, 1},
    {"lid open", "lid", Status::LidOpen, S_OK, 0},
    {"scanner locked", "locked", Status::Locked, S_OK, 0},
    {"paper jam in the second sheet", "jam@2", 0, Status::PaperJam, 0},
    {"lamp warming: the job waits it out", "warming*3", 0, S_OK, 5},
    {"unit vanished", "vanish", Status::NotFound, S_OK, 0},
};

TEST_F(VirtualScannerTest, ArmedFaultsAnswerTheirStatusWhereTheScanMeetsThem)
{
    for (const auto& c : kFaultCases) {
        SCOPED_TRACE(c.why);
        // A new root for each case gives it a full feeder and no faults left over from the case
        // before. It is declared ahead of the scanner, so it outlives it.
        kf::testing::TempRoot fresh;
        VirtualScanner scanner(duplex);
        scanner.stateStore().update([&](UnitState& s) { s.faults.push_back(*parseFault(c.fault)); });
        _KFSCANINFO info = scanner.scanInfo();
        // With one side per sheet, the number of sides is the number of sheets: a double feed at
        // the second sheet leaves one, and a job that runs through delivers five.
        info.Duplex = 0;
        info.Window = {0, 0, 300, 300};
        HRESULT thrown = S_OK;
        kf::devicekit::testing::ScanJobResult job;
        try {
            job = runScanJob(scanner, info, {.fromFeeder = true});
        } catch (const HResultError& e) {
            thrown = e.hresult();
        }
        EXPECT_EQ(thrown, c.thrown);
        if (thrown == S_OK) {
            EXPECT_EQ(job.status, c.jobStatus);
            EXPECT_EQ(static_cast<int>(job.sides.size()), c.sidesBefore);
        } else {
            // The exception carries the jam's own status, and the device still has to name it
            // afterwards when it is asked about a general E_FAIL.
            EXPECT_EQ(scanner.specificStatus(E_FAIL), c.thrown) << "the status behind a failed call";
        }
        // A vanished unit stays away until the fault is taken back, so its entry remains and
        // presence answers 0. The view compares the text; two plain pointers would be compared by
        // address.
        const bool persists = std::string_view(c.fault) == "vanish";
        EXPECT_EQ(scanner.stateStore().read().faults.empty(), !persists) << "one-shot faults are consumed";
        EXPECT_EQ(scanner.presence(), persists ? 0 : 1);
    }
}

TEST_F(VirtualScannerTest, LampWarmsUpForTheArmedNumberOfChecksAndStarts)
{
    VirtualScanner scanner(duplex);
    scanner.stateStore().update([](UnitState& s) { s.faults.push_back(*parseFault("warming*2")); });
    // The armed number holds for lamp checks and for scan starts separately. With warming*2, two
    // checks answer that the lamp is warming and the third answers 0; after that two starts are
    // still refused and the third succeeds. The fault is gone only at the end of both.
    EXPECT_EQ(scanner.command(LampCheck, nullptr, nullptr), Status::LampWarmingUp);
    EXPECT_EQ(scanner.stateStore().read().faults.size(), 1u);
    EXPECT_EQ(faultText(scanner.stateStore().read().faults[0]), "warming*1/2");
    EXPECT_EQ(scanner.command(LampCheck, nullptr, nullptr), Status::LampWarmingUp);
    EXPECT_EQ(scanner.command(LampCheck, nullptr, nullptr), 0);
    _KFSCANINFO info = scanner.scanInfo();
    // Starts at 0, so the 0xFF read after the successful start must have been written by the
    // device.
    std::uint8_t background = 0;
    EXPECT_EQ(scanner.transfer(StartScan, &info, nullptr, 4, &background), Status::LampWarmingUp);
    // A start without a buffer for the background uses up one of the armed refusals too.
    EXPECT_EQ(scanner.transfer(StartScan, &info, nullptr, 0, nullptr), Status::LampWarmingUp);
    EXPECT_EQ(scanner.transfer(StartScan, &info, nullptr, 4, &background), 0);
    EXPECT_EQ(background, 0xFF) << "no background answer";
    EXPECT_TRUE(scanner.stateStore().read().faults.empty());
}

TEST_F(VirtualScannerTest, TestFeedCountStopsTheFeederWithPaperLeft)
{
    VirtualScanner scanner(duplex);
    _KFSCANINFO info = scanner.scanInfo();
    info.Duplex = 0;
    info.Window = {0, 0, 200, 200};
    const auto job = runScanJob(scanner, info, {.fromFeeder = true, .testFeedCount = 2});
    EXPECT_EQ(job.status, 0);
    EXPECT_EQ(job.sides.size(), 2u);
    // The feeder began with five sheets. Two were fed, and the other three must still count as
    // lying in it.
    EXPECT_EQ(scanner.stateStore().read().sheetsLeft, 3);
}

TEST_F(VirtualScannerTest, BadRecordsAndBuffersAreRefused)
{
    VirtualScanner scanner(duplex);
    _KFSCANINFO info = scanner.scanInfo();
    _KFSCANINFO bad = info;
    bad.DataType = KFSCANMODE_COLOR48;
    EXPECT_EQ(hresultOf([&] { scanner.transfer(StartScan, &bad, nullptr, 0, nullptr); }), E_INVALIDARG);
    bad = info;
    // Left and right are equal, so the window has a height but no width.
    bad.Window = {10, 0, 10, 100};
    EXPECT_EQ(hresultOf([&] { scanner.transfer(StartScan, &bad, nullptr, 0, nullptr); }), E_INVALIDARG);
    EXPECT_EQ(hresultOf([&] { scanner.transfer(NextBlock, &info, nullptr, -1, nullptr); }), E_INVALIDARG);
    // A length of 0 passes the check that refused -1 above, so this call gets as far as finding
    // that no scan was started.
    EXPECT_EQ(hresultOf([&] { scanner.transfer(NextBlock, &info, nullptr, 0, nullptr); }), E_UNEXPECTED) << "no side started";
    EXPECT_EQ(hresultOf([&] { scanner.command(0x0230FFFF, &info, nullptr); }), E_NOTIMPL);
    EXPECT_EQ(hresultOf([&] { scanner.command(ReadUnitName, &info, nullptr); }), E_POINTER);
    // The tray asks at every press whether another program holds the device: a virtual one never is.
    _KFSCANINFO held = info;
    // Any value other than 0 would do: the answer counts only if the device has overwritten it.
    held.Value = 7;
    EXPECT_EQ(scanner.command(HeldElsewhere, &held, nullptr), 0);
    EXPECT_EQ(held.Value, 0);

    // A block smaller than one line is refused rather than cut mid-line.
    ASSERT_EQ(runScanJob(scanner, info, {.fromFeeder = true, .maxSheets = 1}).status, 0);
    ASSERT_EQ(scanner.command(PaperCheck, nullptr, nullptr), Status::PaperPresent);
    ASSERT_EQ(scanner.command(FeedSheet, nullptr, nullptr), 0);
    ASSERT_EQ(scanner.transfer(StartScan, &info, nullptr, 0, nullptr), 0);
    // A line of this scan has 3600 bytes, far more than the 100 offered.
    std::vector<std::uint8_t> small(100);
    EXPECT_EQ(hresultOf([&] { scanner.transfer(FirstBlock, &info, nullptr, 100, small.data()); }), E_INVALIDARG);
}

TEST_F(VirtualScannerTest, InstancesShareSheetsLcdAndProfileMemory)
{
    VirtualScanner first(panel);
    VirtualScanner second(panel);
    KFSCANADDRESSES addresses;
    _KFSCANINFO info{};
    const char button[] = "Letter";
    const char text[] = "#2\nLetter\n\nPDF";
    // The address record has plain char pointers, as the same members also serve for answers;
    // hence the casts for texts that are handed in.
    addresses.Intensity = const_cast<char*>(button);
    addresses.Value = const_cast<char*>(text);
    // LcdText carries its source number in this member, and it comes back below as lcdSource.
    info.Negative = 1;
    ASSERT_EQ(first.command(LcdText, &info, &addresses), 0);
    UnitState seen = second.stateStore().read();
    EXPECT_EQ(seen.lcdButton, "Letter");
    EXPECT_EQ(seen.lcdText, text);
    EXPECT_EQ(seen.lcdSource, 1);

    const std::string list = "alice::Invoice::Letter::Photo";
    // Clears the button name left from the call before, so the profile list goes in alone.
    addresses = {};
    addresses.Value = const_cast<char*>(list.c_str());
    ASSERT_EQ(first.command(ProfileListWrite, &info, &addresses), 0);
    char buffer[512] = {};
    addresses.Value = buffer;
    // Tells the device how many bytes it may write into the buffer.
    info.MaxBufferSize = sizeof buffer;
    ASSERT_EQ(second.command(ProfileListRead, &info, &addresses), 0);
    EXPECT_EQ(std::string(buffer), list);
    // 512 characters and their closing zero take 513 bytes, one more than the buffer above has
    // room for.
    const std::string tooLong(512, 'x');
    addresses.Value = const_cast<char*>(tooLong.c_str());
    EXPECT_EQ(first.command(ProfileListWrite, &info, &addresses), Status::Failed);
    EXPECT_EQ(second.stateStore().read().profileList, list) << "a refused write keeps the stored list";

    VirtualScanner a(duplex), b(duplex);
    ASSERT_EQ(a.command(FeedSheet, nullptr, nullptr), 0);
    EXPECT_EQ(b.stateStore().read().sheetsLeft, 4) << "a sheet fed by one instance is gone for all";
}

TEST_F(VirtualScannerTest, UnitsAreSelectedQueriedAndNamed)
{
    VirtualScanner scanner(panel);
    _KFSCANINFO info{};
    // Value works in both directions here: the marker goes in and the number of units comes out.
    // It therefore has to be set again before each query, and any other value going in gets the
    // status Failed.
    info.Value = kMultiUnitMarker;
    ASSERT_EQ(scanner.command(MultiUnitQuery, &info, nullptr), 0);
    EXPECT_EQ(info.Value, 3);
    info.Value = 1;
    EXPECT_EQ(scanner.command(MultiUnitQuery, &info, nullptr), Status::Failed) << "without the marker";

    struct UnitCase { LONG unit; LONG status; LONG present; const char* model; const char* label; };
    // The order of the rows matters, because the scanner keeps its selection from one to the next.
    // The unknown unit 7 comes after 500 and has to find 500 still selected, with its model name
    // and presence.
    const UnitCase cases[] = {
        {1, 0, 1, "Panel", "Panel #1"},
        {2, 0, 0, "Panel", "Panel #2"},
        {500, 0, 1, "Network Panel", "Network Panel"},
        {7, Status::NotFound, 1, "Network Panel", nullptr}, // the selection stays on 500
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        info.Value = c.unit;
        EXPECT_EQ(scanner.command(SelectUnit, &info, nullptr), c.status);
        EXPECT_EQ(scanner.presence(), c.present);
        EXPECT_EQ(scanner.modelName(), c.model);
        // A row without a label ends here, as its name would be that of the unit selected before.
        if (!c.label) continue;
        char name[kUnitNameBufferSize] = {};
        KFSCANADDRESSES addresses;
        addresses.Value = name;
        // An absent unit can be selected and still gives its model, but its name cannot be read.
        ASSERT_EQ(scanner.command(ReadUnitName, &info, &addresses), c.present ? 0 : Status::NotFound);
        if (c.present) {
            EXPECT_EQ(std::string(name), c.label);
        }
    }
}

// A sink that records the calls it gets.
class RecordingSink final : public IKFTButton {
public:
    // COM wants the pointer cleared when an interface is refused, and a reference added for the
    // caller when it is granted.
    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        *object = iid == IKFTButton::iid || iid == IUnknown::iid ? this : nullptr;
        if (*object) AddRef();
        return *object ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    // Counts down without deleting, since the sink lives on the test's stack. The count starts at
    // 1 for the test itself, so a value of 1 means that the device holds no reference.
    ULONG Release() override { return --m_refs; }
    HRESULT ButtonPressed(const std::string& name, LONG value, LONG) override
    {
        // The device may call from a thread of its own while the test reads the list in waitFor,
        // so the same mutex guards both.
        std::lock_guard lock(m_mutex);
        calls.push_back("press " + name + " " + std::to_string(value));
        return S_OK;
    }
    HRESULT DeviceState(LONG value) override
    {
        std::lock_guard lock(m_mutex);
        calls.push_back("state " + std::to_string(value));
        return S_OK;
    }
    // Looks up to 100 times with 20 milliseconds between, about two seconds in all, and returns as
    // soon as enough calls are there. When time runs out it returns what has come so far, so a
    // failing comparison shows which calls are absent. The list is copied while the lock is held.
    std::vector<std::string> waitFor(std::size_t count)
    {
        for (int i = 0; i < 100; ++i) {
            {
                std::lock_guard lock(m_mutex);
                if (calls.size() >= count) return calls;
            }
            // The lock was given up at the end of the inner block. Sleeping with it would keep the
            // sink's calls waiting and the list from growing.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::lock_guard lock(m_mutex);
        return calls;
    }
    std::atomic<ULONG> m_refs{1};

private:
    std::mutex m_mutex;
    std::vector<std::string> calls;
};

TEST_F(VirtualScannerTest, RegisteredSinkHearsPressesAndStateChanges)
{
    // Stands outside the inner block, so it outlives the scanner that holds a pointer to it and
    // its count can still be read after the scanner is gone.
    RecordingSink sink;
    {
        VirtualScanner scanner(panel);
        scanner.stateStore().addPress("UP", 0); // made before the sink came: not replayed
        KFSCANADDRESSES addresses;
        addresses.Value = static_cast<IKFTButton*>(&sink);
        ASSERT_EQ(scanner.command(RegisterButtonSink, nullptr, &addresses), 0);
        EXPECT_EQ(sink.m_refs, 2u) << "the device holds the sink";

        VirtualScanner other(panel); // another process's instance records the presses
        other.stateStore().addPress("SIMPLEX", 0);
        other.stateStore().addPress("DUPLEX", 1);
        other.stateStore().update([](UnitState& s) { s.faults.push_back(*parseFault("vanish")); });
        // The whole list is compared, so the early press of UP would show up here as an extra
        // entry. The presses keep their order and values, and the vanished unit follows as state
        // 0.
        EXPECT_EQ(sink.waitFor(3), (std::vector<std::string>{"press SIMPLEX 0", "press DUPLEX 1", "state 0"}));
        // Cleared only after state 0 has arrived, so the two changes reach the sink one after the
        // other.
        other.stateStore().update([](UnitState& s) { s.faults.clear(); });
        EXPECT_EQ(sink.waitFor(4).back(), "state 1");

        ASSERT_EQ(scanner.command(Close, nullptr, nullptr), 0);
        EXPECT_EQ(sink.m_refs, 1u) << "close lets the sink go";
    }
    // The scanner has been destroyed after its Close. A second release at that point would bring
    // the count down to 0.
    EXPECT_EQ(sink.m_refs, 1u);
}

} // namespace

namespace {

// A duplex feeder that codes pages itself; paper of 3 x 4 inches in a 4 x 5 inch window.
Description codingDevice(const fs::path& folder, const std::string& compression, bool cropsInDevice)
{
    fs::create_directories(folder);
    const fs::path file = folder / "Coding.ini";
    // The stream is a temporary that ends with this statement. That writes and closes the file
    // before loadDescription opens it. Page and paper sizes are in thousandths of an inch, so 3000
    // by 4000 is the 3 by 4 inch paper.
    std::ofstream(file) << "[Device]\nClassId={5C3E9A10-2B7D-4F61-8A0E-19C4D7B2E6A3}\nName=Coding Feeder\nFlatbed=0\nFeeder=1\n"
                           "DuplexFeeder=1\nSheets=20\nCompression="
                        << compression << "\nCropsInDevice=" << (cropsInDevice ? 1 : 0)
                        << "\n[Scan]\nResolution=150\nSource=feeder\nPageWidth=4000\nPageHeight=5000\n"
                           "[Pages]\nPaperWidth=3000\nPaperHeight=4000\n";
    return loadDescription(file);
}

// Starts from the device's own record and changes only what a case needs. One side per sheet keeps
// the results to one entry for each sheet, and without autoBack no crop is asked for.
_KFSCANINFO codingRecord(VirtualScanner& scanner, LONG mode, LONG compression, LONG autoBack = 0)
{
    _KFSCANINFO info = scanner.scanInfo();
    info.DataType = mode;
    info.Duplex = 0;
    info.Compression = compression;
    info.AutoBack = autoBack;
    return info;
}

kf::image::Bitmap bitmapOf(const kf::devicekit::testing::ScannedSide& side, int width, int bits)
{
    // The height follows from the amount of data, so this also fits a side that was cut short. It
    // holds for sides sent as lines, not for coded ones, whose size says nothing about rows.
    kf::image::Bitmap bitmap(width, static_cast<int>(side.data.size() / static_cast<std::size_t>(side.widthBytes)), bits);
    // The resolution codingDevice scans at, so the bitmap is coded under the same conditions as
    // the page in the device.
    bitmap.setResolution(150, 150);
    for (int y = 0; y < bitmap.height(); ++y)
        std::memcpy(bitmap.row(y), side.data.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(side.widthBytes),
                    static_cast<std::size_t>(side.widthBytes));
    return bitmap;
}

std::string hexSha256(const std::vector<std::uint8_t>& bytes)
{
    const std::string digest = kf::crypto::sha256(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    std::string text;
    char pair[3];
    // Taken as unsigned: a plain char may be negative from 0x80 up and would then print as eight
    // digits, of which pair keeps just the first two.
    for (const unsigned char c : digest) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        text += pair;
    }
    return text;
}

// The height a baseline JPEG frame announces, and where it stands.
std::size_t frameHeightAt(const std::vector<std::uint8_t>& jpeg)
{
    // Walks the segments after the two bytes that open a JPEG. A segment is a marker of two bytes,
    // then a length that counts itself but not the marker, hence the step of 2 plus length. In the
    // frame segment (0xC0) marker, length and one byte of sample precision come first, which puts
    // the height at offset 5. The loop's limit keeps both height bytes inside the data. 0 can mean
    // "no frame", since no frame can start there.
    for (std::size_t at = 2; at + 7 <= jpeg.size();) {
        if (jpeg[at + 1] == 0xC0) return at + 5;
        at += 2 + (static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    }
    return 0;
}

struct CodingCase { const char* why; const char* compression; LONG mode; LONG field; int bits; int quality; };
// The field's low word chooses the coding and its high word may carry a JPEG quality: 60 << 16
// asks for 60, and a high word of 0 gets the default of 75. Group 4 has no quality, so that row's
// 0 is not used.
const CodingCase kCodingCases[] = {
    {"Group 4 of a bitonal scan", "g4", KFSCANMODE_BITONAL, KFSCANCOMPRESSION_TIFF_DIRECT, 1, 0},
    {"JPEG of a grey scan at the high word's quality", "jpeg", KFSCANMODE_GREY, KFSCANCOMPRESSION_DEVICE | (60 << 16), 8, 60},
    {"JPEG of a colour scan at the default quality", "jpeg", KFSCANMODE_COLOR, KFSCANCOMPRESSION_DEVICE, 24, 75},
};

TEST_F(VirtualScannerTest, CompressedSidesAreTheirBitmapsCodedWholeWithTheirDigestRecorded)
{
    for (const auto& c : kCodingCases) {
        SCOPED_TRACE(c.why);
        const Description d = codingDevice(root.path() / c.compression, c.compression, false);
        VirtualScanner scanner(d);
        EXPECT_EQ(scanner.scanInfo().SupportedCompressionType, c.bits == 1 ? KFSCANCOMPCAP_G4_PAGES : KFSCANCOMPCAP_JPEG_PAGES);
        // Every job scans its first sheet: the same page, as lines and then coded.
        const auto lines = runScanJob(scanner, codingRecord(scanner, c.mode, 0), {.fromFeeder = true, .maxSheets = 1});
        const auto coded = runScanJob(scanner, codingRecord(scanner, c.mode, c.field), {.fromFeeder = true, .maxSheets = 1});
        ASSERT_EQ(lines.status, 0);
        ASSERT_EQ(coded.status, 0);
        ASSERT_EQ(coded.sides.size(), 1u);
        // The side that came as lines is turned into a bitmap and coded here with the same
        // encoder. The device's output must match it byte for byte, which also proves that the
        // page was coded as one piece.
        const kf::image::Bitmap page = bitmapOf(lines.sides[0], lines.record.WidthPixels, c.bits);
        const auto expected = c.bits == 1 ? kf::image::encodeGroup4(page) : kf::image::encodeJpeg(page, c.quality);
        EXPECT_EQ(coded.sides[0].data, expected);
        const auto delivered = scanner.stateStore().readDelivered();
        ASSERT_GE(delivered.size(), 2u);
        // The records are counted from the end. The devices of all three cases have one class id
        // and so one state under this root, where deliveries of earlier cases may come first.
        EXPECT_EQ(delivered[delivered.size() - 2].codedSha256, "") << "a side sent as lines has no digest";
        EXPECT_EQ(delivered.back().codedSha256, hexSha256(coded.sides[0].data));
    }
    // Modes the device cannot deliver are refused before anything is scanned.
    const Description g4 = codingDevice(root.path() / "refusals", "g4", false);
    VirtualScanner scanner(g4);
    // Colour in Group 4, black and white in JPEG, and a coding number that the device does not
    // know.
    for (const auto& [mode, field] : {std::pair{KFSCANMODE_COLOR, KFSCANCOMPRESSION_TIFF_DIRECT}, std::pair{KFSCANMODE_BITONAL, KFSCANCOMPRESSION_DEVICE},
                                      std::pair{KFSCANMODE_BITONAL, LONG{3}}}) {
        _KFSCANINFO info = codingRecord(scanner, mode, field);
        ASSERT_EQ(scanner.command(PaperCheck, nullptr, nullptr), Status::PaperPresent);
        // A sheet is fed for each case, so the refusal is due to the record and not to an absent
        // sheet. EndJob then closes the job, and the next round can start from the paper check
        // again.
        ASSERT_EQ(scanner.command(FeedSheet, nullptr, nullptr), 0);
        EXPECT_EQ(hresultOf([&] { scanner.transfer(StartScan, &info, nullptr, 0, nullptr); }), E_INVALIDARG) << mode << " " << field;
        scanner.command(EndJob, nullptr, nullptr);
    }
}

TEST_F(VirtualScannerTest, DeviceCropSendsThePapersRowsAnswersItsBoxAndAnnouncesTheWindowInTheFrame)
{
    const Description d = codingDevice(root.path() / "crop", "jpeg", true);
    VirtualScanner scanner(d);
    ASSERT_TRUE(scanner.scanInfo().SupportedDataTypes & KFSCANCAP_LINE_STRIDE);
    // 150 dpi: a window of 600 x 750 pixels, paper of 450 x 600 centred across it.
    const auto coded = runScanJob(scanner, codingRecord(scanner, KFSCANMODE_GREY, KFSCANCOMPRESSION_DEVICE, KFAUTOBACK_CONTENT_AREAS_FIRST),
                                  {.fromFeeder = true, .maxSheets = 1});
    ASSERT_EQ(coded.status, 0);
    ASSERT_EQ(coded.record.Lines, 750) << "fixture: the window's lines";
    std::vector<std::uint8_t> jpeg = coded.sides[0].data;
    const std::size_t height = frameHeightAt(jpeg);
    ASSERT_NE(height, 0u);
    EXPECT_EQ(jpeg[height] << 8 | jpeg[height + 1], 750) << "the frame names the window";
    // The frame announces 750 rows but holds data for 600. Writing the true height, 2 and 88 as
    // high and low byte, lets the decoder return just the rows that were coded.
    jpeg[height] = 600 >> 8;
    jpeg[height + 1] = 600 & 0xFF;
    const kf::image::Bitmap paper = kf::image::decodeJpeg(jpeg);
    EXPECT_EQ(paper.height(), 600) << "only the paper's rows were coded";

    const auto lines = runScanJob(scanner, codingRecord(scanner, KFSCANMODE_GREY, 0, KFAUTOBACK_CONTENT_AREAS_FIRST), {.fromFeeder = true, .maxSheets = 1});
    // The crop works on sides sent as lines too: 600 rows arrive, while the record of such a scan
    // still speaks of the window.
    EXPECT_EQ(lines.sides[0].data.size(), static_cast<std::size_t>(lines.record.WidthBytes) * 600);

    LONG areas[8] = {};
    KFSCANADDRESSES addresses;
    addresses.Value = areas;
    _KFSCANINFO info = lines.record;
    ASSERT_EQ(scanner.command(ContentAreas, &info, &addresses), 0);
    // Left, top, right and bottom in pixels, given twice. The paper is centred: (600 - 450) / 2 =
    // 75 on the left and 75 + 450 = 525 on the right, and it ends at row 600.
    const LONG box[8] = {75, 0, 525, 600, 75, 0, 525, 600};
    EXPECT_TRUE(std::equal(areas, areas + 8, box));
    // Without the crop request the device neither cuts nor answers a box.
    std::fill(areas, areas + 8, -1);
    info.AutoBack = 0;
    ASSERT_EQ(scanner.command(ContentAreas, &info, &addresses), 0);
    // Still the -1 from the fill: the command succeeds but leaves the areas untouched.
    EXPECT_EQ(areas[2], -1);
    const auto whole = runScanJob(scanner, codingRecord(scanner, KFSCANMODE_GREY, 0), {.fromFeeder = true, .maxSheets = 1});
    EXPECT_EQ(whole.sides[0].data.size(), static_cast<std::size_t>(whole.record.WidthBytes) * 750);
}

TEST_F(VirtualScannerTest, RootListsOnlyDescriptionsThatNoOtherAccountCanChange)
{
    // Giving a file to another account takes root's rights, so without them the cases cannot be
    // set up.
    if (!kf::testing::canBecomeOtherAccounts()) GTEST_SKIP() << "needs root";
    const fs::path folder = kf::core::folderPath(kf::core::Folder::CommonAppData) / "VirtualScanners";
    fs::create_directories(folder);
    const std::string text = kf::core::readFile(testData("Duplex5.ini"));
    // Replaces the ClassId entry up to the end of its line and keeps the rest of a valid
    // description. Each file gets an id of its own by which the listing can be searched, and a
    // file that is left out cannot be so for its contents.
    const auto classOf = [&](const std::string& id) {
        std::string changed = text;
        const auto at = changed.find("ClassId=");
        changed.replace(at, changed.find('\n', at) - at, "ClassId=" + id);
        return changed;
    };
    const struct {
        const char* why;
        const char* name;
        const char* classId;
        uid_t owner;
        fs::perms mode;
        bool listed;
    } cases[] = {
        {"root's own file", "a.ini", "{D0000000-0000-0000-0000-00000000000A}", 0, fs::perms(0644), true},
        {"another account's file", "b.ini", "{D0000000-0000-0000-0000-00000000000B}", kf::testing::kOtherAccount, fs::perms(0644), false},
        {"root's file that the group may write", "c.ini", "{D0000000-0000-0000-0000-00000000000C}", 0, fs::perms(0664), false},
    };
    for (const auto& c : cases) {
        const fs::path file = folder / c.name;
        kf::testing::writeTestFile(file, classOf(c.classId));
        ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner), 0);
        // Set explicitly after the file is written, because the mode of a new file depends on the
        // umask, which could take away the group's right to write that the third case needs.
        fs::permissions(file, c.mode, fs::perm_options::replace);
    }
    const auto listed = listDescriptions();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Searched by class id and not compared as a whole list, as other descriptions may be
        // listed beside these.
        const bool found = std::any_of(listed.begin(), listed.end(), [&](const Description& d) { return d.classId.toString() == c.classId; });
        EXPECT_EQ(found, c.listed);
    }
}

} // namespace
