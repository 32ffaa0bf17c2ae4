/*
 * Checks how bitmaps lie in memory, how they convert between bitonal, grey and colour, and how
 * they are scaled down. The pictures are tiny or of one flat level, so each expected value can be
 * worked out by hand. Pixels are mostly written through row(), which counts from the top, and the
 * layout tests compare that with the raw order in bytes(). The three fixture classes add nothing
 * of their own and serve to group the tests.
 */
#include "platform/core/HResult.h"
#include "platform/image/Bitmap.h"
#include "platform/image/BitmapConversions.h"
#include "platform/image/Resample.h"

#include "platform/image/tests/ImageTest.h"

#include <gtest/gtest.h>

using namespace kf::image;

namespace {

// Counts the set bits, the leftmost pixel being the highest bit of its byte. That is the number of
// white pixels only while palette entry 1 is white, as it is in what toBitonal returns. Stopping
// at the width leaves padding bits out.
int whitePixels(const Bitmap& bitonal)
{
    int count = 0;
    for (int y = 0; y < bitonal.height(); ++y)
        for (int x = 0; x < bitonal.width(); ++x) count += (bitonal.row(y)[x / 8] >> (7 - x % 8)) & 1;
    return count;
}

Bitmap greyField(int width, int height, std::uint8_t level)
{
    Bitmap field(width, height, 8);
    for (auto& b : field.bytes()) b = level;
    return field;
}

class BitmapLayout : public ImageTest {};
class BitmapConversions : public ImageTest {};
class Resampling : public ImageTest {};

} // namespace

TEST_F(BitmapLayout, RowZeroIsTheTopRowInEitherStorageOrder)
{
    Bitmap bottomUp(3, 2, 8, RowOrder::BottomUp);
    bottomUp.row(0)[0] = 7;
    // Three 8-bit pixels take a 4-byte row, so with two rows stored bottom-up the top one starts
    // at byte 4.
    EXPECT_EQ(bottomUp.bytes()[bottomUp.stride()], 7) << "the top row is stored last";
    Bitmap topDown(3, 2, 8, RowOrder::TopDown);
    topDown.row(0)[0] = 7;
    EXPECT_EQ(topDown.bytes()[0], 7);
}

TEST_F(BitmapLayout, RowsArePaddedToFourBytes)
{
    struct Case { int width; int bits; std::size_t stride; };
    // The cases sit on both sides of the rounding: 33 pixels of 1 bit need 5 bytes and get 8,
    // while 3 pixels of 32 bits fill 12 bytes exactly.
    for (const auto& c : {Case{3, 1, 4}, Case{33, 1, 8}, Case{3, 4, 4}, Case{5, 8, 8}, Case{3, 24, 12}, Case{3, 32, 12}}) {
        SCOPED_TRACE(std::to_string(c.width) + " pixels of " + std::to_string(c.bits) + " bits");
        EXPECT_EQ(Bitmap(c.width, 1, c.bits).stride(), c.stride);
    }
}

TEST_F(BitmapLayout, RefusesImpossibleShapes)
{
    struct Case { const char* why; int width; int height; int bits; HRESULT hr; };
    // The last shape has 10,000,000,000 pixels, more than a 32-bit int can hold, so a limit
    // checked on an int product could miss it. It is also the one case reported as a lack of
    // memory and not as a bad argument.
    constexpr Case kCases[] = {
        {"16 bits", 4, 4, 16, E_INVALIDARG},
        {"no width", 0, 4, 8, E_INVALIDARG},
        {"negative height", 4, -1, 8, E_INVALIDARG},
        {"more than the pixel limit", 100000, 100000, 24, E_OUTOFMEMORY},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        try {
            Bitmap(c.width, c.height, c.bits);
            ADD_FAILURE() << "no error";
        } catch (const kf::core::HResultError& e) {
            EXPECT_EQ(e.hresult(), c.hr);
        }
    }
}

TEST_F(BitmapConversions, ThresholdSplitsAtTheGivenLevel)
{
    Bitmap ramp(256, 1, 8);
    for (int x = 0; x < 256; ++x) ramp.row(0)[x] = static_cast<std::uint8_t>(x);
    const Bitmap bitonal = toBitonal(ramp, BitonalMethod::Threshold, 100);
    ASSERT_EQ(bitonal.bitsPerPixel(), 1);
    EXPECT_EQ(bitonal.palette()[0], (PaletteEntry{0, 0, 0, 0}));
    EXPECT_EQ(bitonal.palette()[1], (PaletteEntry{255, 255, 255, 0}));
    // The level itself counts as white: 99 gives bit 0 and 100 gives bit 1.
    for (int x = 0; x < 256; ++x) EXPECT_EQ((bitonal.row(0)[x / 8] >> (7 - x % 8)) & 1, x >= 100 ? 1 : 0) << x;
}

