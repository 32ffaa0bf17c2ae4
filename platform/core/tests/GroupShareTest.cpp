/*
 * Checks how entries are opened up to a group without being led to a file elsewhere. A base folder
 * is opened first, and files and folders are then named relative to that handle; the answer is a
 * ShareResult or an open handle, with the refusal explained in reason. The file test runs one
 * table of entry kinds against a file outside the folder, which must keep its mode throughout. The
 * folder test covers the mode of new folders and links at different depths.
 */
#include "platform/core/GroupShare.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;
using kf::core::ShareResult;

// Each row makes one entry named "entry" in a fresh folder and states how sharing it answers.
struct EntryCase {
    const char* why;
    // A plain function pointer is enough because the lambdas in the table capture nothing;
    // whatever a row needs comes in through the two paths.
    void (*make)(const fs::path& entry, const fs::path& outside);
    // Rows with links set this to true as well, to show that permission to create does not turn
    // into creating the link's target.
    bool createWhenMissing;
    ShareResult result;
    const char* reason;  // part of the reason; empty when shared
};

const EntryCase kEntryCases[] = {
    {"own regular file", [](const fs::path& e, const fs::path&) { kf::testing::writeTestFile(e, "x"); }, false, ShareResult::Shared, ""},
    {"missing, not to be made", [](const fs::path&, const fs::path&) {}, false, ShareResult::Missing, "does not exist"},
    {"missing, made empty", [](const fs::path&, const fs::path&) {}, true, ShareResult::Shared, ""},
    {"symbolic link", [](const fs::path& e, const fs::path& o) { fs::create_symlink(o, e); }, true, ShareResult::Refused, "symbolic link"},
    {"dangling symbolic link is not created through",
     [](const fs::path& e, const fs::path& o) { fs::create_symlink(o.string() + ".none", e); }, true, ShareResult::Refused, "symbolic link"},
    {"hard link", [](const fs::path& e, const fs::path& o) { fs::create_hard_link(o, e); }, false, ShareResult::Refused, "hard links"},
    {"FIFO, without blocking", [](const fs::path& e, const fs::path&) { ::mkfifo(e.c_str(), 0600); }, false, ShareResult::Refused, "FIFO"},
    {"folder", [](const fs::path& e, const fs::path&) { fs::create_directory(e); }, false, ShareResult::Refused, "a folder"},
};

TEST(GroupShare, SharesOnlyThisUsersOwnSingleLinkedRegularFile)
{
    const kf::testing::TempRoot root;
    const kf::core::GroupShare share;
    const fs::path outside = root.path() / "outside";
    kf::testing::writeTestFile(outside, "kept");
    // Starts at 0600 so that a change to the shared mode 0664 made through a link would be
    // visible.
    fs::permissions(outside, fs::perms(0600));
    for (const auto& c : kEntryCases) {
        SCOPED_TRACE(c.why);
        const fs::path folder = root.path() / "f";
        // Removes the links themselves and not what they point to, so outside survives each row
        // and is back to a single link after the hard link row.
        fs::remove_all(folder);
        fs::create_directory(folder);
        c.make(folder / "entry", outside);
        const auto base = share.openBase(folder);
        std::string reason;
        // Opening a FIFO for reading normally waits for a writer, so an implementation that opened
        // it that way would hang here instead of failing.
        EXPECT_EQ(share.shareFile(base, "entry", c.createWhenMissing, reason), c.result);
        // Searching for an empty string succeeds at position 0, so rows that expect sharing pass
        // this check whatever reason holds.
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        if (c.result == ShareResult::Shared) {
            EXPECT_EQ(fs::status(folder / "entry").permissions(), fs::perms(0664));
        }
        // A hard link shares its inode with outside, so a mode change made through the entry would
        // show up here.
        EXPECT_EQ(fs::status(outside).permissions(), fs::perms(0600)) << "the outside file is never changed";
        EXPECT_FALSE(fs::exists(outside.string() + ".none")) << "nothing is made through a link";
    }
}

TEST(GroupShare, FoldersAreMadeSetgidStickyAndNoStepFollowsASymbolicLink)
{
    const kf::testing::TempRoot root;
    const kf::core::GroupShare share;
    // Nothing in the test creates this folder beforehand, and the link placed in it further down
    // relies on its being there.
    const auto base = share.openBase(root.path() / "base");
    std::string reason;
    const auto made = share.shareFolder(base, "Made", reason);
    ASSERT_TRUE(made.isOpen()) << reason;
    // 03775 is setgid (02000) plus sticky (01000) plus 0775: new entries inherit the folder's
    // group, and group members cannot delete each other's files.
    EXPECT_EQ(fs::status(root.path() / "base" / "Made").permissions(), fs::perms(03775));

    fs::create_directories(root.path() / "real" / "Model");
    fs::create_directory_symlink(root.path() / "real", root.path() / "base" / "Maker");
    EXPECT_FALSE(share.shareFolder(base, "Maker", reason).isOpen());
    EXPECT_NE(reason.find("symbolic link"), std::string::npos);
    // Model itself is a real folder and only the step before it is a link, so checking just the
    // last component would let this through.
    EXPECT_FALSE(share.openFolder(base, fs::path("Maker") / "Model", reason).isOpen()) << "a link in the middle";
    EXPECT_NE(reason.find("symbolic link"), std::string::npos);
    EXPECT_TRUE(share.openFolder(base, "Made", reason).isOpen());
}

} // namespace
