// The page enhancements on the virtual scanner's A4 sheet at 150 dpi, turned by known angles and fed
// sideways or upside down, on a dark background and with specks, each enhancement on and off. Every
// result is measured: the skew left on the colour block's edges, where the block lies (upright or not),
// the dark border left, the paper's level and the specks.
#include "outside/standins/PageEnhance.h"
#include "outside/standins/PageWork.h"
#include "outside/virtualscanner/PageGenerator.h"
#include "outside/virtualscanner/testing/BlockSkew.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using kf::image::Bitmap;
using kf::standins::PageEnhancements;
using kf::virtualscanner::testing::findBlock;
using kf::virtualscanner::testing::greyOf;

constexpr int kDpi = 150;
constexpr int kPaperWidth = 1240, kPaperHeight = 1754;  // A4 at 150 dpi
constexpr int kMargin = 90;                             // the dark scanner background around the sheet
constexpr std::uint8_t kDark = 30;
// The block measure is good to 0.005 degrees on a grey page; the filter must leave at most 0.1.
constexpr double kMostResidualSkew = 0.1;
constexpr int kSpecks = 400;

struct Sheet {
    double skew = 0;          // degrees, clockwise
    int turn = 0;             // fed turned clockwise by this many degrees
    bool greyPaper = false;   // paper of level 200 instead of white
    bool specks = false;      // 2 x 2 black specks scattered over the paper
};

// The sheet as scanned: grey, the paper turned and laid on a dark background with kMargin on every side.
Bitmap scanned(const Sheet& sheet)
{
    kf::virtualscanner::PageSpec spec;
    spec.width = kPaperWidth + 2 * kMargin;
    spec.height = kPaperHeight + kMargin;
    spec.paperWidth = kPaperWidth;
    spec.paperHeight = kPaperHeight;
    spec.xResolution = spec.yResolution = kDpi;
    spec.skewDegrees = sheet.skew;
    spec.blackBackground = true;
    const auto rendered = kf::virtualscanner::RenderedPage::render(spec);
    Bitmap page(rendered.width(), rendered.height() + kMargin, 8);
    page.setResolution(kDpi, kDpi);
    for (int y = 0; y < kMargin; ++y) std::fill_n(page.row(y), page.width(), kDark);
    for (int y = 0; y < rendered.height(); ++y) {
        rendered.convertRow(y, kf::devicekit::ColourMode::Grey, page.row(y + kMargin));
        for (int x = 0; x < page.width(); ++x) {
            std::uint8_t& p = page.row(y + kMargin)[x];
            if (p < kDark) p = kDark;
            else if (sheet.greyPaper) p = static_cast<std::uint8_t>(p * 200 / 255);
        }
    }
    if (sheet.specks) {
        std::mt19937 random(7);
        for (int i = 0; i < kSpecks; ++i) {
            const int x = kMargin + 40 + static_cast<int>(random() % (kPaperWidth - 80));
            const int y = kMargin + 40 + static_cast<int>(random() % (kPaperHeight - 80));
            for (int dy = 0; dy < 2; ++dy) page.row(y + dy)[x] = page.row(y + dy)[x + 1] = 0;
        }
    }
    return kf::standins::rotatePage(page, sheet.turn);
}

// The share of pixels darker than 64 in the outer bands (2 % of each side) of a page.
double darkBorderShare(const Bitmap& grey)
{
    const int bandX = std::max(1, grey.width() / 50), bandY = std::max(1, grey.height() / 50);
    std::size_t dark = 0, all = 0;
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x) {
            if (x >= bandX && x < grey.width() - bandX && y >= bandY && y < grey.height() - bandY) continue;
            ++all;
            dark += grey.row(y)[x] < 64 ? 1 : 0;
        }
    return static_cast<double>(dark) / static_cast<double>(all);
}

// The colour block of a page, measured with the dark background around the sheet made white (the block
// is looked for as the one large dark area).
kf::virtualscanner::testing::Block blockOf(const Bitmap& grey)
{
    return findBlock(greyOf(kf::standins::enhancePage(grey, {.cleanEdges = true}, {})));
}

// Where the block's centre lies, as a share of the page's width and height.
std::pair<double, double> blockCentre(const Bitmap& grey)
{
    const auto block = blockOf(grey);
    if (!block.isFound) return {-1, -1};
    return {(block.left + block.right) / 2.0 / grey.width(), (block.top + block.bottom) / 2.0 / grey.height()};
}

// The commonest light level: the paper's.
int paperLevel(const Bitmap& grey)
{
    const auto counts = kf::standins::histogram(grey);
    return static_cast<int>(std::max_element(counts.begin() + 128, counts.end()) - counts.begin());
}

