// The OmniPage stand-in's description files: what a test can script, and lines it refuses by number.
#include "outside/omnipage/StandInScript.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kf::omnipage::StandInScript;

// Works on the object that parse() returns, so the call counts start at zero here and are not
// shared with get(). The text has no journal line, and parse() does not look at the environment,
// so the calls write no file.
TEST(StandInScript, ReadsConvertersStatusesAndFailuresPerCall)
{
    // The second converter and the options line end in a comment: the spaces left before the '#'
    // must be trimmed, or the expected values below would not match exactly.
    auto script = StandInScript::parse("# an OmniPage with two text converters\n"
                                       "converter Text|.txt|Converters.Text.Text\n"
                                       "converter Texte|.txt|Converters.Text.Html40   # the later one\n"
                                       "\n"
                                       "status Recognize 2 12\n"
                                       "fail LoadImage 1 0x80004005\n"
                                       "options ok German (Fraktur)  # a name with a space\n");
    ASSERT_EQ(script.converters().size(), 2u);
    EXPECT_EQ(script.converters()[1].name, "Texte");
    EXPECT_EQ(script.converters()[1].extension, ".txt");
    EXPECT_EQ(script.converters()[1].sdkConverter, "Converters.Text.Html40");

    EXPECT_EQ(script.call("LoadImage"), E_FAIL) << "the first load fails";
    EXPECT_EQ(script.call("LoadImage"), S_OK);
    EXPECT_EQ(script.call("Recognize"), S_OK);
    // After one Recognize the count is 1, which has no entry, so the 0 passed in comes back; after
    // the second call the count is 2 and the scripted 12 is found.
    EXPECT_EQ(script.status("Recognize", 0), 0) << "only the second recognition is scripted";
    EXPECT_EQ(script.call("Recognize"), S_OK);
    EXPECT_EQ(script.status("Recognize", 0), 12);
    EXPECT_EQ(script.status("Export", 6), 6) << "an operation never called keeps its own status";
    ASSERT_TRUE(script.optionsAnswer());
    EXPECT_TRUE(script.optionsAnswer()->ok);
    EXPECT_EQ(script.optionsAnswer()->language, "German (Fraktur)");
    EXPECT_FALSE(StandInScript::parse("converter A|.a|B\n").optionsAnswer()) << "unscripted, a user answers the dialog";
}

// Each text must make parse() throw, and the message must contain the given part, which starts
// with the line number; the rest of the wording is free to change.
TEST(StandInScript, RefusesALineItCannotTakeAndNamesIt)
{
    struct Case {
        const char* why;
        const char* text;
        const char* named;
    };
    // 0x1FFFFFFFF is 8589934591: it fits in 64 bits, so the conversion succeeds and the range
    // check against 4294967295 refuses it, with another message than "twelve" gets.
    const Case cases[] = {
        {"unknown instruction", "converter A|.a|B\nhang Recognize\n", "line 2: unknown instruction \"hang\""},
        {"a converter without its SDK converter", "converter Text|.txt\n", "line 1: a converter is"},
        {"no call number", "status Recognize twelve 12\n", "line 1: \"twelve\" is no number"},
        {"calls count from 1", "fail Export 0 0x80004005\n", "line 1: calls count from 1"},
        {"a value too large", "status Export 1 0x1FFFFFFFF\n", "line 1: \"0x1FFFFFFFF\" is no 32-bit number"},
        {"a word too many", "status Export 1 6 7\n", "line 1: status takes"},
        {"an options answer without its button", "options German\n", "line 1: options takes ok or cancel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        try {
            StandInScript::parse(c.text);
            // Reached only when parse() returns without throwing.
            ADD_FAILURE() << "taken";
        } catch (const kf::core::HResultError& e) {
            EXPECT_EQ(e.hresult(), E_INVALIDARG);
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

} // namespace
