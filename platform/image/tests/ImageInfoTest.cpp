// What readImageInfo reads from headers against what the decoders give, and the layouts it reports that
// the decoders hide; the resampling filters on pictures whose right answer is known.
#include "platform/core/HResult.h"
#include "platform/image/BitmapConversions.h"
#include "platform/image/ImageFile.h"
#include "platform/image/ImageInfo.h"
#include "platform/image/PageMemory.h"
#include "platform/image/Resample.h"
#include "platform/image/testing/ImageTesting.h"
#include "platform/image/tests/ImageTest.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace kf::image;
using kf::image::testing::runTool;

namespace {

// Pages are written to files in the test's own folder, or held in memory under such a file's name,
// and readImageInfo is then asked to describe them. One table covers files that writeImage makes,
// another covers files made by command-line tools. The held-page tests work on a store keyed by
// path that outlives each call, so they drop what they hold and compare page counts with one taken
// beforehand. The resampling test works in memory alone and uses no files.
class ImageInfoTest : public ImageTest {};

struct WrittenCase {
    const char* why;
    const char* name;
    bool colour;
    bool bitonal;
    WriteOptions options;
    int bitsPerPixel;    // as stored
    ColourModel model;
    // False for GIF, whose header has no field for dots per inch; the values are then only
    // compared with the decoder's.
    bool keepsResolution;
};
// Rows with empty options differ in file name and page kind alone, so the name's ending decides
// the format. The same grey page is expected as Palette from BMP and GIF but as Grey from PNG,
// JPEG and JPEG 2000.
const WrittenCase kWritten[] = {
    {"BMP bitonal", "a.bmp", false, true, {}, 1, ColourModel::Palette, true},
    {"BMP grey", "a.bmp", false, false, {}, 8, ColourModel::Palette, true},
    {"BMP colour", "a.bmp", true, false, {}, 24, ColourModel::Rgb, true},
    {"PNG bitonal", "a.png", false, true, {}, 1, ColourModel::Grey, true},
    {"PNG grey", "a.png", false, false, {}, 8, ColourModel::Grey, true},
    {"PNG colour", "a.png", true, false, {}, 24, ColourModel::Rgb, true},
    {"TIFF Group 4", "a.tif", false, true, {ImageFormat::Unknown, 75, {TiffCompression::Group4, 75}, {}}, 1, ColourModel::Grey, true},
    {"TIFF LZW colour", "a.tif", true, false, {}, 24, ColourModel::Rgb, true},
    {"TIFF JPEG colour (stored YCbCr)", "a.tif", true, false, {ImageFormat::Unknown, 75, {TiffCompression::Jpeg, 75}, {}}, 24, ColourModel::Rgb, true},
    {"JPEG grey", "a.jpg", false, false, {}, 8, ColourModel::Grey, true},
    {"JPEG colour", "a.jpg", true, false, {}, 24, ColourModel::Rgb, true},
    {"GIF: a two-colour table is still 8 bits stored", "a.gif", false, true, {}, 8, ColourModel::Palette, false},
    {"JPEG 2000 grey", "a.jp2", false, false, {}, 8, ColourModel::Grey, true},
    {"JPEG 2000 colour", "a.jp2", true, false, {}, 24, ColourModel::Rgb, true},
};

TEST_F(ImageInfoTest, HeadersAgreeWithTheDecodedPicture)
{
    for (const auto& c : kWritten) {
        SCOPED_TRACE(c.why);
        Bitmap page = kf::image::testing::makePage(157, 93, 300, c.colour);
        // Different values across and down, so that swapped axes show. They are set before the
        // thresholding, so toBitonal has to carry them over for the checks below to hold.
        page.setResolution(300, 150);
        if (c.bitonal) page = toBitonal(page, BitonalMethod::Threshold);
        // Several cases share a name, so each write replaces the file of the case before it.
        writeImage(file(c.name), page, c.options);
        const ImageInfo info = readImageInfo(file(c.name));
        const Bitmap decoded = readImage(file(c.name));
        EXPECT_EQ(info.width, decoded.width());
        EXPECT_EQ(info.height, decoded.height());
        EXPECT_EQ(info.dpiX, decoded.dpiX());
        EXPECT_EQ(info.dpiY, decoded.dpiY());
        if (c.keepsResolution) {
            EXPECT_EQ(info.dpiX, 300);
            EXPECT_EQ(info.dpiY, 150);
        }
        // Depth and colour model are held against the table and not against the decoded picture,
        // whose layout may differ from the stored one.
        EXPECT_EQ(info.bitsPerPixel(), c.bitsPerPixel);
        EXPECT_EQ(info.colour, c.model);
        EXPECT_FALSE(info.hasAlpha);
        if (c.model != ColourModel::Rgb) {
            // Grey files must come with a palette too, even where the format stores none, as in
            // JPEG. This is an ASSERT because front() on an empty palette would be undefined.
            ASSERT_FALSE(info.palette.empty());
            if (decoded.isIndexed()) {
                EXPECT_EQ(info.palette.front(), decoded.palette().front());
            }
        }
    }
}

// A page held in memory under a file's name is described as the BMP it would be written as, whatever the
// file holds (a claimed name is empty until the page is written).
TEST_F(ImageInfoTest, AHeldPageIsDescribedAsTheBmpItWouldBeWrittenAs)
{
    for (const int bits : {1, 8, 24, 32}) {
        SCOPED_TRACE(bits);
        Bitmap page = kf::image::testing::makePage(157, 93, 300, bits >= 24);
        page.setResolution(300, 150);
        if (bits == 1) page = toBitonal(page, BitonalMethod::Threshold);
        if (bits == 8) page = toGrey(page);
        // Only the description is compared, never the pixels, so a bare 32-bit bitmap will do.
        if (bits == 32) page = Bitmap(157, 93, 32);
        // Needed a second time because the 32-bit page is a new Bitmap that took nothing from the
        // one before.
        page.setResolution(300, 150);
        ASSERT_EQ(page.bitsPerPixel(), bits) << "fixture depth";
        writeImage(file("written.bmp"), page);
        const ImageInfo written = readImageInfo(file("written.bmp"));
        { std::ofstream claimed(file("held.bmp"), std::ios::trunc); }
        // The file exists but has no bytes at this point, so the description read next can come
        // only from the held page.
        holdPage(file("held.bmp"), page);
        const ImageInfo held = readImageInfo(file("held.bmp"));
        dropPage(file("held.bmp"));
        EXPECT_EQ(held.format, written.format);
        EXPECT_EQ(held.width, written.width);
        EXPECT_EQ(held.height, written.height);
        // 150 dpi is 5905.5 dots per metre; stored as the whole number 5905 or 5906 it converts
        // back to 149.99 or 150.01, well within the tolerance.
        EXPECT_NEAR(held.dpiX, written.dpiX, 0.5);   // the file stores dots per metre
        EXPECT_NEAR(held.dpiY, written.dpiY, 0.5);
        EXPECT_EQ(held.bitsPerSample, written.bitsPerSample);
        EXPECT_EQ(held.samplesPerPixel, written.samplesPerPixel);
        EXPECT_EQ(held.colour, written.colour);
        EXPECT_EQ(held.palette, written.palette);
        EXPECT_THROW(readImageInfo(file("held.bmp")), kf::core::HResultError) << "once dropped, the empty file is read";
    }
}

// A held page's pixel buffer goes to the page that replaces it only when no reader holds the page; the
// name counts as held until the replacement is held, so that the scan gets no room meanwhile.
TEST_F(ImageInfoTest, AHeldPagesBufferGoesToItsReplacementOnlyWhenNobodyReadsIt)
{
    const auto held = file("held.bmp");
    const Bitmap page = kf::image::testing::makePage(157, 93, 300, true);
    holdPage(held, page);
    {
        // Keeps the page in use until the inner scope ends. The second take below succeeds only
        // because this reader is gone by then.
        const auto reader = heldPage(held);
        EXPECT_EQ(takeHeldPixels(held).capacity(), 0u) << "a reader holds the page";
        EXPECT_EQ(heldPage(held), reader) << "the page stays held";
    }
    // Taken while the page is held, so it includes it. Later checks are relative to it, which
    // keeps them right if other pages are held.
    const std::size_t count = heldPageCount();
    const PixelBytes pixels = takeHeldPixels(held);
    // The buffer is handed on for its room, so capacity is what counts: at least 93 rows of 157 *
    // 3 = 471 bytes.
    EXPECT_GE(pixels.capacity(), page.bytes().size());
    EXPECT_FALSE(heldPage(held)) << "nothing to read while the page is replaced";
    EXPECT_EQ(heldPageCount(), count) << "still counted";
    // With the current count as the limit, room would appear only if the taken page had stopped
    // counting, so the wait has to run out.
    EXPECT_FALSE(waitForPageRoom(count, std::chrono::milliseconds(1)));
    // pixels is const, so the new page gets a copy of it; what is checked here is that the name is
    // held again and counted once.
    holdPage(held, Bitmap(10, 10, 24, RowOrder::TopDown, PixelBytes(pixels)));
    EXPECT_EQ(heldPageCount(), count) << "the replacement takes its place";
    EXPECT_EQ(heldPage(held)->width(), 10);
    EXPECT_TRUE(dropPage(held));
    EXPECT_EQ(heldPageCount(), count - 1);
    EXPECT_EQ(takeHeldPixels(held).capacity(), 0u) << "nothing held";
}

struct HiddenCase {
    const char* why;
    std::vector<std::string> make;   // an ImageMagick or libtiff command writing "%s"
    const char* name;
    int bitsPerSample;
    ColourModel model;
    bool hasAlpha;
};

TEST_F(ImageInfoTest, ReportsTheStoredLayoutsTheDecodersHide)
{
    // The PNG32: and PNG48: prefixes make ImageMagick store exactly that layout; left to itself it
    // may choose a smaller one, such as grey for a grey gradient.
    const HiddenCase cases[] = {
        {"PNG with alpha", {"convert", "-size", "12x8", "xc:red", "-alpha", "set", "-channel", "A", "-evaluate", "set", "50%", "PNG32:%s"},
         "alpha.png", 8, ColourModel::Rgb, true},
        {"16-bit colour PNG", {"convert", "-size", "12x8", "gradient:", "-depth", "16", "PNG48:%s"}, "deep.png", 16,
         ColourModel::Rgb, false},
        {"CMYK JPEG", {"convert", "-size", "12x8", "xc:red", "-colorspace", "CMYK", "%s"}, "cmyk.jpg", 8,
         ColourModel::Cmyk, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::string> command = c.make;
        // Works on a copy, since the table is const, and replaces just the two characters of the
        // mark, so a prefix survives: "PNG32:%s" becomes "PNG32:" followed by the full path.
        for (auto& argument : command)
            if (auto at = argument.find("%s"); at != std::string::npos) argument.replace(at, 2, file(c.name).string());
        const auto made = runTool(command);
        ASSERT_EQ(made.exitCode, 0) << made.output;
        const ImageInfo info = readImageInfo(file(c.name));
        EXPECT_EQ(info.bitsPerSample, c.bitsPerSample);
        EXPECT_EQ(info.colour, c.model);
        EXPECT_EQ(info.hasAlpha, c.hasAlpha);
    }
}

TEST_F(ImageInfoTest, TellsHowAGroup4PageIsCoded)
{
    const Bitmap page = toBitonal(kf::image::testing::makePage(96, 40, 300, false), BitonalMethod::Threshold);
    writeImage(file("white-zero.tif"), page, {ImageFormat::Unknown, 75, {TiffCompression::Group4, 75}, {}});
    // Uncompressed input for tiffcp, which codes it as Group 4 below and keeps its black-is-zero
    // meaning. That gives a Group 4 file of the opposite polarity to the one writeImage makes.
    writeImage(file("plain.tif"), page, {ImageFormat::Unknown, 75, {TiffCompression::None, 75}, {}});
    ASSERT_EQ(runTool({"tiffcp", "-c", "g4", file("plain.tif").string(), file("black-zero.tif").string()}).exitCode, 0);
    // -B rewrites the file in big-endian byte order.
    ASSERT_EQ(runTool({"tiffcp", "-B", file("white-zero.tif").string(), file("big-endian.tif").string()}).exitCode, 0);

    const ImageInfo whiteZero = readImageInfo(file("white-zero.tif"));
    EXPECT_TRUE(whiteZero.tiff.isGroup4);
    EXPECT_TRUE(whiteZero.tiff.isWhiteZero);
    EXPECT_TRUE(whiteZero.tiff.isLittleEndian);
    EXPECT_TRUE(whiteZero.tiff.isMsbFirst);
    EXPECT_FALSE(whiteZero.tiff.hasUncompressedMode);
    EXPECT_EQ(whiteZero.palette.front(), (PaletteEntry{255, 255, 255, 0})) << "index 0 is white";

    const ImageInfo blackZero = readImageInfo(file("black-zero.tif"));
    EXPECT_TRUE(blackZero.tiff.isGroup4);
    EXPECT_FALSE(blackZero.tiff.isWhiteZero);
    EXPECT_FALSE(readImageInfo(file("big-endian.tif")).tiff.isLittleEndian);
    EXPECT_FALSE(readImageInfo(file("plain.tif")).tiff.isGroup4);
}

// Vertical stripes one pixel wide, black and white, reduced to a third: each new pixel's centre falls on
// one source column, so the point-sampling filters give pure black or white, the smoothing ones greys.
TEST_F(ImageInfoTest, ResampleFiltersSampleOrSmoothAsNamed)
{
    Bitmap stripes(60, 30, 8);
    // Reducing 60 columns to 20 over the same width must turn 300 dpi into 100.
    stripes.setResolution(300, 300);
    for (int y = 0; y < stripes.height(); ++y)
        for (int x = 0; x < stripes.width(); ++x) stripes.row(y)[x] = x % 2 ? 255 : 0;
    Bitmap flat(60, 30, 24);
    for (auto& byte : flat.bytes()) byte = 77;

    struct FilterCase {
        const char* why;
        ResampleFilter filter;
        bool smooths;
    };
    const FilterCase cases[] = {
        {"nearest", ResampleFilter::Nearest, false},
        {"bilinear, not widened when reducing", ResampleFilter::Bilinear, false},
        {"bicubic, widened by the reduction", ResampleFilter::Bicubic, true},
        {"area averaging", ResampleFilter::AreaAverage, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Bitmap reduced = resample(stripes, 20, 10, c.filter);
        ASSERT_EQ(reduced.width(), 20);
        EXPECT_DOUBLE_EQ(reduced.dpiX(), 100);
        for (int x = 0; x < reduced.width(); ++x) {
            // Row 5 of 10 lies well inside the picture, away from the top and bottom edges.
            const int value = reduced.row(5)[x];
            if (c.smooths) {
                // Area averaging shows why the bounds fit: columns 0, 255, 0 give 85 and columns
                // 255, 0, 255 give 170.
                EXPECT_GT(value, 40) << x;
                EXPECT_LT(value, 215) << x;
            } else {
                // New pixel x has its centre at 3x + 1.5, the middle of source column 3x + 1. So x
                // = 0 reads column 1, which is white, and x = 1 reads column 4, which is black.
                EXPECT_EQ(value, (3 * x + 1) % 2 ? 255 : 0) << x;
            }
        }
        // 60 to 17 and 30 to 9 are not whole ratios, so the filter weights vary from pixel to
        // pixel; a set that does not add up to one would move the value off 77.
        const Bitmap even = resample(flat, 17, 9, c.filter);
        for (int y = 0; y < even.height(); ++y)
            for (int x = 0; x < 3 * even.width(); ++x) ASSERT_EQ(even.row(y)[x], 77) << "a flat picture stays flat";
    }
}

} // namespace
