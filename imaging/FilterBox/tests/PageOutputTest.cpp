// Where the working image lands on the written page, and how a page becomes black and white.
#include "imaging/FilterBox/Binarize.h"
#include "imaging/FilterBox/PageBitmap.h"
#include "imaging/FilterBox/tests/FilterBoxTest.h"

using namespace kf::filterbox;
using namespace kf::filterbox::testing;

namespace {

class PageOutput : public FilterBoxTest {};

// Distinct values below 255, so that a written pixel names its source and white names none.
int sourceValue(int x, int y) { return 1 + x + 10 * y; }

// Every pixel of a black-and-white page, rows from the top, as text: '#' black, '.' white.
std::vector<std::string> pageRows(const BmpFile& page)
{
    std::vector<std::string> rows;
    for (int y = 0; y < page.height(); ++y) {
        std::string row;
        for (int x = 0; x < page.width(); ++x) row += page.grey(x, y) ? '.' : '#';
        rows.push_back(row);
    }
    return rows;
}

} // namespace

TEST_F(PageOutput, GreyAndColourPagesAreCutOrCentredAndKeepEveryRowThatFits)
{
    struct Case {
        const char* why;
        int width, height, outputWidth, outputHeight;
        int cutX, cutY, v, h;   // the part of the image written and its offsets on the page
    };
    const Case cases[] = {
        {"larger both ways: centred cut", 6, 5, 4, 3, 1, 1, 0, 0},
        {"taller, narrower: rows cut, centred across", 4, 5, 7, 3, 0, 1, 0, 1},
        {"wider, shorter by an even count: columns cut, centred down, last row kept", 6, 3, 4, 5, 1, 0, 1, 0},
        {"smaller both ways by even counts: centred, last row kept", 3, 2, 6, 6, 0, 0, 2, 1},
        {"smaller by an odd count", 3, 2, 4, 5, 0, 0, 1, 0},
        {"its own size: the bottom row is the image's last", 5, 4, 5, 4, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const WorkingImage grey = greyImage(c.width, c.height, sourceValue);
        WorkingImage colour(static_cast<unsigned>(c.width), static_cast<unsigned>(c.height), 1, 4);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (int channel = 0; channel < 4; ++channel)
                    colour(static_cast<unsigned>(x), static_cast<unsigned>(y), 0, static_cast<unsigned>(channel)) = static_cast<unsigned char>(sourceValue(x, y) + 60 * channel);
        ASSERT_EQ(SaveImage(file("grey.bmp"), grey, outputInfo(PixelFormat8bppIndexed, c.outputWidth, c.outputHeight, 300)), S_OK);
        ASSERT_EQ(SaveImage(file("colour.bmp"), colour, outputInfo(PixelFormat24bppRGB, c.outputWidth, c.outputHeight, 300)), S_OK);
        ASSERT_EQ(SaveImage(file("grey24.bmp"), grey, outputInfo(PixelFormat24bppRGB, c.outputWidth, c.outputHeight, 300)), S_OK);
        const BmpFile greyPage = readBmpFile(file("grey.bmp"));
        const BmpFile colourPage = readBmpFile(file("colour.bmp"));
        const BmpFile grey24Page = readBmpFile(file("grey24.bmp"));
        const int writtenWidth = std::min(c.width, c.outputWidth);
        const int writtenHeight = std::min(c.height, c.outputHeight);
        for (int y = 0; y < c.outputHeight; ++y)
            for (int x = 0; x < c.outputWidth; ++x) {
                SCOPED_TRACE("page pixel " + std::to_string(x) + "," + std::to_string(y));
                const int sx = x - c.h, sy = y - c.v;
                const bool isImage = sx >= 0 && sx < writtenWidth && sy >= 0 && sy < writtenHeight;
                const int value = isImage ? sourceValue(c.cutX + sx, c.cutY + sy) : 255;
                ASSERT_EQ(greyPage.grey(x, y), value);
                const auto at = static_cast<std::size_t>(3 * x);
                // Blue, green, red from channels 3, 2, 1; a one-channel image repeats its channel.
                const std::vector<int> expected = isImage ? std::vector<int>{value + 180, value + 120, value + 60} : std::vector<int>{255, 255, 255};
                ASSERT_EQ(std::vector<int>({colourPage.rowByte(at, y), colourPage.rowByte(at + 1, y), colourPage.rowByte(at + 2, y)}), expected);
                ASSERT_EQ(std::vector<int>({grey24Page.rowByte(at, y), grey24Page.rowByte(at + 1, y), grey24Page.rowByte(at + 2, y)}), std::vector<int>(3, value));
            }
    }
}

TEST_F(PageOutput, BrightShareChoosesTheBinarization)
{
    // 10 x 10 images: the top rows hold mid-grey samples, the others white (255).
    auto image = [](int grey, int whiteRows) { return greyImage(10, 10, [=](int, int y) { return y >= 10 - whiteRows ? 255 : grey; }); };

    // 90 % bright (levels 18 and 19 of 20 over 100..255 start at 247): the threshold at 192 keeps every
    // row, 200 white, 100 black.
    {
        const WorkingImage page = greyImage(10, 10, [](int x, int y) { return y > 0 ? 255 : x < 5 ? 200 : 100; });
        ASSERT_EQ(SaveImage(file("90.bmp"), page, outputInfo(PixelFormat1bppIndexed, 10, 10, 300)), S_OK);
        std::vector<std::string> expected(10, "..........");
        expected[0] = ".....#####";
        EXPECT_EQ(pageRows(readBmpFile(file("90.bmp"))), expected);
    }
    // 70 % bright: diffusion (two rows shorter, placed two rows down), then black wherever a sample is
    // below 182. The error of 181 never turns a white sample black.
    {
        const WorkingImage page = image(181, 7);
        ASSERT_EQ(SaveImage(file("70.bmp"), page, outputInfo(PixelFormat1bppIndexed, 10, 10, 300)), S_OK);
        std::vector<std::string> expected(10, "..........");
        for (int y = 2; y < 5; ++y) expected[static_cast<std::size_t>(y)] = "##########";
        EXPECT_EQ(pageRows(readBmpFile(file("70.bmp"))), expected);
    }
    // 50 % bright: diffusion only; samples of 181 come out mostly white, some black.
    {
        const WorkingImage page = image(181, 5);
        ASSERT_EQ(SaveImage(file("50.bmp"), page, outputInfo(PixelFormat1bppIndexed, 10, 10, 300)), S_OK);
        const auto rows = pageRows(readBmpFile(file("50.bmp")));
        EXPECT_EQ(rows[0], "..........");
        EXPECT_EQ(rows[1], "..........") << "two rows shorter: the content starts two rows down";
        std::string grey;
        for (int y = 2; y < 7; ++y) grey += rows[static_cast<std::size_t>(y)];
        const auto black = std::count(grey.begin(), grey.end(), '#');
        EXPECT_GT(black, 0);
        EXPECT_LT(black, 25) << "not cleared below 182: most of the 181s stay white";
    }
    // One value everywhere has no range for the share: the threshold at 192 keeps white white and black
    // and mid grey black, in every row (diffusion would leave the top two rows white).
    for (int value : {255, 0, 128}) {
        SCOPED_TRACE(value);
        const WorkingImage page = greyImage(10, 10, [=](int, int) { return value; });
        ASSERT_EQ(SaveImage(file("uniform.bmp"), page, outputInfo(PixelFormat1bppIndexed, 10, 10, 300)), S_OK);
        EXPECT_EQ(pageRows(readBmpFile(file("uniform.bmp"))), std::vector<std::string>(10, value > 192 ? ".........." : "##########"));
    }
}

TEST_F(PageOutput, BlackAndWhitePageIsPlacedAQuarterInchDownAtMost)
{
    // A page 40 rows short at 300 dpi: b = 40 (less than the quarter inch of 75 rows), v = 20, P = 0.
    // The content starts 40 rows below the top (42 after diffusion) and reaches the bottom row.
    struct Case { const char* why; int blackColumns; int firstRow; };
    const Case cases[] = {
        {"thresholded (one column of 16 black)", 1, 40},
        {"diffused (half black)", 8, 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const WorkingImage image = greyImage(16, 60, [&](int x, int) { return x < c.blackColumns ? 0 : 255; });
        ASSERT_EQ(SaveImage(file("short.bmp"), image, outputInfo(PixelFormat1bppIndexed, 16, 100, 300)), S_OK);
        const auto rows = pageRows(readBmpFile(file("short.bmp")));
        const std::string content = std::string(static_cast<std::size_t>(c.blackColumns), '#') + std::string(static_cast<std::size_t>(16 - c.blackColumns), '.');
        for (int y = 0; y < 100; ++y) ASSERT_EQ(rows[static_cast<std::size_t>(y)], y < c.firstRow ? std::string(16, '.') : content) << "row " << y;
    }

    // An odd gap of one row: b = 1, v = 0, P = -1. The content starts two rows down; its last row falls
    // off the page.
    const WorkingImage marked = greyImage(16, 9, [](int x, int y) { return x == y ? 0 : 255; });
    ASSERT_EQ(SaveImage(file("odd.bmp"), marked, outputInfo(PixelFormat1bppIndexed, 16, 10, 300)), S_OK);
    const auto rows = pageRows(readBmpFile(file("odd.bmp")));
    EXPECT_EQ(rows[0], std::string(16, '.'));
    EXPECT_EQ(rows[1], std::string(16, '.'));
    for (int y = 2; y < 10; ++y) EXPECT_EQ(rows[static_cast<std::size_t>(y)].find('#'), static_cast<std::size_t>(y - 2)) << "row " << y;

    // Horizontal offset in whole bytes: 20 columns on a 40-column page are centred by h = 10, that is
    // one byte, so the content starts at column 8. A taller image is cut to the page's middle rows.
    const WorkingImage narrow = greyImage(20, 14, [](int x, int y) { return x == 0 || y == 2 ? 0 : 255; });
    ASSERT_EQ(SaveImage(file("narrow.bmp"), narrow, outputInfo(PixelFormat1bppIndexed, 40, 10, 300)), S_OK);
    const auto narrowRows = pageRows(readBmpFile(file("narrow.bmp")));
    EXPECT_EQ(narrowRows[0], std::string(8, '.') + std::string(20, '#') + std::string(12, '.')) << "row 0 is image row 2, its black row";
    EXPECT_EQ(narrowRows[0].size(), 40u);
    for (int y = 1; y < 10; ++y) EXPECT_EQ(narrowRows[static_cast<std::size_t>(y)], std::string(8, '.') + "#" + std::string(31, '.'));
}

TEST(Binarize, StuckiDiffusionOfAHandWorkedRow)
{
    // Row 0: 128 becomes white, error -127; column 1 gets -127 * 8 / 42 = -24 (toward zero, not -25),
    // so 152 becomes 128, white, error -127 again; column 2: 128 - 12 - 24 = 92, black, error 92;
    // column 3: 128 - 12 + 92 * 8 / 42 = 133, white. Rows 1 and 2 are not produced.
    const WorkingImage image = greyImage(4, 3, [](int x, int y) { return y > 0 ? 255 : x == 1 ? 152 : 128; });
    BitImage bits;
    DiffuseStucki(image, bits);
    ASSERT_EQ(bits.height, 1);
    ASSERT_EQ(bits.width, 4);
    EXPECT_EQ(bits.bits, std::vector<std::uint8_t>{0xDF}) << "1101, the bits beyond the width set";

    // Threshold and clearing on the same row; their bits beyond the width are set as well.
    ThresholdAbove(image, bits, 130);
    ASSERT_EQ(bits.height, 3);
    EXPECT_EQ(bits.bits, (std::vector<std::uint8_t>{0x4F, 0xFF, 0xFF}));
    ClearBelow(greyImage(4, 3, [](int x, int y) { return x == 3 && y == 1 ? 10 : 200; }), bits, 182);
    EXPECT_EQ(bits.bits, (std::vector<std::uint8_t>{0x4F, 0xEF, 0xFF}));
}
