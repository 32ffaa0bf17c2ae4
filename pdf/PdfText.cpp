/*
 * Turns numbers, texts and moments into the characters that PDF objects and XMP metadata take. The
 * two date writers share localParts, which shifts the UTC seconds by the zone's offset and splits
 * them, so they differ only in punctuation. isWritableText is the check to make before a text is
 * kept, as PdfDocument does with the user's name; the string writers do not repeat it.
 */
#include "pdf/PdfText.h"

#include "platform/core/Text.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace kf::pdf {

std::string decimal(std::int64_t value)
{
    // The longest value, the lowest 64-bit number, takes 20 characters, so the conversion cannot
    // run out of room.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string fixed(double value, int decimals, int width)
{
    // The largest double has 309 digits before the point, which with sign and point leaves room
    // for 89 decimals. A conversion that does not fit gives an empty text, still padded to width.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    std::string text(buffer, result.ec == std::errc() ? result.ptr : buffer);
    // width is a minimum, filled with spaces on the left: 2.5 with 2 decimals and width 6 gives
    // two spaces and "2.50".
    if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
    return text;
}

bool isWritableText(std::string_view text)
{
    if (!kf::core::isValidUtf8(text)) return false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) return false;
    }
    return true;
}

std::string pdfString(std::string_view text)
{
    bool plain = true;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A PDF reader takes a bare carriage return in a literal string as a line feed, so a text
        // with one goes out in hex, as non-ASCII text does.
        if (byte >= 0x80 || c == '\r') plain = false;
    }
    if (plain) {
        std::string out = "(";
        for (const char c : text) {
            if (c == '\\' || c == '(' || c == ')') out += '\\';
            out += c;
        }
        return out + ")";
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    // FEFF marks the string as big-endian UTF-16, so each unit follows with its high digit first:
    // U+00E9 gives <FEFF00E9>.
    std::string out = "<FEFF";
    for (const char16_t unit : kf::core::utf8ToUtf16(text)) {
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
    }
    return out + ">";
}

std::string xmlText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        // An XML parser turns a raw carriage return into a line feed; the character reference
        // keeps it.
        case '\r': out += "&#xD;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

struct Parts {
    int year, month, day, hour, minute, second;
    char sign;           // '+', '-', or 0 for "Z"
    int offsetHours, offsetMinutes;
};

Parts localParts(const DocumentTime& time)
{
    using namespace std::chrono;
    const int offset = time.utcOffsetSeconds.value_or(0);
    const sys_seconds local{seconds{time.secondsSinceEpoch + offset}};
    // floor rounds down before 1970 too: second -1 falls on 31 December 1969 at 23:59:59, where
    // truncation would give a negative clock.
    const auto day = floor<days>(local);
    const year_month_day date{day};
    const hh_mm_ss clock{local - day};
    Parts parts{};
    parts.year = static_cast<int>(date.year());
    parts.month = static_cast<int>(static_cast<unsigned>(date.month()));
    parts.day = static_cast<int>(static_cast<unsigned>(date.day()));
    parts.hour = static_cast<int>(clock.hours().count());
    parts.minute = static_cast<int>(clock.minutes().count());
    parts.second = static_cast<int>(clock.seconds().count());
    if (time.utcOffsetSeconds) {
        parts.sign = offset > 0 ? '+' : '-';
        // Dividing the magnitude keeps the sign out of both parts: -12600 seconds gives '-', 3
        // hours and 30 minutes.
        const int magnitude = std::abs(offset);
        parts.offsetHours = magnitude / 3600;
        parts.offsetMinutes = magnitude % 3600 / 60;
    }
    return parts;
}

} // namespace

std::string pdfDate(const DocumentTime& time)
{
    const Parts p = localParts(time);
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "D:%04d%02d%02d%02d%02d%02d", p.year, p.month, p.day, p.hour,
                          p.minute, p.second);
    // Second 0 with an offset of 3600 gives D:19700101010000+01'00'; without a known offset the
    // time stays UTC and ends in Z.
    if (p.sign)
        std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), "%c%02d'%02d'", p.sign,
                      p.offsetHours, p.offsetMinutes);
    else
        std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), "Z");
    return buffer;
}

std::string xmpDate(const DocumentTime& time)
{
    const Parts p = localParts(time);
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                          p.minute, p.second);
    if (p.sign)
        std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), "%c%02d:%02d", p.sign,
                      p.offsetHours, p.offsetMinutes);
    else
        std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), "Z");
    return buffer;
}

} // namespace kf::pdf
