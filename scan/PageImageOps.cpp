/*
 * Decides whether a scanned page is blank, and gathers smaller helpers for redaction areas, tone
 * tables, settings text, engine choice and names. The blank test takes either a BMP file read row
 * by row or a bitmap held in memory; both paths fill the same page layout, count ink over the
 * inner rows and compare half the count with a limit derived from the page area. The redaction
 * helpers are two steps: the parser collects areas as written in the text, and the scaler converts
 * one area to pixels for a resolution. The engine choice asks COM objects and the registry; no
 * mutable state is kept here between calls.
 */
#include "scan/PageImageOps.h"

#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComPtr.h"
#include "platform/image/ImageFile.h"
#include "platform/image/PageMemory.h"
#include "platform/registry/Registry.h"
#include "shared/EnhancementComponents.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <optional>

namespace kf::scan {
namespace {

// The top byte is widened to unsigned before its shift, because as a promoted int a value of 0x80
// or more would be shifted into the sign bit.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }
std::int32_t le32s(const std::uint8_t* p) { return static_cast<std::int32_t>(le32(p)); }
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // A character that is no hex digit counts as 0, so a malformed colour still yields a value
    // instead of an error.
    return 0;
}

// A decimal number that fills the whole text, within LONG.
std::optional<std::int64_t> decimal(std::string_view text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // Rejects a lone sign or empty text. The limit of ten digits keeps the sum far inside 64 bits,
    // so the range check below can run after the loop; leading zeros count towards the ten.
    if (i == text.size() || text.size() - i > 10) return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    value = negative ? -value : value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return value;
}

} // namespace

// The range is first cut to the bytes that exist; an empty range answers 0, which also avoids
// dividing by zero. The mean is rounded down.
LONG AverageBytes(std::span<const std::uint8_t> bytes, LONG first, LONG end)
{
    first = std::max<LONG>(first, 0);
    end = std::min<LONG>(end, static_cast<LONG>(bytes.size()));
    if (end <= first) return 0;
    std::int64_t sum = 0;
    for (LONG i = first; i < end; ++i) sum += bytes[i];
    return static_cast<LONG>(sum / (end - first));
}

// Counts the pixels of one row that differ from paper, leaving out the margin (in pixels) at both
// ends. Bitonal rows count bits of the ink colour; grey and colour rows have no fixed paper value,
// so a pixel counts when it lies further from the row's own mean than a threshold, whether darker
// or lighter.
LONG CountRowInk(std::span<const std::uint8_t> row, LONG width, LONG margin, int kind, LONG sensitivity, bool inverted)
{
    if (width < margin || margin < 0) return 0;
    const LONG size = static_cast<LONG>(row.size());
    LONG ink = 0;
    switch (kind) {
    case RowBitonal: {
        const LONG rowBytes = std::min(((width + 7) / 8 + 3) / 4 * 4, size);
        // The margin is rounded up to whole bytes, and the right one is measured from the end of
        // the padded row. A row 2550 pixels wide has 320 bytes; with a margin of 75, skip is 10
        // and bytes 10 to 309 are counted.
        const LONG skip = (margin + 7) / 8;
        for (LONG i = skip; i < rowBytes - skip; ++i)
            for (int bit = 7; bit >= 0; --bit) ink += ((row[i] >> bit & 1) != 0) != inverted;
        return ink;
    }
    case RowGrey: {
        // Works out to 100 - sensitivity: 50 gives a threshold of 50, 80 gives 20, so a higher
        // sensitivity counts fainter marks.
        const LONG threshold = ((50 - sensitivity) * 50) / 50 + 50;
        const LONG mean = AverageBytes(row, margin, width - margin);
        for (LONG p = margin; p < width - margin && p < size; ++p) ink += std::abs(mean - row[p]) > threshold;
        return ink;
    }
    case RowColour: {
        const LONG threshold = ((50 - sensitivity) * 50) / 50 + 50;
        const LONG first = 3 * (margin + 1);
        // The end is taken from the padded row length, so the range can run into padding bytes;
        // the p + 2 < size test below keeps the last triple inside the row.
        const LONG end = ((3 * width + 3) / 4) * 4 - 3 * margin;
        const LONG mean = AverageBytes(row, first, end);
        for (LONG p = first; p < end && p + 2 < size; p += 3) {
            const LONG value = (row[p] + row[p + 1] + row[p + 2]) / 3;
            ink += std::abs(mean - value) > threshold;
        }
        return ink;
    }
    default:
        return 0;
    }
}

