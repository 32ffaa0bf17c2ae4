// A job's files moved into one folder with one flush: copies from another file system take their names only
// whole and never over a taken name, and their sources go only at finish(), after the flush.
#include "platform/core/FolderMoveBatch.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/testing/FatVolume.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <set>
#include <unistd.h>

using namespace kf::core;
namespace fs = std::filesystem;

namespace {

// Each test gets its own destination under the temporary root and a source folder in /dev/shm,
// which is usually a separate tmpfs mount. That pairing forces the copying path, because a rename
// cannot cross file systems.
class FolderMoveBatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dest);
        fs::create_directories(shm);
    }
    void TearDown() override
    {
        // The error_code overload reports a failed removal through ec instead of throwing, so
        // clean-up does not turn into a test failure.
        std::error_code ec;
        fs::remove_all(shm, ec);
    }
    // Checked at run time because the mounts depend on the machine; the copying tests skip
    // themselves where both folders share one file system.
    bool acrossFileSystems() const { return !kf::testing::sameFileSystem(shm, dest); }
    fs::path source(const fs::path& folder, const std::string& name, const std::string& bytes) const
    {
        writeFileAtomically(folder / name, bytes);
        return folder / name;
    }
    // Every entry of the folder, hidden companions included.
    std::set<std::string> entries() const
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dest)) names.insert(e.path().filename().string());
        return names;
    }

    // Must stay declared before dest: members are initialised in declaration order, and dest calls
    // root.path().
    kf::testing::TempRoot root;
    fs::path dest = root.path() / "dest";
    // The process id keeps test processes running side by side out of each other's folder.
    fs::path shm = fs::path("/dev/shm") / ("kf-move-batch-" + std::to_string(::getpid()));
};

TEST_F(FolderMoveBatchTest, CopiesTakeNamesWholeAndTheirSourcesGoOnlyAtFinish)
{
    if (!acrossFileSystems()) GTEST_SKIP() << "needs /dev/shm on another file system";
    writeFileAtomically(dest / "b.pdf", "OLD");
    // 3 << 20 is 3,145,728 bytes, long enough that comparing the whole content would show a copy
    // cut short.
    const std::string pages(3 << 20, 'p');
    const fs::path a = source(shm, "a.pdf", pages);
    const fs::path b = source(shm, "b.pdf", "NEW");
    {
        FolderMoveBatch batch(dest);
        batch.stage(a);
        batch.stage(b);
        // Staging may already have written hidden companions, so dot names are accepted; the only
        // visible name allowed is the b.pdf that was there before.
        for (const auto& name : entries())
            EXPECT_TRUE(name == "b.pdf" || name.starts_with(".")) << "a staged copy shows under no name: " << name;

        EXPECT_EQ(batch.move(a, dest / "a.pdf"), ERROR_SUCCESS);
        EXPECT_EQ(readFile(dest / "a.pdf"), pages);
        EXPECT_TRUE(fs::exists(a)) << "the source stays until finish()";
        EXPECT_TRUE(batch.hasMoved(a));

        EXPECT_EQ(batch.move(b, dest / "b.pdf"), ERROR_FILE_EXISTS);
        EXPECT_EQ(readFile(dest / "b.pdf"), "OLD") << "a taken name is never replaced";
        // A refused move does not use up the staged copy: b takes another name without being
        // staged again.
        EXPECT_EQ(batch.move(b, dest / "b_2.pdf"), ERROR_SUCCESS);
        EXPECT_EQ(readFile(dest / "b_2.pdf"), "NEW");

        EXPECT_TRUE(batch.finish().empty());
        EXPECT_FALSE(fs::exists(a));
        EXPECT_FALSE(fs::exists(b));
    }
    EXPECT_EQ(entries(), (std::set<std::string>{"a.pdf", "b.pdf", "b_2.pdf"})) << "no companion stays";
}

TEST_F(FolderMoveBatchTest, ABatchLeftUnfinishedRemovesNoSourceAndLeavesNoCompanion)
{
    if (!acrossFileSystems()) GTEST_SKIP() << "needs /dev/shm on another file system";
    const fs::path a = source(shm, "a.pdf", "A");
    const fs::path b = source(shm, "b.pdf", "B");
    {
        FolderMoveBatch batch(dest);
        batch.stage(a);
        batch.stage(b);
        // Only a is moved. When the batch goes out of scope without finish(), the companion of b
        // must vanish, while a.pdf keeps its new name and both sources remain.
        ASSERT_EQ(batch.move(a, dest / "a.pdf"), ERROR_SUCCESS);
    }
    EXPECT_EQ(readFile(a), "A");
    EXPECT_EQ(readFile(b), "B");
    EXPECT_EQ(entries(), std::set<std::string>{"a.pdf"});
}

// Source and destination both lie under the temporary root, so a plain rename is possible and the
// source goes at move(), not at finish().
TEST_F(FolderMoveBatchTest, WithinOneFileSystemAFileMovesAtOnceWithoutACopy)
{
    const fs::path work = root.path() / "work";
    fs::create_directories(work);
    const fs::path a = source(work, "a.pdf", "A");
    const fs::path b = source(work, "b.pdf", "B");
    writeFileAtomically(dest / "b.pdf", "OLD");
    FolderMoveBatch batch(dest);
    batch.stage(a);
    batch.stage(b);
    EXPECT_EQ(entries(), std::set<std::string>{"b.pdf"}) << "nothing is copied ahead";
    EXPECT_EQ(batch.move(a, dest / "a.pdf"), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(batch.move(b, dest / "b.pdf"), ERROR_FILE_EXISTS);
    EXPECT_EQ(readFile(dest / "b.pdf"), "OLD");
    // The refused move leaves both files as they were, and finish() still answers empty although b
    // never moved.
    EXPECT_EQ(readFile(b), "B");
    EXPECT_TRUE(batch.finish().empty());
}

} // namespace
