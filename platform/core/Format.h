#pragma once
// Message formatting: FormatMessage-style inserts for message texts, and a checked printf subset for
// format texts that come from data files (a conversion the caller did not allow is refused).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kf::core {

using FormatArg = std::variant<std::int64_t, std::string, double>;
// The arguments formatChecked takes: a number, a text or a floating-point value (for "f").
using CheckedArg = FormatArg;

// Replaces "%1".."%99" (optionally "%1!s!", "%2!d!", "%2!08X!" with a printf-style spec), "%%" by "%",
// "%n" by a line break, "%t" by a tab, "%." by ".". An insert without an argument stays as written.
// Throws HResultError(E_INVALIDARG) when an insert's spec does not match its argument's kind.
std::string formatMessage(std::string_view pattern, const std::vector<FormatArg>& args);

// Formats a printf-style text whose conversions must all be among allowedConversions (for example "sd"
// or "dxXu"); flags, width and precision digits are allowed, "*" and "%n" never. Arguments are taken in
// order and must match their conversion ("s" a string, the integer ones a number, "f" a double). Answers
// nothing when the format is refused.
std::optional<std::string> formatChecked(std::string_view format, std::string_view allowedConversions,
                                         const std::vector<FormatArg>& args);

} // namespace kf::core
