// Pages the virtual scanner turns by its Skew key, scanned and straightened as a job does it: the filter
// widens the job's window, the device scans the A4 sheet on its feeder, the page file is straightened in
// place. Every skew of the table, either way, in colour, grey and black and white, is turned back to within
// a tenth of a degree. What is left is measured on the edges of the page's colour block, which the filter
// never looks at alone.
#include "imaging/FilterBox/CImgFilter.h"
#include "imaging/FilterBox/tests/FilterBoxTest.h"
#include "outside/devicekit/testing/ScanJobDriver.h"
#include "outside/virtualscanner/Description.h"
#include "outside/virtualscanner/VirtualScanner.h"
#include "outside/virtualscanner/testing/BlockSkew.h"
#include "platform/image/ImageFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

using namespace kf::filterbox;
using namespace kf::filterbox::testing;
using kf::virtualscanner::testing::Block;
using kf::virtualscanner::testing::findBlock;
using kf::virtualscanner::testing::GreyPage;
using kf::virtualscanner::testing::greyOf;
namespace fs = std::filesystem;

namespace {

constexpr double kSkews[] = {0.3, -0.3, 0.5, -0.5, 1, -1, 2, -2, 5, -5};
// The skew a straightened page may keep.
constexpr double kMostResidual = 0.1;
// How closely the block's edges give back the skew the scanner drew (they measure it to about 0.005).
constexpr double kMeasureTolerance = 0.02;

constexpr int kDpi = 300;
constexpr int kPaperWidth = 8268, kPaperHeight = 11693;  // A4, thousandths of an inch
constexpr int kBedWidth = 8500;

struct Mode {
    const char* name;
    _KFSCANMODE dataType;  // the job's
    int scannedBits;       // the page file's: the filter has a black and white job scanned in grey
};
constexpr Mode kColour{"colour", KFSCANMODE_COLOR, 24};
constexpr Mode kGrey{"grey", KFSCANMODE_GREY, 8};
constexpr Mode kBlackAndWhite{"black and white", KFSCANMODE_BITONAL, 8};

class SkewTable : public FilterBoxTest {
protected:
    // A feeder whose one sheet of A4 the Skew key turns by skew degrees, on a white background.
    kf::virtualscanner::Description scannerTurning(double skew) const
    {
        const fs::path ini = root() / "SkewTable.ini";
        kf::testing::writeTestFile(ini, "[Device]\nClassId={6A1D4E52-0C3B-4B8F-9E21-5D7A0F3C8B77}\nName=Skew Table\nFlatbed=0\nFeeder=1\n"
                                        "FeederCapacity=100\n[Pages]\nPaperWidth=" + std::to_string(kPaperWidth) +
                                            "\nPaperHeight=" + std::to_string(kPaperHeight) + "\nSkew=1:" + std::to_string(skew) + "\n");
        return kf::virtualscanner::loadDescription(ini);
    }

    // Scans the sheet as the job would (the filter widens the window asked for A4 centred on the bed),
    // straightens the page file in place and checks the skew left on the written page.
    void check(const Mode& mode, double skew)
    {
        SCOPED_TRACE(std::string(mode.name) + ", turned " + std::to_string(skew) + " degrees");
        kf::virtualscanner::VirtualScanner scanner(scannerTurning(skew));
        _KFSCANINFO record = scanner.scanInfo();
        record.DataType = mode.dataType;
        record.Xresolution = record.Yresolution = kDpi;
        record.Duplex = 0;
        record.AutoBack = 0;
        const int paperWidth = kPaperWidth * kDpi / 1000, left = (kBedWidth * kDpi / 1000 - paperWidth) / 2;
        record.Window = {left, 0, left + paperWidth, kPaperHeight * kDpi / 1000};
        const auto filter = CImgFilter::make();
        ASSERT_EQ(filter->UpdateScanParams(&record), S_OK);
        const LONG key = record.Compression;
        record.Compression = 0;  // the scan process keeps the key for the filter and scans uncompressed

        const auto job = kf::devicekit::testing::runScanJob(scanner, record, {.fromFeeder = true, .maxSheets = 1});
        ASSERT_EQ(job.status, 0);
        ASSERT_EQ(job.sides.size(), 1u);
        const auto delivered = scanner.stateStore().readDelivered();
        ASSERT_FALSE(delivered.empty());
        ASSERT_EQ(delivered.back().skewDegrees, skew) << "fixture: the Skew key turned the sheet";

        // The page file as the scan process writes it: the device's lines as a BMP page.
        const auto& side = job.sides[0];
        kf::image::Bitmap scanned(job.record.WidthPixels, side.lines, mode.scannedBits);
        scanned.setResolution(kDpi, kDpi);
        for (int y = 0; y < side.lines; ++y)
            std::memcpy(scanned.row(y), side.data.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(side.widthBytes),
                        std::min(scanned.stride(), static_cast<std::size_t>(side.widthBytes)));
        const Block before = findBlock(greyOf(scanned));
        ASSERT_TRUE(before.isFound) << "fixture: the block is found";
        ASSERT_NEAR(before.degrees, skew, kMeasureTolerance) << "fixture: the block's edges give the drawn skew back";
        const fs::path page = file("page.bmp");
        kf::image::writeImage(page, scanned);

        ASSERT_EQ(filter->Straighten(page.string(), key), S_OK);
        EXPECT_EQ(folderEntries(folder()), std::vector<std::string>{"page.bmp"}) << "the page is replaced, nothing beside it";
        const kf::image::Bitmap straightened = kf::image::readImage(page);
        EXPECT_EQ(straightened.bitsPerPixel(), mode.dataType == KFSCANMODE_BITONAL ? 1 : mode.scannedBits);
        const GreyPage result = greyOf(straightened);
        const Block after = findBlock(result);
        ASSERT_TRUE(after.isFound) << "the block is on the page";
        EXPECT_GT(after.left, 0);
        EXPECT_GT(after.top, 0);
        EXPECT_LT(after.right, result.width - 1);
        EXPECT_LT(after.bottom, result.height - 1) << "the block is whole";
        EXPECT_LE(std::abs(after.degrees), kMostResidual) << "straightened";
    }
};

// One suite per mode: ctest runs them side by side.
class SkewTableColour : public SkewTable {};
class SkewTableGrey : public SkewTable {};
class SkewTableBlackAndWhite : public SkewTable {};

} // namespace

TEST_F(SkewTableColour, EverySkewIsStraightened)
{
    for (double skew : kSkews) check(kColour, skew);
}

TEST_F(SkewTableGrey, EverySkewIsStraightened)
{
    for (double skew : kSkews) check(kGrey, skew);
}

TEST_F(SkewTableBlackAndWhite, EverySkewIsStraightened)
{
    for (double skew : kSkews) check(kBlackAndWhite, skew);
}
