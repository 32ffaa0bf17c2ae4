// The OCR SDK stand-in's languages, dictionaries and recognition settings through their C entry points,
// loaded from the staged OP16 SDK folder.
#include "outside/ocrsdk/testing/OcrSdkTesting.h"

#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/testing/ImageTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kf::ocrsdk::testing;

// Looks an exported function up by name and casts its address to F. The cast checks nothing:
// callers pass decltype(&name) with the same name as the string, so the type comes from the
// header's declaration and the address from the loaded library. A name the library doesn't export
// gives null.
template <typename F> F entry(HMODULE library, const char* name)
{
    return reinterpret_cast<F>(GetProcAddress(library, name));
}

// Runs each test between an initPlus and a quitPlus of its own, on an Sdk object that is a member
// of the fixture. Tests reach the kernel's C functions through kernel(), and use collection
// numbers (sid) to keep groups of settings apart.
class OcrSdkDictionaries : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before the first call through an entry point. A fatal failure here ends SetUp, and
        // GoogleTest then skips the test's body.
        ASSERT_TRUE(m_sdk.isComplete());
        ASSERT_EQ(m_sdk.initPlus(nullptr, nullptr), REC_OK);
        m_work = m_root.path() / "work";
        fs::create_directories(m_work);
    }
    void TearDown() override { m_sdk.quitPlus(); }
    // Resolves the entry point anew at each call. It reports a missing export with EXPECT because
    // ASSERT returns without a value and so can't stand in a function that returns one.
    template <typename F> F kernel(const char* name)
    {
        const F f = entry<F>(m_sdk.kernel, name);
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    // The words of the dictionary open for maintenance in collection sid.
    std::vector<std::string> openWords(std::int32_t sid)
    {
        // Asks for the first word, then for the next until a call returns something other than
        // REC_OK. The collection's dictionary must be open for maintenance. An empty one ends at
        // the first call, and the result is an empty vector.
        std::vector<std::string> words;
        char word[261];
        RECERR rc = kernel<decltype(&kRecGetFirstItemUD)>("kRecGetFirstItemUD")(sid, word, sizeof word);
        while (rc == REC_OK) {
            words.emplace_back(word);
            rc = kernel<decltype(&kRecGetNextItemUD)>("kRecGetNextItemUD")(sid, word, sizeof word);
        }
        // Tells a finished walk from one cut short by an error. Without it, a failing call halfway
        // would look like a shorter dictionary.
        EXPECT_EQ(rc, REC_END_OF_LIST);
        return words;
    }
    std::string selectedDictionary(std::int32_t sid)
    {
        // Zero-filled, so the returned text is terminated even when the call fails and writes
        // nothing.
        char path[4096] = {};
        EXPECT_EQ(kernel<decltype(&kRecGetUserDictionary)>("kRecGetUserDictionary")(sid, path, sizeof path), REC_OK);
        return path;
    }

    // Members are destroyed in reverse order, so the temporary root is still there while m_sdk is
    // torn down.
    kf::testing::TempRoot m_root;
    Sdk m_sdk{op16Folder()};
    fs::path m_work;
};

