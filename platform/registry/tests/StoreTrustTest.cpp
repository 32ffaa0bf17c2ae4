// Who may change the machine's store: the owner and mode rule on real files and folders, and a store that
// breaks it read as empty.
#include "RegistryFixture.h"

#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/registry/StoreTrust.h"

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace kf::registry;
namespace fs = std::filesystem;

namespace {

using RegistryTest = kf::registry::testing::RegistryTest;

// Serves as both user and group id. lchown takes bare numbers, so no account with this id has to
// exist on the machine; it only has to differ from root's.
constexpr unsigned kOtherAccount = 65534;

// lchown changes a symbolic link itself and not its target, which the row with another account's
// link depends on. A failed assertion returns from this helper alone; the calling row goes on with
// the failure recorded.
void giveToOtherAccount(const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), kOtherAccount, kOtherAccount), 0) << path; }

// The layout every row starts from: <root>/lib 0755, <root>/lib/keyfold4 0755, registry.db 0644 in it, all
// the running account's (root's in CI), where <root> is the tests' KEYFOLD_ROOT in the shared temp folder:
// the sticky temp folder above the root is passed, as the rule for tests allows.
struct Layout {
    // The elsewhere path lies beside lib, outside the folders that lead to the store. Nothing is
    // created there at the start; the link rows move the store to it.
    fs::path lib, folder, store, elsewhere;
};

struct TrustCase {
    const char* why;
    // A plain function pointer, so the lambdas in the table can't capture anything and get every
    // path from the Layout. They return void, as ASSERT_EQ requires.
    void (*change)(const Layout&);
    const char* refusal;   // part of the reason, or nullptr when the store is trusted
};

const TrustCase kTrustCases[] = {
    {"the owner's file in the owner's folders", [](const Layout&) {}, nullptr},
    {"a file of another account", [](const Layout& l) { giveToOtherAccount(l.store); }, "belongs to another account"},
    {"a file its group may write", [](const Layout& l) { fs::permissions(l.store, fs::perms(0664)); }, "its group"},
    {"a file every account may write", [](const Layout& l) { fs::permissions(l.store, fs::perms(0646)); }, "every account"},
    {"a FIFO in place of the file", [](const Layout& l) {
         // mkfifo fails on a path that exists, so the file has to go first. The mode stays 0644,
         // which leaves the file type as the only thing to refuse.
         fs::remove(l.store);
         ASSERT_EQ(::mkfifo(l.store.c_str(), 0644), 0);
     }, "not a regular file"},
    {"the store's folder shared with the group (setgid 2775)",
     [](const Layout& l) { fs::permissions(l.folder, fs::perms(02775)); }, "its group"},
    {"the store's folder shared with the group and sticky (3775)",
     [](const Layout& l) { fs::permissions(l.folder, fs::perms(03775)); }, "its group"},
    {"the store's folder of another account", [](const Layout& l) { giveToOtherAccount(l.folder); }, "belongs to another account"},
    {"a folder above it that its group may write", [](const Layout& l) { fs::permissions(l.lib, fs::perms(0775)); }, "its group"},
    {"a folder above it all may write, sticky, root's, below the root of the tests",
     [](const Layout& l) { fs::permissions(l.lib, fs::perms(01777)); }, "every account"},
    {"a folder above it all may write, sticky, of another account", [](const Layout& l) {
         // Same mode as the row before, but here the reason has to name the owner, although the
         // mode alone would already be refused.
         fs::permissions(l.lib, fs::perms(01777));
         giveToOtherAccount(l.lib);
     }, "belongs to another account"},
    {"a link of the owner's to the owner's file", [](const Layout& l) {
         // The rename keeps the file's owner and mode and frees the store's name for the link, so
         // the link is the only thing that is new.
         fs::rename(l.store, l.elsewhere);
         fs::create_symlink(l.elsewhere, l.store);
     }, nullptr},
    {"a link of another account's to the owner's file", [](const Layout& l) {
         fs::rename(l.store, l.elsewhere);
         fs::create_symlink(l.elsewhere, l.store);
         // Only the link changes hands. The target is still root's with mode 0644, so a check that
         // looked at the target alone would pass this row.
         giveToOtherAccount(l.store);
     }, "a link of another account"},
    {"a link to a file of another account", [](const Layout& l) {
         fs::rename(l.store, l.elsewhere);
         // A relative target is resolved from the link's own folder: from lib/keyfold4, two steps
         // up lead to the root, where elsewhere.db lies.
         fs::create_symlink("../../elsewhere.db", l.store);
         giveToOtherAccount(l.elsewhere);
     }, "belongs to another account"},
};

