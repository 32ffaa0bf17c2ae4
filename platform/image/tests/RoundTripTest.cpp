#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/image/BitmapConversions.h"
#include "platform/image/Bmp.h"
#include "platform/image/BmpToJpeg.h"
#include "platform/image/ImageFile.h"
#include "platform/image/Jpeg.h"
#include "platform/image/testing/ImageTesting.h"
#include "platform/image/tests/ImageTest.h"

#include <gtest/gtest.h>

using namespace kf::image;
using kf::image::testing::psnr;
using kf::image::testing::sameColours;

namespace {

class RoundTrip : public ImageTest {};

enum class Source { Bitonal, Grey, Palette, Colour };

Bitmap makeSource(Source source)
{
    // A small page at different horizontal and vertical resolutions, so that swapped axes show.
    constexpr int kWidth = 331, kHeight = 217;
    Bitmap page = kf::image::testing::makePage(kWidth, kHeight, 300, source == Source::Colour);
    page.setResolution(300, 150);
    if (source == Source::Bitonal) return toBitonal(page, BitonalMethod::ErrorDiffusion);
    if (source != Source::Palette) return page;
    // 8 bits with a colour table that is not grey.
    Palette palette;
    for (int i = 0; i < 256; ++i)
        palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                           static_cast<std::uint8_t>(i / 2), 0});
    page.setPalette(palette);
    return page;
}

struct Case {
    const char* why;
    const char* name;
    Source source;
    WriteOptions options;
    int bitsRead;          // depth the reader gives back
    double minimumPsnr;    // 0: lossless, colours must be equal
    bool keepsResolution;
};

WriteOptions tiff(TiffCompression compression) { return {ImageFormat::Unknown, 75, {compression, 75}, {}}; }
WriteOptions quality(int q) { return {ImageFormat::Unknown, q, {}, {}}; }
WriteOptions ratio(double r) { return {ImageFormat::Unknown, 75, {}, {r, 2, {}}}; }

// PSNR floors, each about 4 dB below what the page measures with Debian 12's libraries, as room for
// other builds: the page is mostly flat paper with sharp strokes and a smooth photo area. JPEG at
// quality 75 measures 46 dB in grey and 40 dB in colour, JPEG 2000 at 20:1 47 dB in grey and 60 dB in
// colour, the 256-colour GIF of the colour page 31 dB.
const Case kCases[] = {
    {"BMP bitonal", "a.bmp", Source::Bitonal, {}, 1, 0, true},
    {"BMP grey", "a.bmp", Source::Grey, {}, 8, 0, true},
    {"BMP palette", "a.bmp", Source::Palette, {}, 8, 0, true},
    {"BMP colour", "a.bmp", Source::Colour, {}, 24, 0, true},
    {"PNG bitonal", "a.png", Source::Bitonal, {}, 1, 0, true},
    {"PNG grey", "a.png", Source::Grey, {}, 8, 0, true},
    {"PNG palette", "a.png", Source::Palette, {}, 8, 0, true},
    {"PNG colour", "a.png", Source::Colour, {}, 24, 0, true},
    {"TIFF none bitonal", "a.tif", Source::Bitonal, tiff(TiffCompression::None), 1, 0, true},
    {"TIFF none grey", "a.tif", Source::Grey, tiff(TiffCompression::None), 8, 0, true},
    {"TIFF none colour", "a.tif", Source::Colour, tiff(TiffCompression::None), 24, 0, true},
    {"TIFF LZW bitonal", "a.tif", Source::Bitonal, tiff(TiffCompression::Lzw), 1, 0, true},
    {"TIFF LZW grey", "a.tif", Source::Grey, tiff(TiffCompression::Lzw), 8, 0, true},
    {"TIFF LZW palette", "a.tif", Source::Palette, tiff(TiffCompression::Lzw), 8, 0, true},
    {"TIFF LZW colour", "a.tif", Source::Colour, tiff(TiffCompression::Lzw), 24, 0, true},
    {"TIFF Group 4", "a.tif", Source::Bitonal, tiff(TiffCompression::Group4), 1, 0, true},
    {"TIFF JPEG grey", "a.tif", Source::Grey, tiff(TiffCompression::Jpeg), 8, 42, true},
    {"TIFF JPEG colour", "a.tif", Source::Colour, tiff(TiffCompression::Jpeg), 24, 36, true},
    {"JPEG grey", "a.jpg", Source::Grey, quality(75), 8, 42, true},
    {"JPEG colour", "a.jpg", Source::Colour, quality(75), 24, 36, true},
    {"GIF bitonal", "a.gif", Source::Bitonal, {}, 1, 0, false},
    {"GIF palette", "a.gif", Source::Palette, {}, 8, 0, false},
    {"GIF colour reduced to 256 colours", "a.gif", Source::Colour, {}, 8, 27, false},
    {"JPEG 2000 grey", "a.jp2", Source::Grey, ratio(20), 8, 43, true},
    {"JPEG 2000 colour", "a.jp2", Source::Colour, ratio(20), 24, 43, true},
    {"JPEG 2000 lossless", "a.jp2", Source::Colour, ratio(1), 24, 0, true},
};

} // namespace

