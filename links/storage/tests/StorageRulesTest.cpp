/*
 * Checks the rules that decide where stored documents go, without any page or broker. Tables of
 * cases drive the subfolder name for a layout, date and first document, the choice of a layout
 * from its stored text, and the tests on a typed location. The size rules run on real files in a
 * temporary root. The layout texts and the error message come from the Storage string table, so
 * the tests that load them select that module first.
 */
#include "links/storage/StorageLayout.h"
#include "links/storage/StorageLocation.h"

#include "platform/core/testing/TempRoot.h"
#include "shared/ResourceStrings.h"

#include "LocalDay.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace kf::links::storage;
namespace fs = std::filesystem;

namespace {

// A null name means that no subfolder is expected, and a null line means that the log line is not
// compared. The last argument of day() is the weekday, with 0 for Sunday.
struct FolderCase { const char* why; StorageLayout layout; kf::core::LocalTime today; const char* first; const char* name; const char* line; };
// Weeks start on Sunday, and the days before the year's first Sunday are week 00. With days
// counted from 0, the week is (day of year + 7 - weekday) / 7, rounded down: 12 February 2013
// gives (42 + 7 - 2) / 7 = 6, and 31 December 2012 gives (365 + 7 - 1) / 7 = 53. For 4 March 2012
// the leap day makes it (63 + 7 - 0) / 7 = 10, where 62 would give 9.
const FolderCase kFolderCases[] = {
    {"a Tuesday 1 January is in week 00",   STORAGELAYOUT_WEEK,  day(2013, 1, 1, 2),   "", "Week 00 2013", "Transferring to week subfolder (Week 00 2013)."},
    {"the first Sunday starts week 01",     STORAGELAYOUT_WEEK,  day(2013, 1, 6, 0),   "", "Week 01 2013", "Transferring to week subfolder (Week 01 2013)."},
    {"mid-February",                        STORAGELAYOUT_WEEK,  day(2013, 2, 12, 2),  "", "Week 06 2013", nullptr},
    {"31 December of a year with week 53",  STORAGELAYOUT_WEEK,  day(2012, 12, 31, 1), "", "Week 53 2012", nullptr},
    {"after 29 February of a leap year",    STORAGELAYOUT_WEEK,  day(2012, 3, 4, 0),   "", "Week 10 2012", nullptr},
    {"English month name",                  STORAGELAYOUT_MONTH, day(2013, 2, 12, 2),  "", "February 2013", "Transferring to month subfolder (February 2013)."},
    {"type from the first document",        STORAGELAYOUT_TYPE,  day(2013, 2, 12, 2),  "/scans/job.1/scan.tif", "TIF Documents", "Transferring to type subfolder (TIF Documents)."},
    {"extension upper-cased",               STORAGELAYOUT_TYPE,  day(2013, 2, 12, 2),  "/s/scan.pdf", "PDF Documents", nullptr},
    {"a point in a folder name is no type", STORAGELAYOUT_TYPE,  day(2013, 2, 12, 2),  "/scans/job.1/scan", nullptr, nullptr},
    {"a hidden file name has no type",      STORAGELAYOUT_TYPE,  day(2013, 2, 12, 2),  "/scans/.scan", nullptr, nullptr},
    {"no first document",                   STORAGELAYOUT_TYPE,  day(2013, 2, 12, 2),  "", nullptr, nullptr},
    {"root: no subfolder",                  STORAGELAYOUT_ROOT,  day(2013, 2, 12, 2),  "/s/scan.pdf", nullptr, nullptr},
};

TEST(StorageLayout, SubfolderNamesFollowCDateRules)
{
    for (const auto& c : kFolderCases) {
        SCOPED_TRACE(c.why);
        const auto folder = layoutFolder(c.layout, c.today, c.first);
        // Must be an ASSERT: with a mismatch, the lines below could read a folder that is not
        // there.
        ASSERT_EQ(folder.has_value(), c.name != nullptr);
        if (!folder) continue;
        EXPECT_EQ(folder->name, c.name);
        if (c.line) {
            EXPECT_EQ(folder->logLine, c.line);
        }
    }
}

TEST(StorageLayout, StoredTextsSelectALayoutIgnoringCase)
{
    kf::shared::SetResourceModule("Storage");
    // The current layout is what comes back when no text matches. In the rows that should match it
    // differs from the expected one, so falling back cannot pass for a match.
    struct Case { const char* why; const char* text; StorageLayout current; StorageLayout expected; };
    const Case cases[] = {
        {"exact month text",         "Documents are put in folders by month", STORAGELAYOUT_TYPE, STORAGELAYOUT_MONTH},
        {"month text in other case", "DOCUMENTS are put in FOLDERS by Month", STORAGELAYOUT_TYPE, STORAGELAYOUT_MONTH},
        {"root",                     "all documents are in the root",         STORAGELAYOUT_TYPE, STORAGELAYOUT_ROOT},
        {"week",                     "Documents are put in folders by week",  STORAGELAYOUT_ROOT, STORAGELAYOUT_WEEK},
        {"type",                     "Documents are put in folders by type",  STORAGELAYOUT_ROOT, STORAGELAYOUT_TYPE},
        {"no match keeps the layout","Documents are put in folders by day",   STORAGELAYOUT_TYPE, STORAGELAYOUT_TYPE},
        {"a number is not a layout", "2",                                     STORAGELAYOUT_WEEK, STORAGELAYOUT_WEEK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(layoutFromText(c.text, c.current), c.expected);
    }
    // Round trip through the string table: the text loaded for a layout has to select that same
    // layout. Root is also the fallback here, so it is the table's root row that proves its text
    // is recognised.
    for (StorageLayout l : {STORAGELAYOUT_ROOT, STORAGELAYOUT_WEEK, STORAGELAYOUT_MONTH, STORAGELAYOUT_TYPE})
        EXPECT_EQ(layoutFromText(kf::shared::LoadResourceString(layoutTextId(l)), STORAGELAYOUT_ROOT), l);
}

TEST(StorageLocation, TypedTextAndLocationRules)
{
    struct Case { const char* why; const char* text; bool illegal; bool usable; };
    const Case cases[] = {
        {"plain absolute folder",     "/home/ann/Scans",      false, true},
        {"slash is the separator",    "/srv/a/b/c",           false, true},
        {"backslash is a legal name", "/srv/a\\b",            false, true},
        {"asterisk",                  "/srv/*",               true,  true},
        {"question mark",             "/srv/a?",              true,  true},
        {"double quote",              "/srv/\"a\"",           true,  true},
        {"angle brackets",            "/srv/<a>",             true,  true},
        {"vertical bar",              "/srv/a|b",             true,  true},
        {"empty",                     "",                     false, false},
        {"relative",                  "Scans",                false, false},
        {"tilde is not expanded",     "~/Scans",              false, false},
        {"a Windows path",            "C:\\Scans",            false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(hasIllegalLocationCharacters(c.text), c.illegal);
        EXPECT_EQ(isUsableLocation(c.text), c.usable);
    }
    kf::shared::SetResourceModule("Storage");
    const std::string message = kf::shared::LoadResourceString(1015);
    EXPECT_EQ(message, "The storage location cannot contain any of the following characters:\n        * ? \" < > |");
    // Ties the message to the constant: a character added to the list but not to the text fails
    // here.
    for (char ch : kIllegalLocationCharacters) EXPECT_NE(message.find(ch), std::string::npos) << ch;
}

// Sparse files give the sizes without writing hundreds of megabytes.
void sparseFile(const fs::path& file, std::uint64_t kilobytes)
{
    // The file has to exist before resize_file can set its length, hence the stream that is opened
    // and closed at once.
    fs::create_directories(file.parent_path());
    std::ofstream(file).close();
    fs::resize_file(file, kilobytes * 1024);
}

TEST(StorageLocation, StagedSizeCountsOneLevelOfSubfoldersIn64Bits)
{
    kf::testing::TempRoot root;
    const fs::path staging = root.path() / "staging";
    sparseFile(staging / "big.iso", std::uint64_t{5} * 1024 * 1024);   // 5 GB: past 32 bits in bytes
    sparseFile(staging / "sub" / "a.tif", 1000);
    sparseFile(staging / "sub" / "deeper" / "b.tif", 7000);            // two levels down: not counted
    // Adds nothing to the expected sum, so a file below 1024 bytes counts as 0 KB.
    kf::testing::writeTestFile(staging / "tiny.txt", "under one KB");
    // 5 * 1024 * 1024 = 5242880 KB for the big file plus 1000 for a.tif makes 5243880. The 7000 KB
    // of b.tif would show at once if the count went deeper.
    EXPECT_EQ(stagedKilobytes(staging), std::uint64_t{5} * 1024 * 1024 + 1000);
    EXPECT_EQ(fileKilobytes(staging / "sub" / "a.tif"), 1000u);
    // A missing file and a folder both give no value, which keeps them apart from a file of size
    // 0.
    EXPECT_EQ(fileKilobytes(staging / "none"), std::nullopt);
    EXPECT_EQ(fileKilobytes(staging / "sub"), std::nullopt);
    // 3 * 5000 is 15000, and the estimate adds a tenth: 16500.
    EXPECT_EQ(estimatedJobKilobytes(3, 5000), 16500u);
    EXPECT_EQ(kCdWizardKb, 680960u);
}

} // namespace