// Each row builds a trusted layout, makes one change and compares the reason given before and
// after it.
TEST(StoreTrust, OnlyTheOwnersFileInFoldersNobodyElseMayWriteIsTrusted)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give files to another account";
    for (const auto& c : kTrustCases) {
        SCOPED_TRACE(c.why);
        const kf::testing::TempRoot root;
        // The modes are set explicitly here and below because those of newly created folders and
        // files depend on the umask of whoever runs the tests.
        fs::permissions(root.path(), fs::perms(0755));
        const Layout layout{root.path() / "lib", root.path() / "lib" / "keyfold4", root.path() / "lib" / "keyfold4" / "registry.db",
                            root.path() / "elsewhere.db"};
        fs::create_directories(layout.folder);
        fs::permissions(layout.lib, fs::perms(0755));
        fs::permissions(layout.folder, fs::perms(0755));
        kf::testing::writeTestFile(layout.store, "store");
        fs::permissions(layout.store, fs::perms(0644));
        // An empty reason means trusted. Without this check a refusal could come from the
        // surroundings and a row would pass for the wrong cause.
        ASSERT_EQ(whyStoreIsNotTrusted(layout.store, machineStoreTrust()), "") << "the layout must be trusted to start with";

        c.change(layout);
        const std::string why = whyStoreIsNotTrusted(layout.store, machineStoreTrust());
        // A refusal is matched as a part of the reason, so the rest of the wording may change; a
        // trusted store must give exactly the empty text.
        if (c.refusal) EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
        else EXPECT_EQ(why, "");
    }
}

// A machine's store, written as its owner and then changed as another account could in the old shared folder.
struct PlantCase {
    const char* why;
    // Gets the store's path alone; a row reaches the folder or a neighbouring file through it.
    void (*change)(const fs::path& store);
};

const PlantCase kPlantCases[] = {
    {"the store is another account's", [](const fs::path& store) { giveToOtherAccount(store); }},
    {"its group may write the store", [](const fs::path& store) { fs::permissions(store, fs::perms(0664)); }},
    {"its group may write the store's folder",
     [](const fs::path& store) { fs::permissions(store.parent_path(), fs::perms(02775)); }},
    {"another account left a journal beside it", [](const fs::path& store) {
         // The store and its folder keep their owner and modes in this row, so the empty file
         // beside them has to be enough for a refusal.
         kf::testing::writeTestFile(store.string() + "-journal", "");
         giveToOtherAccount(store.string() + "-journal");
     }},
};

TEST_F(RegistryTest, MachineStoreAnotherAccountCouldChangeReadsAsEmptyWithOneLogLine)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give files to another account";
    const std::string clsid = "CLSID\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
    for (const auto& c : kPlantCases) {
        SCOPED_TRACE(c.why);
        const kf::testing::TempRoot caseRoot;
        fs::permissions(caseRoot.path(), fs::perms(0755));
        const fs::path logFile = caseRoot.path() / "case.log";
        // Each case logs to a file of its own, so the count at the end can't include refusals from
        // an earlier case.
        kf::core::configureLogFile({logFile});
        // Closing before each stage makes the next access open the store afresh, instead of
        // working on one opened under earlier conditions.
        closeDatabases();
        Key::create(HKEY_LOCAL_MACHINE, "Software\\Classes\\" + clsid + "\\InprocServer32").writeString("", "/planted.so");
        closeDatabases();
        const fs::path store = machineDatabasePath();
        ASSERT_TRUE(Key::tryOpen(HKEY_CLASSES_ROOT, clsid)) << "the store must read before it is changed";
        closeDatabases();
        // Taken after closing and before the change, as the reference for the byte comparison
        // below.
        const std::string before = kf::core::readFile(store);

        c.change(store);
        // Two reads and one attempt to create a key follow with no closing in between; together
        // they may log only one refusal.
        EXPECT_FALSE(Key::tryOpen(HKEY_CLASSES_ROOT, clsid));
        EXPECT_FALSE(Key::tryOpen(HKEY_LOCAL_MACHINE, "Software\\Classes"));
        HKEY key = nullptr;
        EXPECT_NE(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        closeDatabases();
        EXPECT_EQ(kf::core::readFile(store), before) << "a refused store is left as it is";

        // If nothing was logged the file may not exist; the empty text then gives a count of 0 and
        // the expectation below fails with a clear message.
        const std::string log = fs::exists(logFile) ? kf::core::readFile(logFile) : std::string();
        kf::core::configureLogFile({});
        std::size_t refusals = 0;
        // Counts each place where the store's full path is followed by "refused"; searching on
        // from at + 1 keeps a match from being found twice.
        for (std::size_t at = log.find(store.string() + " refused"); at != std::string::npos;
             at = log.find(store.string() + " refused", at + 1))
            ++refusals;
        EXPECT_EQ(refusals, 1u) << log;
    }
}

} // namespace