namespace {

// The layout of a page for the blank-page test: its depth as an ink-count kind, its row bytes and the
// ink limit below which it is blank.
struct BlankTestPage {
    int kind = 0;
    std::int64_t width = 0, rows = 0, rowSize = 0, limit = 0;
    bool inverted = false;  // a bitonal page whose first colour is not white
    double dpi = 0;
};

// Fills kind, rowSize, limit and inverted for a page of bitCount bits whose first colour is firstWhite;
// false for a depth the test does not read.
bool describeBlankTest(BlankTestPage& page, std::int64_t height, int bitCount, bool firstWhite)
{
    // Taken in 64 bits, as width times height can exceed a LONG.
    const std::int64_t area = page.width * height;
    switch (bitCount) {
    case 1:
        page.kind = RowBitonal;
        page.rowSize = ((page.width + 7) / 8 + 3) / 4 * 4;
        // A page of 2550 × 3300 pixels gets a limit of 1683 here and in the colour case, but 420
        // in the grey case. The limit is compared with half the counted ink.
        page.limit = static_cast<std::int64_t>(static_cast<double>(area) * 0.0002);
        page.inverted = !firstWhite;
        break;
    case 8:
        page.kind = RowGrey;
        page.rowSize = (page.width + 3) / 4 * 4;
        page.limit = static_cast<std::int64_t>(static_cast<double>(area) * 0.0001) / 2;
        break;
    case 24:
        page.kind = RowColour;
        page.rowSize = (3 * page.width + 3) / 4 * 4;
        page.limit = static_cast<std::int64_t>(static_cast<double>(area) * 0.0002);
        break;
    default:
        return false;
    }
    // A positive rowSize is needed because a caller divides by it, and it rules out a zero or
    // negative width. The width bound keeps 3 * width + 3 within a LONG in CountRowInk.
    return page.rowSize > 0 && page.width <= INT32_MAX / 4;
}

// The test over the page's rows, counted from the bottom as a BMP file stores them: nextRow(r) gives row r,
// rowSize bytes, or nothing when it cannot be read (the count stops there).
template <typename NextRow>
bool countsAsBlank(const BlankTestPage& page, LONG sensitivity, NextRow&& nextRow)
{
    // One inch of rows at the top and bottom and a quarter inch at the sides are ignored. At 300
    // dpi and 3300 rows, rows 301 to 2999 count, with a margin of 75 pixels.
    const auto band = static_cast<std::int64_t>(page.dpi);
    const auto margin = static_cast<LONG>(page.dpi * 25 / 100);
    std::int64_t total = 0;
    for (std::int64_t r = 0; r < page.rows; ++r) {
        // Called for the ignored rows too: the file reader delivers rows in sequence and ignores
        // r, so skipping a call would shift the rows that follow.
        const std::uint8_t* row = nextRow(r);
        if (!row) break;
        if (r > band && r < page.rows - band)
            total += CountRowInk({row, static_cast<std::size_t>(page.rowSize)}, static_cast<LONG>(page.width), margin, page.kind,
                                 sensitivity, page.inverted);
    }
    std::int64_t half = total / 2;
    if (page.kind == RowBitonal) {
        // For bitonal pages sensitivity scales the count instead of a threshold: 50 leaves it as
        // it is, 75 makes 1000 into 1500, 1 makes it 20. A sensitivity of 0 is taken as 1, since 0
        // would cancel the count and make any amount of ink pass as blank.
        const std::int64_t s = sensitivity == 0 ? 1 : sensitivity;
        half += ((s - 50) * half) / 50;
    }
    return half <= page.limit;
}

} // namespace

