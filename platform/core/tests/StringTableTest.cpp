/*
 * Loads string tables from files with an id, a tab and a text on each line, and finds them by
 * module name. The name a module gives itself is shared by the whole process, and an installed
 * table is a real file in the data folder, so the tests take both back when done.
 */
#include "platform/core/StringTable.h"

#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kf::core;

namespace {

TEST(StringTable, LoadsIdsWithEscapesAndAnswersNothingForMissingIds)
{
    kf::testing::TempRoot root;
    const auto file = root.path() / "Registry.strings";
    // In the file the escapes are a backslash and a letter, which loading turns into a line break
    // and a tab. The carriage return before the line end is dropped, and the line without an id is
    // passed over.
    kf::testing::writeTestFile(file, "# Registry module\n2000\tNew configuration\n2001\tLine one\\nLine two\\t!\r\nbad line\n");
    const StringTable table = StringTable::load(file);
    EXPECT_EQ(table.text(2000), "New configuration");
    EXPECT_EQ(table.text(2001), "Line one\nLine two\t!");
    EXPECT_FALSE(table.text(1));
    EXPECT_TRUE(StringTable::load(root.path() / "none.strings").empty());
}

TEST(StringTable, TheModulesOwnTableIsTheOneItNamedElseThePrograms)
{
    EXPECT_EQ(StringTable::thisModuleName(), "kf_core_tests") << "without a name: the program's";
    StringTable::setThisModuleName("Configure");
    EXPECT_EQ(StringTable::thisModuleName(), "Configure");
    // Compares addresses: both ways must lead to the same table object, not to equal copies.
    EXPECT_EQ(&StringTable::forThisModule(), &StringTable::forModule("Configure"));
    StringTable::setThisModuleName("");
}

TEST(StringTable, MissingTableIsLoggedOnceWithItsPathAndFoundOnceInstalled)
{
    // The installation's data folder is the staged one of the build tree: a module name of this process
    // only, removed afterwards.
    const std::string module = "LateModule" + std::to_string(::getpid());
    const auto file = folderPath(Folder::InstallData) / "strings" / (module + ".strings");
    ASSERT_FALSE(std::filesystem::exists(file)) << "fixture: the table is not installed yet";
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(StringTable::forModule(module).text(2000));
    EXPECT_FALSE(StringTable::forModule(module).text(2000));
    const std::string logged = ::testing::internal::GetCapturedStderr();
    const auto first = logged.find(file.string());
    ASSERT_NE(first, std::string::npos) << "the missing table is named by its path: " << logged;
    // The search goes on one character after the first hit, so a second mention by the second
    // lookup would be found.
    EXPECT_EQ(logged.find(file.string(), first + 1), std::string::npos) << "and only once";

    // Written only after two misses, so finding the text now proves that the lookup went to the
    // disk again.
    kf::testing::writeTestFile(file, "2000\tNew configuration\n");
    EXPECT_EQ(StringTable::forModule(module).text(2000), "New configuration") << "the miss was not kept";
    std::filesystem::remove(file);
}

} // namespace
