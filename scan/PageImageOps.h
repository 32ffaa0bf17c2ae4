#pragma once
// Small operations on pages and settings texts that the job set-up and the page chain share: the blank-page
// test, border clean-up of bitonal rows, the redaction list, the enhancement-settings tests and engine
// checks, the brightness/contrast table, the tone curve, TWAIN item sizes and the file-name filter.
#include "interfaces/ScanInfo.h"
#include "platform/core/Types.h"
#include "platform/image/Bitmap.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kf::scan {

// Ink-count kinds of CountRowInk.
enum RowKind : int { RowBitonal = 1, RowGrey = 2, RowColour = 4 };

// True when the BMP page file is blank at the sensitivity (higher values make more pages count as
// printed). Anything but a readable 1-, 8- or 24-bit BMP answers false.
bool IsBlankBmp(const std::filesystem::path& file, LONG sensitivity);
// The same test on a page's pixels: what IsBlankBmp answers for the BMP file the page is written as.
bool IsBlankBitmap(const kf::image::Bitmap& page, LONG sensitivity);
// The test on the page held in memory under file's name (kf::image PageMemory), else on the file.
bool IsBlankPage(const std::filesystem::path& file, LONG sensitivity);

// The integer mean of bytes [first, end); 0 for an empty range.
LONG AverageBytes(std::span<const std::uint8_t> bytes, LONG first, LONG end);

// Ink pixels of one row of width pixels, leaving margin pixels at both ends. Only pixels that lie wholly
// inside row are read.
LONG CountRowInk(std::span<const std::uint8_t> row, LONG width, LONG margin, int kind, LONG sensitivity, bool inverted);

// For a bitonal record, turns the black runs touching either edge of each row white.
void WhitenBitonalBorders(const _KFSCANINFO& record, std::uint8_t* rows, std::size_t byteCount);

struct RedactionArea {
    LONG left = 0, top = 0, right = 0, bottom = 0; // thousandths of an inch until scaled
    bool operator==(const RedactionArea&) const = default;
};

struct RedactionList {
    DWORD fillColour = 0; // red in the lowest byte
    std::vector<RedactionArea> front;
    std::vector<RedactionArea> back;
};

// Parses a configuration's "Redaction" text into list for a scan of dataType. A text without "ENABLE"
// changes nothing; parsing stops at the first malformed area, keeping those before it.
void ParseRedactionList(std::string_view text, LONG dataType, RedactionList& list);

// Thousandths of an inch to pixels at dpi.
void ScaleRectangle(RedactionArea& area, LONG dpi);

// The image format (kf::image::ImageFormat as a number) that writes the MIME type, or -1.
int FindImageEncoder(std::string_view mimeType);

bool IsAutoColorDetect(std::string_view settings);
bool IsColorDropout(std::string_view settings);
// True when settings is not empty and the VirtualReScan bridge is registered and reports its engine.
bool IsVrsUsable(std::string_view settings);
// True when the enhancement engine is registered, reports itself installed and is not set aside in
// favour of VirtualReScan.
bool UseLucentaEngine();

// Fills table with 256 (or 65536 when sixteen) entries mapping input to output for brightness and
// contrast 0..100 (clamped to 10..90). Always true.
bool BuildBrightnessContrastTable(bool sixteen, std::vector<std::uint16_t>& table, LONG brightness, LONG contrast,
                                  bool invert);

// One value of the tone curve for brightness and contrast (0..100) and gamma.
std::uint8_t ToneCurveValue(LONG value, double brightness, double contrast, double gamma);

// Bytes of a TWAIN item of the type; 0 for unknown types.
LONG TwainItemSize(DWORD type);

// The text with each character that may not stand in a file name (and "-", "!", braces, parentheses,
// "#", "'" and ".") replaced by "_".
std::string MakeSafeName(std::string_view text);

} // namespace kf::scan
