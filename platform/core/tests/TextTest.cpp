/*
 * Checks the text helpers of kf::core: UTF-8 and UTF-16 conversion, file decoding, log escaping,
 * caseless comparison, fixed-width fields and number parsing. Three of the tests loop over a table
 * of cases and the others call the helpers directly. They share no state, so their order does not
 * matter. Text outside ASCII is written as UTF-8 byte escapes, which keeps the expected bytes
 * independent of the source encoding.
 */
#include "platform/core/Text.h"

#include <gtest/gtest.h>

using namespace kf::core;

namespace {

TEST(Text, ConvertsUtf16AndUtf8BothWays)
{
    // The literal is split before the e because a hex escape takes in every hex digit that
    // follows: \x9Fe would be read as one number.
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x93\x84"; // Grüße € and a page emoji
    const std::u16string wide = utf8ToUtf16(text);
    EXPECT_EQ(wide.size(), 10u); // the emoji takes a surrogate pair
    EXPECT_EQ(utf16ToUtf8(wide), text);
    EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD") << "unpaired surrogate";
}

TEST(Text, DecodesTextFilesWhateverTheirEncoding)
{
    struct Case { const char* why; std::string bytes; std::string expected; };
    // The UTF-16 texts pass their length of 8, since a string built from the pointer alone would
    // end at the first zero byte.
    const Case cases[] = {
        {"UTF-16 LE with BOM", std::string("\xFF\xFE[\0a\0]\0", 8), "[a]"},
        {"UTF-16 LE without BOM", std::string("[\0a\0b\0]\0", 8), "[ab]"},
        {"UTF-16 BE with BOM", std::string("\xFE\xFF\0[\0a\0]", 8), "[a]"},
        {"UTF-8 with BOM", "\xEF\xBB\xBF[a]", "[a]"},
        {"plain UTF-8", "[\xC3\xA4]", "[\xC3\xA4]"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(decodeTextFile(c.bytes), c.expected);
    }
}

TEST(Text, EscapesControlsAndBadBytesForALogLineAndOnlyOnce)
{
    using namespace std::string_view_literals;
    struct Case { const char* why; std::string_view text; std::string_view logged; };
    const Case cases[] = {
        {"plain text and a tab stay", "220 Ready\tnow", "220 Ready\tnow"},
        {"UTF-8 and a backslash stay", "Gr\xC3\xBC\xC3\x9F" "e C:\\x41", "Gr\xC3\xBC\xC3\x9F" "e C:\\x41"},
        {"a terminal colour sequence", "\x1B[31mred", "\\x1B[31mred"},
        {"NUL, CR and LF mid-line", "a\0b\rc\nd"sv, "a\\x00b\\x0Dc\\x0Ad"},
        {"DEL", "a\x7F" "b", "a\\x7Fb"},
        {"a C1 control (U+009B, a terminal's CSI)", "a\xC2\x9B" "31m", "a\\xC2\\x9B31m"},
        {"bytes that are no UTF-8", "\xFF\xFE end \xC3", "\\xFF\\xFE end \\xC3"},
        {"an overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string logged = escapeForLog(c.text);
        EXPECT_EQ(logged, c.logged);
        // This holds because a backslash is not escaped itself: the four characters \x1B are plain
        // text to a second pass.
        EXPECT_EQ(escapeForLog(logged), logged) << "escaping twice changes nothing";
    }
}

TEST(Text, ComparesWithoutCaseAcrossScripts)
{
    struct Case { std::string_view a, b; int sign; };
    constexpr Case cases[] = {
        {"ScanProfiles", "SCANPROFILES", 0},
        {"\xC3\x84pfel", "\xC3\xA4PFEL", 0}, // Äpfel / äPFEL
        {"abc", "abd", -1},
        {"ab", "abc", -1},
        {"b", "A", 1},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        const int r = compareNoCase(c.a, c.b);
        // Reduces the result to its sign, so its size does not matter: 7 gives 1 - 0 = 1, and -7
        // gives 0 - 1 = -1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(toUpper("stra\xC3\x9F" "e \xC3\xA9t\xC3\xA9"), "STRA\xC3\x9F" "E \xC3\x89T\xC3\x89");
    EXPECT_EQ(toLower("\xD0\x96X"), "\xD0\xB6x");
    EXPECT_TRUE(startsWithNoCase("Default/Name", "default/"));
    EXPECT_FALSE(isValidUtf8("\xC3"));
    EXPECT_TRUE(isValidUtf8("\xEF\xBF\xBD ok"));
}

TEST(Text, CopiesIntoFixedFieldsOnlyWhenTheTextFitsWithItsZero)
{
    char field[8];
    EXPECT_TRUE(copyToField(field, "1234567"));
    EXPECT_EQ(fieldText(field), "1234567");
    EXPECT_FALSE(copyToField(field, "12345678")) << "exactly the width leaves no room for the zero";
    EXPECT_EQ(fieldText(field), "");
    // The text has 6 + 2 = 8 bytes and the field has room for 7 and the zero. The seventh byte
    // would be half of the last character, so the cut moves back to 6.
    copyToFieldTruncated(field, sizeof field, "abcdef\xC3\xA4");
    EXPECT_EQ(fieldText(field), "abcdef") << "a two-byte character is not cut in half";
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(fieldText(unterminated), "abcd");
}

TEST(Text, ParsesNumbersWithoutTheCLocale)
{
    EXPECT_EQ(parseInteger(" 42 "), 42);
    EXPECT_EQ(parseInteger("ff", 16), 255);
    EXPECT_EQ(parseInteger("0x1F", 16), 31);
    EXPECT_FALSE(parseInteger("4x"));
    EXPECT_FALSE(parseInteger(""));
    EXPECT_EQ(parseDouble("2.5"), 2.5);
    EXPECT_FALSE(parseDouble("2,5"));
    // 1.25 is exact in binary and lies midway between 1.2 and 1.3; the tie goes to the even digit.
    EXPECT_EQ(formatDouble(1.25, 1), "1.2");
    EXPECT_EQ(split("a!b!!c", '!').size(), 4u);
}

} // namespace
