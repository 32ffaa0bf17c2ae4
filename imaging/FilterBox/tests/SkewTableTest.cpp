// Pages from the virtual scanner's generator, dense with text, through the filter as a job sends them:
// a table of skews, backgrounds, paper sizes and resolutions. Each row is straightened or left alone by
// the rule it names; the skew left is measured on the colour block, which the filter never looks at
// alone, and the crop is checked against where the generator put the block.
#include "imaging/FilterBox/CImgFilter.h"
#include "imaging/FilterBox/PageBitmap.h"
#include "imaging/FilterBox/tests/FilterBoxTest.h"
#include "outside/virtualscanner/PageGenerator.h"

#include <cmath>
#include <string>

using namespace kf::filterbox;
using namespace kf::filterbox::testing;

namespace {

constexpr int kBedWidth = 8500;   // thousandths of an inch: the feeder's width
constexpr int kBedHeight = 14000;

struct Paper { const char* name; int width, height; }; // thousandths of an inch
constexpr Paper kA4{"A4", 8268, 11693};
constexpr Paper kLetter{"Letter", 8500, 11000};
constexpr Paper kA5{"A5", 5827, 8268};

// The colour block seen in a grey page: its pixels lie between the text's black and the paper's white
// (red, green and blue blocks are 82, 103 and 62 in grey). A pixel counts when it and the pixels 6 and 12
// away in each direction are in that range, which no letter, however its strokes were resampled, can
// satisfy. Its skew comes from its long edges: the crossing of the half-way level between paper and block
// found to a fraction of a pixel in each column, a line fitted through them.
struct Block {
    long long pixels = 0;
    double centreX = 0, centreY = 0;
    double angle = 0;   // degrees, clockwise positive
    int left = 0, top = 0, right = 0, bottom = 0;   // of the pixels that count, 12 inside the drawn edges
};

Block findBlock(const WorkingImage& image)
{
    const auto at = [&](int x, int y) { return static_cast<int>(image(static_cast<unsigned>(x), static_cast<unsigned>(y))); };
    const auto inBlock = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return false;
        const int v = at(x, y);
        return v >= 40 && v <= 140;
    };
    Block block;
    block.left = image.width(), block.top = image.height(), block.right = -1, block.bottom = -1;
    long double sx = 0, sy = 0, level = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            bool counts = inBlock(x, y);
            for (int d : {6, 12}) counts = counts && inBlock(x - d, y) && inBlock(x + d, y) && inBlock(x, y - d) && inBlock(x, y + d);
            if (!counts) continue;
            ++block.pixels;
            sx += x, sy += y, level += at(x, y);
            block.left = std::min(block.left, x), block.right = std::max(block.right, x);
            block.top = std::min(block.top, y), block.bottom = std::max(block.bottom, y);
        }
    if (block.pixels == 0) return block;
    const long double n = static_cast<long double>(block.pixels);
    block.centreX = static_cast<double>(sx / n), block.centreY = static_cast<double>(sy / n);
    const double half = (255.0 + static_cast<double>(level / n)) / 2;
    // Each long edge: per column of the middle of the block, where the level crosses half-way, scanning
    // from the paper towards the block's centre.
    double slopes = 0;
    for (int direction : {1, -1}) {
        long double m = 0, mx = 0, my = 0, mxx = 0, mxy = 0;
        const int width = block.right - block.left;
        for (int x = block.left + width / 8; x <= block.right - width / 8; ++x) {
            int y = direction > 0 ? std::max(0, block.top - 30) : std::min(image.height() - 1, block.bottom + 30);
            while (y != static_cast<int>(block.centreY) && at(x, y) >= half) y += direction;
            if (y == static_cast<int>(block.centreY)) continue;
            const double before = at(x, y - direction), now = at(x, y);
            const double edge = (y - direction) + direction * (before - half) / (before - now);
            m += 1, mx += x, my += edge, mxx += static_cast<long double>(x) * x, mxy += static_cast<long double>(x) * edge;
        }
        slopes += static_cast<double>((m * mxy - mx * my) / (m * mxx - mx * mx));
    }
    block.angle = std::atan(slopes / 2) * 180.0 / M_PI;
    return block;
}

WorkingImage loadGrey(const std::filesystem::path& file)
{
    WorkingImage image;
    PageInfo info;
    EXPECT_EQ(LoadImage(file, image, info), S_OK);
    return image;
}

// What the table expects of a row.
enum class Outcome {
    Straightened,        // the skew left is at most 0.1 degrees
    LeftByQuality,       // no side is fitted with quality 1: the page is not turned
    LeftByPlausibility,  // the measured angle is more than a sheet of this size can have in this window
    LeftNoSides          // the sheet fills the bed's width: no background beside it, no side to fit
};
struct Row {
    const char* why;
    Paper paper;
    bool darkBackground;
    int dpi;
    double skew;
    Outcome outcome;
};

