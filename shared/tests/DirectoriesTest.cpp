// Folder creation and the temporary-space check.
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "shared/Directories.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

namespace {

using namespace kf::shared;

namespace fs = std::filesystem;

// Checks CreateDirectoryPath and CheckTempDiskSpace against the real disk. GoogleTest builds the
// fixture anew for each test, so m_root is not shared and no test sees the folders of another.
class Directories : public ::testing::Test {
protected:
    kf::testing::TempRoot m_root;
};

TEST_F(Directories, MissingParentsAreMadeFirst)
{
    const fs::path deep = m_root.path() / "a" / "b" / "c";
    EXPECT_TRUE(CreateDirectoryPath(deep.string()));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(CreateDirectoryPath(deep.string() + "/")) << "an existing folder counts as made";
    EXPECT_FALSE(CreateDirectoryPath(""));
}

TEST_F(Directories, AFileInTheWayIsNoFolder)
{
    kf::testing::writeTestFile(m_root.path() / "file", "x");
    EXPECT_FALSE(CreateDirectoryPath((m_root.path() / "file").string()));
    EXPECT_FALSE(CreateDirectoryPath((m_root.path() / "file" / "below").string()));
}

TEST_F(Directories, ThePathGivesUpAfter261Steps)
{
    fs::path deep = m_root.path();
    // 300 missing levels exceed the 261 steps, while one-letter names keep the added text at 600
    // characters, far below the usual 4096-byte path limit, so it is the step count that fails.
    for (int i = 0; i < 300; ++i) deep /= "d";
    EXPECT_FALSE(CreateDirectoryPath(deep.string()));
    EXPECT_FALSE(fs::exists(deep));

    // A path that needs fewer steps works, and CreateDirectoryPath starts its count afresh.
    fs::path shallower = m_root.path();
    for (int i = 0; i < 100; ++i) shallower /= "s";
    EXPECT_TRUE(CreateDirectoryPath(shallower.string()));
}

TEST_F(Directories, TempSpaceIsEnoughForNothingAndTooLittleForEverything)
{
    EXPECT_EQ(CheckTempDiskSpace(0), S_OK);
    EXPECT_EQ(CheckTempDiskSpace(1), S_OK);
    // No disk can offer 2^64 - 1 bytes, so this takes the failing branch on every machine.
    EXPECT_EQ(CheckTempDiskSpace(std::numeric_limits<std::uint64_t>::max()), E_OUTOFMEMORY);
}

} // namespace
