// Strips read from a TIFF's first directory: a file libtiff wrote, and hand-made directories that break
// one rule each.
#include "pdf/TiffStrips.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/Tiff.h"
#include "platform/image/testing/ImageTesting.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace kf::pdf;

// One directory entry, 2 + 2 + 4 + 4 = 12 bytes in the file. value holds the data itself when that
// fits in four bytes, otherwise the offset of a list.
struct TagValue {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};

// A little-endian TIFF: header, 32 bytes of "strip data", then at 40 the directory with entries.
std::vector<std::uint8_t> tiffWith(const std::vector<TagValue>& entries, std::vector<std::uint8_t> extra = {})
{
    // Byte order mark II, the number 42, then the directory's offset, 40, as four bytes with the
    // low one first.
    std::vector<std::uint8_t> data = {'I', 'I', 42, 0, 40, 0, 0, 0};
    // Fills bytes 8 to 39, so valid strips in the cases lie between offset 8 and offset 40.
    data.resize(40, 0xAA);
    // Only the low 16 bits are written, low byte first; put32 builds on this by sending the low
    // half before the high one.
    auto put16 = [&](std::uint32_t v) { data.push_back(v & 0xFF); data.push_back(v >> 8 & 0xFF); };
    auto put32 = [&](std::uint32_t v) { put16(v & 0xFFFF); put16(v >> 16); };
    put16(static_cast<std::uint32_t>(entries.size()));
    for (const auto& e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        put32(e.value);
    }
    // A next-directory offset of 0 ends the chain.
    put32(0);
    // The extra bytes begin exactly at afterDirectory(entries.size()), which is how a case can
    // know their offset before the file is built.
    data.insert(data.end(), extra.begin(), extra.end());
    return data;
}

// The first directory ends at 40 + 2 + 12 n + 4; lists placed after it start there.
std::uint32_t afterDirectory(std::size_t entries) { return static_cast<std::uint32_t>(46 + 12 * entries); }

// Packs the values as little-endian 32-bit numbers, four bytes each, to match the II header.
std::vector<std::uint8_t> longs(std::initializer_list<std::uint32_t> values)
{
    std::vector<std::uint8_t> bytes;
    for (const auto v : values)
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    return bytes;
}

// The tiff bytes, read for a page of the given height, must either give strips with these rows or
// throw the given failure.
struct StripCase {
    const char* why;
    std::vector<std::uint8_t> tiff;
    std::int32_t height;
    HRESULT failure;                          // S_OK: expect strips
    std::vector<std::int32_t> rows;           // of the strips when they are read
};

std::vector<StripCase> stripCases()
{
    // For three entries the lists start at 46 + 36 = 82. Cases with another number of entries must
    // not use this offset.
    const std::uint32_t lists = afterDirectory(3);
    std::vector<std::uint8_t> bothLists = longs({8, 16, 24});
    const auto counts = longs({8, 8, 8});
    // The offsets take 12 bytes, so the counts follow at lists + 12, that is 94.
    bothLists.insert(bothLists.end(), counts.begin(), counts.end());
    // Expected when the directory or its lists make no sense. A strip that is described properly
    // but lies outside the data is expected to answer E_UNEXPECTED instead.
    constexpr HRESULT kInvalid = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    // Two SHORTs share one field, the first in the low half: 8 | 20u << 16 means offsets 8 and 20.
    // With 10 rows to a strip and height 15, the last strip has 5. The wrapping cases look
    // harmless in 32-bit sums: 0xFFFFFFF0 + 0x20 comes to 0x10, and 0x40000001 values of four
    // bytes come to 4. Three strips of 8 rows make 24, too few for height 40 and too many for 16.
    return {
        {"one strip, values in the fields", tiffWith({{273, 4, 1, 8}, {279, 4, 1, 32}}), 24, S_OK, {24}},
        {"three strips, LONG lists after the directory",
         tiffWith({{273, 4, 3, lists}, {278, 3, 1, 8}, {279, 4, 3, lists + 12}}, bothLists), 24, S_OK, {8, 8, 8}},
        {"two SHORT strips stand in the field itself, last strip shorter",
         tiffWith({{273, 3, 2, 8 | 20u << 16}, {278, 4, 1, 10}, {279, 3, 2, 12 | 12u << 16}}), 15, S_OK, {10, 5}},
        {"a strip outside the data", tiffWith({{273, 4, 1, 8}, {279, 4, 1, 4000}}), 24, E_UNEXPECTED, {}},
        {"a strip whose end wraps around", tiffWith({{273, 4, 1, 0xFFFFFFF0}, {279, 4, 1, 0x20}}), 24, E_UNEXPECTED, {}},
        {"directory beyond the data", [] { auto t = tiffWith({}); t[4] = 0xF0; return t; }(), 24, kInvalid, {}},
        {"more entries than the data holds", [] { auto t = tiffWith({{273, 4, 1, 8}}); t[40] = 0xFF; return t; }(), 24, kInvalid, {}},
        {"strip list beyond the data", tiffWith({{273, 4, 3, 5000}, {278, 3, 1, 8}, {279, 4, 3, lists}}, bothLists), 24, kInvalid, {}},
        {"list count that overflows", tiffWith({{273, 4, 0x40000001, 8}, {278, 3, 1, 8}, {279, 4, 0x40000001, 8}}), 24, kInvalid, {}},
        {"offsets and counts differ in number", tiffWith({{273, 4, 3, lists}, {278, 3, 1, 8}, {279, 4, 2, lists + 12}}, bothLists), 24, kInvalid, {}},
        {"RowsPerStrip 0", tiffWith({{273, 4, 3, lists}, {278, 3, 1, 0}, {279, 4, 3, lists + 12}}, bothLists), 24, kInvalid, {}},
        {"rows that do not reach the height", tiffWith({{273, 4, 3, lists}, {278, 3, 1, 8}, {279, 4, 3, lists + 12}}, bothLists), 40, kInvalid, {}},
        {"rows beyond the height", tiffWith({{273, 4, 3, lists}, {278, 3, 1, 8}, {279, 4, 3, lists + 12}}, bothLists), 16, kInvalid, {}},
        {"a list of RATIONAL values", tiffWith({{273, 5, 1, 8}, {279, 4, 1, 32}}), 24, kInvalid, {}},
        {"no strips at all", tiffWith({{256, 3, 1, 32}}), 24, kInvalid, {}},
        {"not a TIFF", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, 24, kInvalid, {}},
    };
}

