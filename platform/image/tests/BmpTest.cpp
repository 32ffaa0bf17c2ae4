/*
 * Checks BMP writing and reading against files assembled byte by byte in the test, so that a
 * mistake shared by writer and reader cannot hide. The little-endian helpers build the headers,
 * and each test appends its own palette, masks and pixels. The row reader is then held against
 * readBmp on the same file: same properties, same rows from the top, same refusals. Its bands must
 * be fetched in order until an empty one marks the end.
 */
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/image/Bmp.h"
#include "platform/image/testing/ImageTesting.h"
#include "platform/image/tests/ImageTest.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace kf::image;

namespace {

class Bmp : public ImageTest {};

// Appends the low byte first, whatever the byte order of the machine.
void le16(std::string& s, unsigned v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first. A negative height arrives as its two's complement, so -2 is written as
// FE FF FF FF.
void le32(std::string& s, std::uint32_t v)
{
    le16(s, v & 0xFFFF);
    le16(s, v >> 16);
}

// The two headers as the page bitmap files have them, every field spelled out.
std::string headers(std::uint32_t fileSize, std::uint32_t pixelOffset, std::int32_t width, std::int32_t height,
                    unsigned bits, std::uint32_t imageSize, std::uint32_t pixelsPerMetre, std::uint32_t compression = 0)
{
    // The file header takes 14 bytes and the info header 40, so whatever the caller appends starts
    // at byte 54. Sizes and offsets are written as given and not checked against each other, which
    // leaves the sums to the caller.
    std::string s = "BM";
    le32(s, fileSize);
    le32(s, 0);   // two reserved words
    le32(s, pixelOffset);
    le32(s, 40);
    le32(s, static_cast<std::uint32_t>(width));
    le32(s, static_cast<std::uint32_t>(height));
    // The number of colour planes, which is 1 in every BMP.
    le16(s, 1);
    le16(s, bits);
    le32(s, compression);
    le32(s, imageSize);
    le32(s, pixelsPerMetre);
    le32(s, pixelsPerMetre);
    le32(s, 0);   // biClrUsed
    le32(s, 0);   // biClrImportant
    return s;
}

} // namespace

TEST_F(Bmp, WritesByteExactHeadersPalettesAndPaddedBottomUpRows)
{
    // A 3 x 2 picture at 300 dpi (11811 pixels per metre); the top row differs from the bottom row.
    Bitmap bitonal(3, 2, 1);
    bitonal.setResolution(300, 300);
    bitonal.row(0)[0] = 0xA0;   // top: white, black, white
    bitonal.row(1)[0] = 0x40;
    // The 54 header bytes and two palette entries of 4 bytes put the pixels at 62; two rows of 4
    // bytes make 70.
    std::string expected = headers(70, 62, 3, 2, 1, 8, 11811);
    // The explicit length is needed because the text contains zero bytes, at which a plain literal
    // would end.
    expected += std::string("\0\0\0\0\xFF\xFF\xFF\0", 8);
    expected += std::string("\x40\0\0\0\xA0\0\0\0", 8);   // bottom row first, each padded to 4 bytes
    writeBmp(file("bitonal.bmp"), bitonal);
    EXPECT_EQ(kf::core::readFile(file("bitonal.bmp")), expected);

    Bitmap grey(3, 2, 8);
    grey.setResolution(300, 300);
    grey.row(0)[0] = 1, grey.row(0)[1] = 2, grey.row(0)[2] = 3;
    grey.row(1)[0] = 4, grey.row(1)[1] = 5, grey.row(1)[2] = 6;
    // The palette has 256 entries of 4 bytes, so the pixels start at 54 + 1024 = 1078.
    expected = headers(1086, 1078, 3, 2, 8, 8, 11811);
    // Each grey level maps to itself, with the fourth byte of the entry zero.
    for (int i = 0; i < 256; ++i) expected += std::string{char(i), char(i), char(i), '\0'};
    expected += std::string("\4\5\6\0\1\2\3\0", 8);
    writeBmp(file("grey.bmp"), grey);
    EXPECT_EQ(kf::core::readFile(file("grey.bmp")), expected);

    Bitmap colour(3, 2, 24);
    colour.setResolution(300, 300);
    for (int i = 0; i < 9; ++i) colour.row(0)[i] = static_cast<std::uint8_t>(i + 1), colour.row(1)[i] = static_cast<std::uint8_t>(i + 11);
    // Nine bytes of colour are padded to 12 a row, giving 24 bytes of pixels and 54 + 24 = 78 in
    // all.
    expected = headers(78, 54, 3, 2, 24, 24, 11811);
    expected += std::string("\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13\0\0\0", 12);
    expected += std::string("\1\2\3\4\5\6\7\x08\x09\0\0\0", 12);
    writeBmp(file("colour.bmp"), colour);
    EXPECT_EQ(kf::core::readFile(file("colour.bmp")), expected);

    // Top-down on request: negative height, top row first.
    expected = headers(78, 54, 3, -2, 24, 24, 11811);
    expected += std::string("\1\2\3\4\5\6\7\x08\x09\0\0\0", 12);
    expected += std::string("\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13\0\0\0", 12);
    writeBmp(file("topdown.bmp"), colour, RowOrder::TopDown);
    EXPECT_EQ(kf::core::readFile(file("topdown.bmp")), expected);
}

TEST_F(Bmp, ReadsFourAndThirtyTwoBitFilesAndBothRowOrders)
{
    // 4 bits, top-down, a 16-colour table of which pixel 0 uses entry 2 and pixel 1 entry 15.
    std::string four = headers(14 + 40 + 64 + 4, 14 + 40 + 64, 2, -1, 4, 4, 3937);
    // Entries are stored blue, green, red, so entry 15 is 240, 15, 240. The three channels differ
    // there or in other entries, which shows up a swapped order.
    for (int i = 0; i < 16; ++i) four += std::string{char(i * 16), char(i), char(255 - i), '\0'};
    four += std::string("\x2F\0\0\0", 4);
    kf::testing::writeTestFile(file("four.bmp"), four);
    const Bitmap a = readBmp(file("four.bmp"));
    ASSERT_EQ(a.bitsPerPixel(), 4);
    EXPECT_EQ(a.rowOrder(), RowOrder::TopDown);
    // The left pixel is in the high half of the byte: 2, then 15.
    EXPECT_EQ(a.row(0)[0], 0x2F);
    EXPECT_EQ(a.palette()[15], (PaletteEntry{240, 15, 240, 0}));
    // 3937 x 0.0254 is 99.9998, so the reader has to round to reach 100.
    EXPECT_EQ(a.dpiX(), 100) << "3937 pixels per metre";

    // 32 bits with the standard bit-field masks after the header, bottom-up, two rows.
    std::string wide = headers(14 + 40 + 12 + 8, 14 + 40 + 12, 1, 2, 32, 8, 0, 3);
    // The masks for red, green and blue match bytes stored as blue, green, red and one unused.
    // Their 12 bytes move the pixels to offset 66.
    le32(wide, 0x00FF0000), le32(wide, 0x0000FF00), le32(wide, 0x000000FF);
    wide += std::string("\1\2\3\0\4\5\6\0", 8);   // bottom row, then top row
    kf::testing::writeTestFile(file("wide.bmp"), wide);
    const Bitmap b = readBmp(file("wide.bmp"));
    ASSERT_EQ(b.bitsPerPixel(), 32);
    EXPECT_EQ(b.row(0)[0], 4) << "the top row is the last in the file";
    EXPECT_EQ(b.row(1)[2], 3);
    EXPECT_EQ(b.dpiX(), 0);

    // Written again, they become 8 and 24 bits with the same colours.
    writeBmp(file("four-again.bmp"), a);
    const Bitmap a2 = readBmp(file("four-again.bmp"));
    EXPECT_EQ(a2.bitsPerPixel(), 8);
    // The two halves of 0x2F now have a byte each, so the first byte is the index 2 alone.
    EXPECT_EQ(a2.row(0)[0], 2);
    EXPECT_EQ(a2.palette()[15], a.palette()[15]);
    writeBmp(file("wide-again.bmp"), b);
    const Bitmap b2 = readBmp(file("wide-again.bmp"));
    EXPECT_EQ(b2.bitsPerPixel(), 24);
    // The fourth byte of the pixel is gone, and the colours of the top row stay.
    EXPECT_EQ(std::vector<int>(b2.row(0), b2.row(0) + 3), (std::vector<int>{4, 5, 6}));
}

namespace {

// The HRESULT that work throws; S_OK when it throws none.
HRESULT hresultOf(const std::function<void()>& work)
{
    // Only HResultError is turned into a code; any other exception passes through and fails the
    // test that called.
    try {
        work();
    } catch (const kf::core::HResultError& e) {
        return e.hresult();
    }
    return S_OK;
}

struct BandCase {
    const char* why;
    Bitmap page;
    RowOrder order;
    // The memory a band may use, from which the reader works out whole rows. A colour row of 50
    // pixels takes 152 bytes, so 8 x 152 + 100 still gives 8 rows, and a budget of 1 byte gives
    // one row, not none.
    std::size_t bandBytes;
    std::size_t rowsPerBand;   // what the band holds: the last band may hold fewer
};

} // namespace

TEST_F(Bmp, RowReaderGivesEveryRowFromTheTopAsReadBmpHasIt)
{
    // 37 rows: no band count below divides them, so the last band is a short one.
    const BandCase cases[] = {
        {"colour, bottom-up, a row a band", kf::image::testing::makePage(50, 37, 300, true), RowOrder::BottomUp, 1, 1},
        {"colour, bottom-up, 8 rows a band", kf::image::testing::makePage(50, 37, 300, true), RowOrder::BottomUp, 8 * 152 + 100, 8},
        {"colour, top-down, 8 rows a band", kf::image::testing::makePage(50, 37, 300, true), RowOrder::TopDown, 8 * 152, 8},
        {"grey, bottom-up, one band for all", kf::image::testing::makePage(50, 37, 150, false), RowOrder::BottomUp, 1 << 20, 37},
        {"bitonal, bottom-up, 5 rows a band", kf::image::testing::makeBitonalPage(50, 37, 200), RowOrder::BottomUp, 5 * 8, 5},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto page = file("band" + std::to_string(n++) + ".bmp");
        writeBmp(page, c.page, c.order);
        const Bitmap whole = readBmp(page);
        BmpRowReader reader(page, c.bandBytes);
        EXPECT_EQ(reader.width(), whole.width());
        EXPECT_EQ(reader.height(), whole.height());
        EXPECT_EQ(reader.bitsPerPixel(), whole.bitsPerPixel());
        EXPECT_EQ(reader.dpiX(), whole.dpiX());
        EXPECT_EQ(reader.dpiY(), whole.dpiY());
        if (whole.isIndexed()) {
            EXPECT_EQ(reader.palette(), whole.palette());
        }
        // Counts rows from the top across all bands, so a row lost or repeated at a band's edge
        // shows up as a mismatch.
        int y = 0;
        for (auto band = reader.nextRows(); !band.empty(); band = reader.nextRows()) {
            // With 8 rows a band the 37 rows come as 8, 8, 8, 8 and 5.
            EXPECT_EQ(band.size(), std::min<std::size_t>(c.rowsPerBand, static_cast<std::size_t>(whole.height() - y)));
            for (const std::uint8_t* row : band) {
                // Stops the test before an extra row would be compared with memory past the whole
                // picture.
                ASSERT_LT(y, whole.height());
                // The comparison runs over the full stride, so the reader must deliver the padding
                // bytes of a row too.
                EXPECT_EQ(std::memcmp(row, whole.row(y), whole.stride()), 0) << "row " << y;
                ++y;
            }
        }
        EXPECT_EQ(y, whole.height());
        EXPECT_TRUE(reader.nextRows().empty()) << "the end stays the end";
    }
}

TEST_F(Bmp, RowReaderRefusesWhatReadBmpRefusesAndAFileThatShrinksWhileRead)
{
    const auto page = file("page.bmp");
    writeBmp(page, kf::image::testing::makePage(50, 40, 300, true));
    const std::string whole = kf::core::readFile(page);
    const HRESULT invalid = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

    // A single missing byte must be enough, and the constructor has to notice it from the file's
    // size.
    kf::testing::writeTestFile(file("short.bmp"), whole.substr(0, whole.size() - 1));
    EXPECT_EQ(hresultOf([&] { readBmp(file("short.bmp")); }), invalid);
    EXPECT_EQ(hresultOf([&] { BmpRowReader reader(file("short.bmp")); }), invalid) << "refused before a row is read";
    EXPECT_EQ(hresultOf([&] { BmpRowReader reader(file("missing.bmp")); }), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

    // Bottom-up: the top rows come from the end of the file, which goes first.
    BmpRowReader reader(page, 10 * 152);
    ASSERT_EQ(reader.nextRows().size(), 10u);
    // The file has 54 + 40 x 152 = 6134 bytes and is cut to 3067. The first ten rows have been
    // delivered; rows 10 to 19 start at byte 3094, past the cut, so the next band cannot be
    // filled.
    std::filesystem::resize_file(page, whole.size() / 2);
    EXPECT_EQ(hresultOf([&] {
                  for (auto band = reader.nextRows(); !band.empty(); band = reader.nextRows()) {
                  }
              }),
              invalid)
        << "rows that are no longer there are an error, never a short page";
}