// A file that cannot be opened, or whose headers or depth do not fit, answers false, so a page
// that could not be examined is not reported as blank.
bool IsBlankBmp(const std::filesystem::path& file, LONG sensitivity)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::uint8_t header[54];
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
    if (header[0] != 'B' || header[1] != 'M') return false;
    const std::uint32_t offBits = le32(header + 10);
    BlankTestPage page;
    page.width = le32s(header + 18);
    const std::int64_t height = le32s(header + 22);
    const int bitCount = le16(header + 28);
    const std::int32_t yPelsPerMeter = le32s(header + 42);
    // The colour table lies between the headers and the pixels; one larger than 256 entries belongs to no
    // page file of ours and is not read.
    if (offBits < 54 || offBits - 54 > 1024) return false;
    std::uint8_t colours[1024];
    const std::uint32_t tableSize = offBits - 54;
    if (tableSize && !in.read(reinterpret_cast<char*>(colours), tableSize)) return false;
    // Decides which bit value is ink on a bitonal page; without a colour table the first colour
    // counts as not white.
    const bool firstWhite = tableSize >= 3 && colours[0] == 255 && colours[1] == 255 && colours[2] == 255;
    if (!describeBlankTest(page, height, bitCount, firstWhite)) return false;

    std::error_code error;
    const auto fileSize = static_cast<std::int64_t>(std::filesystem::file_size(file, error));
    if (error) return false;
    // The row count comes from the file's real length, not from the header's height, so only whole
    // rows present in the file are visited. The height still sets the ink limit.
    page.rows = (fileSize - offBits) / page.rowSize;
    // Page files are scanned at whole resolutions: 11811 pixels per metre is 300 dpi, not 299.9994.
    page.dpi = std::round(yPelsPerMeter * 0.0254);

    in.seekg(offBits);
    if (!in) return false;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(page.rowSize));
    return countsAsBlank(page, sensitivity, [&](std::int64_t) -> const std::uint8_t* {
        return in.read(reinterpret_cast<char*>(row.data()), page.rowSize) ? row.data() : nullptr;
    });
}

bool IsBlankBitmap(const kf::image::Bitmap& bitmap, LONG sensitivity)
{
    BlankTestPage page;
    page.width = bitmap.width();
    const auto& palette = bitmap.palette();
    const bool firstWhite = !palette.empty() && palette[0].blue == 255 && palette[0].green == 255 && palette[0].red == 255;
    if (!describeBlankTest(page, bitmap.height(), bitmap.bitsPerPixel(), firstWhite)) return false;
    // CountRowInk is handed rowSize bytes of each counted row, so a bitmap with another stride is
    // refused rather than misread.
    if (static_cast<std::size_t>(page.rowSize) != bitmap.stride()) return false;
    page.rows = bitmap.height();
    page.dpi = std::round(bitmap.dpiY());
    // The test counts rows from the bottom, hence the reversed index.
    return countsAsBlank(page, sensitivity, [&](std::int64_t r) { return bitmap.row(static_cast<int>(page.rows - 1 - r)); });
}

// Memory is asked first, because a page held there has not been written out under its name yet.
bool IsBlankPage(const std::filesystem::path& file, LONG sensitivity)
{
    if (const auto held = kf::image::heldPage(file)) return IsBlankBitmap(*held, sensitivity);
    return IsBlankBmp(file, sensitivity);
}

