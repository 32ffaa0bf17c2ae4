// The small texts of the file: numbers as printf writes them whatever the process locale, strings, dates.
#include "pdf/PdfText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

namespace {

using namespace kf::pdf;

// The expected text is not stored: the test makes it with snprintf from printfFormat, so decimals
// and the precision in that format must agree.
struct NumberCase { const char* why; double value; int decimals; const char* printfFormat; };
constexpr NumberCase kNumberCases[] = {
    {"A4 width in points", 595.2755905511812, 2, "%4.2f"},
    {"rounds half away as printf does", 0.125, 2, "%4.2f"},
    {"small value padded to width 4", 1.5, 0, "%4.0f"},
    {"negative that rounds to zero keeps its sign", -1.1368683772161603e-13, 3, "%4.3f"},
    {"strip height", 280.63, 3, "%4.3f"},
};

TEST(PdfText, NumbersMatchPrintfInTheCLocaleEvenUnderACommaLocale)
{
    // A process locale with a decimal comma must not leak into the file.
    const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // The locale belongs to the whole process, so each round sets it twice: "C" while snprintf
    // makes the expected text, then the German one while fixed() runs. Where that locale is not
    // installed, german is null and both run under "C".
    for (const auto& c : kNumberCases) {
        SCOPED_TRACE(c.why);
        std::setlocale(LC_NUMERIC, "C");
        char expected[64];
        std::snprintf(expected, sizeof expected, c.printfFormat, c.value);
        if (german) std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
        EXPECT_EQ(fixed(c.value, c.decimals), expected);
    }
    // Puts the decimal point back for whatever test runs next in this process.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(decimal(-42), "-42");
    // Ten thousand million does not fit in 32 bits, so this fails if decimal() narrows its
    // argument.
    EXPECT_EQ(decimal(10'000'000'000), "10000000000");
}

// A case that is not writable has null for pdf and xml, which must not reach the comparisons.
struct StringCase { const char* why; const char* text; const char* pdf; const char* xml; bool writable; };
// The surrogate pair worked out: U+1F4C4 less 0x10000 is 0xF4C4; its upper ten bits, 0x3D, give
// D83D and its lower ten, 0xC4, give DCC4. FEFF in front is the byte order mark.
constexpr StringCase kStringCases[] = {
    {"unbalanced parenthesis", "a(b", "(a\\(b)", "a(b", true},
    {"backslash", "c\\d", "(c\\\\d)", "c\\d", true},
    {"both parentheses", "x)y(", "(x\\)y\\()", "x)y(", true},
    {"XML specials", "&<", "(&<)", "&amp;&lt;", true},
    {"non-ASCII goes as UTF-16BE hex", "\xC3\xA9", "<FEFF00E9>", "\xC3\xA9", true},
    {"outside the BMP: a surrogate pair", "\xF0\x9F\x93\x84", "<FEFFD83DDCC4>", "\xF0\x9F\x93\x84", true},
    {"carriage return never as a raw byte", "a\rb", "<FEFF0061000D0062>", "a&#xD;b", true},
    {"tab and line feed stay", "a\tb\nc", "(a\tb\nc)", "a\tb\nc", true},
    {"invalid UTF-8", "\xC3(", nullptr, nullptr, false},
    {"control character XML cannot carry", "a\x01", nullptr, nullptr, false},
    {"DEL", "a\x7F", nullptr, nullptr, false},
};

TEST(PdfText, MetadataStringsAreEscapedForPdfAndXmlOrRefused)
{
    for (const auto& c : kStringCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(isWritableText(c.text), c.writable);
        // Refused text has no escaped form to compare.
        if (!c.writable) continue;
        EXPECT_EQ(pdfString(c.text), c.pdf);
        EXPECT_EQ(xmlText(c.text), c.xml);
    }
}

// The offset is in seconds east of UTC. An empty offset and 0 are different cases: the first is
// written as Z, the second as a signed zero offset.
struct DateCase { const char* why; std::optional<int> offset; const char* pdf; const char* xmp; };
const DateCase kDateCases[] = {
    {"UTC is not ahead, so it takes the minus sign", 0, "D:20260715120000-00'00'", "2026-07-15T12:00:00-00:00"},
    {"east, half-hour zone", 19800, "D:20260715173000+05'30'", "2026-07-15T17:30:00+05:30"},
    {"west, half-hour zone", -12600, "D:20260715083000-03'30'", "2026-07-15T08:30:00-03:30"},
    {"west across midnight", -13 * 3600, "D:20260714230000-13'00'", "2026-07-14T23:00:00-13:00"},
    {"unknown zone", std::nullopt, "D:20260715120000Z", "2026-07-15T12:00:00Z"},
};

TEST(PdfText, DatesCarryTheLocalTimeAndItsOffset)
{
    for (const auto& c : kDateCases) {
        SCOPED_TRACE(c.why);
        // The moment is noon UTC on 15 July 2026 in each case, and only the offset moves the
        // written time. 19800 seconds is 5 h 30 min, giving 17:30; -13 * 3600 goes back past
        // midnight to 23:00 on the 14th.
        const DocumentTime time{1784116800, c.offset};
        EXPECT_EQ(pdfDate(time), c.pdf);
        EXPECT_EQ(xmpDate(time), c.xmp);
    }
}

} // namespace
