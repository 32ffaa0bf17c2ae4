#pragma once
// Page sizes as the size edits show and read them: thousandths of an inch shown in inches with the
// user's decimal separator or in whole millimetres, and typed numbers read back.
#include "platform/core/Types.h"

#include <string>
#include <string_view>

namespace kf::config {

// "%4.2f" of thousandths / 1000 with separator as the decimal point.
std::string InchesText(LONG thousandths, char separator);
// Thousandths of an inch in millimetres, rounded half up: (t × 254 / 10000 + 0.5) truncated.
LONG RoundedMillimetres(LONG thousandths);
// True when the text holds only digits, "." and ",".
bool IsNumericText(std::string_view text);
// The text without any other character (each removed whole, also a character of several bytes).
std::string NumericCharacters(std::string_view text);
// The number a numeric text means with the user's decimal separator.
double ParseSizeText(std::string_view text);
// A computed size as a 32-bit value: truncated towards zero, held within the 32-bit range (NaN is 0).
LONG SaturatedSize(double value);

} // namespace kf::config
