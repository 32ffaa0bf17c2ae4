// The page enhancements on the virtual scanner's A4 sheet at 150 dpi, turned by known angles and fed
// sideways or upside down, on a dark background, each enhancement on and off. Every result is measured:
// the skew left on the colour block's edges, where the block lies (upright or not), the dark border left
// and the paper's level.
#include "outside/standins/PageEnhance.h"
#include "outside/standins/PageWork.h"
#include "outside/standins/testing/ScannedSheet.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/ImageFile.h"
#include "platform/image/testing/ImageTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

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

// A letter at 150 dpi printed to its edges, as a scanner that crops to the paper delivers it: a
// full-width dark heading band with white text across its top, a dark photograph touching its right
// side, and a line of text starting 1 mm from its left side. Grey, or black and white at level 128.
constexpr int kLetterWidth = 1240;
struct Area { int left, top, right, bottom; };
constexpr Area kPhoto{940, 260, kLetterWidth, 560};

Bitmap writeEdgeLetter(const std::filesystem::path& file, bool isBitonal)
{
    static const char* const kScript = R"py(
import sys
from PIL import Image, ImageDraw, ImageFont
font = lambda size: ImageFont.truetype('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', size)
page = Image.new('L', (1240, 700), 255)
draw = ImageDraw.Draw(page)
draw.rectangle((0, 0, 1239, 119), fill=40)
draw.text((300, 35), 'QUARTERLY REPORT', font=font(44), fill=255)
for y in range(260, 560):
    for x in range(940, 1240):
        page.putpixel((x, y), 35 + (x * 7 + y * 3) % 50)
draw.text((6, 300), 'Invoice 4471 settled', font=font(30), fill=0)
draw.text((60, 420), 'Kind regards from the office', font=font(30), fill=0)
if sys.argv[2] == '1':
    page = page.point(lambda v: 255 if v >= 128 else 0).convert('1', dither=Image.Dither.NONE)
page.save(sys.argv[1], dpi=(150, 150))
)py";
    const auto r = kf::image::testing::runTool({"/usr/bin/python3", "-c", kScript, file.string(), isBitonal ? "1" : "0"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return kf::image::readImage(file);
}

double meanOf(const Bitmap& grey, const Area& a)
{
    double sum = 0;
    for (int y = a.top; y < a.bottom; ++y)
        for (int x = a.left; x < a.right; ++x) sum += grey.row(y)[x];
    return sum / (static_cast<double>(a.right - a.left) * (a.bottom - a.top));
}

// What Tesseract reads on a page, white space made single spaces.
std::string readText(const Bitmap& page, const std::filesystem::path& file)
{
    kf::image::WriteOptions options;
    options.format = kf::image::ImageFormat::Png;
    kf::image::writeImage(file, page, options);
    const auto r = kf::image::testing::runTool({"tesseract", file.string(), "stdout"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::string text;
    for (const char c : r.output) {
        const bool isSpace = c == ' ' || c == '\n' || c == '\t' || c == '\f';
        if (!isSpace) text += c;
        else if (!text.empty() && text.back() != ' ') text += ' ';
    }
    return text;
}

// The photograph's mean level may move by the odd pixel at its rim, never by its shades.
constexpr double kMostPhotoShift = 3;

TEST(PageEnhance, CropAndEdgeCleanUpKeepWhatIsPrintedUpToThePagesEdges)
{
    kf::testing::TempRoot root;
    struct Case { const char* why; bool isBitonal; PageEnhancements on; };
    const Case cases[] = {
        {"grey, crop and edge clean-up", false, {.crop = true, .cleanEdges = true}},
        {"black and white, crop and edge clean-up", true, {.crop = true, .cleanEdges = true}},
        {"grey, straightened as well", false, {.straighten = true, .crop = true, .cleanEdges = true}},
        {"black and white, edge clean-up alone", true, {.cleanEdges = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Bitmap page = writeEdgeLetter(root.path() / "letter.png", c.isBitonal);
        ASSERT_EQ(page.bitsPerPixel(), c.isBitonal ? 1 : 8) << "fixture: the letter's colour kind";
        const std::string before = readText(page, root.path() / "before.png");
        ASSERT_NE(before.find("QUARTERLY REPORT"), std::string::npos) << "fixture: the heading is readable: " << before;
        ASSERT_NE(before.find("Invoice 4471 settled"), std::string::npos) << "fixture: the edge line is readable: " << before;

        const Bitmap result = kf::standins::enhancePage(page, c.on, root.path() / "straighten.bmp");
        ASSERT_EQ(result.width(), page.width()) << "a page of paper only has nothing to crop";
        ASSERT_EQ(result.height(), page.height()) << "a page of paper only has nothing to crop";
        const std::string after = readText(result, root.path() / "after.png");
        EXPECT_NE(after.find("QUARTERLY REPORT"), std::string::npos) << after;
        EXPECT_NE(after.find("Invoice 4471 settled"), std::string::npos) << after;
        EXPECT_NEAR(meanOf(kf::standins::greyPage(result), kPhoto), meanOf(kf::standins::greyPage(page), kPhoto), kMostPhotoShift);
    }
}

} // namespace