TEST(TiffStrips, ReadsOnlyDirectoriesThatFitTheData)
{
    for (const auto& c : stripCases()) {
        SCOPED_TRACE(c.why);
        try {
            const auto strips = readTiffStrips(c.tiff, c.height);
            // An empty optional is a third outcome, neither strips nor a failure, and none of
            // these cases may end in it.
            ASSERT_TRUE(strips.has_value());
            // Reached only when nothing was thrown, so a case that expects a failure is caught
            // here.
            EXPECT_EQ(c.failure, S_OK) << "accepted";
            std::vector<std::int32_t> rows;
            for (const auto& s : *strips) {
                rows.push_back(s.rows);
                // The end of the strip may equal the size of the data, but not pass it.
                EXPECT_LE(s.offset + s.length, c.tiff.size());
            }
            EXPECT_EQ(rows, c.rows);
        } catch (const kf::core::HResultError& e) {
            // A case that should give strips fails here too, since the thrown code is compared
            // with S_OK.
            EXPECT_EQ(e.hresult(), c.failure) << e.what();
        }
    }
}

TEST(TiffStrips, BigEndianFilesAreLeftForCodingAfresh)
{
    // A big-endian header, MM, pointing to an empty directory at offset 8. The reader must answer
    // nullopt instead of throwing, so a caller can tell this file from a damaged one.
    const std::vector<std::uint8_t> bigEndian = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
    EXPECT_EQ(readTiffStrips(bigEndian, 10), std::nullopt);
}

TEST(TiffStrips, FindsTheGroup4DataLibtiffWrote)
{
    kf::testing::TempRoot root;
    const auto page = kf::image::testing::makeBitonalPage(64, 40, 200);
    const auto file = root.path() / "page.tif";
    kf::image::writeTiff(file, page, {kf::image::TiffCompression::Group4});
    const std::string bytes = kf::core::readFile(file);
    // The span only refers to bytes, which must stay alive and unchanged while data is in use.
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const auto strips = readTiffStrips(data, 40);
    // The pointer check comes first, as size() may not be asked of an empty optional. A single
    // strip is required because its bytes are compared with the coding of the whole page.
    ASSERT_TRUE(strips && strips->size() == 1);
    const auto group4 = kf::image::encodeGroup4(page);
    // Both sides code the same page, once through writeTiff and once directly, so equal bytes show
    // that offset and length mark exactly the coded data.
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>((*strips)[0].offset),
                                        data.begin() + static_cast<std::ptrdiff_t>((*strips)[0].offset + (*strips)[0].length)),
              group4) << "the strip holds the page's Group 4 data";
    // With one strip, its rows are the full page height.
    EXPECT_EQ((*strips)[0].rows, 40);
}

} // namespace