// Sets the run of clear bits at either end of a row, up to the first set bit: 00010100 becomes
// 11110111. An entirely clear row is filled by the first loop, and the second then stops at once.
// A partial last row is left untouched.
void WhitenBitonalBorders(const _KFSCANINFO& record, std::uint8_t* rows, std::size_t byteCount)
{
    if (record.DataType != 1 || record.WidthBytes <= 0 || record.WidthPixels <= 0) return;
    const auto widthBytes = static_cast<std::size_t>(record.WidthBytes);
    // Keeps the bit positions inside the row when the record announces more pixels than its bytes
    // can hold.
    const LONG width = std::min<LONG>(record.WidthPixels, record.WidthBytes * 8);
    const auto isSet = [](const std::uint8_t* row, LONG x) { return (row[x / 8] >> (7 - x % 8) & 1) != 0; };
    const auto set = [](std::uint8_t* row, LONG x) { row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8)); };
    for (std::size_t n = 0; n < byteCount / widthBytes; ++n) {
        std::uint8_t* row = rows + n * widthBytes;
        for (LONG x = 0; x < width && !isSet(row, x); ++x) set(row, x);
        for (LONG x = width - 1; x >= 0 && !isSet(row, x); --x) set(row, x);
    }
}

// Reads text containing ENABLE, an optional colour as * and six hex digits, a count in angle
// brackets, then that many entries such as <FRONT:100:200:300:400:>. Areas are appended to the
// list as they are read, so a malformed entry ends the parsing but keeps the colour and the areas
// before it.
void ParseRedactionList(std::string_view text, LONG dataType, RedactionList& list)
{
    if (text.empty() || text.find("ENABLE") == std::string_view::npos) return;
    if (const auto star = text.find('*'); star != std::string_view::npos && text.size() - star > 6) {
        DWORD value = 0;
        for (std::size_t i = 1; i <= 6; ++i) value = value << 4 | static_cast<DWORD>(hexDigit(text[star + i]));
        const DWORD grey = ((value & 0xFF) + (value >> 8 & 0xFF) + (value >> 16 & 0xFF)) / 3;
        // The colour is reduced to what the scan can show: for *FF8000 the mean is 127, which
        // gives 0 for data type 1 and 0x7F7F7F for data type 2; other types keep the value.
        if (dataType == 1) list.fillColour = grey > 127 ? 0xFFFFFF : 0;
        else if (dataType == 2) list.fillColour = grey | grey << 8 | grey << 16;
        else list.fillColour = value;
    }
    const auto open = text.find('<');
    if (open == std::string_view::npos) return;
    const auto close = text.find('>', open);
    if (close == std::string_view::npos) return;
    const auto count = decimal(text.substr(open + 1, close - open - 1));
    if (!count || *count <= 0) return;
    std::size_t pos = close + 1;
    for (std::int64_t n = 0; n < *count; ++n) {
        const auto start = text.find('<', pos);
        if (start == std::string_view::npos) return;
        const auto end = text.find('>', start);
        if (end == std::string_view::npos) return;
        const std::string_view inner = text.substr(start + 1, end - start - 1);
        pos = end + 1;
        auto field = inner.find(':');
        if (field == std::string_view::npos) return;
        std::int64_t values[4];
        for (auto& value : values) {
            const auto next = inner.find(':', field + 1);
            // Each number must be closed by a colon, the fourth one included; without the last
            // colon the entry is rejected.
            if (next == std::string_view::npos) return;
            const auto number = decimal(inner.substr(field + 1, next - field - 1));
            if (!number) return;
            value = *number;
            field = next;
        }
        // The text gives position and size, the list stores edges: 100:200:300:400: becomes left
        // 100, top 200, right 400, bottom 600. The sums are made in 64 bits and checked before
        // they are narrowed.
        const std::int64_t right = values[0] + values[2];
        const std::int64_t bottom = values[1] + values[3];
        if (right > INT32_MAX || bottom > INT32_MAX || right < INT32_MIN || bottom < INT32_MIN) return;
        const RedactionArea area{static_cast<LONG>(values[0]), static_cast<LONG>(values[1]), static_cast<LONG>(right),
                                 static_cast<LONG>(bottom)};
        const std::string_view side = inner.substr(0, inner.find(':'));
        if (side.find("BACK") != std::string_view::npos) {
            list.back.push_back(area);
        } else if (side.find("BOTH") != std::string_view::npos) {
            list.front.push_back(area);
            list.back.push_back(area);
        } else {
            list.front.push_back(area);
        }
    }
}

