#pragma once
// The small texts of a PDF file: numbers as printf writes them in the C locale (whatever the process
// locale), literal and hexadecimal strings, XML text, and the PDF and XMP date forms.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kf::pdf {

// "%d".
std::string decimal(std::int64_t value);
// "%<width>.<decimals>f": fixed point, at least width characters (padded with blanks on the left); a
// negative value that rounds to zero keeps its sign ("-0.000").
std::string fixed(double value, int decimals, int width = 4);

// Whether a metadata text can be written: UTF-8 without control characters other than tab, line feed
// and carriage return (the ones XML can carry).
bool isWritableText(std::string_view text);
// A metadata text as a PDF string: "(...)" with backslash and parentheses escaped for printable ASCII
// text, else "<FEFF...>", UTF-16BE in hex (no byte a reader could rewrite, such as a carriage return).
std::string pdfString(std::string_view text);
// A text for the XMP packet: "&" and "<" as entities, a carriage return as "&#xD;" (XML would turn it
// into a line feed); everything else as it is.
std::string xmlText(std::string_view text);

// The local time of a moment with its offset from UTC, or UTC marked "Z" when the offset is unknown.
struct DocumentTime {
    std::int64_t secondsSinceEpoch = 0;
    std::optional<int> utcOffsetSeconds;
};
// "D:YYYYMMDDHHMMSS+HH'MM'"; the sign is "+" only when local time is ahead of UTC, so UTC is "-00'00'".
std::string pdfDate(const DocumentTime& time);
// "YYYY-MM-DDTHH:MM:SS+HH:MM", the same sign rule.
std::string xmpDate(const DocumentTime& time);

} // namespace kf::pdf
