/*
 * Runs tables of patterns through two formatters that differ in how they refuse. formatMessage
 * fills numbered inserts such as %1!d! and throws HResultError on a bad conversion, while
 * formatChecked takes printf-style text plus a list of permitted conversion letters and answers
 * nullopt instead of throwing. Arguments carry their own kind, so a mismatch is found before
 * anything is formatted.
 */
#include "platform/core/Format.h"

#include "platform/core/HResult.h"

#include <gtest/gtest.h>

using namespace kf::core;

namespace {

TEST(Format, FillsMessageInserts)
{
    struct Case { const char* pattern; std::vector<FormatArg> args; const char* expected; };
    // Inserts are picked by number, counted from 1: with the arguments b and a, "%2 before %1"
    // gives "a before b". An insert without an argument stays as written. Hexadecimal output is 32
    // bits wide here, so -1 gives FFFFFFFF.
    const Case cases[] = {
        {"File %1 not found", {std::string("a.tif")}, "File a.tif not found"},
        {"%1!s! has %2!d! pages", {std::string("doc"), std::int64_t{3}}, "doc has 3 pages"},
        {"Device %2!08X!", {std::string("x"), std::int64_t{0xBEEF}}, "Device 0000BEEF"},
        {"100%% done%nnext", {}, "100% done\nnext"},
        {"%2 before %1", {std::string("b"), std::string("a")}, "a before b"},
        {"missing %3 stays", {std::string("a")}, "missing %3 stays"},
        {"negative %1!X!", {std::int64_t{-1}}, "negative FFFFFFFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatMessage(c.pattern, c.args), c.expected) << c.pattern;
    EXPECT_THROW(formatMessage("%1!d!", {std::string("text")}), HResultError) << "kind mismatch";
    EXPECT_THROW(formatMessage("%1!n!", {std::int64_t{1}}), HResultError) << "%n conversion never written";
}

TEST(Format, RefusesConversionsTheCallerDidNotAllow)
{
    struct Case { const char* why; const char* format; const char* allowed; std::vector<FormatArg> args; std::optional<std::string> expected; };
    // An expected nullopt means refusal. With "sd" allowed, "%s_%x" fails because x is not in the
    // list, yet listing n does not admit %n. For "%5.2f", 8.5 becomes "8.50" and gets one leading
    // space to reach width 5, while "11.00" already fills it.
    const Case cases[] = {
        {"allowed conversions", "%s_%04d", "sd", {std::string("scan"), std::int64_t{7}}, "scan_0007"},
        {"literal percent", "100%%", "", {}, "100%"},
        {"conversion not allowed", "%s_%x", "sd", {std::string("a"), std::int64_t{1}}, std::nullopt},
        {"%n is never allowed", "%n", "sdn", {std::int64_t{1}}, std::nullopt},
        {"star width refused", "%*d", "d", {std::int64_t{1}, std::int64_t{2}}, std::nullopt},
        {"too few arguments", "%s %s", "s", {std::string("a")}, std::nullopt},
        {"wrong argument kind", "%s", "s", {std::int64_t{1}}, std::nullopt},
        {"length modifier refused", "%ld", "d", {std::int64_t{1}}, std::nullopt},
        {"dangling percent", "abc%", "s", {}, std::nullopt},
        {"fixed point with width and precision", "%5.2f\" x %5.2f\"", "f", {8.5, 11.0}, " 8.50\" x 11.00\""},
        {"f needs a floating-point argument", "%5.2f", "f", {std::int64_t{8}}, std::nullopt},
        {"a number for d is no double", "%d", "d", {8.5}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(formatChecked(c.format, c.allowed, c.args), c.expected);
    }
}

} // namespace
