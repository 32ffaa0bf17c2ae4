#include "outside/ocrsdk/GlyphlessFont.h"

#include "pdf/PdfText.h"
#include "platform/core/Text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace kf::ocrsdk {

namespace {

constexpr int kUnitsPerEm = 1000;
constexpr int kGlyphs = 2;

// Big-endian writers of the font's tables.
void put16(std::string& out, std::uint32_t value)
{
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}
void put32(std::string& out, std::uint32_t value)
{
    put16(out, value >> 16);
    put16(out, value & 0xFFFF);
}

std::uint32_t checksum(std::string_view table)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < table.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k)
            word = (word << 8) | (i + k < table.size() ? static_cast<std::uint8_t>(table[i + k]) : 0u);
        sum += word;
    }
    return sum;
}

std::string headTable()
{
    std::string t;
    put32(t, 0x00010000);          // version
    put32(t, 0x00010000);          // font revision
    put32(t, 0);                   // checksum adjustment, set once the font is whole
    put32(t, 0x5F0F3CF5);          // magic number
    put16(t, 0x000B);              // baseline at y 0, left side bearing at x 0, integer scaling
    put16(t, kUnitsPerEm);
    for (int i = 0; i < 4; ++i) put32(t, 0);   // created and modified
    put16(t, 0);                   // xMin
    put16(t, static_cast<std::uint16_t>(kGlyphlessDescent));   // yMin
    put16(t, kGlyphlessAdvance);   // xMax
    put16(t, kGlyphlessAscent);    // yMax
    put16(t, 0);                   // mac style
    put16(t, 8);                   // smallest readable size in pixels
    put16(t, 2);                   // font direction hint
    put16(t, 0);                   // short loca offsets
    put16(t, 0);                   // glyph data format
    return t;
}

std::string hheaTable()
{
    std::string t;
    put32(t, 0x00010000);
    put16(t, kGlyphlessAscent);     // ascender
    put16(t, static_cast<std::uint16_t>(kGlyphlessDescent));   // descender
    put16(t, 0);                    // line gap
    put16(t, kGlyphlessAdvance);    // largest advance
    put16(t, 0);                    // smallest left side bearing
    put16(t, 0);                    // smallest right side bearing
    put16(t, 0);                    // largest extent
    put16(t, 1);                    // caret slope rise: upright
    put16(t, 0);                    // caret slope run
    put16(t, 0);                    // caret offset
    for (int i = 0; i < 4; ++i) put16(t, 0);
    put16(t, 0);                    // metric data format
    put16(t, kGlyphs);              // advances in hmtx
    return t;
}

std::string hmtxTable()
{
    std::string t;
    for (int g = 0; g < kGlyphs; ++g) {
        put16(t, kGlyphlessAdvance);
        put16(t, 0);
    }
    return t;
}

std::string locaTable()
{
    std::string t;
    for (int g = 0; g <= kGlyphs; ++g) put16(t, 0);   // every glyph empty: no outline data
    return t;
}

std::string maxpTable()
{
    std::string t;
    put32(t, 0x00010000);
    put16(t, kGlyphs);
    put16(t, 0);   // points
    put16(t, 0);   // contours
    put16(t, 0);   // composite points
    put16(t, 0);   // composite contours
    put16(t, 2);   // zones
    for (int i = 0; i < 8; ++i) put16(t, 0);   // twilight points to component depth
    return t;
}

std::string postTable()
{
    std::string t;
    put32(t, 0x00030000);   // no glyph names
    put32(t, 0);            // italic angle
    put16(t, static_cast<std::uint16_t>(-100));   // underline position
    put16(t, 50);           // underline thickness
    put32(t, 1);            // fixed pitch
    for (int i = 0; i < 4; ++i) put32(t, 0);
    return t;
}

// The CMap that maps every two-byte code to the same UTF-16 unit: ranges differ only in their last byte,
// at most 100 to a block.
std::string toUnicodeCMap()
{
    std::string cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                       "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                       "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                       "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    char line[40];
    for (int high = 0; high < 256; high += 100) {
        const int count = std::min(100, 256 - high);
        cmap += std::to_string(count) + " beginbfrange\n";
        for (int h = high; h < high + count; ++h) {
            std::snprintf(line, sizeof line, "<%02X00> <%02XFF> <%02X00>\n", h, h, h);
            cmap += line;
        }
        cmap += "endbfrange\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return cmap;
}

} // namespace

