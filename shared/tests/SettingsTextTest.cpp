// Keyword texts of scan settings and number texts with the user's decimal separator.
#include "platform/core/Locale.h"
#include "shared/SettingsText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace kf::shared;

struct BrightnessCase {
    const char* why;
    std::string_view text;
    bool found;
    LONG brightness;
    LONG contrast;
};
// No text in the table holds this number, so finding it after a call means the output was not
// written.
constexpr LONG kUntouched = 999;
// Brightness decides first: without it the contrast is not stored even when present, but a
// brightness already found stays stored when the contrast is missing. A false result therefore
// does not mean that both outputs are unchanged.
const BrightnessCase kBrightnessCases[] = {
    {"both keywords", "AutoColorDetect=1;Brightness=12;Contrast=-7;", true, 12, -7},
    {"the last item without a closing ;", ";Contrast=5;Brightness=3", true, 3, 5},
    {"no brightness: neither changes", ";Contrast=5;", false, kUntouched, kUntouched},
    {"brightness without contrast", ";Brightness=40;", false, 40, kUntouched},
    {"a value that is no number reads 0", ";Brightness=high;Contrast=9;", true, 0, 9},
    {"the keyword needs its leading ;", "Brightness=1;Contrast=2;", false, kUntouched, kUntouched},
};

TEST(SettingsText, BrightnessAndContrastAreReadFromTheirKeywords)
{
    for (const auto& c : kBrightnessCases) {
        SCOPED_TRACE(c.why);
        LONG brightness = kUntouched, contrast = kUntouched;
        EXPECT_EQ(ParseBrightnessContrast(c.text, &brightness, &contrast), c.found);
        EXPECT_EQ(brightness, c.brightness);
        EXPECT_EQ(contrast, c.contrast);
    }
}

TEST(SettingsText, AutoColorDetectIsOnOnlyWithAOneRightAfterTheKeyword)
{
    EXPECT_TRUE(IsAutoColorDetectOn("X=0;AutoColorDetect=1;"));
    EXPECT_FALSE(IsAutoColorDetectOn("AutoColorDetect=0;"));
    EXPECT_FALSE(IsAutoColorDetectOn("AutoColorDetect= 1;"));
    // The keyword ends the text here, so there is no character after it to test.
    EXPECT_FALSE(IsAutoColorDetectOn("AutoColorDetect="));
    EXPECT_FALSE(IsAutoColorDetectOn(""));
}

struct NumberCase {
    const char* why;
    char separator;
    const char* text;
    double value;
};
// The results for 123.45 and 1234.5 fit a reading of just five characters: "123.4" gives 123.4,
// and "1234." gives 1234.
const NumberCase kNumberCases[] = {
    {"one and a half with a point", '.', "1.5", 1.5},
    {"twelve and a half with a comma", ',', "12,5", 12.5},
    {"two decimals", '.', "1.25", 1.25},
    {"a separator at the end is cut off", '.', "7.", 7.0},
    {"the other separator ends the number", ',', "1.5", 1.0},
    {"a separator at the fifth character or later is not handled", '.', "1234.5", 1234.0},
    {"a separator at the fourth character", '.', "123.45", 123.4},
    {"no number", '.', "abc", 0.0},
};

TEST(SettingsText, LocalizedNumbersFollowTheUsersDecimalSeparator)
{
    for (const auto& c : kNumberCases) {
        SCOPED_TRACE(c.why);
        const kf::core::ScopedLocale locale({.decimalSeparator = c.separator});
        // The parser takes a writable buffer, so each row works on a copy and the table's literal
        // stays untouched.
        std::string text = c.text;
        EXPECT_DOUBLE_EQ(ParseLocalizedNumber(text.data()), c.value);
    }
    EXPECT_EQ(ParseLocalizedNumber(nullptr), 0.0);
}

TEST(SettingsText, SeparatorsAreLocalizedWithinTheGivenLength)
{
    char text[] = "1.5,2.5";
    // Four characters cover "1.5,": the point at index 1 changes, the comma at index 3 is no point
    // and stays, and the point at index 5 lies beyond the length.
    LocalizeDecimalSeparator(text, 4, ';');
    EXPECT_STREQ(text, "1;5;2.5");
    const kf::core::ScopedLocale locale({.decimalSeparator = ','});
    char other[] = "3.75";
    LocalizeDecimalSeparator(other, 100, 0);
    EXPECT_STREQ(other, "3,75") << "0 takes the user's separator; the length stops at the zero";
}

} // namespace
