// Output name templates: batch ids, the three expansion stages and the cleaning of outside values.
#include "shared/FileNameTemplate.h"

#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace kf::shared {
namespace {

// Follows a name template through its stages: job tokens are filled from cleaned values, date
// tokens from a moment, and page tokens from the page's number, mode and size. Each stage leaves
// the tokens of the others in place, so the results can be chained. The later tests cover
// expandPattern, which checks a user's pattern and shows a sample name, and compare that preview
// with what the job stages give. Tests that expand date tokens set TZ to UTC first, since the
// expected texts hold for that zone.
TEST(FileNameTemplate, BatchIdsFollowTheGeneratorFromFixedSeeds)
{
    struct Case {
        const char* why;
        std::uint32_t seed;
        const char* id;
    };
    // Worked out with the generator's arithmetic (state × 214013 + 2531011, (state >> 16) & 0x7FFF,
    // floor(r × 36 / 32768), first draw dropped) outside this code.
    const Case cases[] = {
        {"seed 0", 0, "8N29"},
        {"seed 1", 1, "K6TL"},
        {"a middle seed", 12345, "LSO6"},
        {"a time plus process and thread ids", 1765678885u, "9EFV"},
        {"the largest seed wraps", 0xFFFFFFFFu, "W3CY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // For seed 1 the draws are 41, 18467, 6334, 26500 and 19169. The first is dropped, and the
        // others scale to 20, 6, 29 and 21, which give K, 6, T and L when the digits 0 to 9 come
        // before the letters.
        EXPECT_EQ(BatchIdGenerator(c.seed).batchId(), c.id);
    }
}

TEST(FileNameTemplate, JobTokensTakeCleanedValuesOnceEach)
{
    JobTokenValues values;
    values.batchId = "8N29";
    values.scannerName = "Desk Scanner";
    values.userName = "anna";
    values.machineName = "office";
    values.buttonName = "Scan.To.PDF";
    values.destination = destinationToken("Keyfold.Storage{Storage}", false);
    struct Case {
        const char* why;
        const char* nameTemplate;
        JobTokenValues values;
        const char* expanded;
    };
    JobTokenValues hostile = values;
    // Every dot, slash and brace of a scanner name becomes one underscore: the six characters of
    // "../../" give six, and "/{" gives two before BatchID.
    hostile.scannerName = "../../etc/{BatchID}";
    // The explicit length 5 keeps the NUL and the c behind it; without it the string would end
    // after b.
    hostile.userName = std::string("a\nb\0c", 5);
    hostile.buttonName = "{User}";
    JobTokenValues noLink = values;
    noLink.destination = destinationToken("", false);
    const Case cases[] = {
        {"the default template", "~KF{BatchID}I{#03b}", values, "~KF8N29I{#03b}"},
        {"every job token", "{FN}-{User}-{Mach}-{Bttn}-{Dest}", values, "Desk Scanner-anna-office-ScanToPDF-Storage"},
        {"unknown braces stay", "{Foo}{FN}", values, "{Foo}Desk Scanner"},
        {"date and page tokens wait for their stage", "{DD}{#b}{Mode}", values, "{DD}{#b}{Mode}"},
        {"no link gives a single space", "[{Dest}]", noLink, "[ ]"},
        {"hostile values cannot add a folder or a token", "{FN}|{User}|{Bttn}", hostile, "______etc__BatchID_|a_b_c|_User_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A button name is cleaned differently from a scanner name: "Scan.To.PDF" loses its dots
        // and becomes "ScanToPDF", where a scanner name would get underscores.
        EXPECT_EQ(expandJobTokens(c.nameTemplate, c.values), c.expanded);
    }
    EXPECT_EQ(expandJobTokens("~KF{BatchID}{FN}", values, true), "~KF{BatchID}Desk Scanner") << "the form keeps the batch id's place";
}

TEST(FileNameTemplate, DestinationTokenReadsTheLinkSignature)
{
    // With the second argument true the link's own name, Storage, is passed over.
    EXPECT_EQ(destinationToken("Keyfold.Storage{Storage}", true), "Multiple Destinations");
    EXPECT_EQ(destinationToken("Keyfold.Mail{Mail Link}", false), "Mail Link");
    EXPECT_EQ(destinationToken("Keyfold.Mail{Mail Link", false), " ") << "no closing brace";
    EXPECT_EQ(destinationToken("{}", false), "") << "an empty link name stays empty";
}

TEST(FileNameTemplate, DateTokensUseTheMomentWithoutLeadingZerosWhereAsked)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Monday 5 January 2026, 03:04:05 UTC.
    const std::int64_t moment = 1767582245;
    // Day, month, hour, minute and second are all below ten, so each short token differs from its
    // padded twin, as in 5 and 05.
    EXPECT_EQ(expandDateTokens("{D}.{DD}.{M}.{MM}.{YY}.{YYYY} {h}:{hh} {H}:{HH} {m}:{mm} {s}:{ss}", moment),
              "5.05.1.01.26.2026 3:03 3:03 4:04 5:05");
    EXPECT_EQ(expandDateTokens("{DDD}-{DDDD}-{MMM}-{MMMM}", moment), "Mon-Monday-Jan-January");
    EXPECT_EQ(expandDateTokens("{FN}{#b}", moment), "{FN}{#b}");
}

TEST(FileNameTemplate, PageTokensAndModes)
{
    // The 3 in {#03b} is a least width: 1 becomes 001, while 1234 below keeps its four digits.
    EXPECT_EQ(expandPageTokens("~KF8N29I{#03b}F.BMP", 1, "Color", std::nullopt), "~KF8N29I001F.BMP");
    EXPECT_EQ(expandPageTokens("{#b}_{#03b}_{Mode}_{Size}", 1234, "Gray", std::string("A4 210 x 297 mm")),
              "1234_1234_Gray_A4 210 x 297 mm");
    EXPECT_EQ(expandPageTokens("{Size}", 1, "Mono", std::nullopt), "{Size}") << "without a size name the token stays";
    struct Case {
        DWORD dataType;
        const char* mode;
    };
    // 0x40004 contains the bit of 4, which is Color, and still gives Mono, so the value is matched
    // whole and not bit by bit. Values outside the known ones, such as 32, give Mono too.
    const Case modes[] = {{1, "Mono"}, {2, "Gray"}, {8, "Gray"}, {4, "Color"}, {16, "Color"}, {0x40004, "Mono"}, {32, "Mono"}};
    for (const Case& c : modes) {
        SCOPED_TRACE(c.dataType);
        EXPECT_EQ(modeToken(c.dataType), c.mode);
    }
}

TEST(FileNameTemplate, NamesThatCannotStandInOneFolderAreRecognised)
{
    EXPECT_TRUE(isSingleFileName("~KF8N29I001F.BMP"));
    // Leading dots are allowed; it is the whole name ".." that is refused, because it means the
    // parent folder.
    EXPECT_TRUE(isSingleFileName("..F.BMP"));
    EXPECT_FALSE(isSingleFileName(""));
    EXPECT_FALSE(isSingleFileName(".."));
    EXPECT_FALSE(isSingleFileName("../x"));
    EXPECT_FALSE(isSingleFileName(std::string("a\0b", 3)));
    EXPECT_TRUE(isSingleFileName(std::string(255, 'a')));
    EXPECT_FALSE(isSingleFileName(std::string(256, 'a'))) << "one byte over what a file system keeps";
    EXPECT_EQ(makeSafeName("A4 210 x 297 mm"), "A4 210 x 297 mm");
    // The apostrophe and the dot each become an underscore, while blanks stay.
    EXPECT_EQ(makeSafeName("Int'l Bus Card 54 x 85.6 mm"), "Int_l Bus Card 54 x 85_6 mm");
}

// Monday 5 January 2026, 03:04:05 UTC.
constexpr std::int64_t kMonday = 1767582245;

// Sets the values the tests vary and the moment for date tokens. Batch id, user, machine and the
// others are not set here and appear in previews as samples such as ABCD and UserName.
PreviewValues samplePreview()
{
    PreviewValues values;
    values.scannerName = "Desk";
    values.buttonName = "Scan.To";
    values.moment = kMonday;
    return values;
}

TEST(FileNameTemplate, TokenTableHasEachTokenOnceInListOrder)
{
    ASSERT_EQ(kFileNameTokens.size(), 28u);
    EXPECT_EQ(kFileNameTokens.front().text, "{FN}");
    EXPECT_EQ(kFileNameTokens.back().text, "{BatchID}");
    for (const FileNameToken& token : kFileNameTokens) {
        SCOPED_TRACE(std::string(token.text));
        // Comparing addresses proves that the texts are unique: if two entries had the same text,
        // the lookup could return just one of them and the other would fail here.
        EXPECT_EQ(findFileNameToken(token.text), &token);
        // A time format belongs to the tokens of the date stage and to no others, so a new table
        // entry must set both or neither.
        EXPECT_EQ(token.timeFormat != nullptr, token.stage == TokenStage::Date);
    }
    EXPECT_EQ(findFileNameToken("{dd}"), nullptr) << "letter case counts";
}

TEST(FileNameTemplate, PatternChecksAndPreviews)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    struct Case {
        const char* why;
        std::string pattern;
        std::string_view extension;
        int result;
        // Null stands for a preview that is the pattern followed by the extension, which suits
        // rows without tokens.
        const char* preview;
    };
    const std::string word57(57, 'w');
    // Were bytes counted instead of characters, these 58 would exceed the limit of 57 and the row
    // would fail.
    const std::string accented = std::string(56, 'e') + "\xC3\xA9"; // 57 characters, 58 bytes
    // The literals with \x7F and \xFF are split because the b after them is a hex digit and would
    // be read as part of the escape. The sample image number differs by token: {#b} shows 100 and
    // {#03b} shows 001.
    const Case cases[] = {
        {"the default custom pattern, unique names checked", "KF4_{BatchID}_{#b}", "F.bmp", kPatternValid, "KF4_ABCD_100F.bmp"},
        {"the same with the check off", "KF4_{BatchID}_{#b}", ".bmp", kPatternValid, "KF4_ABCD_100.bmp"},
        {"the internal default", "~KF{BatchID}I{#03b}", "F.bmp", kPatternValid, "~KFABCDI001F.bmp"},
        {"sample and page values", "{User}{Mach}{Dest}{Mode}{Size}", "", kPatternValid, "UserNameMachNameDestNameMonoLetter"},
        {"date tokens on the given moment", "{D}.{DD}.{MM}.{YYYY} {HH}{mm}{ss}", "", kPatternValid, "5.05.01.2026 030405"},
        {"scanner and button as a job cleans them", "{FN}_{Bttn}", "", kPatternValid, "Desk_ScanTo"},
        {"a star", "a*b", ".bmp", kPatternBadCharacter, ""},
        {"a bar", "a|b", ".bmp", kPatternBadCharacter, ""},
        {"a slash", "a/b", ".bmp", kPatternBadCharacter, ""},
        {"a line feed", "a\nb", ".bmp", kPatternBadCharacter, ""},
        {"a delete character", "a\x7F" "b", ".bmp", kPatternBadCharacter, ""},
        {"broken UTF-8", "a\xFF" "b", ".bmp", kPatternBadCharacter, ""},
        {"empty", "", ".bmp", kPatternEmpty, ""},
        {"a brace inside a token", "{{DD}", ".bmp", kPatternMisplacedBrace, ""},
        {"a closing brace alone", "a}", ".bmp", kPatternMisplacedBrace, ""},
        {"a token not closed", "a{DD", ".bmp", kPatternMisplacedBrace, ""},
        {"a token in the wrong case", "{dd}", ".bmp", kPatternUnknownToken, ""},
        {"an unknown token", "{X}", ".bmp", kPatternUnknownToken, ""},
        {"57 characters without unique tokens", word57, ".bmp", kPatternValid, nullptr},
        {"58 characters without unique tokens", word57 + "w", ".bmp", kPatternTooLong, ""},
        {"an accented letter counts once", accented, ".bmp", kPatternValid, nullptr},
        {"only dots stay a file name with their extension", "..", "F.bmp", kPatternValid, "..F.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A value no pattern here produces, so that a failed check that wrote to the preview would
        // be noticed.
        std::string preview = "unchanged";
        unsigned missing = 99;
        EXPECT_EQ(expandPattern(c.pattern, samplePreview(), c.extension, preview, missing), c.result);
        if (c.result != kPatternValid) EXPECT_EQ(preview, "unchanged") << "a failed check leaves the preview";
        else if (c.preview) EXPECT_EQ(preview, c.preview);
        else EXPECT_EQ(preview, c.pattern + std::string(c.extension));
    }
    // A preview may have 64 characters without its extension. A missing image number takes 3 off
    // and a missing batch id 4, so 64 - 3 - 4 leaves 57 when both are absent, the limit the 57 and
    // 58 character rows test.
    EXPECT_EQ(maxPreviewLength(kMissingImageNumber | kMissingBatchId), 57) << "the message names 57";
    EXPECT_EQ(maxPreviewLength(kMissingImageNumber), 61);
    EXPECT_EQ(maxPreviewLength(kMissingBatchId), 60);
    EXPECT_EQ(maxPreviewLength(0), 64);
}

TEST(FileNameTemplate, HostileButtonAndScannerNamesStayOneFileName)
{
    struct Case {
        const char* why;
        const char* name;
        const char* value;
    };
    const Case cases[] = {
        {"a slash", "a/b", "a_b"},
        {"the parent folder", "..", ""},
        {"a line feed", "a\nb", "a_b"},
        {"a token inside the value is not read again", "{BatchID}", "_BatchID_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PreviewValues values = samplePreview();
        values.buttonName = c.name;
        values.scannerName = c.name;
        std::string preview;
        unsigned missing = 0;
        ASSERT_EQ(expandPattern("[{Bttn}]{FN}{BatchID}{#b}", values, "F.bmp", preview, missing), kPatternValid);
        // The table holds the cleaned button name only. A scanner name is cleaned by other rules,
        // with dots replaced and not dropped, so its expected form is computed here.
        const std::string scanner = cleanTokenValue(c.name);
        EXPECT_EQ(preview, "[" + std::string(c.value) + "]" + scanner + "ABCD100F.bmp");
        EXPECT_TRUE(isSingleFileName(preview));
        // The job stage cleans the same way, so the preview shows what a job writes.
        JobTokenValues job;
        job.buttonName = c.name;
        job.scannerName = c.name;
        job.batchId = "ABCD";
        // The batch id ABCD and the page number 100 are the preview's own samples, which is what
        // makes the two names comparable. The stages add no extension, so it is appended here.
        EXPECT_EQ(expandPageTokens(expandJobTokens("[{Bttn}]{FN}{BatchID}{#b}", job), 100, "Mono", std::nullopt) + "F.bmp", preview);
    }
}

// A German locale built with localedef into a private folder, so the test needs no system locale.
class GermanLocale : public ::testing::Test {
protected:
    // The environment is saved and changed only after the locale has been built. TearDown also
    // runs after a skip or a failed assertion here, and then finds m_saved empty and restores
    // nothing.
    void SetUp() override
    {
        m_folder = m_root.path() / "locales";
        std::filesystem::create_directories(m_folder);
        if (!std::filesystem::exists("/usr/share/i18n/locales/de_DE")) GTEST_SKIP() << "needs the locales package";
        // The slash in the output name makes localedef write into the private folder and not the
        // system's archive; LOCPATH later points the C library there.
        const int status = kf::testing::runProgram({"localedef", "-i", "de_DE", "-f", "UTF-8", (m_folder / "de_DE.UTF-8").string()});
        ASSERT_EQ(status, 0) << "localedef must build the fixture locale";
        save("LOCPATH");
        save("LC_ALL");
        save("LC_TIME");
        ::setenv("LOCPATH", m_folder.c_str(), 1);
        ::setenv("LC_ALL", "de_DE.UTF-8", 1);
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // A variable that was unset before is removed again, since one set to an empty text is not the
    // same as one that is absent.
    void TearDown() override
    {
        for (const auto& [name, value] : m_saved) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    void save(const char* name)
    {
        const char* value = std::getenv(name);
        // The value is copied because a later setenv may invalidate the pointer that getenv
        // returned.
        m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    kf::testing::TempRoot m_root;
    std::filesystem::path m_folder;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(GermanLocale, MonthAndDayNamesComeInTheUsersLanguageWithoutChangingTheProcessLocale)
{
    // With a null second argument setlocale only reports the current locale. The text is copied,
    // since a later call may overwrite the buffer it points to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    PreviewValues values = samplePreview();
    std::string preview;
    unsigned missing = 0;
    ASSERT_EQ(expandPattern("{DDDD}_{MMMM}_{BatchID}{#b}", values, ".bmp", preview, missing), kPatternValid);
    EXPECT_EQ(preview, "Montag_Januar_ABCD100.bmp");
    EXPECT_EQ(expandDateTokens("{DDDD}_{MMMM}", kMonday), "Montag_Januar") << "the job writes what the page previews";
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
    // German writes a decimal comma, so under a German process locale strtod would stop at the
    // full stop and return 1.
    EXPECT_EQ(std::strtod("1.5", nullptr), 1.5) << "numbers still read with a full stop";
}

TEST(FileNameTemplate, LocaleValuesLoseOnlySlashesAndControlCharacters)
{
    // The dot must survive because abbreviated names can end in one. Slashes and control
    // characters are removed here, not replaced by underscores as in token values.
    EXPECT_EQ(cleanLocaleValue("Mo."), "Mo.");
    EXPECT_EQ(cleanLocaleValue("a/b\tc\x7F"), "abc");
}

} // namespace
} // namespace kf::shared