// Converts thousandths of an inch to pixels in place, so it must run once per area: 1500 at 300
// dpi becomes 450. The product is made in 64 bits, and fractions are cut off.
void ScaleRectangle(RedactionArea& area, LONG dpi)
{
    const auto scale = [dpi](LONG value) { return static_cast<LONG>(static_cast<std::int64_t>(value) * dpi / 1000); };
    area = {scale(area.left), scale(area.top), scale(area.right), scale(area.bottom)};
}

// The match is exact and case-sensitive; -1 means no encoder, so callers must check before using
// the number as a format.
int FindImageEncoder(std::string_view mimeType)
{
    using kf::image::ImageFormat;
    struct Entry {
        std::string_view mime;
        ImageFormat format;
    };
    static constexpr Entry kEncoders[] = {{"image/bmp", ImageFormat::Bmp},
                                          {"image/jpeg", ImageFormat::Jpeg},
                                          {"image/png", ImageFormat::Png},
                                          {"image/tiff", ImageFormat::Tiff},
                                          {"image/gif", ImageFormat::Gif}};
    for (const auto& e : kEncoders)
        if (e.mime == mimeType) return static_cast<int>(e.format);
    return -1;
}

bool IsAutoColorDetect(std::string_view settings)
{
    constexpr std::string_view key = "AutoColorDetect=";
    const auto at = settings.find(key);
    return at != std::string_view::npos && at + key.size() < settings.size() && settings[at + key.size()] == '1';
}

// Unlike IsAutoColorDetect, which wants a 1, this takes any value not starting with 0 as on,
// including an empty value at the end of the text. Only the first occurrence of the key is looked
// at.
bool IsColorDropout(std::string_view settings)
{
    constexpr std::string_view key = "ColorDropout=";
    const auto at = settings.find(key);
    return at != std::string_view::npos && (at + key.size() == settings.size() || settings[at + key.size()] != '0');
}

// The settings only have to be non-empty; their content is not read. The configuration ProgID must
// be registered, the object must be creatable, and it must answer exactly S_OK, so another success
// code such as S_FALSE counts as no.
bool IsVrsUsable(std::string_view settings)
{
    if (settings.empty()) return false;
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(kKeyfoldVRSConfigProgId, &clsid))) return false;
    ComPtr<IKeyfoldVRS> bridge;
    if (FAILED(CoCreateInstance(CLSID_KeyfoldVRS, nullptr, CLSCTX_ALL, IKeyfoldVRS::iid, bridge.putVoid())) || !bridge)
        return false;
    return bridge->IsVRS_Present() == S_OK;
}

bool UseLucentaEngine()
{
    CLSID config{}, engineClass{};
    if (FAILED(CLSIDFromProgID(kLucentaEngineConfigProgId, &config)) ||
        FAILED(CLSIDFromProgID(kLucentaEngineComProgId, &engineClass)))
        return false;
    ComPtr<ILucentaEngineCOM> engine;
    if (FAILED(CoCreateInstance(engineClass, nullptr, CLSCTX_ALL, ILucentaEngineCOM::iid, engine.putVoid())) || !engine ||
        engine->IsLucentaInstalled() != S_OK)
        return false;
    try {
        const auto key = kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, "Software\\Trevalon\\Keyfold 4.0\\Global\\LucentaEngine");
        // The preference gives way to VRS only when VRS can really be used; otherwise the
        // installed engine is still chosen. A registry error is swallowed with the same outcome.
        if (key && key->readDword("UsagePreference") == 0u && IsVrsUsable("KF")) return false;
    } catch (...) {
    }
    return true;
}

