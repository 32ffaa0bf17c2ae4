// The backup of the product key: whole values, whole trees, and the skip when nothing changed.
#include "settings/SettingsBackup.h"

#include "platform/core/Text.h"
#include "platform/registry/Registry.h"
#include "settings/ProductKey.h"
#include "settings/tests/StoreTestSupport.h"

namespace kf::settings::testing {
namespace {

using kf::registry::Key;

const std::string kProduct(kProductKey);
const std::string kBackup(kBackupKey);

void deleteUserKey(const std::string& path) { ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, path.c_str()), ERROR_SUCCESS); }

// A product key with values larger than any fixed copy buffer, in the middle of other values.
void makeProductTree()
{
    Key scanner = Key::create(HKEY_CURRENT_USER, kProduct + "\\Scanner");
    scanner.writeDword("CurrentGamma", 22);
    const std::string table(5000, '\x5a');
    scanner.writeBinary("Gamma table", table.data(), table.size());
    scanner.writeString("Long text", std::string(2000, 't'));
    scanner.writeDword("After the long values", 7);
    Key::create(HKEY_CURRENT_USER, kProduct + "\\Scanner\\ScanProfiles\\*A*").writeString("Name", "A");
    Key::create(HKEY_CURRENT_USER, kProduct + "\\LinkProfiles");
}

class SettingsBackup : public ::testing::Test {
protected:
    kf::testing::TempRoot m_root;
};

TEST_F(SettingsBackup, RestoreGivesBackExactlyTheTreeThatWasBackedUp)
{
    makeProductTree();
    const std::string before = userTreeText(kProduct);
    ASSERT_NE(before.find("After the long values"), std::string::npos) << "fixture must hold the late value";
    ASSERT_TRUE(backupProductKey());
    EXPECT_FALSE(restoreProductKeyIfMissing()) << "nothing to restore while the product key exists";

    deleteUserKey(kProduct);
    ASSERT_TRUE(restoreProductKeyIfMissing());
    const std::string after = userTreeText(kProduct);
    EXPECT_EQ(after, before);
}

TEST_F(SettingsBackup, NothingIsRestoredWithoutABackupOrBackedUpWithoutAProductKey)
{
    EXPECT_FALSE(backupProductKey());
    EXPECT_FALSE(restoreProductKeyIfMissing());
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, kProduct));
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, kBackup));
}

TEST_F(SettingsBackup, BackupMergesAndKeepsWhatOnlyTheBackupHolds)
{
    makeProductTree();
    Key::create(HKEY_CURRENT_USER, kBackup + "\\Removed scanner").writeString("Name", "old");
    ASSERT_TRUE(backupProductKey());
    EXPECT_TRUE(Key::tryOpen(HKEY_CURRENT_USER, kBackup + "\\Removed scanner"));
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, kBackup + "\\Scanner").readDword("CurrentGamma"), 22u);
}

TEST_F(SettingsBackup, ACopyIsSkippedUntilTheRegistryChanges)
{
    makeProductTree();
    // The first backup makes the backup key in several steps and cannot vouch for itself; the next one can.
    int copies = 0;
    while (backupProductKey()) ASSERT_LE(++copies, 2) << "backups never reach the skip";
    EXPECT_FALSE(backupProductKey());

    Key::create(HKEY_CURRENT_USER, kProduct + "\\Scanner").writeDword("CurrentGamma", 18);
    EXPECT_TRUE(backupProductKey()) << "a change must be copied";
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, kBackup + "\\Scanner").readDword("CurrentGamma"), 18u);
    EXPECT_FALSE(backupProductKey());

    // A change outside the product key moves the counter too: the copy runs and finds the same tree.
    Key::create(HKEY_CURRENT_USER, "Software\\Elsewhere").writeDword("X", 1);
    EXPECT_TRUE(backupProductKey());
}

using SettingsRestoreThroughTheStore = StoreTest;

TEST_F(SettingsRestoreThroughTheStore, TheFirstCallAfterTheProductKeyVanishedRebuildsTheWholeTree)
{
    {
        auto store = createStore();
        _KFCONFIG config{};
        kf::core::copyToField(config.name, "kept");
        ASSERT_EQ(store->StoreConfigInfo("Scanner", &config), S_OK);
        ASSERT_EQ(store->StoreCopyFolderOptions("Scanner", KFCPYFLAG_BYWEEK, "/srv/copies"), S_OK);
    } // the last release backs the tree up
    const std::string before = userTreeText(kProduct);
    auto store = createStore();
    deleteUserKey(kProduct);

    LONG count = 0;
    ASSERT_EQ(store->LoadConfigInfo("Scanner", 0, &count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(userTreeText(kProduct), before);
}

} // namespace
} // namespace kf::settings::testing
