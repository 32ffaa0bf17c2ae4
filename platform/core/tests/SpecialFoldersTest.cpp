/*
 * Checks where folders lie when a root relocates them, when only the XDG variables and HOME
 * decide, and when others can write to the shared temp folder. The paths follow the environment as
 * it is at the call, so a test changes variables and asks again within the same process.
 * folderPath answers with the path, while ensureFolder also makes the folder; for the temp folder
 * both must agree afterwards.
 */
#include "platform/core/SpecialFolders.h"

#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace kf::core;
namespace fs = std::filesystem;

namespace {

bool isBelow(const fs::path& path, const fs::path& folder)
{
    // Compares the text of the paths only, so neither has to exist and links are not followed.
    // From /a, /a/b/c gives b/c and counts as below, while /x gives ../x and does not. The folder
    // itself gives "." and counts too.
    const auto rel = path.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

TEST(SpecialFolders, KeyfoldRootRelocatesEveryFolderAProcessWrites)
{
    kf::testing::TempRoot root;
    for (Folder f : {Folder::UserAppData, Folder::MachineData, Folder::CommonAppData, Folder::Temp, Folder::Logs, Folder::Documents,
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
    // With the relative value passed over, the default .local/state below HOME applies.
    EXPECT_EQ(folderPath(Folder::Logs), "/home/someone/.local/state/keyfold4") << "a relative XDG path is ignored";
    EXPECT_EQ(folderPath(Folder::Documents), "/xdg/docs");
    ::setenv("XDG_CONFIG_HOME", "/nonexistent-config", 1);
    // The configuration folder points nowhere, so that no user-dirs.dirs of the real user can
    // decide the answer.
    EXPECT_EQ(folderPath(Folder::Pictures), "/home/someone/Pictures") << "no variable and no user-dirs.dirs";
    ::setenv("XDG_PICTURES_DIR", "/xdg/pics", 1);
    EXPECT_EQ(folderPath(Folder::Pictures), "/xdg/pics");
    // The machine's folders stay the same whatever the user's XDG variables and HOME say.
    EXPECT_EQ(folderPath(Folder::MachineData), "/var/lib/keyfold4");
    EXPECT_EQ(folderPath(Folder::CommonAppData), "/var/lib/keyfold4/shared");
    EXPECT_EQ(folderPath(Folder::Profiles), installPrefix() / "share/keyfold4/Profiles");
    EXPECT_EQ(folderPath(Folder::Help).filename(), "Help");
}

// Sets variables for one test and gives back what was there before.
class Variables {
public:
    void set(const char* name, const std::string& value)
    {
        const char* before = std::getenv(name);
        // The value is copied because setenv may invalidate the pointer from getenv. An empty
        // optional means the variable was not set, which differs from being set to nothing.
        m_saved.push_back({name, before ? std::optional<std::string>(before) : std::nullopt});
        ::setenv(name, value.c_str(), 1);
    }
    void unset(const char* name)
    {
        const char* before = std::getenv(name);
        m_saved.push_back({name, before ? std::optional<std::string>(before) : std::nullopt});
        ::unsetenv(name);
    }
    ~Variables()
    {
        // Undone from last to first, so the oldest value wins. XDG_RUNTIME_DIR is set three times
        // in a case below: the saved values are the original, run and no-such-folder, and going
        // backwards ends with the original.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second) ::setenv(it->first, it->second->c_str(), 1);
            else ::unsetenv(it->first);
        }
    }

private:
    // Only the pointer to the name is kept, so a name must outlive this object, as a string
    // literal does.
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

bool isPrivateFolderOfThisUser(const fs::path& path)
{
    struct stat st{};
    // lstat does not follow a link, so a link to a folder fails the folder test. The mask 0777
    // leaves out the setgid and sticky bits, which do not open the folder to others.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0777) == 0700;
}

// What another account may leave in the shared temp folder under the name the temp folder once had.
struct PlantedName { const char* why; bool needsRoot; void (*plant)(const fs::path& name); };
const PlantedName kPlantedNames[] = {
    {"another account's folder", true, [](const fs::path& name) {
         fs::create_directory(name);
         // A failing ASSERT here leaves only this lambda; the failure is recorded, but the test
         // goes on.
         ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
     }},
    {"a file", false, [](const fs::path& name) { kf::testing::writeTestFile(name, "planted"); }},
    {"a link to a folder", false, [](const fs::path& name) { fs::create_directory_symlink("/", name); }},
};

TEST(SpecialFolders, TempFolderIsPrivateWhateverOthersPlantInTheSharedTempFolder)
{
    for (const auto& c : kPlantedNames) {
        SCOPED_TRACE(c.why);
        if (c.needsRoot && ::geteuid() != 0) continue;   // only root can give a folder to another account
        const kf::testing::TempRoot root;
        // Declared after root and so destroyed first: the old environment is back before the
        // temporary root ends.
        Variables variables;
        variables.unset("KEYFOLD_ROOT");
        const fs::path shared = root.path() / "shared-tmp";
        fs::create_directory(shared);
        // Set explicitly, as the umask would take bits from the mode at creation. 01777 is the
        // usual mode of /tmp: everyone may write, but may delete only what is their own.
        fs::permissions(shared, fs::perms(01777));
        variables.set("TMPDIR", shared.string());
        variables.set("XDG_STATE_HOME", (root.path() / "state").string());
        c.plant(shared / ("keyfold4-" + std::to_string(::getuid())));

        // With a runtime folder of the user's own the temp folder lies in it.
        const fs::path runtime = root.path() / "run";
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms(0700));
        variables.set("XDG_RUNTIME_DIR", runtime.string());
        EXPECT_EQ(ensureFolder(Folder::Temp), runtime / "keyfold4");
        EXPECT_TRUE(isPrivateFolderOfThisUser(runtime / "keyfold4"));

        // Without one (missing, or open to others) a fresh folder is made in the shared temp folder, recorded,
        // and found again by the next caller; one whose folder has gone is replaced.
        for (const fs::path& noRuntime : {root.path() / "no-such-folder", shared}) {
            // The second value is the shared folder itself, which exists but is open to everyone
            // and so must not be taken as a runtime folder.
            variables.set("XDG_RUNTIME_DIR", noRuntime.string());
            const fs::path temp = ensureFolder(Folder::Temp);
            EXPECT_EQ(temp.parent_path(), shared);
            EXPECT_TRUE(isPrivateFolderOfThisUser(temp)) << temp;
            EXPECT_EQ(folderPath(Folder::Temp), temp) << "every program finds the same folder";
            // Leaves the record pointing to a folder that is gone, the case in which the next call
            // has to make a new one.
            fs::remove(temp);
            const fs::path replaced = ensureFolder(Folder::Temp);
            EXPECT_TRUE(isPrivateFolderOfThisUser(replaced)) << replaced;
            EXPECT_EQ(folderPath(Folder::Temp), replaced);
            fs::remove(replaced);
        }
    }
}

TEST(SpecialFolders, FindsTheProgramAndModuleFolders)
{
    EXPECT_TRUE(fs::exists(programFolder()));
    EXPECT_EQ(moduleFolder(reinterpret_cast<const void*>(&folderPath)), folderPath(Folder::InstallPrograms))
        << "the core layer is a shared library staged with the programs";
}

} // namespace
