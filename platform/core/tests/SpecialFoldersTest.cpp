#include "platform/core/SpecialFolders.h"

#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

using namespace kf::core;
namespace fs = std::filesystem;

namespace {

bool isBelow(const fs::path& path, const fs::path& folder)
{
    const auto rel = path.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

TEST(SpecialFolders, KeyfoldRootRelocatesEveryFolderAProcessWrites)
{
    kf::testing::TempRoot root;
    for (Folder f : {Folder::UserAppData, Folder::CommonAppData, Folder::Temp, Folder::Logs, Folder::Documents,
                     Folder::Pictures, Folder::Runtime, Folder::Home}) {
        const fs::path p = folderPath(f);
        EXPECT_TRUE(isBelow(p, root.path())) << p;
        EXPECT_TRUE(fs::is_directory(ensureFolder(f))) << p;
    }
    EXPECT_EQ(folderPath(Folder::UserAppData).filename(), "Keyfold 4.0");
    EXPECT_EQ(folderPath(Folder::UserAppData).parent_path().filename(), "Trevalon");
    EXPECT_EQ(folderPath(Folder::Documents).parent_path(), folderPath(Folder::Home));
}

TEST(SpecialFolders, FollowsXdgVariablesWithoutARoot)
{
    ::unsetenv("KEYFOLD_ROOT");
    ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
    ::setenv("XDG_STATE_HOME", "relative/ignored", 1);
    ::setenv("XDG_DOCUMENTS_DIR", "/xdg/docs", 1);
    ::unsetenv("XDG_PICTURES_DIR");
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(folderPath(Folder::Runtime), "/run/user/4242");
    EXPECT_EQ(folderPath(Folder::Home), "/home/someone");
    EXPECT_EQ(folderPath(Folder::UserAppData), "/xdg/data/Trevalon/Keyfold 4.0");
    EXPECT_EQ(folderPath(Folder::Logs), "/home/someone/.local/state/keyfold4") << "a relative XDG path is ignored";
    EXPECT_EQ(folderPath(Folder::Documents), "/xdg/docs");
    ::setenv("XDG_CONFIG_HOME", "/nonexistent-config", 1);
    EXPECT_EQ(folderPath(Folder::Pictures), "/home/someone/Pictures") << "no variable and no user-dirs.dirs";
    ::setenv("XDG_PICTURES_DIR", "/xdg/pics", 1);
    EXPECT_EQ(folderPath(Folder::Pictures), "/xdg/pics");
    EXPECT_EQ(folderPath(Folder::CommonAppData), "/var/lib/keyfold4");
    EXPECT_EQ(folderPath(Folder::Profiles), installPrefix() / "share/keyfold4/Profiles");
    EXPECT_EQ(folderPath(Folder::Help).filename(), "Help");
}

TEST(SpecialFolders, FindsTheProgramAndModuleFolders)
{
    EXPECT_TRUE(fs::exists(programFolder()));
    EXPECT_EQ(moduleFolder(reinterpret_cast<const void*>(&folderPath)), folderPath(Folder::InstallPrograms))
        << "the core layer is a shared library staged with the programs";
}

} // namespace
