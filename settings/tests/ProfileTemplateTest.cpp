// Reading profile templates and replacing their macros: decoding, gamma, OCR formats, link rules, roots.
#include "settings/ProfileTemplate.h"

#include "platform/core/HResult.h"
#include "platform/core/Text.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

using namespace kf::settings;
namespace fs = std::filesystem;

namespace {

std::string utf16File(std::string_view utf8)
{
    std::string bytes = "\xFF\xFE";
    for (const char16_t c : kf::core::utf8ToUtf16(utf8)) {
        // Goes by UTF-16 units, not characters, so a character beyond U+FFFF takes two rounds:
        // U+1F4E0 is the pair D83D DCE0 and becomes the bytes 3D D8 E0 DC. The low byte comes
        // first to match the mark above.
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

std::string expand(std::string_view text, const TemplateInputs& inputs = {})
{
    return expandProfileTemplate(text, inputs).text;
}

TEST(ProfileTemplate, DecodesUtf16AndUtf8ToTheSameText)
{
    const std::string text = "[%ROOT%\\EventProfiles\\Scan]\r\n\"Name\"=\"Scan \xC3\xA4 \xF0\x9F\x93\xA0\"\r\n";
    EXPECT_EQ(decodeProfileTemplate(utf16File(text)), text);
    EXPECT_EQ(decodeProfileTemplate(text), text);
    EXPECT_EQ(decodeProfileTemplate("\xEF\xBB\xBF" + text), text) << "a UTF-8 mark is dropped";
    EXPECT_TRUE(isUnicodeTemplate(utf16File(text)));
    TemplateInputs inputs;
    inputs.roots = TemplateRoots{"HKEY_CURRENT_USER\\R", "", ""};
    EXPECT_EQ(expand(decodeProfileTemplate(utf16File(text)), inputs), expand(text, inputs));
}

// ReadTemplateGamma answers what stands behind the = as text, without the line end and without
// converting it: dword:1 comes back as dword:1, not padded to eight digits. The gammaText of the
// next test has the same form.
TEST(ProfileTemplate, ReadsTheGammaTextOfTheFirstCurrentGammaEntry)
{
    const kf::testing::TempRoot root;
    struct GammaCase {
        const char* why;
        std::string bytes;
        const char* gamma;
    };
    // The line-end rows guard the cut behind the value. Taking off a fixed two characters would
    // suit CR LF, but would turn 0000000a into 0000000 where the line ends in LF alone, and would
    // lose both digits of the 12 on a last line without an end.
    const GammaCase cases[] = {
        {"LF line ends: the last digit stays", "[K]\n\"CurrentGamma\"=dword:0000000a\n\"X\"=dword:1\n", "dword:0000000a"},
        {"CR LF line ends: only the CR goes", "[K]\r\n\"CurrentGamma\"=dword:0000000a\r\n", "dword:0000000a"},
        {"last line without a line end", "[K]\n\"CurrentGamma\"=dword:00000012", "dword:00000012"},
        {"UTF-16 file", utf16File("[K]\r\n\"CurrentGamma\"=dword:0000000b\r\n"), "dword:0000000b"},
        {"the first entry wins", "\"CurrentGamma\"=dword:1\n\"CurrentGamma\"=dword:2\n", "dword:1"},
        {"a string entry is no gamma", "\"CurrentGamma\"=\"10\"\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path file = root.path() / "gamma.kf";
        kf::testing::writeTestFile(file, c.bytes);
        EXPECT_EQ(ReadTemplateGamma(file), c.gamma);
    }
    // A missing file is no error: the answer is the same empty text as for a file without a usable
    // entry, so a caller cannot tell the two apart.
    EXPECT_EQ(ReadTemplateGamma(root.path() / "missing.kf"), "");
}

// A complete span %GAMMA_VALUES=a,b,c,<format>% supplies the value of %GAMMA% and is itself
// removed, even when it is refused. A gammaText that is not empty is used in place of the number,
// but only where there is a span; alone it replaces nothing.
TEST(ProfileTemplate, GammaSpanFillsGammaOrLeavesItWithAWarning)
{
    struct SpanCase {
        const char* why;
        const char* text;
        const char* gammaText;
        const char* expected;
        bool warns;
    };
    // In the first row the second of 10,18,26 is 18, which %08x prints as 00000012, and both
    // %GAMMA% macros get it. The format is printf-style text out of the template, so exactly one
    // integer conversion is accepted: %s and %n would take the number for an address, and %d%d
    // would need a second argument. The refused rows lose the span but keep %GAMMA%.
    const SpanCase cases[] = {
        {"the span's second number in its format", "%GAMMA_VALUES=10,18,26,<dword:%08x>%G=%GAMMA%;%GAMMA%", "",
         "G=dword:00000012;dword:00000012", false},
        {"the per-scanner gamma text wins", "%GAMMA_VALUES=10,18,26,<dword:%08x>%G=%GAMMA%", "dword:0000000a",
         "G=dword:0000000a", false},
        {"without a span nothing is replaced", "G=%GAMMA%", "dword:0000000a", "G=%GAMMA%", false},
        {"a span without its end stays whole", "%GAMMA_VALUES=10,18,26,<dword:%08x>G=%GAMMA%", "",
         "%GAMMA_VALUES=10,18,26,<dword:%08x>G=%GAMMA%", false},
        {"a string conversion is refused", "%GAMMA_VALUES=10,18,26,<%s>%G=%GAMMA%", "", "G=%GAMMA%", true},
        {"two conversions are refused", "%GAMMA_VALUES=10,18,26,<%d%d>%G=%GAMMA%", "", "G=%GAMMA%", true},
        {"no conversion is refused", "%GAMMA_VALUES=10,18,26,<dword:1>%G=%GAMMA%", "", "G=%GAMMA%", true},
        {"%n is refused", "%GAMMA_VALUES=10,18,26,<%n>%G=%GAMMA%", "", "G=%GAMMA%", true},
        {"two numbers are too few", "%GAMMA_VALUES=10,18,<dword:%08x>%G=%GAMMA%", "", "G=%GAMMA%", true},
        {"a decimal format", "%GAMMA_VALUES=1,-5,9,<%d>%G=%GAMMA%", "", "G=-5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TemplateInputs inputs;
        inputs.gammaText = c.gammaText;
        const auto result = expandProfileTemplate(c.text, inputs);
        EXPECT_EQ(result.text, c.expected);
        // Rows without a complete span keep %GAMMA% too, but silently, so the warning is what sets
        // a refused span apart from an absent one.
        EXPECT_EQ(!result.warnings.empty(), c.warns);
    }
}

// A macro becomes the dword of its own format if formatMask has it, otherwise that of the next one
// in its chain. With mask 0 XLS goes past CSV to JPG, 00020002; with 0x20 DOC stops at RTF,
// 00500020. Locking takes the mask out of the decision, so a locked DOC with mask 0 gives
// 00500040, the same as with all formats.
TEST(ProfileTemplate, OcrMacrosFollowTheEngineFormatsUnlessProfilesAreLocked)
{
    constexpr DWORD kAll = 0xFF0;
    constexpr DWORD kRtfOnly = 0x20;
    struct OcrCase {
        const char* why;
        DWORD mask;
        bool locking;
        const char* macro;
        const char* dword;
    };
    const OcrCase cases[] = {
        {"no engine: DOC falls to a JPG image", 0, false, "%OCR-DOC%", "00020002"},
        {"no engine: searchable PDF falls to an image PDF", 0, false, "%OCR-SPDF%", "00110008"},
        {"no engine: XLS falls through CSV to JPG", 0, false, "%OCR-XLS%", "00020002"},
        {"no engine: HTML to JPG", 0, false, "%OCR-HTML%", "00020002"},
        {"no engine: event flags store the pages", 0, false, "%OCR-FLAGS%", "0030c042"},
        {"RTF only: DOC becomes RTF", kRtfOnly, false, "%OCR-DOC%", "00500020"},
        {"RTF only: TXT falls to JPG", kRtfOnly, false, "%OCR-TXT%", "00020002"},
        {"RTF only: event flags of a text destination", kRtfOnly, false, "%OCR-FLAGS%", "0030c082"},
        {"all formats: SPDF stays", kAll, false, "%OCR-SPDF%", "00500400"},
        {"all formats: NPDF stays", kAll, false, "%OCR-NPDF%", "00500800"},
        {"all formats: CSV stays", kAll, false, "%OCR-CSV%", "00500080"},
        {"all formats: DOC stays", kAll, false, "%OCR-DOC%", "00500040"},
        {"locked, no engine: DOC stays DOC", 0, true, "%OCR-DOC%", "00500040"},
        {"locked, no engine: flags of a text destination", 0, true, "%OCR-FLAGS%", "0030c082"},
        {"plain JPG", 0, false, "%NOCR-JPG%", "00020002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TemplateInputs inputs;
        inputs.formatMask = c.mask;
        inputs.profileLocking = c.locking;
        // The prefix puts an %OCR- macro behind the start of the text, which the replacement
        // needs, and is cut off again by its length. "Transfer"= has 11 characters and the dword
        // for %OCR-TXT% has 14 whichever format it gets, so position 25 is the semicolon.
        EXPECT_EQ(expand(std::string("\"Transfer\"=%OCR-TXT%;") + c.macro, inputs).substr(25),
                  std::string(";dword:") + c.dword);
    }
    // "%OCR-" only at the very start does not count: the other macros stay.
    EXPECT_EQ(expand("%OCR-DOC% %NOCR-JPG% %NOCR-PDF%"), "%OCR-DOC% %NOCR-JPG% %NOCR-PDF%");
    // No %OCR- stands anywhere in this text, so the NOCR macro stays. The plain JPG row above is
    // replaced only because its prefix brings %OCR-TXT% along.
    EXPECT_EQ(expand("%NOCR-PDF%"), "%NOCR-PDF%");
}

// The order counts, since a rule takes the first link that fits. The fallback rows below rely on
// there being no fax, document manager, Paint Shop, Word or WordPad in the list; adding one
// changes their expected texts. What gets inserted is the LkID, the second field.
const std::vector<TemplateLink> kLinks = {
    {"Transfer to Storage", "{B}{S}{Transfer to Storage}", 0, kLinkTypeStorage},
    {"Burn to CD", "{B}{S}{Burn to CD}", 0, kLinkTypeStorage},
    {"Microsoft Paint", "{B}{I}{Microsoft Paint}", 0, kLinkTypeImage},
    {"Printer", "{B}{P}{Office Printer}", 0, kLinkTypePrinter},
    {"Mail", "{B}{M}{Mail}", 0, kLinkTypeEmail},
    {"Text", "{B}{T}{Text Editor}", 0, kLinkTypeText},
    {"No destinations available", "KEYFOLD4_INTERNAL:UNKNOWN", 0, kLinkTypeUnknown},
};

TEST(ProfileTemplate, LinkMacrosTakeTheFirstQualifyingLinkOrFallBack)
{
    const std::vector<TemplateLink> burnOnly = {{"Burn to CD", "{B}{S}{Burn to CD}", 0, kLinkTypeStorage}};
    std::vector<TemplateLink> withPaintShop = kLinks;
    withPaintShop.insert(withPaintShop.begin(), {"PSP", "{B}{I}{Corel Paint Shop Pro X}", 0, kLinkTypeImage});
    std::vector<TemplateLink> withDocs = kLinks;
    withDocs.push_back({"Archive", "{B}{D}{Rarevezov Archive}", 0, kLinkTypeDocuments});
    struct LinkCase {
        const char* why;
        const std::vector<TemplateLink>* links;
        const char* text;
        DWORD mask;
        bool locking;
        bool mail;
        const char* expected;
    };
    // %WORD% has the longest chain. With mask 0x20 there is an engine, and the macro goes from
    // Word to WordPad to the first text link, {B}{T}{Text Editor}. With mask 0 that link is not
    // taken although it is in the list: a text with the section [X\SCAN] gets the no-destination
    // link, one with [X\Copy] the storage link.
    const LinkCase cases[] = {
        {"document manager found", &withDocs, "%RAREVEZOV%", 0, false, false, "{B}{D}{Rarevezov Archive}"},
        {"no document manager: storage, not the burner", &kLinks, "%RAREVEZOV%", 0, false, false, "{B}{S}{Transfer to Storage}"},
        {"the burner as the only storage", &burnOnly, "%RAREVEZOV%", 0, false, false, "{B}{S}{Burn to CD}"},
        {"flags of the document rule", &kLinks, "%RAREVEZOV-FLAGS%", 0, false, false, "dword:0030c0c0"},
        {"Paint Shop found", &withPaintShop, "%PAINTSHOP%|%PAINTSHOP-FLAGS%|%PAINTSHOP-TRANS%", 0, false, false,
         "{B}{I}{Corel Paint Shop Pro X}|dword:0020c0c5|dword:00020002"},
        {"Paint Shop missing: Paint, no PDF, BMP", &kLinks, "%PAINTSHOP%|%PAINTSHOP-FLAGS%|%PAINTSHOP-TRANS%", 0, false,
         false, "{B}{I}{Microsoft Paint}|dword:0020c0c1|dword:00020001"},
        {"locked: unfound Paint Shop stays and counts as found", &kLinks,
         "%PAINTSHOP%|%PAINTSHOP-FLAGS%|%PAINTSHOP-TRANS%", 0, true, false, "%PAINTSHOP%|dword:0020c0c5|dword:00020002"},
        {"locked: unfound fax stays", &kLinks, "%FAX%", 0, true, false, "%FAX%"},
        {"no fax: the printer", &kLinks, "%FAX%", 0, false, false, "{B}{P}{Office Printer}"},
        {"no printer: no destination", &burnOnly, "%PRINTER%", 0, false, false, ""},
        {"printer found", &withDocs, "%PRINTER%", 0, false, false, "{B}{P}{Office Printer}"},
        {"mail program installed", &kLinks, "%EMAIL%", 0, false, true, "{B}{M}{Mail}"},
        {"no mail program: storage", &kLinks, "%EMAIL%", 0, false, false, "{B}{S}{Transfer to Storage}"},
        {"engine: Word missing, WordPad missing, any text application", &kLinks, "%WORD%", 0x20, false, false,
         "{B}{T}{Text Editor}"},
        {"no engine, scan template: the no-destination link", &kLinks, "[X\\SCAN]%WORD%", 0, false, false,
         "[X\\SCAN]KEYFOLD4_INTERNAL:UNKNOWN"},
        {"no engine, other template: storage", &kLinks, "[X\\Copy]%WORDPAD%", 0, false, false,
         "[X\\Copy]{B}{S}{Transfer to Storage}"},
        {"no image application: empty", &burnOnly, "%IMAGE%", 0, false, false, ""},
        {"pictures skip the burner", &kLinks, "%PICTURES%", 0, false, false, "{B}{S}{Transfer to Storage}"},
        {"burner found by name", &kLinks, "%BURNCD%", 0, false, false, "{B}{S}{Burn to CD}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TemplateInputs inputs;
        inputs.links = *c.links;
        inputs.formatMask = c.mask;
        inputs.profileLocking = c.locking;
        inputs.isMailClientInstalled = [&] { return c.mail; };
        EXPECT_EQ(expand(c.text, inputs), c.expected);
    }
}

// Every rule alone: the link it takes; with only its fallback's link, what the fallback makes of the macro;
// and the same list with profile locking.
TEST(ProfileTemplate, EachLinkRuleFindsFallsBackAndStaysWhenLocked)
{
    const TemplateLink folder{"Folder", "{B}{S}{Folder}", 0, kLinkTypeStorage};
    const TemplateLink burner{"Burner", "{B}{S}{Burn to CD}", 0, kLinkTypeStorage};
    const TemplateLink paint{"Paint", "{B}{I}{Microsoft Paint}", 0, kLinkTypeImage};
    const TemplateLink gimp{"GIMP", "{B}{I}{GIMP}", 0, kLinkTypeImage};
    const TemplateLink wordpad{"WordPad", "{B}{T}{WordPad}", 0, kLinkTypeText};
    const TemplateLink editor{"Editor", "{B}{T}{Editor}", 0, kLinkTypeText};
    const TemplateLink printer{"Printer", "{B}{P}{Printer}", 0, kLinkTypePrinter};
    const TemplateLink unknown{"No destinations available", "KEYFOLD4_INTERNAL:UNKNOWN", 0, kLinkTypeUnknown};
    // Fits no rule. Its rows show what becomes of a macro that has nothing to fall back to: empty
    // text, or the macro itself when locked.
    const TemplateLink none{"", "", 0, 0};
    struct RuleCase {
        const char* macro;
        TemplateLink own;       // the link the rule takes
        TemplateLink fallback;  // taken only through the fallback
        const char* fallenBack;
        const char* locked;     // with only the fallback's link and profile locking
    };
    // The list holds a single link at a time. For %WORD% the own link is taken first; with WordPad
    // alone the Word rule falls back and the result is {B}{T}{WordPad}; with locking the fallback
    // is not used and %WORD% stays. The %STORAGE% and %PICTURES% rows also depend on the order in
    // which the rules run, so reordering the rules changes them.
    const RuleCase cases[] = {
        {"%RAREVEZOV%", {"A", "{B}{D}{Rarevezov}", 0, kLinkTypeDocuments}, folder, "{B}{S}{Folder}", "%RAREVEZOV%"},
        {"%BIZCARD%", {"C", "{B}{D}{BizCard}", 0, kLinkTypeDocuments}, folder, "{B}{S}{Folder}", "%BIZCARD%"},
        {"%PAINTSHOP%", {"P", "{B}{I}{Corel Paint Shop Pro X}", 0, kLinkTypeImage}, paint, "{B}{I}{Microsoft Paint}", "%PAINTSHOP%"},
        {"%WORD%", {"W", "{B}{T}{Microsoft Word}", 0, kLinkTypeText}, wordpad, "{B}{T}{WordPad}", "%WORD%"},
        {"%WORDPAD%", wordpad, editor, "{B}{T}{Editor}", "%WORDPAD%"},
        // A locked storage macro stays for the first storage rule, and the later one takes any storage link.
        {"%STORAGE%", folder, burner, "{B}{S}{Burn to CD}", "{B}{S}{Burn to CD}"},
        {"%BURNCD%", burner, folder, "{B}{S}{Folder}", "%BURNCD%"},
        {"%PHOTOIMPRESSION%", {"I", "{B}{I}{PhotoImpression}", 0, kLinkTypeImage}, paint, "{B}{I}{Microsoft Paint}", "%PHOTOIMPRESSION%"},
        {"%PAINT%", paint, gimp, "{B}{I}{GIMP}", "%PAINT%"},
        // The burner's rule has run before the pictures rule falls back to it: its macro is left as it is.
        {"%PICTURES%", folder, burner, "%BURNCD%", "%PICTURES%"},
        {"%FAX%", {"F", "{B}{F}{Fax}", 0, kLinkTypeFax}, printer, "{B}{P}{Printer}", "%FAX%"},
        {"%PRINTER%", printer, unknown, "KEYFOLD4_INTERNAL:UNKNOWN", "%PRINTER%"},
        {"%EMAIL%", {"M", "{B}{M}{Mail}", 0, kLinkTypeEmail}, folder, "{B}{S}{Folder}", "%EMAIL%"},
        {"%TEXTAPP%", editor, none, "", "%TEXTAPP%"},
        {"%IMAGE%", gimp, none, "", "%IMAGE%"},
        {"%UNKNOWN%", unknown, none, "", "%UNKNOWN%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.macro);
        TemplateInputs inputs;
        inputs.formatMask = 0x20;  // an engine: the Word rules apply
        // A mail program is reported as present, so the %EMAIL% row falls back for want of a mail
        // link and for no other reason.
        inputs.isMailClientInstalled = [] { return true; };
        inputs.links = {c.own};
        EXPECT_EQ(expand(c.macro, inputs), c.own.LkID);
        inputs.links = {c.fallback};
        EXPECT_EQ(expand(c.macro, inputs), c.fallenBack);
        // Set last and on the same inputs: the list still holds only the fallback's link, so
        // locking is the one difference from the check before.
        inputs.profileLocking = true;
        EXPECT_EQ(expand(c.macro, inputs), c.locked);
    }
}

TEST(ProfileTemplate, MailProgramIsAskedOnlyForTheMailMacro)
{
    int asked = 0;
    TemplateInputs inputs;
    inputs.links = kLinks;
    inputs.isMailClientInstalled = [&] { return ++asked, true; };
    expand("%STORAGE% %PRINTER%", inputs);
    EXPECT_EQ(asked, 0);
    expand("%EMAIL% %EMAIL%", inputs);
    EXPECT_EQ(asked, 1);
}

TEST(ProfileTemplate, OutsideTextIsInsertedOnceAndNeverOpensALine)
{
    TemplateInputs inputs;
    // The first storage link has line breaks and is passed over with a warning, so the second is
    // taken, and its LkID %ROOT% must appear as it is. The printer's LkID holds a macro that the
    // template uses too, so a second pass over inserted text would show at once.
    inputs.links = {
        {"Evil", "x\r\n[HKEY_CURRENT_USER\\Software\\X]", 0, kLinkTypeStorage},
        {"Macro", "%ROOT%", 0, kLinkTypeStorage},
        {"Printer", "{B}{P}{%MYPICTURES%}", 0, kLinkTypePrinter},
    };
    // The first root contains %LINKPROFILES% and the third %ROOT%, and both macros have values
    // here. Replacing macro by macro over the whole text would expand them inside what was just
    // inserted; the expected text keeps them.
    inputs.roots = TemplateRoots{"HKEY_CURRENT_USER\\Software\\Trevalon\\Keyfold 4.0\\%LINKPROFILES%", "HKEY_CURRENT_USER\\LP",
                                 "/home/u/%ROOT%"};
    const auto result = expandProfileTemplate("[%ROOT%\\E]\n\"Link\"=\"%STORAGE%\"\n\"P\"=\"%PRINTER%\"\n\"M\"=\"%MYPICTURES%\"\n"
                                              "\"L\"=\"%LINKPROFILES%\"\n", inputs);
    EXPECT_EQ(result.text, "[HKEY_CURRENT_USER\\Software\\Trevalon\\Keyfold 4.0\\%LINKPROFILES%\\E]\n"
                           "\"Link\"=\"%ROOT%\"\n\"P\"=\"{B}{P}{%MYPICTURES%}\"\n\"M\"=\"/home/u/%ROOT%\"\n"
                           "\"L\"=\"HKEY_CURRENT_USER\\LP\"\n");
    ASSERT_EQ(result.warnings.size(), 1u) << "the link with a line break is named";
    EXPECT_NE(result.warnings[0].find("Evil"), std::string::npos);

    // The template uses only %ROOT%, yet a line break in the second or third root is refused as
    // well, so the roots are checked whether or not their macros occur. A bad root throws, while
    // for a bad link the next one can be taken.
    for (const auto& bad : {TemplateRoots{"HKEY_CURRENT_USER\\A\n[HKEY_LOCAL_MACHINE\\B", "", ""},
                            TemplateRoots{"HKEY_CURRENT_USER\\A", "L\r", ""}, TemplateRoots{"HKEY_CURRENT_USER\\A", "", "/p\n"}}) {
        inputs.roots = bad;
        EXPECT_THROW(expandProfileTemplate("[%ROOT%\\E]\n", inputs), kf::core::HResultError);
    }
    inputs.roots = TemplateRoots{"R", "", ""};
    EXPECT_EQ(expand("%MYPICTURES%", inputs), "%MYPICTURES%") << "no pictures folder: the macro stays";
    inputs.roots.reset();
    EXPECT_EQ(expand("%ROOT%|%LINKPROFILES%", inputs), "%ROOT%|%LINKPROFILES%") << "the update pass keeps the roots";
}

} // namespace