TEST_F(BitmapConversions, ErrorDiffusionKeepsTheMeanGrey)
{
    struct Case { std::uint8_t level; double white; };
    for (const auto& c : {Case{0, 0.0}, Case{64, 0.25}, Case{128, 0.5}, Case{255, 1.0}}) {
        SCOPED_TRACE(int(c.level));
        // The field has 20000 pixels. Level 64 is 64/255, or 0.251 of full white, so about a
        // quarter of the dots must be white.
        const Bitmap dithered = toBitonal(greyField(200, 100, c.level), BitonalMethod::ErrorDiffusion);
        // Rounding at the edges of the field moves the share by well under one per cent.
        EXPECT_NEAR(whitePixels(dithered) / 20000.0, c.white, 0.01);
    }
    EXPECT_EQ(whitePixels(toBitonal(greyField(200, 100, 64), BitonalMethod::Threshold)), 0) << "threshold has no dots";
}

TEST_F(BitmapConversions, GreyAndColourFollowThePalette)
{
    Bitmap inverted(8, 1, 1);
    // Index 0 is white here, so a conversion that took the bit itself for the brightness would
    // come out reversed.
    inverted.setPalette({{255, 255, 255, 0}, {0, 0, 0, 0}});
    inverted.row(0)[0] = 0x80;   // first pixel index 1 (black), the rest index 0 (white)
    const Bitmap grey = toGrey(inverted);
    EXPECT_EQ(grey.row(0)[0], 0);
    EXPECT_EQ(grey.row(0)[1], 255);

    Bitmap red(1, 1, 24);
    // Bytes run blue, green, red, so offset 2 is the red one.
    red.row(0)[2] = 255;
    EXPECT_EQ(toGrey(red).row(0)[0], 76) << "0.299 x 255";

    Bitmap indexed(2, 1, 8);
    indexed.setPalette({{10, 20, 30, 0}, {40, 50, 60, 0}});
    indexed.row(0)[1] = 1;
    const Bitmap colour = toColour(indexed);
    EXPECT_EQ(std::vector<int>(colour.row(0), colour.row(0) + 6), (std::vector<int>{10, 20, 30, 40, 50, 60}));
}

TEST_F(Resampling, AveragesTheAreaEachPixelCovers)
{
    Bitmap checker(4, 4, 1);
    checker.setPalette({{0, 0, 0, 0}, {255, 255, 255, 0}});
    // Each 2 x 2 block holds two white and two black pixels, a mean of 127.5; the tolerance of 1
    // accepts rounding either way.
    for (int y = 0; y < 4; ++y) checker.row(y)[0] = y % 2 ? 0x50 : 0xA0;   // 1010 / 0101
    checker.setResolution(200, 200);
    const Bitmap half = resample(checker, 2, 2);
    ASSERT_EQ(half.bitsPerPixel(), 8) << "a bitonal source gives grey";
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_NEAR(half.row(y)[x], 128, 1);
    // Half the pixels over the same paper size means half the resolution.
    EXPECT_EQ(half.dpiX(), 100);

    // A third of a pixel: each target pixel covers 1.5 source pixels.
    Bitmap bars(3, 1, 8);
    bars.row(0)[0] = 0, bars.row(0)[1] = 255, bars.row(0)[2] = 0;
    const Bitmap two = resample(bars, 2, 1);
    // The left target pixel covers source pixel 0 whole and half of pixel 1: (0 + 255 x 0.5) / 1.5
    // = 85. The right one mirrors it.
    EXPECT_NEAR(two.row(0)[0], 85, 1);
    EXPECT_NEAR(two.row(0)[1], 85, 1);
}

TEST_F(Resampling, ReducesToScreenResolutionOnlyWhenAbove)
{
    Bitmap page(600, 300, 24);
    page.setResolution(300, 300);
    // 600 x 96 / 300 = 192 and 300 x 96 / 300 = 96.
    const Bitmap screen = reduceToResolution(page, 96);
    EXPECT_EQ(screen.width(), 192);
    EXPECT_EQ(screen.height(), 96);
    EXPECT_EQ(screen.dpiX(), 96);

    // At 72 dpi the page is already below the target and must keep its size and resolution, not be
    // enlarged.
    page.setResolution(72, 72);
    const Bitmap same = reduceToResolution(page, 96);
    EXPECT_EQ(same.width(), 600);
    EXPECT_EQ(same.dpiX(), 72);
}
