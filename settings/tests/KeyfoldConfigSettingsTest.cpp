// The store's other settings: copy folder, driver settings files, gamma, the text link's options, paths.
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/registry/Registry.h"
#include "settings/ProductKey.h"
#include "settings/tests/StoreTestSupport.h"

#include <regex>

namespace kf::settings::testing {
namespace {

using kf::registry::Key;
namespace fs = std::filesystem;

using KeyfoldConfigSettings = StoreTest;

// A settings file made by the store: "K" + the GUID's digits + "F.ini" in the user's folder.
void expectNewSettingsFile(const std::string& path)
{
    const fs::path file(path);
    EXPECT_EQ(file.parent_path(), kf::core::folderPath(kf::core::Folder::UserAppData));
    // The digits form groups of 8, 4, 4, 4 and 12 in upper case, as in
    // K0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0F.ini. The last F before the dot belongs to the frame
    // and not to the GUID.
    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex("K[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}F\\.ini")))
        << file.filename();
}

// With nothing stored for the scanner, CopyToFolderSettings answers with defaults and makes sure
// the default folder exists.
TEST_F(KeyfoldConfigSettings, TheCopyFolderDefaultsToScannedDocumentsAndTheCountCanBeReset)
{
    auto store = createStore();
    _KFCPYFLAG flags = 0;
    BSTR path;
    LONG count = -1;
    ASSERT_EQ(store->CopyToFolderSettings("Scanner", &flags, &path, &count), S_OK);
    const fs::path expected = kf::core::folderPath(kf::core::Folder::Documents) / "My Scanned Documents";
    EXPECT_EQ(path, expected.string());
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(flags, KFCPYFLAG_BYMONTH | KFCPYFLAG_BYTYPE);
    EXPECT_EQ(count, 0);

    ASSERT_EQ(store->UpdateCopyCount("Scanner", 3), S_OK);
    // The counts are added up, 3 + 2 = 5, and storing the folder options in between does not
    // disturb them.
    ASSERT_EQ(store->UpdateCopyCount("Scanner", 2), S_OK);
    ASSERT_EQ(store->StoreCopyFolderOptions("Scanner", KFCPYFLAG_BYWEEK, "/srv/copies"), S_OK);
    ASSERT_EQ(store->CopyToFolderSettings("Scanner", &flags, &path, &count), S_OK);
    EXPECT_EQ(path, "/srv/copies");
    // The stored flags replace the month and type defaults and are not combined with them.
    EXPECT_EQ(flags, KFCPYFLAG_BYWEEK);
    EXPECT_EQ(count, 5);

    ASSERT_EQ(store->StoreCopyFolderOptions("Scanner", KFCPYFLAG_BYBUTTON, ""), S_OK) << "no path keeps the path";
    // -1 is a command and not a number to add: the count goes from 5 to 0, not to 4.
    ASSERT_EQ(store->UpdateCopyCount("Scanner", -1), S_OK);
    ASSERT_EQ(store->CopyToFolderSettings("Scanner", &flags, &path, &count), S_OK);
    EXPECT_EQ(path, "/srv/copies");
    EXPECT_EQ(flags, KFCPYFLAG_BYBUTTON);
    EXPECT_EQ(count, 0);
}

