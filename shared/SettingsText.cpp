/*
 * Reads numbers and switches out of keyword texts and handles numbers written with a locale's
 * decimal separator. The keyword functions search the whole text from its start, so the order of
 * items does not matter. Brightness, contrast and localized numbers all end in leadingInteger,
 * which answers 0 for text without digits instead of failing.
 */
#include "shared/SettingsText.h"

#include "platform/core/Locale.h"

#include <limits>
#include <utility>

namespace kf::shared {
namespace {

// The integer at the start of text as the C library's atol reads it: blanks, a sign, digits; 0 when none.
long leadingInteger(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Subtracting 9 leaves room for the largest next digit, so the multiplication and addition
        // below cannot pass the maximum.
        if (value > (std::numeric_limits<long>::max() - 9) / 10) break; // stays in range instead of overflowing
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

// The text between the first "=" at or after the keyword and the next ";" (or the end).
std::string_view keywordValue(std::string_view text, std::size_t keywordAt)
{
    const auto equals = text.find('=', keywordAt);
    if (equals == std::string_view::npos) return {};
    const auto end = text.find(';', equals + 1);
    return text.substr(equals + 1, end == std::string_view::npos ? std::string_view::npos : end - equals - 1);
}

} // namespace

bool ParseBrightnessContrast(std::string_view settings, LONG* brightness, LONG* contrast)
{
    const auto brightnessAt = settings.find(";Brightness=");
    if (brightnessAt == std::string_view::npos) return false;
    // Written before the contrast is looked up, so brightness may have changed even when the
    // answer is false. ";Brightness=50;Contrast=-10;" gives 50 and -10.
    if (brightness) *brightness = static_cast<LONG>(leadingInteger(keywordValue(settings, brightnessAt)));
    const auto contrastAt = settings.find(";Contrast=");
    if (contrastAt == std::string_view::npos) return false;
    if (contrast) *contrast = static_cast<LONG>(leadingInteger(keywordValue(settings, contrastAt)));
    return true;
}

bool IsAutoColorDetectOn(std::string_view settings)
{
    constexpr std::string_view kKeyword = "AutoColorDetect=";
    const auto at = settings.find(kKeyword);
    // The size check keeps the index inside the text when the keyword is its very end. Only one
    // character is compared, so "10" counts as on.
    return at != std::string_view::npos && at + kKeyword.size() < settings.size() && settings[at + kKeyword.size()] == '1';
}

void LocalizeDecimalSeparator(char* text, std::size_t length, char separator)
{
    if (!text) return;
    if (separator == 0) separator = kf::core::currentLocale().decimalSeparator;
    for (std::size_t i = 0; i < length && text[i] != '\0'; ++i)
        if (text[i] == '.' || text[i] == ',') text[i] = separator;
}

// Works by shifting the separator right one place per step and counting each step as a factor of
// ten. "12,5" under "," becomes "125," with divisor 10, then the trailing separator is cut and 125
// / 10 gives 12.5. Only four positions are visited, so "1.2345" under "." ends as "1234.5" with
// divisor 1000 and gives 1.234.
double ParseLocalizedNumber(char* text)
{
    if (!text) return 0.0;
    const char separator = kf::core::currentLocale().decimalSeparator;
    double divisor = 1.0;
    for (std::size_t i = 0; i < 4 && text[i] != '\0'; ++i) {
        if (text[i] != separator) continue;
        if (text[i + 1] == '\0') {
            text[i] = '\0';
            break;
        }
        std::swap(text[i], text[i + 1]);
        divisor *= 10.0;
    }
    return static_cast<double>(leadingInteger(text)) / divisor;
}

} // namespace kf::shared
