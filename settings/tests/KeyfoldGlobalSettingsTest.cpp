// The global settings component: the OCR settings file and the generic value and subkey operations.
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/registry/Registry.h"
#include "settings/ProductKey.h"
#include "settings/tests/StoreTestSupport.h"

#include <filesystem>

namespace kf::settings::testing {
namespace {

using kf::registry::Key;
namespace fs = std::filesystem;

using KeyfoldGlobalSettings = StoreTest;

TEST_F(KeyfoldGlobalSettings, TheSystemFolderIsTheInstallationsDataFolder)
{
    auto settings = createGlobalSettings();
    EXPECT_EQ(settings->GetKFFolderPath(nullptr), E_POINTER);
    BSTR path = "left over";
    ASSERT_EQ(settings->GetKFFolderPath(&path), S_OK);
    EXPECT_EQ(path, kf::core::folderPath(kf::core::Folder::InstallData).string()) << "replaced, not appended to";
    // The comparison with folderPath would also pass if both named the same wrong folder, so a
    // subfolder of the real data is looked for as well.
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(path) / "strings")) << "the folder the installation's data is in";
}

TEST_F(KeyfoldGlobalSettings, TheFirstOcrRequestMakesAnEmptyFileThatLaterRequestsReturn)
{
    auto settings = createGlobalSettings();
    BSTR first = "ignored", second;
    ASSERT_EQ(settings->GetOCRConfigurationFile(&first), S_OK);
    EXPECT_EQ(fs::path(first).parent_path(), kf::core::folderPath(kf::core::Folder::UserAppData));
    EXPECT_EQ(fs::path(first).extension(), ".ini");
    // ASSERT and not EXPECT, because fs::file_size throws for a missing file and would end the
    // test with an exception in place of a plain failure.
    ASSERT_TRUE(fs::is_regular_file(first));
    EXPECT_EQ(fs::file_size(first), 0u);
    ASSERT_EQ(settings->GetOCRConfigurationFile(&second), S_OK);
    EXPECT_EQ(second, first);
}

// The older key lies directly below the product key, the newer one below Global. Asking for the
// file is what moves the entry: Global does not exist beforehand, so the request also has to
// create it, unlike the generic operations in the next test.
TEST_F(KeyfoldGlobalSettings, AnOcrFileOfTheOlderKeyIsTakenOverAndTheOlderKeyRemoved)
{
    Key::create(HKEY_CURRENT_USER, productPath("OCRSettings")).writeString("IniFile", "/home/user/ocr.ini");
    auto settings = createGlobalSettings();
    BSTR path;
    ASSERT_EQ(settings->GetOCRConfigurationFile(&path), S_OK);
    EXPECT_EQ(path, "/home/user/ocr.ini");
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, productPath("OCRSettings")));
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, productPath("Global", "OCRSettings")).readString("IniFile"), "/home/user/ocr.ini");
}

TEST_F(KeyfoldGlobalSettings, ValuesAreReadOnlyWithTheirTypeAndKeysAreNeverCreatedImplicitly)
{
    auto settings = createGlobalSettings();
    EXPECT_EQ(settings->SetRegistryDWORD("ProfileLocking", "Enabled", 1), E_FAIL) << "no Global key yet";
    // Fails for want of a parent: ProfileLocking would have to exist before Deeper could be made
    // in it.
    EXPECT_EQ(settings->CreateSubkey("ProfileLocking", "Deeper"), E_FAIL);
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, productPath("Global")));

    // From here Global exists. An empty first argument stands for Global itself, so
    // CreateSubkey("", "ProfileLocking") makes Global\ProfileLocking.
    Key::create(HKEY_CURRENT_USER, productPath("Global"));
    ASSERT_EQ(settings->CreateSubkey("", "ProfileLocking"), S_OK);
    ASSERT_EQ(settings->SetRegistryString("ProfileLocking", "SupportNativeExt", "PDF,TIF"), S_OK);
    ASSERT_EQ(settings->SetRegistryDWORD("ProfileLocking", "Enabled", 1), S_OK);
    DWORD number = 0;
    BSTR text = "preset";
    // The value exists but is a string, and it is not converted: a wrong type is answered like a
    // missing value.
    EXPECT_EQ(settings->GetRegistryDWORD("ProfileLocking", "SupportNativeExt", &number), E_FAIL);
    ASSERT_EQ(settings->GetRegistryDWORD("ProfileLocking", "Enabled", &number), S_OK);
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(settings->GetRegistryString("ProfileLocking", "Missing", &text), E_FAIL);
    EXPECT_EQ(text, "") << "the key exists: the text is emptied";
    ASSERT_EQ(settings->GetRegistryString("ProfileLocking", "SupportNativeExt", &text), S_OK);
    EXPECT_EQ(text, "PDF,TIF");

    ASSERT_EQ(settings->DeleteRegistryValue("ProfileLocking", "Enabled"), S_OK);
    EXPECT_EQ(settings->DeleteRegistryValue("ProfileLocking", "Enabled"), E_FAIL);
    EXPECT_EQ(settings->DeleteSubkey("", ""), E_FAIL) << "an empty name deletes nothing";
    // With both names empty the target would be Global itself. That ProfileLocking is still there
    // shows that nothing was removed along with it.
    EXPECT_TRUE(Key::tryOpen(HKEY_CURRENT_USER, productPath("Global", "ProfileLocking")));
    ASSERT_EQ(settings->DeleteSubkey("", "ProfileLocking"), S_OK);
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, productPath("Global", "ProfileLocking")));
}

} // namespace
} // namespace kf::settings::testing