// The first start of a profile copies the template into a new file and records its path. Later
// starts return the recorded path, so a user's changes to the file are not replaced by the
// template.
TEST_F(KeyfoldConfigSettings, DriverSettingsFilesAreCopiedFromTheScannersTemplateOnce)
{
    const std::string scanner = uniqueTestName("Template Scanner");
    const ScopedDataFile isis("Profiles/" + scanner + ".isis", "[ISIS]\nDpi=300\n");
    auto store = createStore();
    // Must come before the calls below: neither the startup nor the save call takes a profile
    // name, and both use the one set here.
    ASSERT_EQ(store->SetUIInterfaceProfile("Profile A"), S_OK);
    std::int16_t scanmode = 0, devicemode = 0;
    BSTR first, second;
    ASSERT_EQ(store->UIInterfaceStartupSettings(scanner, &scanmode, &devicemode, &first), S_OK);
    // With no modes saved yet, 2 and 1 are the defaults.
    EXPECT_EQ(scanmode, 2);
    EXPECT_EQ(devicemode, 1);
    expectNewSettingsFile(first);
    EXPECT_EQ(kf::core::readFile(first), "[ISIS]\nDpi=300\n");
    ASSERT_EQ(store->UIInterfaceStartupSettings(scanner, &scanmode, &devicemode, &second), S_OK);
    EXPECT_EQ(second, first);

    // The 16-bit -1 is widened with its sign to 0xFFFFFFFF, where widening without it would give
    // 0x0000FFFF. The device mode falls back to its default of 1 when it is read.
    ASSERT_EQ(store->UIInterfaceSaveSettings(-1, 99), S_OK);
    const Key profile = Key::open(HKEY_CURRENT_USER, productPath("UIInterfaceProfiles", "Profile A"));
    EXPECT_EQ(profile.readDword("ScanMode"), 0xFFFFFFFFu) << "sign-extended";
    ASSERT_EQ(store->UIInterfaceStartupSettings(scanner, &scanmode, &devicemode, &second), S_OK);
    EXPECT_EQ(scanmode, -1);
    EXPECT_EQ(devicemode, 1) << "99 reads as no choice";

    // A scanner without a template still gets a recorded name; no file is made for it.
    BSTR twain;
    ASSERT_EQ(store->GetTwainConfigurationFile("No Template Scanner", &twain), S_OK);
    expectNewSettingsFile(twain);
    // A returned name does not mean that the file exists, so callers have to be ready for a
    // missing one.
    EXPECT_FALSE(fs::exists(twain));
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, productPath("No Template Scanner", "TwainSettings")).readString("IniFile"), twain);
}

// Naming a profile does not create its key, and saving does not either. The answer is still S_OK,
// so it does not prove that anything was written.
TEST_F(KeyfoldConfigSettings, SavingSettingsOfAProfileThatNeverStartedWritesNothing)
{
    auto store = createStore();
    ASSERT_EQ(store->SetUIInterfaceProfile("Never started"), S_OK);
    EXPECT_EQ(store->UIInterfaceSaveSettings(3, 4), S_OK);
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, productPath("UIInterfaceProfiles", "Never started")));
}

TEST_F(KeyfoldConfigSettings, GammaAndTextLinkOptionsAnswerOnlyWhatIsStoredAsDWORD)
{
    auto store = createStore();
    LONG gamma = -5;
    EXPECT_EQ(store->GetDefualtGamma("Scanner", &gamma), E_FAIL);
    Key scanner = Key::create(HKEY_CURRENT_USER, productPath("Scanner"));
    // Text that looks like a number is not converted; the value counts as missing until it is a
    // DWORD.
    scanner.writeString("CurrentGamma", "22");
    EXPECT_EQ(store->GetDefualtGamma("Scanner", &gamma), E_FAIL);
    scanner.writeDword("CurrentGamma", 22);
    ASSERT_EQ(store->GetDefualtGamma("Scanner", &gamma), S_OK);
    EXPECT_EQ(gamma, 22);

    LONG sendEmpty = -1, showMessages = -1;
    EXPECT_EQ(store->GetOCRFlags(&sendEmpty, &showMessages), E_FAIL);
    Key text = Key::create(HKEY_CURRENT_USER, productPath("LinkBroker 4.0", "Text Documents"));
    // 119 is 0x77 in decimal, the number that means on, so converting the text would make this
    // call succeed.
    text.writeString("ShowMessages", "119");
    EXPECT_EQ(store->GetOCRFlags(&sendEmpty, &showMessages), E_FAIL);
    text.writeDword("SendEmptyFile", 0x77);
    // One readable option is enough for S_OK. Callers must set both variables beforehand, because
    // the other one is not written.
    ASSERT_EQ(store->GetOCRFlags(&sendEmpty, &showMessages), S_OK);
    EXPECT_EQ(sendEmpty, 1);
    EXPECT_EQ(showMessages, -1) << "an unread option stays as it was";
    text.writeDword("ShowMessages", 1);
    ASSERT_EQ(store->GetOCRFlags(&sendEmpty, &showMessages), S_OK);
    EXPECT_EQ(showMessages, 0) << "only 0x77 is on";
}