class SkewTable : public FilterBoxTest {
protected:
    // Scans a row's page as the job would (the filter widens the asked window, the paper lies centred on
    // the bed), straightens it in place, and checks what the row expects.
    void check(const Row& row)
    {
        SCOPED_TRACE(std::string(row.why) + " " + row.paper.name + (row.darkBackground ? " dark " : " light ") +
                     std::to_string(row.dpi) + " dpi " + std::to_string(row.skew));
        const int dpi = row.dpi;
        const auto pixels = [dpi](int thousandths) { return static_cast<int>(static_cast<long long>(thousandths) * dpi / 1000); };
        const int paperWidth = pixels(row.paper.width), paperHeight = pixels(row.paper.height);
        const int left = (pixels(kBedWidth) - paperWidth) / 2;

        _KFSCANINFO job{};
        job.Xresolution = job.Yresolution = dpi;
        job.ADFBedWidth = kBedWidth;
        job.ADFBedHeight = kBedHeight;
        job.DataType = KFSCANMODE_GREY;
        job.AutoBack = 2;
        job.Window = {left, 0, left + paperWidth, paperHeight};
        _KFSCANINFO scan = job;
        ASSERT_EQ(m_filter->UpdateScanParams(&scan), S_OK);

        kf::virtualscanner::PageSpec spec;
        spec.width = scan.WidthPixels;
        spec.height = scan.Lines;
        spec.xResolution = spec.yResolution = dpi;
        spec.paperWidth = paperWidth;
        spec.paperHeight = paperHeight;
        spec.blackBackground = row.darkBackground;
        spec.skewDegrees = row.skew;
        spec.textLines = 0;
        const auto page = kf::virtualscanner::RenderedPage::render(spec);
        WorkingImage scanned(static_cast<unsigned>(page.width()), static_cast<unsigned>(page.height()), 1, 1);
        for (int y = 0; y < page.height(); ++y)
            page.convertRow(y, kf::devicekit::ColourMode::Grey, scanned.data(0, static_cast<unsigned>(y)));
        const auto& truth = page.content();

        // The block's moments give the drawn skew back: the measure is good to 0.02 degrees.
        const Block before = findBlock(scanned);
        ASSERT_GT(before.pixels, 0) << "fixture: the block is found";
        ASSERT_NEAR(before.angle, row.skew, 0.02) << "fixture: the block measures the drawn skew";

        const auto file = this->file("page.bmp");
        ASSERT_EQ(SaveImage(file, scanned, outputInfo(PixelFormat8bppIndexed, scanned.width(), scanned.height(), dpi)), S_OK);
        ASSERT_EQ(m_filter->Straighten(file.string(), scan.Compression), S_OK);
        EXPECT_EQ(folderEntries(folder()), std::vector<std::string>{"page.bmp"}) << "the page is replaced, nothing beside it";

        const WorkingImage result = loadGrey(file);
        const Block after = findBlock(result);
        ASSERT_GT(after.pixels, 0) << "the block is still on the page";
        switch (row.outcome) {
        case Outcome::Straightened:
            EXPECT_LE(std::abs(after.angle), 0.1) << "straightened";
            break;
        case Outcome::LeftByQuality:
        case Outcome::LeftByPlausibility:
        case Outcome::LeftNoSides:
            EXPECT_NEAR(after.angle, row.skew, 0.02) << "left as scanned";
            break;
        }
        checkCrop(row, result, after, truth);
    }

    // Crop boxes against the ground truth. On a dark background the crop keeps the background, and the
    // block lies where the generator drew it from the sheet's left side and foot. On a light background the
    // crop is the printed area, whose right and bottom sides are the block's.
    void checkCrop(const Row& row, const WorkingImage& result, const Block& block, const kf::virtualscanner::PageContent& truth)
    {
        if (row.outcome != Outcome::Straightened) return;
        // The block's counted pixels lie 12 inside its drawn edges, give or take the pixel its
        // anti-aliased edge and the turn's resampling blur.
        constexpr int kInside = 12;
        constexpr double kEdgeTolerance = 3;
        const auto level = [&](int x, int y) { return result(static_cast<unsigned>(x), static_cast<unsigned>(y)); };
        if (row.darkBackground) {
            const int y = static_cast<int>(block.centreY), x = static_cast<int>(block.centreX);
            // From the paper just outside the block out to the dark background.
            int sheetLeft = block.left - kInside - 3;
            while (sheetLeft > 0 && level(sheetLeft - 1, y) >= 128) --sheetLeft;
            int sheetFoot = block.bottom + kInside + 3;
            while (sheetFoot + 1 < result.height() && level(x, sheetFoot + 1) >= 128) ++sheetFoot;
            const int paperHeight = static_cast<int>(static_cast<long long>(row.paper.height) * row.dpi / 1000);
            EXPECT_NEAR(block.left - kInside - sheetLeft, truth.blockX, kEdgeTolerance) << "the block from the sheet's left side";
            EXPECT_NEAR(sheetFoot + 1 - (block.bottom + kInside + 1), paperHeight - truth.blockY - truth.blockHeight, kEdgeTolerance)
                << "the block from the sheet's foot";
        } else {
            // The crop stages keep a margin of at most 12 + 2 pixels. The block is the lowest thing printed;
            // it is the rightmost too unless the paper is so narrow that the longest lines (6.6 inches from
            // the paper's left) run past it, as on A5.
            const bool blockIsRightmost = row.paper.width - 1000 > 6600;
            const int right = result.width() - 1 - (block.right + kInside), below = result.height() - 1 - (block.bottom + kInside);
            EXPECT_GE(right, -1) << "the crop keeps the block's right side";
            if (blockIsRightmost) {
                EXPECT_LE(right, 12 + 2 + 1) << "the crop ends at the block's right side";
            }
            EXPECT_GE(below, -1);
            EXPECT_LE(below, 12 + 2 + 1) << "the crop ends at the block's foot";
        }
    }

