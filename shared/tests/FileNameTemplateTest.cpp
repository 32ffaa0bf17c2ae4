// Output name templates: batch ids, the three expansion stages and the cleaning of outside values.
#include "shared/FileNameTemplate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace kf::shared {
namespace {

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
    hostile.scannerName = "../../etc/{BatchID}";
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
        EXPECT_EQ(expandJobTokens(c.nameTemplate, c.values), c.expanded);
    }
    EXPECT_EQ(expandJobTokens("~KF{BatchID}{FN}", values, true), "~KF{BatchID}Desk Scanner") << "the form keeps the batch id's place";
}

TEST(FileNameTemplate, DestinationTokenReadsTheLinkSignature)
{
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
    EXPECT_EQ(expandDateTokens("{D}.{DD}.{M}.{MM}.{YY}.{YYYY} {h}:{hh} {H}:{HH} {m}:{mm} {s}:{ss}", moment),
              "5.05.1.01.26.2026 3:03 3:03 4:04 5:05");
    EXPECT_EQ(expandDateTokens("{DDD}-{DDDD}-{MMM}-{MMMM}", moment), "Mon-Monday-Jan-January");
    EXPECT_EQ(expandDateTokens("{FN}{#b}", moment), "{FN}{#b}");
}

TEST(FileNameTemplate, PageTokensAndModes)
{
    EXPECT_EQ(expandPageTokens("~KF8N29I{#03b}F.BMP", 1, "Color", std::nullopt), "~KF8N29I001F.BMP");
    EXPECT_EQ(expandPageTokens("{#b}_{#03b}_{Mode}_{Size}", 1234, "Gray", std::string("A4 210 x 297 mm")),
              "1234_1234_Gray_A4 210 x 297 mm");
    EXPECT_EQ(expandPageTokens("{Size}", 1, "Mono", std::nullopt), "{Size}") << "without a size name the token stays";
    struct Case {
        DWORD dataType;
        const char* mode;
    };
    const Case modes[] = {{1, "Mono"}, {2, "Gray"}, {8, "Gray"}, {4, "Color"}, {16, "Color"}, {0x40004, "Mono"}, {32, "Mono"}};
    for (const Case& c : modes) {
        SCOPED_TRACE(c.dataType);
        EXPECT_EQ(modeToken(c.dataType), c.mode);
    }
}

TEST(FileNameTemplate, NamesThatCannotStandInOneFolderAreRecognised)
{
    EXPECT_TRUE(isSingleFileName("~KF8N29I001F.BMP"));
    EXPECT_TRUE(isSingleFileName("..F.BMP"));
    EXPECT_FALSE(isSingleFileName(""));
    EXPECT_FALSE(isSingleFileName(".."));
    EXPECT_FALSE(isSingleFileName("../x"));
    EXPECT_FALSE(isSingleFileName(std::string("a\0b", 3)));
    EXPECT_EQ(makeSafeName("A4 210 x 297 mm"), "A4 210 x 297 mm");
    EXPECT_EQ(makeSafeName("Int'l Bus Card 54 x 85.6 mm"), "Int_l Bus Card 54 x 85_6 mm");
}

} // namespace
} // namespace kf::shared