TEST_F(RoundTrip, EveryFormatGivesBackItsPixelsAndResolution)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        const Bitmap source = makeSource(c.source);
        writeImage(file(c.name), source, c.options);
        const Bitmap back = readImage(file(c.name));
        EXPECT_EQ(back.bitsPerPixel(), c.bitsRead);
        if (c.minimumPsnr == 0)
            EXPECT_TRUE(sameColours(source, back));
        else
            EXPECT_GT(psnr(source, back), c.minimumPsnr);
        if (c.keepsResolution) {
            EXPECT_EQ(back.dpiX(), 300);
            EXPECT_EQ(back.dpiY(), 150);
        }
    }
}

TEST_F(RoundTrip, InMemoryEncodersMatchTheirFiles)
{
    const Bitmap page = makeSource(Source::Colour);
    const auto jpeg = encodeJpeg2000(page, {20, 1, "Creator: test"});
    writeJpeg2000(file("page.jp2"), page, {20, 1, "Creator: test"});
    EXPECT_EQ(kf::core::readFile(file("page.jp2")), std::string(jpeg.begin(), jpeg.end()));
    EXPECT_NE(std::string(jpeg.begin(), jpeg.end()).find("Creator: test"), std::string::npos);
    // The thread count changes the work, not the result.
    EXPECT_EQ(encodeJpeg2000(page, {20, 4, "Creator: test"}), jpeg);
    // 20:1 of 331 x 217 x 3 bytes, with room for the boxes.
    EXPECT_LT(jpeg.size(), 331u * 217 * 3 / 20 + 400);
}

namespace {

TEST_F(RoundTrip, JpegOfRowsInBandsIsTheJpegOfTheWholeBitmap)
{
    // 597 rows in bands of 10 from a BMP file of each row order: the last band is a short one, and a
    // bottom-up file's rows come from its end. Noise makes a JPEG of several parts at quality 95.
    Bitmap page(400, 597, 24);
    page.setResolution(300, 150);
    std::uint32_t noise = 1;
    for (int y = 0; y < page.height(); ++y)
        for (std::size_t i = 0; i < page.stride(); ++i) page.row(y)[i] = static_cast<std::uint8_t>((noise = noise * 1664525u + 1013904223u) >> 24);
    const std::vector<std::uint8_t> whole = encodeJpeg(page, 95);
    ASSERT_GT(whole.size(), 2 * kJpegSinkPart);
    for (const RowOrder order : {RowOrder::BottomUp, RowOrder::TopDown}) {
        SCOPED_TRACE(order == RowOrder::BottomUp ? "bottom-up" : "top-down");
        writeBmp(file("page.bmp"), page, order);
        BmpRowReader reader(file("page.bmp"), 10 * page.stride());
        const JpegRows rows{reader.width(), reader.height(), false, reader.dpiX(), reader.dpiY(), [&] { return reader.nextRows(); }};
        std::vector<std::uint8_t> parts;
        std::size_t largestPart = 0;
        const std::uint64_t length = encodeJpegRows(rows, 95, [&](std::span<const std::uint8_t> part) {
            parts.insert(parts.end(), part.begin(), part.end());
            largestPart = std::max(largestPart, part.size());
        });
        EXPECT_TRUE(parts == whole) << parts.size() << " bytes where " << whole.size() << " were due";
        EXPECT_EQ(length, whole.size());
        EXPECT_EQ(largestPart, kJpegSinkPart);
    }

    // Rows that run out before the picture's last one are an error, never a JPEG of a grey rest; a sink
    // that fails stops the encoding with its own error.
    const std::uint8_t* row = page.row(0);
    int given = 0;
    const JpegRows shortRows{page.width(), page.height(), false, 300, 150, [&]() -> std::span<const std::uint8_t* const> {
                                 return given++ < 5 ? std::span<const std::uint8_t* const>(&row, 1)
                                                    : std::span<const std::uint8_t* const>();
                             }};
    const auto keep = [](std::span<const std::uint8_t>) {};
    int partsTaken = 0;
    const auto fullDisk = [&](std::span<const std::uint8_t>) {
        if (++partsTaken == 2) throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_DISK_FULL), "disk full");
    };
    struct Failure {
        const char* why;
        const JpegRows* rows;
        JpegSink sink;
        HRESULT expected;
    };
    BmpRowReader reader(file("page.bmp"));
    const JpegRows allRows{reader.width(), reader.height(), false, 300, 150, [&] { return reader.nextRows(); }};
    const Failure failures[] = {
        {"rows that run out", &shortRows, keep, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
        {"a sink that fails at its second part", &allRows, fullDisk, HRESULT_FROM_WIN32(ERROR_DISK_FULL)},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.why);
        try {
            encodeJpegRows(*f.rows, 95, f.sink);
            ADD_FAILURE() << "no error";
        } catch (const kf::core::HResultError& e) {
            EXPECT_EQ(e.hresult(), f.expected) << e.what();
        }
    }
    EXPECT_EQ(partsTaken, 2) << "no part after the failed one";
}