std::string glyphlessTrueType()
{
    struct Table { const char* tag; std::string data; };
    // In tag order, as the table directory must list them.
    std::array<Table, 7> tables{{{"glyf", ""}, {"head", headTable()}, {"hhea", hheaTable()}, {"hmtx", hmtxTable()},
                                 {"loca", locaTable()}, {"maxp", maxpTable()}, {"post", postTable()}}};
    constexpr std::uint32_t count = 7;
    std::string font;
    put32(font, 0x00010000);
    put16(font, count);
    put16(font, 64);   // search range: 16 x the largest power of two <= count
    put16(font, 2);    // its exponent
    put16(font, count * 16 - 64);
    std::uint32_t offset = 12 + 16 * count;
    std::size_t headOffset = 0;
    for (const auto& table : tables) {
        font += table.tag;
        put32(font, checksum(table.data));
        put32(font, offset);
        put32(font, static_cast<std::uint32_t>(table.data.size()));
        if (std::string_view(table.tag) == "head") headOffset = offset;
        offset += static_cast<std::uint32_t>((table.data.size() + 3) & ~std::size_t{3});
    }
    for (const auto& table : tables) {
        font += table.data;
        font.append((4 - table.data.size() % 4) % 4, '\0');
    }
    const std::uint32_t adjustment = 0xB1B0AFBA - checksum(font);
    std::string bytes;
    put32(bytes, adjustment);
    font.replace(headOffset + 8, 4, bytes);
    return font;
}

std::int32_t addGlyphlessFont(kf::pdf::PdfDocument& doc)
{
    using kf::pdf::decimal;
    const std::string program = glyphlessTrueType();
    // Every CID draws glyph 1.
    std::string toGlyph(2 * 65536, '\0');
    for (std::size_t i = 1; i < toGlyph.size(); i += 2) toGlyph[i] = 1;
    const std::int32_t base = static_cast<std::int32_t>(doc.sharedObjects().size());
    auto ref = [base](int k) { return "#SHR" + decimal(base + k) + "# R"; };
    const std::string advance = decimal(kGlyphlessAdvance);
    const std::int32_t font = doc.addSharedObject("/Type/Font/Subtype/Type0/BaseFont/GlyphLessFont/Encoding/Identity-H"
                                                  "/DescendantFonts[" + ref(1) + "]/ToUnicode " + ref(2));
    doc.addSharedObject("/Type/Font/Subtype/CIDFontType2/BaseFont/GlyphLessFont"
                        "/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/Supplement 0>>/FontDescriptor " + ref(3) +
                        "/DW " + advance + "/W[0[" + advance + "]]/CIDToGIDMap " + ref(4));
    doc.addSharedObject("", toUnicodeCMap());
    const std::string ascent = decimal(kGlyphlessAscent), descent = decimal(kGlyphlessDescent);
    doc.addSharedObject("/Type/FontDescriptor/FontName/GlyphLessFont/Flags 5/FontBBox[0 " + descent + " " + advance +
                        " " + ascent + "]/ItalicAngle 0/Ascent " + ascent + "/Descent " + descent + "/CapHeight " +
                        ascent + "/XHeight " + decimal(kGlyphlessXHeight) + "/StemV 80/FontFile2 " + ref(5));
    doc.addSharedObject("", toGlyph);
    doc.addSharedObject("/Length1 " + decimal(static_cast<std::int64_t>(program.size())), program);
    return font;
}

std::string glyphlessCodes(std::string_view utf8, std::size_t& count)
{
    const std::u16string units = kf::core::utf8ToUtf16(utf8);
    std::string hex = "<";
    count = 0;
    char code[8];
    for (std::size_t i = 0; i < units.size(); ++i) {
        char16_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            unit = 0xFFFD;
            if (i + 1 < units.size() && units[i] <= 0xDBFF && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) ++i;
        }
        std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(unit));
        hex += code;
        ++count;
    }
    return hex + ">";
}

} // namespace kf::ocrsdk
