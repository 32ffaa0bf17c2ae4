// The page enhancements on the virtual scanner's A4 sheet at 150 dpi, turned by known angles and fed
// sideways or upside down, on a dark background, each enhancement on and off. Every result is measured:
// the skew left on the colour block's edges, where the block lies (upright or not), the dark border left
// and the paper's level.
#include "outside/standins/PageEnhance.h"
#include "outside/standins/PageWork.h"
#include "outside/standins/testing/ScannedSheet.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using kf::image::Bitmap;
using kf::standins::PageEnhancements;
using namespace kf::standins::testing;

// The block measure is good to 0.005 degrees on a grey page; the filter must leave at most 0.1.
constexpr double kMostResidualSkew = 0.1;

// The commonest light level: the paper's.
int paperLevel(const Bitmap& grey)
{
    const auto counts = kf::standins::histogram(grey);
    return static_cast<int>(std::max_element(counts.begin() + 128, counts.end()) - counts.begin());
}

struct Case {
    const char* why;
    Sheet sheet;
    PageEnhancements on;
};

const Case kCases[] = {
    {"straighten 0.5 degrees clockwise", {.skew = 0.5}, {.straighten = true}},
    {"straighten 2 degrees anticlockwise", {.skew = -2}, {.straighten = true}},
    // A turned sheet loses its top corners to the dark background, which the edge clean-up takes away.
    {"straighten 5 degrees, crop", {.skew = 5}, {.straighten = true, .crop = true, .cleanEdges = true}},
    {"crooked and not straightened", {.skew = 2}, {}},
    {"fed sideways, turned upright", {.turn = 90}, {.orient = true}},
    {"upside down, turned upright", {.turn = 180}, {.orient = true}},
    {"fed sideways the other way, turned upright", {.turn = 270}, {.orient = true}},
    {"upside down and not turned", {.turn = 180}, {}},
    {"upside down and crooked: everything", {.skew = -1, .turn = 180}, {.orient = true, .straighten = true, .crop = true, .cleanEdges = true}},
    {"dark border cropped", {}, {.crop = true}},
    {"dark border cleaned", {}, {.cleanEdges = true}},
    {"grey paper made white", {.greyPaper = true}, {.removeBackground = true}},
    {"grey paper kept", {.greyPaper = true}, {}},
};

TEST(PageEnhance, EachEnhancementDoesWhatItsSettingSaysAndNothingElse)
{
    kf::testing::TempRoot root;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        const Bitmap page = scannedSheet(c.sheet);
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

} // namespace