TEST_F(RoundTrip, ReducedJpegReadsAsDjpegScalesIt)
{
    // libjpeg-turbo's own tool scales in the DCT as the reader does: the pixels must agree exactly.
    const Bitmap page = makeSource(Source::Colour);
    writeJpeg(file("page.jpg"), page, 75);
    for (const int denominator : {1, 2, 4, 8}) {
        SCOPED_TRACE(denominator);
        const Bitmap reduced = readJpegReduced(file("page.jpg"), denominator);
        EXPECT_EQ(reduced.width(), (331 + denominator - 1) / denominator);
        EXPECT_EQ(reduced.height(), (217 + denominator - 1) / denominator);
        const auto tool = kf::image::testing::runTool(
            {"djpeg", "-scale", "1/" + std::to_string(denominator), "-bmp", "-outfile", file("djpeg.bmp").string(), file("page.jpg").string()});
        ASSERT_EQ(tool.exitCode, 0) << tool.output;
        EXPECT_TRUE(sameColours(reduced, readImage(file("djpeg.bmp"))));
    }
    EXPECT_THROW(readJpegReduced(file("page.jpg"), 3), kf::core::HResultError) << "libjpeg scales by eighths only";
}

} // namespace

// A BMP page file coded to a JPEG file a band at a time gives the file writeJpeg gives the whole page; a BMP
// the encoder cannot take as stored is left to the caller, and a damaged one fails with nothing written.
TEST_F(RoundTrip, JpegFileOfABmpFileIsTheJpegOfTheWholePage)
{
    std::uint32_t noise = 7;
    const auto noisy = [&](int width, int height, int bits) {
        Bitmap page(width, height, bits);
        for (int y = 0; y < height; ++y)
            for (std::size_t i = 0; i < page.stride(); ++i) page.row(y)[i] = static_cast<std::uint8_t>((noise = noise * 1664525u + 1013904223u) >> 24);
        return page;
    };
    Bitmap grey = noisy(401, 933, 8); // an odd width: rows padded in the file
    grey.setPalette(Bitmap::greyRamp(8));
    Bitmap colour = noisy(650, 977, 24);
    colour.setResolution(300, 150);
    struct Case {
        const char* name;
        const Bitmap* page;
        RowOrder order;
    } const cases[] = {
        {"colour, bottom-up", &colour, RowOrder::BottomUp},
        {"colour, top-down", &colour, RowOrder::TopDown},
        {"grey, no resolution", &grey, RowOrder::BottomUp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBmp(file("page.bmp"), *c.page, c.order);
        writeJpeg(file("whole.jpg"), readBmp(file("page.bmp")), 85);
        ASSERT_TRUE(writeJpegOfBmp(file("page.bmp"), file("streamed.jpg"), 85));
        EXPECT_TRUE(kf::core::readFile(file("streamed.jpg")) == kf::core::readFile(file("whole.jpg")));
    }

    Bitmap otherPalette = grey;
    Palette inverted = Bitmap::greyRamp(8);
    std::reverse(inverted.begin(), inverted.end());
    otherPalette.setPalette(inverted);
    for (const Bitmap& refused : {otherPalette, toBitonal(grey, BitonalMethod::Threshold)}) {
        writeBmp(file("refused.bmp"), refused);
        EXPECT_FALSE(writeJpegOfBmp(file("refused.bmp"), file("refused.jpg"), 85));
        EXPECT_FALSE(std::filesystem::exists(file("refused.jpg")));
    }

    // A page file cut short: an error, the JPEG there before unchanged, no companion left.
    writeBmp(file("page.bmp"), colour);
    std::filesystem::resize_file(file("page.bmp"), std::filesystem::file_size(file("page.bmp")) / 2);
    const std::string before = kf::core::readFile(file("streamed.jpg"));
    EXPECT_THROW(writeJpegOfBmp(file("page.bmp"), file("streamed.jpg"), 85), kf::core::HResultError);
    EXPECT_EQ(kf::core::readFile(file("streamed.jpg")), before);
    EXPECT_EQ(folderContents(), (std::vector<std::string>{"page.bmp", "refused.bmp", "streamed.jpg", "whole.jpg"}));
}
