#pragma once
// The standard page sizes a configuration can take, the size limits a scanner reports and the rules that
// join them: which sizes a scanner can take and which standard size a configuration's size is. Sizes are
// thousandths of an inch unless an entry says it is metric (whole millimetres).
#include "interfaces/ScanInfo.h"
#include "platform/core/Types.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::shared {
class ScannerDevice;
}

namespace kf::config {

struct PageSizeEntry {
    DWORD stringId = 0; // the entry's name in the Configure string table
    DWORD width = 0;
    DWORD height = 0;
    std::uint8_t metric = 0; // 1: width and height are whole millimetres
    constexpr bool isCustom() const { return width == 0 && height == 0; }
};

inline constexpr std::size_t kPageSizeCount = 52;
inline constexpr int kCustomPageSizeIndex = 51;
inline constexpr int kLetterPageSizeIndex = 6;
inline constexpr DWORD kLetterNameId = 406;

// The standard sizes in the order the lists show them; the index is an entry's identity on a page.
inline constexpr std::array<PageSizeEntry, kPageSizeCount> PageSizeTable = {{
    {400, 324, 458, 1},     {401, 229, 324, 1},     {402, 250, 353, 1},     {403, 8500, 14000, 0},
    {404, 8500, 13000, 0},  {405, 215, 275, 1},     {406, 8500, 11000, 0},  {432, 11000, 8500, 0},
    {407, 5500, 8500, 0},   {408, 7250, 10500, 0},  {456, 3500, 2000, 0},   {437, 3375, 2125, 0},
    {438, 4134, 2913, 0},   {410, 5000, 3500, 0},   {411, 6000, 4000, 0},   {412, 7000, 5000, 0},
    {413, 8000, 10000, 0},  {414, 210, 297, 1},     {415, 148, 210, 1},     {416, 176, 250, 1},
    {433, 297, 420, 1},     {434, 297, 210, 1},     {417, 3875, 8875, 0},   {418, 4125, 9500, 0},
    {419, 4500, 10375, 0},  {420, 4750, 11000, 0},  {421, 5000, 11500, 0},  {422, 3875, 7500, 0},
    {423, 3625, 6500, 0},   {424, 110, 220, 1},     {425, 162, 229, 1},     {426, 114, 162, 1},
    {427, 114, 229, 1},     {429, 176, 125, 1},     {430, 110, 230, 1},     {439, 11000, 17000, 0},
    {440, 105, 148, 1},     {441, 74, 105, 1},      {442, 52, 74, 1},       {443, 37, 52, 1},
    {444, 88, 125, 1},      {445, 62, 88, 1},       {446, 44, 62, 1},       {447, 81, 114, 1},
    {448, 57, 81, 1},       {449, 40, 57, 1},       {450, 54, 86, 1},       {451, 2913, 4134, 0},
    {452, 2000, 3500, 0},   {454, 3500, 5000, 0},   {455, 4000, 6000, 0},   {431, 0, 0, 0},
}};

// Millimetres to thousandths of an inch (unsigned, truncating) and back (signed, truncating).
constexpr DWORD MillimetresToThousandths(DWORD mm) { return static_cast<DWORD>(static_cast<std::uint64_t>(mm) * 10000u / 254u); }
constexpr LONG ThousandthsToMillimetres(LONG t) { return static_cast<LONG>(static_cast<long long>(t) * 254 / 10000); }

// An entry's width and height in thousandths of an inch.
struct PageSize {
    DWORD width = 0;
    DWORD height = 0;
};
constexpr PageSize EntrySize(const PageSizeEntry& e)
{
    return e.metric ? PageSize{MillimetresToThousandths(e.width), MillimetresToThousandths(e.height)} : PageSize{e.width, e.height};
}

// The page sizes one scanner can take.
struct DeviceSizeLimits {
    LONG maximumWidth = 0;
    LONG maximumHeight = 0;
    double minimumWidth = 3500;
    double minimumHeight = 2000;
    bool feederOnly = false;
    // The capability text has "DOUBLEFD": the two landscape ID card sizes are offered.
    bool doubleFeed = false;
    // False when the scanner could not be asked: every size is offered and no maximum applies.
    bool known = true;
    // False when the scanner reported neither feeder nor flatbed: its maxima of 0 offer only the custom
    // size but never shrink a size that is set.
    bool hasTransport = true;

    // Whether a size above the maxima is to be reported and brought down to them.
    bool maximaApply() const { return known && hasTransport; }
    LONG truncatedMinimumWidth() const { return static_cast<LONG>(minimumWidth); }
    LONG truncatedMinimumHeight() const { return static_cast<LONG>(minimumHeight); }
};

// The limits from the scanner's scan information record and its answers to the two minimum queries
// (nothing: the query's status was not 0; else the value in hundredths of an inch). deviceName names
// the scanner's machine key that may cap the height.
DeviceSizeLimits DeriveSizeLimits(const _KFSCANINFO& info, std::optional<LONG> minimumWidth,
                                  std::optional<LONG> minimumHeight, std::string_view deviceName, std::string_view capabilities);
// The same, asking the device; throws HResultError when a device call fails.
DeviceSizeLimits DeviceSizeLimitsOf(const kf::shared::ScannerDevice& device);
// The limits of a scanner that could not be asked.
DeviceSizeLimits UnknownSizeLimits();

// Whether the scanner can take the entry.
bool EntryFits(const PageSizeEntry& entry, const DeviceSizeLimits& limits);
// The indexes of the entries the scanner can take, in table order.
std::vector<int> OfferedEntries(const DeviceSizeLimits& limits);
// Whether the configuration's size (thousandths of an inch) is the entry's size.
bool EntryMatches(const PageSizeEntry& entry, LONG width, LONG height);
// The entry among candidates that is the size: the last that matches, else the custom entry.
int MatchPageSize(const std::vector<int>& candidates, LONG width, LONG height);
// All 52 indexes.
std::vector<int> AllEntries();

} // namespace kf::config