bool BuildBrightnessContrastTable(bool sixteen, std::vector<std::uint16_t>& table, LONG brightness, LONG contrast,
                                  bool invert)
{
    const std::size_t n = sixteen ? 65536 : 256;
    const double max = static_cast<double>(n - 1);
    const double h = static_cast<double>(n) / 2;
    // With contrast held to 10 to 90, the angle below stays between 9 and 81 degrees, so slope is
    // neither zero, which would break the division, nor unbounded.
    const double b = std::clamp<LONG>(brightness, 10, 90);
    const double c = std::clamp<LONG>(contrast, 10, 90);
    const double offset = (b / 100 - 0.5) * max;
    // Here slope is the input distance per output step, so more contrast means a smaller slope.
    // Contrast 50 gives 1, and with brightness 50 the table maps every entry to itself. Contrast
    // 90 gives about 0.158: in the 256-entry table inputs up to 107 become 0 and inputs from 149
    // become 255.
    const double slope = std::tan(std::numbers::pi / 4 + 2 * (std::numbers::pi / 4) * (50 - c) / 100);
    table.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = std::clamp(static_cast<double>(i) + offset, 0.0, max);
        double y;
        if (x >= h * (1 + slope)) y = max;
        else if (x <= h * (1 - slope)) y = 0;
        else y = (x - h) / slope + h;
        // Just below the upper cut-off y can come close to n, so rounding could give n itself; the
        // cap keeps it within the table's range.
        const double v = std::min(std::trunc(y + 0.5), max);
        table[i] = static_cast<std::uint16_t>(invert ? max - v : v);
    }
    return true;
}

// Applies brightness, then contrast, then gamma to one value on a 0 to 1 scale. Contrast bends the
// curve symmetrically about the middle: the upper half is folded onto the lower, raised to a power
// and mirrored back. For value 64, brightness 50, contrast 75 and gamma 1, the exponent is 2 and
// the result 32.
std::uint8_t ToneCurveValue(LONG value, double brightness, double contrast, double gamma)
{
    const double x = value / 255.0;
    const double p = (brightness - 50) / 50;
    const double y = p < 0 ? x * (1 + p) : x + p * (1 - x);
    const double q = (contrast - 50) / 50;
    // The floor of 0 keeps the base of the power from turning negative when y lies above 1 or
    // below 0.
    const double folded = std::max(y > 0.5 ? 1 - y : y, 0.0);
    // Contrast 100 makes q equal to 1, where 1 / (1 - q) would divide by zero; a fixed steep
    // exponent stands in for it.
    const double e = q < 0 ? 1 + q : (q == 1 ? 127 : 1 / (1 - q));
    const double z = std::pow(2 * folded, e);
    const double w = y <= 0.5 ? z / 2 : 1 - z / 2;
    return static_cast<std::uint8_t>(static_cast<int>(255 * std::pow(w, 1 / gamma)));
}

LONG TwainItemSize(DWORD type)
{
    static constexpr LONG kSizes[] = {1, 2, 4, 1, 2, 4, 2, 4, 16, 34, 66, 130, 256, 1026, 1024, 4};
    // Only the low word selects the size; a type past the table's end answers 0, which callers
    // must not take for an item length.
    const DWORD t = type & 0xFFFF;
    return t < std::size(kSizes) ? kSizes[t] : 0;
}

// Replaces character for character, so the length stays the same, but different names can become
// equal: a.b and a-b both give a_b. Dots are replaced too, so an extension has to be added
// afterwards.
std::string MakeSafeName(std::string_view text)
{
    constexpr std::string_view unsafe = "\\:/*?\"<>-!}{()#'.";
    std::string safe(text);
    for (char& c : safe)
        if (unsafe.find(c) != std::string_view::npos) c = '_';
    return safe;
}

} // namespace kf::scan
