// Page image operations: the blank-page test on small BMP files, row ink, border clean-up, the redaction
// list and the small value functions.
#include "platform/core/testing/DataFile.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/Bmp.h"
#include "platform/image/ImageFile.h"
#include "platform/image/PageMemory.h"
#include "scan/PageImageOps.h"

#include <gtest/gtest.h>

#include <functional>

namespace kf::scan::testing {
namespace {

// A BMP file: rows in file order, each filled by pixel(row, column) for 8 and 24 bits, or the raw row
// bytes for 1 bit; palette bytes go between the headers and the pixels.
struct BmpSpec {
    int bits = 8;
    int width = 200;
    int height = 200;
    int yPelsPerMeter = 1000; // 25.4 dpi: band 25 rows, margin 6 pixels
    std::vector<std::uint8_t> palette;
    std::function<std::uint8_t(int row, int column)> pixel; // 8/24 bits: grey value; 1 bit: the row's byte value
};

// Builds a whole BMP file in memory from the spec. spec.pixel must be set, as it is called for
// each column of each row. The file is not checked against any format limit, so a case can
// describe a page that the code under test has to refuse.
std::string bmpBytes(const BmpSpec& spec)
{
    // BMP rows are padded to a multiple of 4 bytes. At 1 bit, 200 pixels need 25 bytes and take
    // 28; at 24 bits, 200 pixels need 600 and get no padding.
    const int rowSize = spec.bits == 1 ? ((spec.width + 7) / 8 + 3) / 4 * 4 : (spec.width * spec.bits / 8 + 3) / 4 * 4;
    // The pixels start after the 14-byte file header, the 40-byte info header and the palette: 54
    // + 1024 = 1078 for the grey palette, 54 for a page without one.
    const std::uint32_t offBits = 54 + static_cast<std::uint32_t>(spec.palette.size());
    // The zero fill matters: header fields not written below, such as the compression, and the
    // padding bytes keep the value 0.
    std::string out(offBits + static_cast<std::size_t>(rowSize) * spec.height, '\0');
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        // Low byte first, as BMP stores its numbers: 40 becomes the bytes 40, 0, 0, 0.
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, static_cast<std::uint32_t>(out.size()));
    put32(10, offBits);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(spec.width));
    // A positive height means that the rows are stored bottom-up, so row 0 given to pixel() is the
    // lowest line of the picture. The cases below count rows in file order.
    put32(22, static_cast<std::uint32_t>(spec.height));
    out[26] = 1;
    out[28] = static_cast<char>(spec.bits);
    // Both resolution fields, across and down, get the same value.
    put32(38, static_cast<std::uint32_t>(spec.yPelsPerMeter));
    put32(42, static_cast<std::uint32_t>(spec.yPelsPerMeter));
    std::copy(spec.palette.begin(), spec.palette.end(), out.begin() + 54);
    for (int r = 0; r < spec.height; ++r) {
        char* row = out.data() + offBits + static_cast<std::size_t>(r) * rowSize;
        // For 1 bit the column is a byte index and runs over the padding too, so pixel() is asked
        // for 28 bytes at a width of 200, and the padding gets the paper value like the rest.
        for (int c = 0; c < (spec.bits == 1 ? rowSize : spec.width); ++c) {
            const auto v = static_cast<char>(spec.pixel(r, c));
            // A 24- or 32-bit pixel repeats the grey value in each of its bytes; column 2 at 24
            // bits fills bytes 6 to 8.
            if (spec.bits == 8 || spec.bits == 1) row[c] = v;
            else for (int k = 0; k < spec.bits / 8; ++k) row[c * spec.bits / 8 + k] = v;
        }
    }
    return out;
}

// A black mark of 3 rows and width columns at (row, column) on white.
std::function<std::uint8_t(int, int)> markAt(int row, int column, int width = 12)
{
    // The values are captured by copy because the function outlives this call. A row of -10 covers
    // rows -10 to -8, which no page has, so it gives an all-white page.
    return [=](int r, int c) -> std::uint8_t { return r >= row && r < row + 3 && c >= column && c < column + width ? 0 : 255; };
}

