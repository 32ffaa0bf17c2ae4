/*
 * Converts the stored redaction text to a RedactionList and back, and turns area sizes into cell
 * texts and typed cell texts into sizes. Parsing takes the switch word and the colour first, then
 * the count in the first angle brackets, then one bracket group per area; a missing bracket or
 * colon ends it with whatever has been gathered so far. Composing writes the layout the parser
 * expects, including the colon after the last number. The helpers share no state and clamp numbers
 * to the 32-bit range instead of failing.
 */
#include "config/RedactionList.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kf::config {
namespace {

constexpr LONG kLargest = std::numeric_limits<LONG>::max();
constexpr LONG kSmallest = std::numeric_limits<LONG>::min();

// A leading decimal integer (blanks, a sign, digits), held within the 32-bit range; 0 without digits.
LONG leadingInteger(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping after each digit keeps value far from overflow however long the digits run. The
        // cap is one above kLargest because -2147483648 arrives here as 2147483648; the returns
        // below turn that into kSmallest or kLargest by sign.
        if (value > static_cast<long long>(kLargest) + 1) value = static_cast<long long>(kLargest) + 1;
    }
    if (negative) return value > kLargest ? kSmallest : static_cast<LONG>(-value);
    return value > kLargest ? kLargest : static_cast<LONG>(value);
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// A leading decimal number, as atof reads one but with "." always; infinities and NaN count as 0.
double leadingNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    const std::string_view rest = text.substr(i);
    // from_chars accepts no plus sign but would accept a minus, "inf" or "nan". The sign is
    // already consumed, so requiring a digit or point here makes "--5" and "inf" both read as 0.
    if (rest.empty() || !((rest[0] >= '0' && rest[0] <= '9') || rest[0] == '.')) return 0.0;
    double value = 0.0;
    const auto result = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
    if (result.ec != std::errc() && result.ec != std::errc::result_out_of_range) return 0.0;
    if (result.ec == std::errc::result_out_of_range) value = std::numeric_limits<double>::max();
    if (!std::isfinite(value)) return 0.0;
    return negative ? -value : value;
}

LONG wholePart(double value)
{
    // Written as a negated test so that NaN, which compares false, also gives 0. With the upper
    // bound below, the cast only sees values that fit a LONG.
    if (!(value > 0.0)) return 0;
    if (value >= static_cast<double>(kLargest)) return kLargest;
    return static_cast<LONG>(value);
}

std::string fixed2(double value)
{
    // The largest double has 309 digits before the point, 313 characters with sign, point and two
    // decimals, so the buffer cannot run out. to_chars writes no terminator, hence the string ends
    // at result.ptr.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return std::string(buffer, result.ptr);
}

} // namespace

RedactionList ParseRedactionText(std::string_view text)
{
    RedactionList list;
    if (text.empty()) return list;
    list.enabled = text.find("ENABLE") != std::string_view::npos;
    // With fewer than six characters after the star the colour stays 0. A character that is not a
    // hex digit counts as 0, so "12G456" gives 0x120456.
    if (const auto star = text.find('*'); star != std::string_view::npos && text.size() - star - 1 >= 6) {
        DWORD colour = 0;
        for (std::size_t i = 0; i < 6; ++i) colour = colour * 16 + static_cast<DWORD>(hexDigit(text[star + 1 + i]));
        list.colour = colour;
    }
    const auto open = text.find('<');
    if (open == std::string_view::npos) return list;
    const auto close = text.find('>', open + 1);
    if (close == std::string_view::npos) return list;
    const LONG count = leadingInteger(text.substr(open + 1, close - open - 1));
    std::size_t at = close + 1;
    // The count is only an upper limit: zero or a negative one reads no areas, and one that is too
    // large ends at the first missing bracket.
    for (LONG n = 0; n < count; ++n) {
        const auto start = text.find('<', at);
        if (start == std::string_view::npos) break;
        const auto end = text.find('>', start + 1);
        // An unclosed area becomes an empty view, which has no colon and so leaves the loop before
        // end + 1 could be computed from npos.
        const std::string_view area = end == std::string_view::npos ? std::string_view() : text.substr(start + 1, end - start - 1);
        std::size_t colons[5];
        std::size_t from = 0;
        bool complete = true;
        for (std::size_t& colon : colons) {
            colon = area.find(':', from);
            if (colon == std::string_view::npos) {
                complete = false;
                break;
            }
            from = colon + 1;
        }
        if (!complete) break;
        // Each number lies between two neighbouring colons, so four numbers need five. In
        // "BACK:100:200:300:400:" the colons are at 4, 8, 12, 16 and 20, and field(0) reads the
        // three characters from 5, giving 100.
        const auto field = [&](int i) { return leadingInteger(area.substr(colons[i] + 1, colons[i + 1] - colons[i] - 1)); };
        RedactionArea a;
        a.side = area.find("BACK") != std::string_view::npos ? kRedactBack : area.find("BOTH") != std::string_view::npos ? kRedactBoth : kRedactFront;
        a.left = field(0);
        a.top = field(1);
        a.width = field(2);
        a.height = field(3);
        list.areas.push_back(a);
        at = end + 1;
    }
    return list;
}

std::string ComposeRedactionText(const RedactionList& list)
{
    std::string text = list.enabled ? "ENABLE*" : "DISABLE*";
    char colour[16];
    std::snprintf(colour, sizeof colour, "%06X", static_cast<unsigned>(list.colour));
    text += colour;
    text += "<" + std::to_string(list.areas.size()) + ">";
    for (const RedactionArea& a : list.areas) {
        const char* side = a.side == kRedactBack ? "BACK" : a.side == kRedactBoth ? "BOTH" : "FRONT";
        text += "<" + std::string(side) + ":" + std::to_string(a.left) + ":" + std::to_string(a.top) + ":" + std::to_string(a.width) +
                ":" + std::to_string(a.height) + ":>";
    }
    return text;
}

std::string RedactionCellText(LONG thousandths, bool millimetres)
{
    // The cast through DWORD makes a negative LONG a large positive number. For 8500 the
    // millimetre branch computes 215.9 + 0.5 and cuts it to "216"; the inch branch gives "8.50".
    const double value = static_cast<double>(static_cast<DWORD>(thousandths));
    if (millimetres) return std::to_string(static_cast<long long>(value * 254.0 / 10000.0 + 0.5));
    return fixed2(value / 1000.0);
}

RedactionCellEntry ReadRedactionCell(std::string_view typed, bool millimetres)
{
    const double typedValue = std::max(0.0, leadingNumber(typed));
    RedactionCellEntry entry;
    entry.cellText = millimetres ? std::to_string(wholePart(typedValue)) : fixed2(typedValue);
    // The stored value is computed from the shown text, not from what was typed, so cell and
    // record agree. In inches "8.507" shows "8.51" and stores 8510; in millimetres "216.7" shows
    // "216" and stores 8504.
    const double shown = leadingNumber(entry.cellText);
    entry.value = wholePart(millimetres ? 10000.0 * shown / 254.0 + 0.5 : 1000.0 * shown + 0.5);
    return entry;
}

} // namespace kf::config
