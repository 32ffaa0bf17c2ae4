// Items of a scanner's profile template and help file lookup in the installation's data folder.
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/DataFile.h"
#include "platform/core/testing/TempRoot.h"
#include "shared/HelpFiles.h"
#include "shared/ProfileKeywords.h"

#include <gtest/gtest.h>

namespace {

using namespace kf::shared;

using kf::testing::ScopedDataFile;
using kf::testing::uniqueTestName;

// The template text as a UTF-16 file with its byte-order mark.
std::string utf16File(std::string_view text)
{
    std::string bytes = "\xFF\xFE";
    for (const char16_t c : kf::core::utf8ToUtf16(text)) {
        // The low byte goes first, matching the FF FE mark: '[' becomes 5B 00.
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// A semicolon ends an item, while the comma before it belongs to the speckle range, so the value
// read back is 100:1,300:3, with its last comma.
constexpr std::string_view kTemplate = "[%ROOT%\\ScanProfiles]\n\"VRS\"=\"ColorMode=3;SpeckleSize=4;SpeckleRange=100:1,300:3,;\"\n";

TEST(ProfileKeywords, AUtf16TemplateReadsLikeAnAnsiOne)
{
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "UTF-16" : "ANSI");
        // The profile lands in the installation's data folder, so a unique name keeps the test off
        // real templates and off the file of the other pass.
        const std::string scanner = uniqueTestName(wide ? "Wide" : "Narrow");
        const ScopedDataFile file("Profiles/" + scanner + ".kf", wide ? utf16File(kTemplate) : std::string(kTemplate));
        LONG size = 0;
        EXPECT_TRUE(GetProfileSpeckleSize(scanner, &size));
        EXPECT_EQ(size, 4);
        std::string range;
        EXPECT_TRUE(GetProfileSpeckleRange(scanner, &range));
        EXPECT_EQ(range, "100:1,300:3,");
    }
}

TEST(ProfileKeywords, TheKf4TemplateServesWhenThereIsNoKfAndDefaultsFillMissingItems)
{
    const std::string scanner = uniqueTestName("Kf4 only");
    // This template has neither speckle item, and the two getters differ: the size has no default,
    // so its getter returns false and leaves 77 alone, while the range getter returns true with a
    // built-in list.
    const ScopedDataFile file("Profiles/" + scanner + ".kf4", "[%ROOT%]\n\"Name\"=\"x\"\n");
    LONG size = 77;
    EXPECT_FALSE(GetProfileSpeckleSize(scanner, &size));
    EXPECT_EQ(size, 77);
    std::string range;
    EXPECT_TRUE(GetProfileSpeckleRange(scanner, &range));
    EXPECT_EQ(range, "100:2,150:2,200:3,300:5,400:6,500:8,600:10,");

    std::string untouched = "kept";
    // The default range needs a template to exist; without one the call fails and the output keeps
    // its old text.
    EXPECT_FALSE(GetProfileSpeckleRange(uniqueTestName("No template"), &untouched));
    EXPECT_EQ(untouched, "kept");
    EXPECT_FALSE(GetProfileSpeckleRange("../../etc/passwd", &untouched)) << "a name never leaves the folder";
}

TEST(HelpFiles, TheFirstExistingPlaceWinsAndAMissingFileKeepsItsName)
{
    const std::string name = uniqueTestName("topic") + ".htm";
    // With no file in place the bare name comes back, so a caller cannot take the result as proof
    // that the file exists. The order built up below is, from strongest to weakest: the data
    // folder, Sub, Sub/Help, Help, QuickReference.
    EXPECT_EQ(GetHelpFilePath("Sub", name), name);
    // Each place is added in turn, from the last candidate to the first; the newest must win each time.
    const ScopedDataFile inQuickReference("QuickReference/" + name, "quick reference");
    EXPECT_EQ(GetHelpFilePath("Sub", name), inQuickReference.path().string());
    const ScopedDataFile inHelp("Help/" + name, "help");
    EXPECT_EQ(GetHelpFilePath("Sub", name), inHelp.path().string());
    const ScopedDataFile inSubHelp("Sub/Help/" + name, "sub help");
    EXPECT_EQ(GetHelpFilePath("Sub", name), inSubHelp.path().string());
    const ScopedDataFile inSub("Sub/" + name, "sub");
    EXPECT_EQ(GetHelpFilePath("Sub", name), inSub.path().string());
    const ScopedDataFile inTop(name, "top");
    EXPECT_EQ(GetHelpFilePath("Sub", name), inTop.path().string());
    EXPECT_EQ(GetHelpFilePath("", name), inTop.path().string()) << "no subfolder";
}

TEST(HelpFiles, NeverAnswersAFileOutsideTheDataFolder)
{
    const auto data = kf::core::folderPath(kf::core::Folder::InstallData);
    const std::string name = uniqueTestName("outside") + ".htm";
    kf::testing::TempRoot elsewhere;
    // The file really exists, so a lookup that climbed out would find it and return its path;
    // getting the bare name back shows refusal and not mere absence.
    const auto outsideFile = data.parent_path() / name; // beside the data folder
    kf::testing::writeTestFile(outsideFile, "outside");
    kf::testing::writeTestFile(elsewhere.path() / name, "elsewhere");
    const struct {
        const char* why;
        std::string subfolder;
        std::string name;
    } cases[] = {
        {"a subfolder that climbs out", "..", name},
        {"a subfolder that climbs out, Windows style", "Sub\\..\\..", name},
        {"an absolute subfolder", elsewhere.path().string(), name},
        {"a name that climbs out", "Sub", "../../" + name},
        {"an absolute name", "Sub", (elsewhere.path() / name).string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(GetHelpFilePath(c.subfolder, c.name), c.name);
    }
    // It lies outside the folder of elsewhere, so it is removed by hand.
    std::filesystem::remove(outsideFile);
}

} // namespace