// Bitonal rows whose bytes at (row, byte) are ink-coloured: value 'ink' there, 'paper' elsewhere.
std::function<std::uint8_t(int, int)> bitonalBlock(int firstRow, int rows, int byte, std::uint8_t ink, std::uint8_t paper)
{
    // One block byte is 8 pixels: 2 rows at byte 12 make 16 ink pixels in columns 96 to 103. With
    // rows = 0 the whole page is paper.
    return [=](int r, int c) -> std::uint8_t { return r >= firstRow && r < firstRow + rows && c == byte ? ink : paper; };
}

// Palette entries are blue, green, red and a reserved byte. Here index 0 is white and index 1
// black, so a set bit is ink; kBlackFirst turns this round.
const std::vector<std::uint8_t> kWhiteFirst{255, 255, 255, 0, 0, 0, 0, 0};
const std::vector<std::uint8_t> kBlackFirst{0, 0, 0, 0, 255, 255, 255, 0};

// 256 entries of 4 bytes in which index i has the grey value i, so a pixel byte in the 8-bit cases
// is its own brightness.
std::vector<std::uint8_t> greyPalette()
{
    std::vector<std::uint8_t> p;
    for (int i = 0; i < 256; ++i) p.insert(p.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0});
    return p;
}

TEST(PageImageOps, BlankPageTest)
{
    kf::testing::TempRoot root;
    struct Case {
        const char* why;
        BmpSpec spec;
        LONG sensitivity;
        bool blank;
    };
    const auto grey = greyPalette();
    // Marks are 3 rows high, which decides the edge cases: a mark at row 23 ends on row 25, still
    // in the band, while one at row 24 reaches row 26. The margins are columns 0 to 5 and 194 to
    // 199. In the bitonal cases 16 ink pixels give 16 at sensitivity 100, above the limit of 8,
    // and 32 pixels halved give 16, also above it.
    const Case cases[] = {
        {"a white grey page", {8, 200, 200, 1000, grey, markAt(-10, 0)}, 50, true},
        {"a grey mark in the middle", {8, 200, 200, 1000, grey, markAt(100, 100)}, 50, false},
        {"marks only in the top band (row 25 is the band's last)", {8, 200, 200, 1000, grey, markAt(23, 100)}, 50, true},
        {"a mark one row past the band", {8, 200, 200, 1000, grey, markAt(24, 100)}, 50, false},
        {"marks only in the bottom band", {8, 200, 200, 1000, grey, markAt(175, 100)}, 50, true},
        {"marks only in the left margin", {8, 200, 200, 1000, grey, markAt(100, 0, 6)}, 50, true},
        {"marks only in the right margin", {8, 200, 200, 1000, grey, markAt(100, 194, 6)}, 50, true},
        {"a 24-bit page with a mark", {24, 200, 200, 1000, {}, markAt(100, 100)}, 50, false},
        {"a white 24-bit page", {24, 200, 200, 1000, {}, markAt(-10, 0)}, 50, true},
        // 16 ink pixels: halved 8, the limit for 200×200 is 8.
        {"white-first bitonal: set bits are ink, at the limit", {1, 200, 200, 1000, kWhiteFirst, bitonalBlock(100, 2, 12, 0xFF, 0)}, 50, true},
        {"sensitivity 100 doubles the halved count", {1, 200, 200, 1000, kWhiteFirst, bitonalBlock(100, 2, 12, 0xFF, 0)}, 100, false},
        {"sensitivity 0 acts as 1", {1, 200, 200, 1000, kWhiteFirst, bitonalBlock(100, 4, 12, 0xFF, 0)}, 0, true},
        {"white-first bitonal with more ink than the limit", {1, 200, 200, 1000, kWhiteFirst, bitonalBlock(100, 4, 12, 0xFF, 0)}, 50, false},
        {"black-first bitonal: clear bits are ink", {1, 200, 200, 1000, kBlackFirst, bitonalBlock(100, 4, 12, 0, 0xFF)}, 50, false},
        {"black-first bitonal all set is white", {1, 200, 200, 1000, kBlackFirst, bitonalBlock(0, 0, 0, 0, 0xFF)}, 50, true},
        {"a 32-bit page is never blank", {32, 50, 50, 1000, {}, markAt(-10, 0)}, 50, false},
        {"a colour table above 256 entries is not read", {8, 200, 200, 1000, std::vector<std::uint8_t>(2048, 255), markAt(-10, 0)}, 50, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // n is raised here, so page0.bmp goes with held1.bmp; the two names differ, and the held
        // page is not mistaken for the file.
        const auto file = root.path() / ("page" + std::to_string(n++) + ".bmp");
        kf::testing::writeTestFile(file, bmpBytes(c.spec));
        EXPECT_EQ(IsBlankBmp(file, c.sensitivity), c.blank);
        // The same page held in memory: the test reads its pixels as the file gives them. (No held page is
        // written with a colour table above 256 entries.)
        if (c.spec.palette.size() > 1024) continue;
        kf::image::Bitmap page;
        try {
            page = kf::image::readBmp(file);
        } catch (const std::exception&) {
            continue;  // a file the image layer refuses is never held
        }
        const auto held = root.path() / ("held" + std::to_string(n) + ".bmp");
        // The bitmap is moved into the store, so page must not be used after this line.
        kf::image::holdPage(held, std::move(page));
        EXPECT_EQ(IsBlankPage(held, c.sensitivity), c.blank) << "held in memory";
        // A failed EXPECT does not leave the loop, so this line is reached after a mismatch too
        // and the held page does not outlast its case.
        kf::image::dropPage(held);
    }
    const auto notBmp = root.path() / "page.txt";
    // 4000 bytes are more than the headers need, so it is the content and not the length that
    // makes this no BMP.
    kf::testing::writeTestFile(notBmp, std::string(4000, 'x'));
    EXPECT_FALSE(IsBlankBmp(notBmp, 50)) << "not a BMP";
    EXPECT_FALSE(IsBlankBmp(root.path() / "missing.bmp", 50)) << "no file";
    // The uncut page is the first case above and counts as blank, so the false result comes from
    // the cut: 300 bytes hold the 54 header bytes and 246 of the 1024 palette bytes.
    std::string shortFile = bmpBytes({8, 200, 200, 1000, grey, markAt(-10, 0)}).substr(0, 300);
    kf::testing::writeTestFile(root.path() / "short.bmp", shortFile);
    EXPECT_FALSE(IsBlankBmp(root.path() / "short.bmp", 50)) << "the colour table is cut short";
}

TEST(PageImageOps, RowInk)
{
    // Each byte equals the row's mean, so no pixel stands out at any of these sensitivities.
    const std::vector<std::uint8_t> flat(40, 200);
    for (LONG s : {0, 50, 99}) EXPECT_EQ(CountRowInk(flat, 40, 2, RowGrey, s, false), 0) << "sensitivity " << s;
    // The sum is 42, and 42 / 4 cut to a whole number is 10, so only the 12 differs. A mean
    // rounded up to 11 would make all four differ.
    const std::vector<std::uint8_t> nearly{10, 10, 10, 12};
    EXPECT_EQ(CountRowInk(nearly, 4, 0, RowGrey, 100, false), 1) << "threshold 0 counts any difference from the mean";
    EXPECT_EQ(CountRowInk(flat, 4, 5, RowGrey, 50, false), 0) << "width below the margin";
    EXPECT_EQ(CountRowInk(flat, 40, 0, 3, 50, false), 0) << "unknown kind";
    const std::vector<std::uint8_t> bits{0xFF, 0x0F, 0x00, 0x80};
    // The last argument picks the bits that count as ink: false counts the set bits, 8 + 4 + 0 + 1
    // = 13, and true the other 19 of the 32.
    EXPECT_EQ(CountRowInk(bits, 32, 0, RowBitonal, 50, false), 13);
    EXPECT_EQ(CountRowInk(bits, 32, 0, RowBitonal, 50, true), 19);
    EXPECT_EQ(CountRowInk(bits, 32, 8, RowBitonal, 50, false), 4) << "one whole byte skipped at each end";
    // Colour with no margin: the last pixel would reach past the row; only whole pixels are read.
    const std::vector<std::uint8_t> colour(12, 100);
    EXPECT_EQ(CountRowInk(colour, 4, 0, RowColour, 50, false), 0);
    // The two numbers are a start and an end that is not included. 2 to 2 is therefore empty and
    // gives 0 instead of dividing by zero, and 0 to 2 averages the first two bytes: 270 / 2 = 135.
    EXPECT_EQ(AverageBytes(bits, 2, 2), 0);
    EXPECT_EQ(AverageBytes(bits, 0, 2), (0xFF + 0x0F) / 2);
}

TEST(PageImageOps, BitonalBordersTurnWhite)
{
    _KFSCANINFO record{};
    record.DataType = 1;
    // Seven pixels in a one-byte row leave the lowest bit as padding. A set bit is white here, so
    // a fully white row reads 0xFE.
    record.WidthPixels = 7;
    record.WidthBytes = 1;
    // In the middle row the pixels are 0010100: the two black ones at the left and the two at the
    // right turn white, while the black one between the white pixels stays.
    std::uint8_t rows[] = {0x00, 0b0010'1000, 0xFE};
    WhitenBitonalBorders(record, rows, sizeof rows);
    EXPECT_EQ(rows[0], 0xFE) << "a black row becomes white (the padding bit stays)";
    EXPECT_EQ(rows[1], 0b1110'1110) << "each border run stops at the first white pixel";
    EXPECT_EQ(rows[2], 0xFE);
    record.DataType = 2;
    std::uint8_t grey[] = {0x00};
    WhitenBitonalBorders(record, grey, 1);
    EXPECT_EQ(grey[0], 0x00) << "only bitonal scans";
}

TEST(PageImageOps, RedactionList)
{
    struct Case {
        const char* why;
        std::string text;
        LONG dataType;
        DWORD fill;
        std::vector<RedactionArea> front, back;
    };
    // An area is given as left, top, width and height and stored as left, top, right and bottom:
    // 1000:500:2000:1000 becomes 1000, 500, 3000, 1500. The grey fill is the mean of the colour's
    // parts, 255 / 3 = 85 = 0x55. When the parse stops, areas already read are kept. In the last
    // case 2147483647 + 1 does not fit in 32 bits, so no area is stored.
    const Case cases[] = {
        {"one front area, grey fill", "ENABLE*FF0000<1><FRONT:1000:500:2000:1000:>", 2, 0x555555, {{1000, 500, 3000, 1500}}, {}},
        {"DISABLE changes nothing", "DISABLE*FF0000<1><FRONT:1000:500:2000:1000:>", 2, 0x123456, {}, {}},
        {"bitonal fill of a light colour is white", "ENABLE*FFFFF0<0>", 1, 0xFFFFFF, {}, {}},
        {"colour fill is the value", "ENABLE*0A0B0C<0>", 4, 0x0A0B0C, {}, {}},
        {"a short colour leaves the fill", "ENABLE*FF<0>", 4, 0x123456, {}, {}},
        {"BOTH and BACK sides", "ENABLE<2><BOTH:1:2:3:4:><BACK:5:6:7:8:>", 4, 0x123456, {{1, 2, 4, 6}}, {{1, 2, 4, 6}, {5, 6, 12, 14}}},
        {"a field without its colon stops the parse", "ENABLE<2><FRONT:1:2:3:4:><FRONT:1:2:3:4>", 4, 0x123456, {{1, 2, 4, 6}}, {}},
        {"a count larger than the areas given", "ENABLE<99999999><FRONT:1:2:3:4:>", 4, 0x123456, {{1, 2, 4, 6}}, {}},
        {"a field that is not a number stops the parse", "ENABLE<2><FRONT:1:2:3:4:><FRONT:1:x:3:4:>", 4, 0x123456, {{1, 2, 4, 6}}, {}},
        {"an area beyond the number range stops the parse", "ENABLE<1><FRONT:2147483647:0:1:1:>", 4, 0x123456, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        RedactionList list;
        // A start value that no case's colour produces, so a fill the parser left alone can be
        // told from one it set.
        list.fillColour = 0x123456;
        ParseRedactionList(c.text, c.dataType, list);
        EXPECT_EQ(list.fillColour, c.fill);
        EXPECT_EQ(list.front, c.front);
        EXPECT_EQ(list.back, c.back);
    }
    RedactionArea area{1000, 500, 3000, 1500};
    // Each edge is multiplied by the resolution and divided by 1000: 3000 * 300 / 1000 = 900.
    ScaleRectangle(area, 300);
    EXPECT_EQ(area, (RedactionArea{300, 150, 900, 450}));
    // 2000000 * 1200 is 2400000000, above the 32-bit signed limit of 2147483647, although the
    // result after the division fits again.
    RedactionArea large{2000000, 0, 2100000, 10};
    ScaleRectangle(large, 1200);
    EXPECT_EQ(large, (RedactionArea{2400000, 0, 2520000, 12})) << "computed in 64 bits";
}

TEST(PageImageOps, SettingsTextsAndValueFunctions)
{
    using kf::image::ImageFormat;
    EXPECT_EQ(FindImageEncoder("image/bmp"), static_cast<int>(ImageFormat::Bmp));
    EXPECT_EQ(FindImageEncoder("image/tiff"), static_cast<int>(ImageFormat::Tiff));
    EXPECT_EQ(FindImageEncoder("image/BMP"), -1) << "exact comparison";
    EXPECT_EQ(FindImageEncoder("image/jp2"), -1);

    struct TextCase {
        const char* text;
        bool autoColour, dropout;
    };
    // The two settings read their values differently. Auto colour needs the value 1, so 2 or an
    // empty value is off; dropout is on for 2 and for an empty value, and off for 0 or when the
    // key is absent.
    const TextCase texts[] = {
        {"", false, false},
        {"AutoColorDetect=1;ColorDropout=2;", true, true},
        {"AutoColorDetect=2;ColorDropout=0;", false, false},
        {"ColorDropout=", false, true},
        {"AutoColorDetect=", false, false},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.text);
        EXPECT_EQ(IsAutoColorDetect(t.text), t.autoColour);
        EXPECT_EQ(IsColorDropout(t.text), t.dropout);
    }

    std::vector<std::uint16_t> table;
    ASSERT_TRUE(BuildBrightnessContrastTable(false, table, 50, 50, false));
    // ASSERT ends the test here if the size is wrong, so the lookups below cannot read past the
    // table.
    ASSERT_EQ(table.size(), 256u);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], i) << "identity at 50/50";
    // The last argument inverts the table: entry i becomes 255 - i, so 200 gives 55.
    BuildBrightnessContrastTable(false, table, 50, 50, true);
    EXPECT_EQ(table[0], 255);
    EXPECT_EQ(table[200], 55);
    // The first argument selects 65536 entries instead of 256; the same vector is refilled and
    // takes the new size.
    BuildBrightnessContrastTable(true, table, 0, 100, false);
    EXPECT_EQ(table.size(), 65536u);
    EXPECT_EQ(table[0], 0) << "values clamped to 10..90 keep the table in range";
    BuildBrightnessContrastTable(false, table, 90, 50, false);
    EXPECT_GT(table[100], 100) << "brighter";

    // A difference of 1 is allowed because the curve is computed with a floating-point exponent
    // and returned as a whole number.
    for (LONG v : {0, 64, 128, 255}) EXPECT_NEAR(ToneCurveValue(v, 50, 50, 1.0), v, 1) << v;
    EXPECT_GT(ToneCurveValue(128, 80, 50, 1.0), 128);
    EXPECT_EQ(ToneCurveValue(255, 50, 100, 1.0), 255) << "the contrast limit uses the steep exponent";

    EXPECT_EQ(TwainItemSize(0), 1);
    EXPECT_EQ(TwainItemSize(13), 1026);
    // 0x10004 is looked up as 4. An item type without a known size, such as 16 below, gives 0.
    EXPECT_EQ(TwainItemSize(0x10004), 2) << "only the low 16 bits count";
    EXPECT_EQ(TwainItemSize(16), 0);

    EXPECT_EQ(MakeSafeName("Letter 8.5 x 11 in"), "Letter 8_5 x 11 in");
    // Each of the 17 special characters becomes its own underscore; runs are not merged. Letters,
    // digits and spaces stay, as the line above shows.
    EXPECT_EQ(MakeSafeName("\\:/*?\"<>-!}{()#'.ok"), std::string(17, '_') + "ok");
}

TEST(PageImageOps, EnginesAbsentAreUnavailable)
{
    // None of the calls below takes root; it is declared first so that the empty set-up is in
    // place while they run.
    kf::testing::TempRoot root; // nothing registered
    EXPECT_FALSE(UseLucentaEngine());
    EXPECT_FALSE(IsVrsUsable("KF"));
    EXPECT_FALSE(IsVrsUsable(""));
}

} // namespace
} // namespace kf::scan::testing
