#pragma once
// Reading the keyword texts of scan settings, and number texts written with the user's decimal separator.
#include "platform/core/Types.h"

#include <cstddef>
#include <string_view>

namespace kf::shared {

// Reads the decimal numbers after ";Brightness=" and ";Contrast=" (each up to the next ";"). True only
// when both keywords occur; without ";Brightness=" neither output changes.
bool ParseBrightnessContrast(std::string_view settings, LONG* brightness, LONG* contrast);

// True when the text holds "AutoColorDetect=" directly followed by "1".
bool IsAutoColorDetectOn(std::string_view settings);

// Replaces every "." and "," among the first length characters of text (up to its terminating zero) by
// separator, or by the user locale's decimal separator when separator is 0.
void LocalizeDecimalSeparator(char* text, std::size_t length, char separator);

// The number a text with the user's decimal separator means; 0 for null. A separator among the first four
// characters is moved behind the digits that follow it (the text is changed in place) and the leading
// integer is divided accordingly: "1.5" is 1.5 under ".", "12,5" is 12.5 under ",". A separator further
// right ends the number.
double ParseLocalizedNumber(char* text);

} // namespace kf::shared
