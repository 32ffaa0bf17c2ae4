#include "platform/core/StringTable.h"

#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

using namespace kf::core;

namespace {

TEST(StringTable, LoadsIdsWithEscapesAndAnswersNothingForMissingIds)
{
    kf::testing::TempRoot root;
    const auto file = root.path() / "Registry.strings";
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
    EXPECT_EQ(&StringTable::forThisModule(), &StringTable::forModule("Configure"));
    StringTable::setThisModuleName("");
}

} // namespace