// A path of exactly length characters below folder, in parts short enough for any file system.
std::string pathOfLength(const fs::path& folder, std::size_t length)
{
    // Parts of 100 characters are added while more than 100 are lacking, then one part fills the
    // rest. A folder of 20 characters and a length of 260 give 120, 220 and then 260.
    std::string path = folder.string();
    while (path.size() < length) path += (length - path.size() > 100 ? "/" + std::string(99, 'p') : "/" + std::string(length - path.size() - 1, 'q'));
    // The loop stops at exactly the length, so this cuts only a folder path that was already
    // longer.
    return path.substr(0, length);
}

TEST_F(KeyfoldConfigSettings, StoredPathsAreHandedOutWholeWhateverTheirLength)
{
    // Paths were once read into buffers of 260 characters; the lengths around that limit and well past it.
    struct Length { const char* why; std::size_t length; };
    const Length lengths[] = {
        {"one short of the old buffer's text", 259},
        {"the old buffer's size", 260},
        {"one past it", 261},
        {"a deep folder", 700},
    };
    auto store = createStore();
    ASSERT_EQ(store->SetUIInterfaceProfile("Long Paths"), S_OK);
    // Each round overwrites the paths of the one before under the same scanner and profile, so a
    // read must return the latest value.
    for (const auto& c : lengths) {
        SCOPED_TRACE(c.why);
        const std::string path = pathOfLength(m_root.path(), c.length);
        ASSERT_EQ(path.size(), c.length) << "fixture";

        ASSERT_EQ(store->StoreCopyFolderOptions("Long Scanner", KFCPYFLAG_BYWEEK, path), S_OK);
        _KFCPYFLAG flags = 0;
        BSTR copyPath;
        LONG count = 0;
        ASSERT_EQ(store->CopyToFolderSettings("Long Scanner", &flags, &copyPath, &count), S_OK);
        EXPECT_EQ(copyPath, path) << "CopyPath";

        // A recorded IniFile is returned as it stands although the test puts no file there. The
        // TWAIN file is recorded for the scanner, while the driver interface's file below is
        // recorded for the profile.
        Key::create(HKEY_CURRENT_USER, productPath("Long Scanner", "TwainSettings")).writeString("IniFile", path);
        BSTR twain;
        ASSERT_EQ(store->GetTwainConfigurationFile("Long Scanner", &twain), S_OK);
        EXPECT_EQ(twain, path) << "the TWAIN settings file";

        Key::create(HKEY_CURRENT_USER, productPath("UIInterfaceProfiles", "Long Paths")).writeString("IniFile", path);
        std::int16_t scanmode = 0, devicemode = 0;
        BSTR isis;
        ASSERT_EQ(store->UIInterfaceStartupSettings("Long Scanner", &scanmode, &devicemode, &isis), S_OK);
        EXPECT_EQ(isis, path) << "the driver interface's settings file";

        Key::create(HKEY_CURRENT_USER, productPath("Global", "OCRSettings")).writeString("IniFile", path);
        BSTR ocr;
        // The OCR file belongs to no scanner or profile and is read through the global settings
        // object, not through the store.
        ASSERT_EQ(createGlobalSettings()->GetOCRConfigurationFile(&ocr), S_OK);
        EXPECT_EQ(ocr, path) << "the OCR settings file";
    }
}

// The expected paths are written out in full instead of being built with productPath, so a change
// to the shared product key fails here. They name no root key and end without a backslash, which
// callers need to know when they append to them.
TEST_F(KeyfoldConfigSettings, PathsThatOtherProgramsBuildOn)
{
    auto store = createStore();
    BSTR text;
    ASSERT_EQ(store->GetLinkEngineContainer("LinkBroker 4.0", &text), S_OK);
    EXPECT_EQ(text, "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0");
    ASSERT_EQ(store->GetLinkCustomProfile(&text), S_OK);
    EXPECT_EQ(text, "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles");
    // With no profile set, the answer is the key that holds the profiles.
    ASSERT_EQ(store->GetUIInterfaceProfile(&text), S_OK);
    EXPECT_EQ(text, "Software\\Trevalon\\Keyfold 4.0\\UIInterfaceProfiles");
    ASSERT_EQ(store->GetKFInstallFolder(&text), S_OK);
    // Unlike the three answers above, this is a folder on disk and not a registry path.
    EXPECT_EQ(text, kf::core::folderPath(kf::core::Folder::InstallData).string());
    EXPECT_TRUE(fs::is_directory(fs::path(text) / "strings")) << "the data folder holds the string tables";
}

} // namespace
} // namespace kf::settings::testing
