/*
 * Formats page sizes for the edits and turns typed or computed numbers back into sizes.
 * SaturatedSize is the common last step from a double to a LONG, and RoundedMillimetres already
 * passes through it.
 */
#include "config/SizeText.h"

#include "shared/SettingsText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace kf::config {

std::string InchesText(LONG thousandths, char separator)
{
    char buffer[48];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(thousandths) / 1000.0, std::chars_format::fixed, 2);
    std::string text(buffer, result.ptr);
    for (char& c : text)
        if (c == '.') c = separator;
    while (text.size() < 4) text.insert(text.begin(), ' ');
    return text;
}

// For example, 8500 gives 215.9 + 0.5, cut to 216.
LONG RoundedMillimetres(LONG thousandths) { return SaturatedSize(static_cast<double>(thousandths) * 254.0 / 10000.0 + 0.5); }

bool IsNumericText(std::string_view text)
{
    // An empty text passes, as no character fails the test.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == ',')) return false;
    return true;
}

std::string NumericCharacters(std::string_view text)
{
    std::string kept;
    for (char c : text)
        if ((c >= '0' && c <= '9') || c == '.' || c == ',') kept.push_back(c);
    // Bytes of a multi-byte character are never digits or separators, so the character goes whole.
    return kept;
}

double ParseSizeText(std::string_view text)
{
    // A string_view need not end in a null character, so the text is copied and terminated for the
    // parser.
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    return kf::shared::ParseLocalizedNumber(copy.data());
}

LONG SaturatedSize(double value)
{
    // NaN must be tested first because it would pass both range checks below and reach the cast,
    // which is undefined for values a LONG cannot hold.
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<LONG>::max())) return std::numeric_limits<LONG>::max();
    if (value <= static_cast<double>(std::numeric_limits<LONG>::min())) return std::numeric_limits<LONG>::min();
    return static_cast<LONG>(value);
}

} // namespace kf::config