// Black areas of at most 3 x 3 pixels on the page thresholded at 128.
std::size_t speckCount(const Bitmap& grey)
{
    const Bitmap bitonal = kf::standins::thresholdPage(grey, 128);
    const Bitmap cleaned = kf::standins::removeSpecks(bitonal, 3, 3);
    std::size_t changed = 0;
    for (int y = 0; y < bitonal.height(); ++y)
        for (std::size_t i = 0; i < bitonal.stride(); ++i) changed += bitonal.row(y)[i] != cleaned.row(y)[i] ? 1 : 0;
    return changed;
}

struct Case {
    const char* why;
    Sheet sheet;
    PageEnhancements on;
};

const Case kCases[] = {
    {"straighten 0.5 degrees clockwise", {0.5, 0}, {.straighten = true}},
    {"straighten 2 degrees anticlockwise", {-2, 0}, {.straighten = true}},
    // The generator lays the sheet's top edge on the window's: a turned sheet loses its top corners to the
    // dark background, which the edge clean-up takes away after the crop.
    {"straighten 5 degrees, crop", {5, 0}, {.straighten = true, .crop = true, .cleanEdges = true}},
    {"crooked and not straightened", {2, 0}, {}},
    {"fed sideways, turned upright", {0, 90}, {.orient = true}},
    {"upside down, turned upright", {0, 180}, {.orient = true}},
    {"fed sideways the other way, turned upright", {0, 270}, {.orient = true}},
    {"upside down and not turned", {0, 180}, {}},
    {"upside down and crooked: everything", {-1, 180}, {.orient = true, .straighten = true, .crop = true, .cleanEdges = true}},
    {"dark border cropped", {0, 0}, {.crop = true}},
    {"dark border cleaned", {0, 0}, {.cleanEdges = true}},
    {"grey paper made white", {0, 0, true}, {.removeBackground = true}},
    {"grey paper kept", {0, 0, true}, {}},
};

TEST(PageEnhance, EachEnhancementDoesWhatItsSettingSaysAndNothingElse)
{
    kf::testing::TempRoot root;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        const Bitmap page = scanned(c.sheet);
        const Bitmap result = kf::standins::greyPage(kf::standins::enhancePage(page, c.on, root.path() / "straighten.bmp"));
        const auto [x, y] = blockCentre(kf::standins::rotatePage(page, (360 - c.sheet.turn) % 360));
        ASSERT_GT(x, 0) << "fixture: the sheet's block is found";
        ASSERT_GT(darkBorderShare(page), 0.5) << "fixture: the sheet lies on a dark background";

        const auto block = blockOf(result);
        const bool upright = c.sheet.turn == 0 || c.on.orient;
        if (upright) {
            ASSERT_TRUE(block.isFound);
            const auto [rx, ry] = blockCentre(result);
            // A crop moves the block within the page by up to the border's share.
            EXPECT_NEAR(rx, x, 0.1) << "the page is upright";
            EXPECT_NEAR(ry, y, 0.1) << "the page is upright";
            if (c.on.straighten) {
                EXPECT_LE(std::fabs(block.degrees), kMostResidualSkew);
            } else {
                EXPECT_NEAR(block.degrees, c.sheet.skew, 0.05) << "no straightening asked";
            }
        } else {
            const auto [rx, ry] = blockCentre(result);
            EXPECT_GT(std::fabs(rx - x) + std::fabs(ry - y), 0.2) << "no turn asked: the page stays as fed";
        }
        if (c.on.crop || c.on.cleanEdges) {
            EXPECT_LT(darkBorderShare(result), 0.01) << "the border is gone";
        } else {
            EXPECT_GT(darkBorderShare(result), 0.5) << "no crop asked: the border stays";
        }
        if (c.on.crop) {
            EXPECT_LT(result.width(), page.width());
        }
        if (c.on.removeBackground) {
            EXPECT_GE(paperLevel(result), 250);
        } else if (c.sheet.greyPaper) {
            EXPECT_LE(paperLevel(result), 205);
        }
    }
}

TEST(PageEnhance, DespeckleRemovesTheSpecksAndKeepsTheText)
{
    const Bitmap page = kf::standins::enhancePage(scanned({0, 0, false, true}), {.crop = true}, {});
    const Bitmap bitonal = kf::standins::thresholdPage(page, 128);
    const std::size_t before = speckCount(page);
    ASSERT_GE(before, std::size_t{kSpecks}) << "fixture: the specks are there";
    const Bitmap cleaned = kf::standins::removeSpecks(bitonal, 3, 3);
    const Bitmap grey = kf::standins::greyPage(cleaned);
    EXPECT_LT(speckCount(grey), before / 10);
    EXPECT_GT(kf::standins::inkPercent(grey), 0.5) << "the text stays";
}

} // namespace
