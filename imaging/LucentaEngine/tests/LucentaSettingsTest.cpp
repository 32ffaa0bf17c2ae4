// The Lucenta settings string's token operations and composer, and the engine's settings document.
#include "imaging/LucentaEngine/LucentaSettings.h"
#include "imaging/LucentaEngine/SettingsDocument.h"

#include <gtest/gtest.h>

namespace {

using namespace kf::lucenta;

// The key is passed with its "=", and a value counts only if a ";" closes it. Absent, unclosed and
// empty items all give "", so a caller cannot tell them apart from the result alone.
TEST(LucentaTokens, FindValuesAndFieldsAsEveryReaderDoes)
{
    struct Case {
        const char* why;
        const char* text;
        const char* key;
        const char* value;
    } const cases[] = {
        {"an item without its closing ; is absent", "AutoCrop=1:0:0:0:0;AutoDeskew=1", "AutoDeskew=", ""},
        {"the first occurrence wins", "AutoDeskew=0;AutoDeskew=1;", "AutoDeskew=", "0"},
        {"keys are case-sensitive", "autodeskew=0;", "AutoDeskew=", ""},
        {"a plain substring: a longer key holding this one", "XBDR=3;BDR=1;", "BDR=", "3"},
        {"empty text", "", "BDR=", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(GetTokenValue(c.text, c.key), c.value);
    }

    // TakeField returns the text before the separator and removes both from the string. Without a
    // separator it takes all that is left, and from an exhausted string it returns "", so fields
    // missing at the end of an item read as empty instead of failing.
    std::string rest = "5";
    EXPECT_EQ(TakeField(rest, ':'), "5");
    EXPECT_EQ(rest, "");
    EXPECT_EQ(TakeField(rest, ':'), "");
    rest = "1:0:0";
    EXPECT_EQ(TakeField(rest, ':'), "1");
    EXPECT_EQ(rest, "0:0");
}

// The separator selects the kind of check: "|" compares the value with a list, "~" compares its
// leading integer with a range that includes its upper bound, and any other separator is refused.
TEST(LucentaTokens, ChecksValuesAgainstListsAndRanges)
{
    struct Case {
        const char* why;
        const char* value;
        const char* allowed;
        char separator;
        bool valid;
    } const cases[] = {
        {"an empty value is in every list", "", "0|1", '|', true},
        {"not listed", "2", "0|1", '|', false},
        {"the value holds the separator", "0|1", "0|1", '|', false},
        {"no leading integer counts as 0", "abc", "0~100", '~', true},
        {"empty counts as 0, below the range", "", "1~40", '~', false},
        {"above the range", "41", "1~40", '~', false},
        {"the top of the range", "40", "1~40", '~', true},
        {"a range without its ~", "5", "1-40", '~', false},
        {"a range starting with ~", "5", "~40", '~', false},
        {"another separator", "1", "0,1", ',', false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(IsValidValue(c.value, c.allowed, c.separator), c.valid);
    }
}

TEST(LucentaComposer, WritesTheTenItemsThenWhatElseThePreviousStringHeld)
{
    // The order the composer writes. It is not the order of the factory string, where EdgeCleanup
    // comes third instead of fifth, so composing the factory values does not reproduce that string
    // character for character.
    const std::string canonical =
        "AutoCrop=1:0:0:0:0;AutoDeskew=1;AutoColorDetect=0:50;BlankPageRemoval=0:50;EdgeCleanup=1:5:5:5:5;"
        "Despeckle=0:5:5;RotateImage=0;ColorDropout=0:50;CDThresholdBackground=50:50;BDR=2:20:128;";
    // Default-constructed page values stand for the factory settings.
    const LucentaPageValues factory;
    EXPECT_EQ(ComposeLucentaSettings(factory, "", ""), canonical);
    // The items the composer writes itself are dropped from the previous string, so only
    // GammaTable is left to append. In the next check the old "AutoDeskew=0;" likewise gives way
    // to the page's 1 instead of appearing twice.
    EXPECT_EQ(ComposeLucentaSettings(factory, GetFactorySettings() + "GammaTable=x;", ""), canonical + "GammaTable=x;");
    EXPECT_EQ(ComposeLucentaSettings(factory, "AutoDeskew=0;Foo=1", ""), canonical + "Foo=1;")
        << "the remainder gets its closing ;";
    EXPECT_EQ(ComposeLucentaSettings(factory, "", "BDR=1:2:3;Keep=2;"), canonical + "Keep=2;")
        << "an empty current string takes the remainder of the defaults";
    LucentaPageValues off;
    // Switched off, the result is empty as a whole, even though the previous string held items.
    off.useLucenta = false;
    EXPECT_EQ(ComposeLucentaSettings(off, GetFactorySettings(), ""), "");
    EXPECT_EQ(GetFactorySettings(),
              "AutoCrop=1:0:0:0:0;AutoDeskew=1;EdgeCleanup=1:5:5:5:5;AutoColorDetect=0:50;BlankPageRemoval=0:50;"
              "Despeckle=0:5:5;RotateImage=0;ColorDropout=0:50;CDThresholdBackground=50:50;BDR=2:20:128;");
}

// Builds the document from a single string as it is stored, in which a defaults section may follow
// the settings between two "#".
std::string document(std::string_view settings, LONG colorMode)
{
    const auto split = splitDefaultsSection(settings);
    return buildSettingsDocument(split.main, split.defaults, colorMode).document;
}

TEST(LucentaDocument, BuildsTheFactoryDocumentLineForLine)
{
    // The string has no RemoveBackground or MultiStream item and BDR has no gamma field, yet the
    // document contains them: these come from the builder's constants. Element order and tabs are
    // part of the comparison.
    const std::string expected =
        "<Configure>\n"
        "\t<Lucenta>\n"
        "\t\t<AutoOrient enabled=\"0\"/>\n"
        "\t\t<AutoCrop enabled=\"1\" top=\"0\" bottom=\"0\" left=\"0\" right=\"0\"/>\n"
        "\t\t<Straighten enabled=\"1\"/>\n"
        "\t\t<RemoveBlankPages enabled=\"0\" threshold=\"50\"/>\n"
        "\t\t<RemoveBackground enabled=\"0\" sensitivity=\"32\"/>\n"
        "\t\t<AutoColorDetect enabled=\"0\" threshold=\"50\"/>\n"
        "\t\t<MultiStream enabled=\"0\"/>\n"
        "\t\t<BitonalStream ID=\"\" enabled=\"true\">\n"
        "\t\t\t<Dropout enabled=\"0\" channel=\"None\" tolerance=\"50\"/>\n"
        "\t\t\t<EdgeCleanup enabled=\"1\" top=\"5\" bottom=\"5\" left=\"5\" right=\"5\"/>\n"
        "\t\t\t<Mirror enabled=\"0\"/>\n"
        "\t\t\t<Rotate amount=\"0\"/>\n"
        "\t\t\t<Filter type=\"None\" mask=\"7\"/>\n"
        "\t\t\t<BitDepthReduction type=\"Dynamic\" sensitivity=\"20\" gamma=\"1.0\" brightness=\"128\" contrast=\"128\"/>\n"
        "\t\t\t<Despeckle enabled=\"0\" radius=\"5\" number=\"5\"/>\n"
        "\t\t\t<Compression type=\"None\"/>\n"
        "\t\t</BitonalStream>\n"
        "\t</Lucenta>\n"
        "</Configure>\n";
    // The last argument is the colour mode; 1 gives a BitonalStream here and 4 an RGBStream below.
    const auto settings = buildSettingsDocument(GetFactorySettings(), "", 1);
    EXPECT_EQ(settings.document, expected);
    // Without VIDPID and GrayLevel items the result carries these fallback values.
    EXPECT_EQ(settings.vendorId, "0000");
    EXPECT_EQ(settings.productId, "0000");
    EXPECT_EQ(settings.grayLevel, 0);

    // With AutoCrop as the only item, the other settings elements vanish instead of appearing as
    // disabled. Only RemoveBackground, MultiStream and the stream's Mirror, Filter and Compression
    // are written without an item of their own.
    EXPECT_EQ(document("AutoCrop=1:0:0:0:0;", 4),
              "<Configure>\n\t<Lucenta>\n\t\t<AutoCrop enabled=\"1\" top=\"0\" bottom=\"0\" left=\"0\" right=\"0\"/>\n\t\t"
              "<RemoveBackground enabled=\"0\" sensitivity=\"32\"/>\n\t\t<MultiStream enabled=\"0\"/>\n\t\t"
              "<RGBStream ID=\"\" enabled=\"true\">\n\t\t\t<Mirror enabled=\"0\"/>\n\t\t\t<Filter type=\"None\" mask=\"7\"/>\n\t\t\t"
              "<Compression type=\"None\"/>\n\t\t</RGBStream>\n\t</Lucenta>\n</Configure>\n");
}

bool holds(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// A field is taken from the item if it passes its check, otherwise from the same position in the
// defaults. In "AutoCrop=2:1:2;" flag 2 fails and becomes the default 0, 1 and 2 are kept, and the
// two missing fields become 9 and 9. The defaults advance with every field, used or not; otherwise
// later fields would be filled from the wrong position.
TEST(LucentaDocument, ResolvesEachFieldFromTheTextTheDefaultsOrItsConstant)
{
    struct Case {
        const char* why;
        const char* settings;
        LONG colorMode;
        const char* expected; // a part of the document; prefixed by "!" when it must not occur
    } const cases[] = {
        {"a failing field falls back to the defaults, taken in step", "AutoCrop=2:1:2;#AutoCrop=0:9:9:9:9;#", 4,
         "<AutoCrop enabled=\"0\" top=\"1\" bottom=\"2\" left=\"9\" right=\"9\"/>"},
        {"a leading # is no defaults section", "#AutoCrop=0:9:9:9:9;#AutoCrop=2:1;", 4,
         "<AutoCrop enabled=\"0\" top=\"9\" bottom=\"9\" left=\"9\" right=\"9\"/>"},
        {"without defaults an invalid flag becomes empty", "AutoDeskew=7;", 4, "<Straighten enabled=\"\"/>"},
        {"an absent item produces nothing, whatever the defaults hold", "AutoDeskew=1;#AutoCrop=1:2:3:4:5;#", 4,
         "!<AutoCrop"},
        {"an empty threshold passes 0~255", "BDR=0:20;", 1, "<BitDepthReduction type=\"Fixed\" threshold=\"\"/>"},
        {"gamma in tenths", "BDR=2:20:128:15;", 1,
         "<BitDepthReduction type=\"Dynamic\" sensitivity=\"20\" gamma=\"1.5\" brightness=\"128\" contrast=\"128\"/>"},
        {"diffusion keeps its threshold field", "BDR=1:9:200;", 1, "<BitDepthReduction type=\"Diffusion\" threshold=\"200\"/>"},
        {"automatic orientation", "RotateImage=4;", 4, "<AutoOrient enabled=\"1\"/>\n\t\t"},
        {"automatic orientation rotates nothing", "RotateImage=4;", 4, "<Rotate amount=\"0\"/>"},
        {"an unknown rotation code", "RotateImage=7;", 4, "<AutoOrient enabled=\"0\"/>"},
        {"a quarter turn", "RotateImage=1;", 4, "<Rotate amount=\"90\"/>"},
        {"dropout in grey pages", "ColorDropout=3:40;", 2, "<Dropout enabled=\"1\" channel=\"Blue\" tolerance=\"40\"/>"},
        {"channel 1 is red, as the page stores it", "ColorDropout=1:40;", 2, "channel=\"Red\""},
        {"no dropout in colour pages", "ColorDropout=3:40;", 4, "!<Dropout"},
        {"a custom dropout colour; a failing blue takes the empty defaults field", "ColorDropout=2:30;ColorDropCustom=1:2:300;", 1,
         "<Dropout enabled=\"1\" channel=\"Custom\" RV=\"1\" GV=\"2\" BV=\"\" tolerance=\"30\"/>"},
        {"colour detection: bitonal, a tab, then colour", "AutoColorDetect=1:20;", 2,
         "</BitonalStream>\n\t\t<RGBStream ID=\"\" enabled=\"true\">"},
        {"colour detection leaves out the grey stream", "AutoColorDetect=1:20;", 2, "!<GrayStream"},
        {"16-bit grey has no stream", "AutoDeskew=1;", 16, "!Stream ID"},
        {"the job items", "GammaTable= a :b:c: d ;", 4,
         "<GrayGammaTable>a</GrayGammaTable>\n\t\t<RedGammaTable>b</RedGammaTable>\n\t\t"
         "<GreenGammaTable>c</GreenGammaTable>\n\t\t<BlueGammaTable>d</BlueGammaTable>\n\t\t"},
        {"the defaults section never counts as a value", "RemoveBackground=1:70;#RemoveBackground=0:5;#", 4,
         "<RemoveBackground enabled=\"1\" sensitivity=\"70\"/>"},
    };
    // Each case compares only a fragment, so unrelated elements can change without touching the
    // table. The colour mode matters as much as the string: the same "ColorDropout=3:40;" gives an
    // element in mode 2 and none in mode 4.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string text = document(c.settings, c.colorMode);
        const std::string_view expected = c.expected;
        // The "!" is only a marker of the table and is cut off before the search.
        if (expected.starts_with('!'))
            EXPECT_FALSE(holds(text, expected.substr(1))) << text;
        else
            EXPECT_TRUE(holds(text, expected)) << text;
    }
}

TEST(LucentaDocument, InsertedTextsStayInsideTheirAttribute)
{
    // Texts copied from the settings string cannot close their attribute or element.
    const std::string text = document("IsFlatbed=1\"/><x;GammaTable=<a>&:b:c:d;ColorDropout=1:50\"/><x;", 1);
    EXPECT_TRUE(holds(text, "<IsFlatbed enabled=\"1&quot;/&gt;&lt;x\"/>\n")) << text;
    EXPECT_TRUE(holds(text, "<GrayGammaTable>&lt;a&gt;&amp;</GrayGammaTable>")) << text;
    EXPECT_TRUE(holds(text, "tolerance=\"50&quot;/&gt;&lt;x\"/>")) << text;
    // Searched in the whole document, so the unescaped text must not turn up in any other element
    // either.
    EXPECT_FALSE(holds(text, "<x")) << text;

    // The two ids are split at the ":" and stay text, which keeps the leading zeros of "04b8" and
    // "0142"; GrayLevel is converted to a number.
    const auto ids = buildSettingsDocument("VIDPID=04b8:0142;GrayLevel=17;", "", 4);
    EXPECT_EQ(ids.vendorId, "04b8");
    EXPECT_EQ(ids.productId, "0142");
    EXPECT_EQ(ids.grayLevel, 17);
}

} // namespace