    ComPtr<CImgFilter> m_filter = CImgFilter::make();
};

// The rules that leave pages alone, worked out for these pages (never tuned here):
// - quality: a side counts when 0.001 (b / sb)^2 >= 1, which needs its edge to drift about 25 pixels
//   across the strips: about 0.5 degrees on a page 11 inches high at 300 dpi, under that at 600 dpi. On a
//   light background the sides are the printed area's: the text's left margin (the right ends of the lines
//   are ragged and never fit, the bottom strips see little but the block). Its strip points scatter inward
//   where a line of text enters a strip on the slant, so near 1 degree the fit's slope and with it its
//   quality vary from page to page, and on the short text column of A5 the robust fit rejects the
//   margin's points up to 3 degrees.
// - plausibility: a page in a window w inches wide and h > 10.5 inches high may lie at most
//   atan((9.5 - w) / 4h); an A4 window widened to the 8.5 inch bed is limited to about 1.2 degrees.
// - no sides: Letter paper is as wide as the bed, so the window cannot grow beside it.
std::vector<Row> rows(Paper paper, bool dark, const std::vector<std::pair<double, Outcome>>& skews)
{
    std::vector<Row> table;
    for (const auto& [skew, outcome] : skews) {
        table.push_back({"", paper, dark, 300, skew, outcome});
        table.push_back({"", paper, dark, 300, -skew, outcome});
    }
    return table;
}

} // namespace

TEST_F(SkewTable, DarkBackgroundA4)
{
    for (const Row& row : rows(kA4, true, {{0.3, Outcome::LeftByQuality}, {0.5, Outcome::Straightened}, {1, Outcome::Straightened},
                                           {2, Outcome::LeftByPlausibility}, {3, Outcome::LeftByPlausibility},
                                           {5, Outcome::LeftByPlausibility}}))
        check(row);
}

TEST_F(SkewTable, DarkBackgroundLetter)
{
    for (double skew : {0.3, 0.5, 1.0, 2.0, 3.0, 5.0})
        for (const Row& row : rows(kLetter, true, {{skew, Outcome::LeftNoSides}})) check(row);
}

TEST_F(SkewTable, DarkBackgroundA5)
{
    // An A5 sheet is 8.27 inches high: at 0.5 degrees its sides drift 21 pixels, short of a fit of quality 1.
    for (const Row& row : rows(kA5, true, {{0.3, Outcome::LeftByQuality}, {0.5, Outcome::LeftByQuality}, {1, Outcome::Straightened},
                                           {2, Outcome::Straightened}, {3, Outcome::Straightened}, {5, Outcome::Straightened}}))
        check(row);
}

TEST_F(SkewTable, LightBackgroundA4)
{
    for (const Row& row : rows(kA4, false, {{0.3, Outcome::LeftByQuality}, {0.5, Outcome::LeftByQuality}, {2, Outcome::Straightened},
                                            {3, Outcome::Straightened}, {5, Outcome::Straightened}}))
        check(row);
    // At 1 degree the margin's fit reaches quality 1.77 turned one way and 0.75 the other.
    check({"", kA4, false, 300, -1, Outcome::Straightened});
    check({"", kA4, false, 300, 1, Outcome::LeftByQuality});
}

TEST_F(SkewTable, LightBackgroundLetter)
{
    for (const Row& row : rows(kLetter, false, {{0.3, Outcome::LeftByQuality}, {0.5, Outcome::LeftByQuality}, {1, Outcome::LeftByQuality},
                                                {2, Outcome::Straightened}, {3, Outcome::Straightened}, {5, Outcome::Straightened}}))
        check(row);
}

TEST_F(SkewTable, LightBackgroundA5)
{
    for (const Row& row : rows(kA5, false, {{0.3, Outcome::LeftByQuality}, {0.5, Outcome::LeftByQuality}, {1, Outcome::LeftByQuality},
                                            {2, Outcome::LeftByQuality}, {5, Outcome::Straightened}}))
        check(row);
    // At 3 degrees the robust fit accepts the margin turned one way (quality 3.4) and rejects it the other.
    check({"", kA5, false, 300, 3, Outcome::Straightened});
    check({"", kA5, false, 300, -3, Outcome::LeftByQuality});
}

TEST_F(SkewTable, SmallSkewsAt600Dpi)
{
    // Twice the pixels: 0.3 degrees drifts as far as 0.6 does at 300 dpi.
    for (double skew : {0.3, -0.3}) {
        check({"", kA4, true, 600, skew, Outcome::Straightened});
        check({"", kA4, false, 600, skew, Outcome::LeftByQuality});
    }
}