TEST_F(OcrSdkDictionaries, KnowsItsLanguagesAndRefusesSelectionsItCannotRecognise)
{
    const auto info = kernel<decltype(&kRecGetLanguageInfo)>("kRecGetLanguageInfo");
    const auto get = kernel<decltype(&kRecGetLanguages)>("kRecGetLanguages");
    const auto set = kernel<decltype(&kRecSetLanguages)>("kRecSetLanguages");
    // A set drops duplicates, so its size equals REC_LANGUAGE_COUNT just when no two languages
    // share a name.
    std::set<std::string> names;
    // The numbers are found by name, so the test doesn't depend on the table's order. They stay -1
    // when a name is missing, which the ASSERT_GE checks catch before the numbers are used as
    // array indexes.
    int english = -1, german = -1;
    for (int i = 0; i < REC_LANGUAGE_COUNT; ++i) {
        char name[64] = {};
        ASSERT_EQ(info(i, name, sizeof name), REC_OK) << i;
        names.insert(name);
        if (std::string(name) == "English") english = i;
        if (std::string(name) == "German") german = i;
    }
    EXPECT_EQ(names.size(), std::size_t{REC_LANGUAGE_COUNT}) << "every language has a name of its own";
    char name[64];
    // The valid numbers run from 0 to REC_LANGUAGE_COUNT - 1; these two calls try the first number
    // past each end.
    EXPECT_EQ(info(REC_LANGUAGE_COUNT, name, sizeof name), REC_ERR_PARAMETER);
    EXPECT_EQ(info(-1, name, sizeof name), REC_ERR_PARAMETER);
    ASSERT_GE(english, 0);
    ASSERT_GE(german, 0);

    std::int32_t states[REC_LANGUAGE_COUNT] = {};
    // Nothing has been set in collection 7 yet, so this reads the default selection: English on
    // and the others off.
    ASSERT_EQ(get(7, states), REC_OK);
    for (int i = 0; i < REC_LANGUAGE_COUNT; ++i) EXPECT_EQ(states[i], i == english ? REC_LANGUAGE_ON : REC_LANGUAGE_OFF) << i;

    // Each case lists just the languages whose state it sets; the rest of the array stays zero. A
    // well-formed selection that can't be used gives REC_ERR_LANGUAGE, while a malformed state
    // value gives REC_ERR_PARAMETER.
    struct Case { const char* why; std::vector<std::pair<int, std::int32_t>> on; RECERR code; };
    const Case cases[] = {
        {"a language without installed data", {{english, 1}, {german, 1}}, REC_ERR_LANGUAGE},
        {"no language at all", {}, REC_ERR_LANGUAGE},
        {"a state that is none", {{english, 2}}, REC_ERR_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::int32_t wanted[REC_LANGUAGE_COUNT] = {};
        for (const auto& [language, state] : c.on) wanted[language] = state;
        EXPECT_EQ(set(7, wanted), c.code);
        // Read back from the engine after the refusal. The first case asks for English and German
        // together, so German still being off shows that a selection is taken whole or not at all.
        std::int32_t after[REC_LANGUAGE_COUNT] = {};
        ASSERT_EQ(get(7, after), REC_OK);
        EXPECT_EQ(after[english], REC_LANGUAGE_ON) << "a refused selection changes nothing";
        EXPECT_EQ(after[german], REC_LANGUAGE_OFF);
    }
    // The same call succeeds with a usable selection, so the refusals above came from their
    // contents and not from the collection or the call itself.
    std::int32_t englishOnly[REC_LANGUAGE_COUNT] = {};
    englishOnly[english] = REC_LANGUAGE_ON;
    EXPECT_EQ(set(7, englishOnly), REC_OK) << m_sdk.lastErrorText();
}

// Lines of text drawn in DejaVu Sans at fontPixels on a white page width pixels wide, then scaled
// (1: as drawn), saved as a 300 dpi grey PNG.
void writeTextPage(const fs::path& file, const std::vector<std::string>& lines, int fontPixels, int width, double scale)
{
    // The lines travel as one argument, joined by "|", and the script splits them there again, so
    // no line may contain that character itself.
    std::string joined;
    for (const auto& line : lines) joined += (joined.empty() ? "" : "|") + line;
    // Lines stand 9/5 of the font size apart: at 50 pixels the step is 90, and six lines give a
    // page 2 * 50 + 6 * 90 = 640 pixels high. Scaling comes after drawing while the file is still
    // marked 300 dpi, so a factor below 1 makes the letters smaller in points too.
    const auto r = kf::image::testing::runTool(
        {"/usr/bin/python3", "-c",
         "import sys\nfrom PIL import Image, ImageDraw, ImageFont\n"
         "lines=sys.argv[2].split('|'); px=int(sys.argv[3]); step=px*9//5; scale=float(sys.argv[5])\n"
         "f=ImageFont.truetype('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', px)\n"
         "i=Image.new('L',(int(sys.argv[4]),2*px+step*len(lines)),255); d=ImageDraw.Draw(i)\n"
         "for n,l in enumerate(lines): d.text((60,50+step*n),l,font=f,fill=0)\n"
         "if scale!=1: i=i.resize((int(i.size[0]*scale),int(i.size[1]*scale)),Image.BILINEAR)\n"
         "i.save(sys.argv[1],dpi=(300,300))",
         file.string(), joined, std::to_string(fontPixels), std::to_string(width), std::to_string(scale)});
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

// The number of a language in the engine's table, found by its English name; -1 when there is none.
std::int32_t languageNumber(decltype(&kRecGetLanguageInfo) info, const std::string& wanted)
{
    // A number whose query fails is passed over, not treated as the end of the table. The
    // comparison is exact, including case.
    for (std::int32_t i = 0; i < REC_LANGUAGE_COUNT; ++i) {
        char name[64] = {};
        if (info(i, name, sizeof name) == REC_OK && wanted == name) return i;
    }
    return -1;
}

// French at 12 points (50 pixels at 300 dpi). English alone reads the letters it lacks as their nearest
// English ones ("reçu" as "recu", "à" as "a", "fenêtre" as "fenétre"); with French selected beside it,
// every word reads as drawn.
TEST_F(OcrSdkDictionaries, SelectedLanguagesReadTheLettersOfEachOfThem)
{
    const std::vector<std::string> lines = {
        "Le colis a été expédié à l'adresse indiquée.",
        "Nous avons bien reçu votre règlement du 12 février.",
        "Veuillez agréer nos salutations distinguées.",
        "Après vérification, la fenêtre était déjà fermée.",
        "Son élève préféré a reçu un prix très mérité.",
        "Où est la clé du château près de la forêt ?",
    };
    const fs::path page = m_work / "lettre.png";
    writeTextPage(page, lines, 50, 2550, 1);
    std::vector<std::string> drawn;
    for (const auto& line : lines)
        for (auto& word : wordsOf(line)) drawn.push_back(word);
    // The words with a letter English has no use for: the ones the language decides.
    std::vector<std::string> french;
    // é is not in the list, because English alone can produce it, as the "fenétre" example above
    // shows. The break adds a word once even if it holds several of the letters. The six lines
    // give 13 such words, with "reçu" counted at both its places.
    for (const auto& word : drawn)
        for (const char* letter : {"à", "â", "ç", "è", "ê", "ù"})
            if (word.find(letter) != std::string::npos) {
                french.push_back(word);
                break;
            }
    ASSERT_GE(french.size(), 10u) << "fixture: the page carries French letters";

    const auto info = kernel<decltype(&kRecGetLanguageInfo)>("kRecGetLanguageInfo");
    const auto set = kernel<decltype(&kRecSetLanguages)>("kRecSetLanguages");
    const std::int32_t english = languageNumber(info, "English");
    const std::int32_t frenchLanguage = languageNumber(info, "French");
    ASSERT_GE(english, 0);
    ASSERT_GE(frenchLanguage, 0);
    // The same page is read under both selections, so a difference in the result comes from the
    // languages and not from the image.
    struct Case { const char* why; std::vector<std::int32_t> on; bool readsEveryWord; };
    const Case cases[] = {
        {"English alone", {english}, false},
        {"English and French", {english, frenchLanguage}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::int32_t states[REC_LANGUAGE_COUNT] = {};
        for (const std::int32_t language : c.on) states[language] = REC_LANGUAGE_ON;
        ASSERT_EQ(set(0, states), REC_OK) << m_sdk.lastErrorText();
        const fs::path text = m_work / "lettre.txt";
        ASSERT_EQ(m_sdk.convert(0, {page}, text, "Converters.Text.Text"), REC_OK) << m_sdk.lastErrorText();
        const auto read = wordsOf(kf::core::readFile(text));
        // Counts the French words found unchanged anywhere in the output, whatever their position.
        const auto readFrench = std::count_if(french.begin(), french.end(), [&](const std::string& word) {
            return std::find(read.begin(), read.end(), word) != read.end();
        });
        if (c.readsEveryWord) {
            EXPECT_EQ(read, drawn) << kf::core::readFile(text);
        } else {
            // Fewer than half may come through: of 13 words at most 6, since 6 * 2 = 12 is below
            // 13 and 7 * 2 = 14 is not.
            EXPECT_LT(readFrench * 2, static_cast<std::ptrdiff_t>(french.size())) << kf::core::readFile(text);
            // The words without French letters still read right: the page itself is clear.
            EXPECT_GE(wordRatio(drawn, read), 0.6) << "fixture: the page reads apart from the French letters";
        }
    }
    std::int32_t englishOnly[REC_LANGUAGE_COUNT] = {};
    englishOnly[english] = REC_LANGUAGE_ON;
    ASSERT_EQ(set(0, englishOnly), REC_OK);
}

TEST_F(OcrSdkDictionaries, UserDictionaryIsEditedInMaintenanceAndReachesFilesOnlyWhenSaved)
{
    const auto setDictionary = kernel<decltype(&kRecSetUserDictionary)>("kRecSetUserDictionary");
    const auto open = kernel<decltype(&kRecOpenMaintenanceUD)>("kRecOpenMaintenanceUD");
    const auto add = kernel<decltype(&kRecAddItemUD)>("kRecAddItemUD");
    const auto remove = kernel<decltype(&kRecDeleteItemUD)>("kRecDeleteItemUD");
    const auto save = kernel<decltype(&kRecSaveUD)>("kRecSaveUD");
    const auto close = kernel<decltype(&kRecCloseMaintenanceUD)>("kRecCloseMaintenanceUD");
    const std::int32_t sid = 3;

    // Maintenance needs a selected dictionary first and an open one second; these two calls try
    // each step without the one before it.
    EXPECT_EQ(open(sid), REC_UD_CANNOT_OPEN) << "no dictionary selected";
    EXPECT_EQ(add(sid, "word"), REC_UD_NOT_OPEN);

    const fs::path dictionary = m_work / "mine.ud";
    ASSERT_EQ(setDictionary(sid, dictionary.c_str()), REC_OK) << "a missing file is a new dictionary";
    ASSERT_EQ(open(sid), REC_OK);
    EXPECT_TRUE(openWords(sid).empty());
    EXPECT_EQ(add(sid, "Keyfold"), REC_OK);
    EXPECT_EQ(add(sid, "Zürich"), REC_OK);
    EXPECT_EQ(add(sid, "Keyfold"), REC_OK) << "a word already there stays once";
    // A word can't hold a space or a tab. "\xC3" is the lead byte of a two-byte UTF-8 character
    // with its second byte missing, so it isn't valid text.
    for (const char* bad : {"", "two words", "tab\tinside", "\xC3"}) EXPECT_EQ(add(sid, bad), REC_UD_BAD_WORD) << bad;
    EXPECT_EQ(remove(sid, "absent"), REC_UD_NO_SUCH_WORD);
    // The second "Keyfold" left no second entry, and the refused words left no trace.
    EXPECT_EQ(openWords(sid), (std::vector<std::string>{"Keyfold", "Zürich"}));

    const fs::path exported = m_work / "export.ud";
    // With flags 0 the words go to the named file, and the collection's selection stays as it was.
    ASSERT_EQ(save(sid, exported.c_str(), 0), REC_OK);
    EXPECT_EQ(kf::core::readFile(exported), "Keyfold\nZürich\n");
    EXPECT_FALSE(fs::exists(dictionary)) << "an export leaves the dictionary's own file alone";
    EXPECT_EQ(selectedDictionary(sid), dictionary.string());
    // The removal has to come after this save: the file then holds both words, and the edit lives
    // just in the open dictionary until close drops it.
    ASSERT_EQ(save(sid, dictionary.c_str(), REC_UD_SAVE_SELECT), REC_OK);
    ASSERT_EQ(remove(sid, "Keyfold"), REC_OK);
    ASSERT_EQ(close(sid), REC_OK);
    EXPECT_EQ(close(sid), REC_UD_NOT_OPEN);
    EXPECT_EQ(kf::core::readFile(dictionary), "Keyfold\nZürich\n") << "an edit not saved is dropped";

    ASSERT_EQ(open(sid), REC_OK);
    // Opening again reads the words from the file, so the removed "Keyfold" is back.
    EXPECT_EQ(openWords(sid), (std::vector<std::string>{"Keyfold", "Zürich"}));
    ASSERT_EQ(close(sid), REC_OK);
}

TEST_F(OcrSdkDictionaries, AFileThatIsNoWordListCannotBeOpenedForMaintenance)
{
    const auto setDictionary = kernel<decltype(&kRecSetUserDictionary)>("kRecSetUserDictionary");
    const auto open = kernel<decltype(&kRecOpenMaintenanceUD)>("kRecOpenMaintenanceUD");
    const auto close = kernel<decltype(&kRecCloseMaintenanceUD)>("kRecCloseMaintenanceUD");
    struct Case { const char* why; std::string bytes; RECERR code; };
    // Both accepted files must yield the same two words, so line ends, blank lines and surrounding
    // blanks don't count. The binary case gives its length, 10, because a std::string built from
    // the bare literal would stop at the first zero byte.
    const Case cases[] = {
        {"words, CRLF and empty lines", "alpha\r\nbeta\n\n", REC_OK},
        {"blanks around words and lines of blanks", "  alpha \n   \n\tbeta\n", REC_OK},
        {"a sentence per line", "this is prose\n", REC_NOT_USER_DICT},
        {"binary bytes", std::string("\x89PNG\r\n\x1a\n\0\0", 10), REC_NOT_USER_DICT},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path file = m_work / ("dict" + std::to_string(n++) + ".ud");
        kf::testing::writeTestFile(file, c.bytes);
        // Selecting a file succeeds even when its contents are no word list; the contents are
        // judged when it is opened.
        ASSERT_EQ(setDictionary(4, file.c_str()), REC_OK);
        EXPECT_EQ(selectedDictionary(4), file.string());
        EXPECT_EQ(open(4), c.code);
        // A refused file was never opened, so it has no words to walk and nothing to close.
        if (c.code == REC_OK) {
            EXPECT_EQ(openWords(4), (std::vector<std::string>{"alpha", "beta"}));
            EXPECT_EQ(close(4), REC_OK);
        }
        EXPECT_EQ(kf::core::readFile(file), c.bytes) << "opening never writes";
    }
    // A folder can be selected as well, but opening it gives a different code from a readable file
    // with the wrong contents.
    ASSERT_EQ(setDictionary(4, m_work.c_str()), REC_OK);
    EXPECT_EQ(open(4), REC_UD_CANNOT_OPEN) << "a folder";
    EXPECT_EQ(setDictionary(4, ""), REC_OK);
    EXPECT_EQ(selectedDictionary(4), "");
}

TEST_F(OcrSdkDictionaries, RecognitionTakesTheUserWordsAndRestartsItsWorkersForThem)
{
    const fs::path page = m_work / "page.png";
    writePageFile(page, PageFormat::Png, kf::devicekit::ColourMode::Grey, {12}, false, 600);
    const fs::path plain = m_work / "plain.txt";
    // The reading without a dictionary, taken first as the yardstick for the one with user words.
    ASSERT_EQ(m_sdk.convert(0, {page}, plain, "Converters.Text.Text"), REC_OK) << m_sdk.lastErrorText();

    const fs::path dictionary = m_work / "words.ud";
    kf::testing::writeTestFile(dictionary, "Keyfold\nTrevalon\n");
    ASSERT_EQ(kernel<decltype(&kRecSetUserDictionary)>("kRecSetUserDictionary")(0, dictionary.c_str()), REC_OK);
    ASSERT_EQ(kernel<decltype(&kRecSetSpell)>("kRecSetSpell")(0, 1), REC_OK);
    const fs::path withWords = m_work / "words.txt";
    ASSERT_EQ(m_sdk.convert(0, {page}, withWords, "Converters.Text.Text"), REC_OK) << m_sdk.lastErrorText();
    // Compares words and not bytes, so differences in spacing don't matter.
    EXPECT_EQ(wordsOf(kf::core::readFile(withWords)), wordsOf(kf::core::readFile(plain)))
        << "words outside the page's text change nothing on a clean page";

    // A dictionary that turned into something else fails the page, and the engine says why.
    kf::testing::writeTestFile(dictionary, "no word list\n");
    // The path is still selected and just its contents have changed since the last conversion, so
    // this result shows that the engine notices the change and doesn't go on with the words it
    // read earlier.
    EXPECT_EQ(m_sdk.convert(0, {page}, m_work / "broken.txt", "Converters.Text.Text"), REC_NOT_USER_DICT);
    EXPECT_FALSE(fs::exists(m_work / "broken.txt"));
    ASSERT_EQ(kernel<decltype(&kRecSetUserDictionary)>("kRecSetUserDictionary")(0, ""), REC_OK);
    ASSERT_EQ(kernel<decltype(&kRecSetSpell)>("kRecSetSpell")(0, 0), REC_OK);
}

// Lines of made-up names drawn small and soft (40 pixels, then scaled to 22 %): the recogniser is unsure
// of their letters, so a word list that holds the names decides how they read.
void writeSmallNamesPage(const fs::path& file, const std::vector<std::string>& lines)
{
    // Letters of 40 pixels come out at about 40 * 0.22 = 8.8 pixels, and the page at 3400 * 0.22 =
    // 748 pixels wide.
    writeTextPage(file, lines, 40, 3400, 0.22);
}

TEST_F(OcrSdkDictionaries, SpellingDecidesWhetherTheChosenDictionarySteersRecognition)
{
    const std::vector<std::string> names = {"Keyfold", "Trevalon", "Quorvex", "Brimsel", "Zandrop", "Velkin"};
    const fs::path page = m_work / "names.png";
    std::string line;
    for (const auto& name : names) line += (line.empty() ? "" : " ") + name;
    writeSmallNamesPage(page, {line, "Thank you for your recent order of the following items"});
    const fs::path dictionary = m_work / "names.ud";
    std::string words;
    for (const auto& name : names) words += name + "\n";
    kf::testing::writeTestFile(dictionary, words);
    const auto setSpell = kernel<decltype(&kRecSetSpell)>("kRecSetSpell");
    const auto setDictionary = kernel<decltype(&kRecSetUserDictionary)>("kRecSetUserDictionary");

    // Spelling alone, both together, then the dictionary alone: the names are expected to read in
    // full just when both are set, so neither setting is enough by itself.
    struct Case { const char* why; std::int32_t spell; bool hasDictionary; bool readsEveryName; };
    const Case cases[] = {
        {"spelling on, no dictionary", 1, false, false},
        {"spelling on with the names' dictionary", 1, true, true},
        {"spelling off with the names' dictionary chosen", 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Both settings are made anew for each case, since a collection keeps them from one
        // conversion to the next.
        ASSERT_EQ(setSpell(0, c.spell), REC_OK);
        ASSERT_EQ(setDictionary(0, c.hasDictionary ? dictionary.c_str() : ""), REC_OK);
        const fs::path text = m_work / "names.txt";
        ASSERT_EQ(m_sdk.convert(0, {page}, text, "Converters.Text.Text"), REC_OK) << m_sdk.lastErrorText();
        const auto read = wordsOf(kf::core::readFile(text));
        // One misread name makes this false, so the two cases that expect false need a single
        // miss, not a page of unreadable names.
        const bool readsEveryName = std::all_of(names.begin(), names.end(), [&](const std::string& name) {
            return std::find(read.begin(), read.end(), name) != read.end();
        });
        EXPECT_EQ(readsEveryName, c.readsEveryName) << kf::core::readFile(text);
    }
    ASSERT_EQ(setDictionary(0, ""), REC_OK);
    ASSERT_EQ(setSpell(0, 0), REC_OK);
}

TEST_F(OcrSdkDictionaries, WithoutAVerticalDictionaryFolderThereAreNone)
{
    std::int32_t cursor = -1;
    char name[REC_VERTICAL_DICT_NAME_SIZE];
    EXPECT_EQ(kernel<decltype(&kRecGetFirstVerticalDict)>("kRecGetFirstVerticalDict")(&cursor, name, sizeof name), REC_END_OF_LIST);
    // Room for two fixed-size records: "medical" fills the start of the first, and the rest is
    // zeros. The 1 passed below offers just that first record.
    char records[2 * REC_VERTICAL_DICT_NAME_SIZE] = "medical";
    EXPECT_EQ(kernel<decltype(&kRecSetVerticalDictionaries)>("kRecSetVerticalDictionaries")(0, records, 1), REC_ERR_NO_VERTICAL_DICT);
    // Starts at -1 so that the 0 expected below must have been written by the call. That 0 also
    // shows the refused set left nothing chosen.
    std::int32_t count = -1;
    EXPECT_EQ(kernel<decltype(&kRecGetVerticalDictionaries)>("kRecGetVerticalDictionaries")(0, records, 2, &count), REC_OK);
    EXPECT_EQ(count, 0);
}

TEST_F(OcrSdkDictionaries, RecognitionSettingsAreKeptPerCollectionAndSaved)
{
    ASSERT_EQ(kernel<decltype(&kRecSetSpell)>("kRecSetSpell")(8, 1), REC_OK);
    ASSERT_EQ(kernel<decltype(&kRecSetRejectionSymbol)>("kRecSetRejectionSymbol")(8, u'¤'), REC_OK);
    ASSERT_EQ(kernel<decltype(&kRecSetRMTradeoff)>("kRecSetRMTradeoff")(8, 2), REC_OK);
    const fs::path file = m_work / "ocr.ini";
    ASSERT_EQ(m_sdk.settingSave(8, 0, file.c_str(), 0), REC_OK);
    // Loaded into a different collection from the one that was saved, so the values read below
    // must have come through the file.
    ASSERT_EQ(m_sdk.settingLoad(9, file.c_str()), REC_OK);
    // These start at values other than the expected 1, 2 and '¤', so a getter that wrote nothing
    // would be noticed.
    std::int32_t spell = 0, tradeoff = 0;
    std::uint16_t rejection = 0;
    EXPECT_EQ(kernel<decltype(&kRecGetSpell)>("kRecGetSpell")(9, &spell), REC_OK);
    EXPECT_EQ(kernel<decltype(&kRecGetRejectionSymbol)>("kRecGetRejectionSymbol")(9, &rejection), REC_OK);
    EXPECT_EQ(kernel<decltype(&kRecGetRMTradeoff)>("kRecGetRMTradeoff")(9, &tradeoff), REC_OK);
    EXPECT_EQ(spell, 1);
    EXPECT_EQ(rejection, u'¤');
    EXPECT_EQ(tradeoff, 2);
    // spell still holds the 1 read from collection 9, so the 0 expected next has to come from this
    // call.
    EXPECT_EQ(kernel<decltype(&kRecGetSpell)>("kRecGetSpell")(10, &spell), REC_OK);
    EXPECT_EQ(spell, 0) << "another collection keeps its defaults";
}

} // namespace
