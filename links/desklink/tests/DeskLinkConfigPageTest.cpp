// The desktop link's page in the scan configuration sheet, offscreen in a real frame over the settings
// store, the LinkBroker program that the configuration's signature names, and DeskLink's stand-in with its
// folder pane.
#include "links/desklink/tests/DeskLinkPageWorld.h"

#include "links/desklink/DeskLinkSettings.h"
#include "platform/com/ComObject.h"
#include "outside/desklink/testing/DeskLinkScript.h"
#include "platform/com/Registrar.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/registry/Registry.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <regex>

namespace fs = std::filesystem;
using namespace kf::ui;
using namespace kf::ui::testing;
using kf::desklink::CRarevEzovConfig;
using kf::desklink::IDC_FOLDER_LABEL;
using kf::desklink::IDC_SCAN_TO_CURRENT;
using kf::desklink::kPollTimer;
using kf::registry::Key;

namespace kf::testing {
namespace {

// The path is relative to HKEY_CURRENT_USER, whose root is opened by the empty name. Tests with
// several rows use this to stop one row's values from reaching the next.
void removeKey(const char* path) { Key::open(HKEY_CURRENT_USER, "", KEY_ALL_ACCESS).deleteTree(path); }

// The real store, whose active configuration or profile path can be made to fail; the page asks nothing
// else of it.
class FaultyStore final : public kf::com::ComObject<FaultyStore, IKeyfoldConfig> {
public:
    // The wrapped store is borrowed through a bare pointer, so the caller must keep it alive for
    // as long as the page can call this object.
    explicit FaultyStore(IKeyfoldConfig* store) : m_store(store) {}
    // Both switches are looked at on each call, so a test can flip one while the page is open and
    // fail a later step alone.
    bool failActive = false;
    bool failProfiles = false;

    // The two calls fail with different codes, and pass straight through to the real store while
    // their switch is off.
    HRESULT GetActiveConfig(_KFCONFIG** c) override { return failActive ? E_OUTOFMEMORY : m_store->GetActiveConfig(c); }
    HRESULT GetLinkCustomProfile(BSTR* p) override { return failProfiles ? E_ACCESSDENIED : m_store->GetLinkCustomProfile(p); }
    // If the page comes to need one of the methods from here on, it will see E_NOTIMPL in these
    // tests until that method is forwarded like the two above.
    HRESULT LoadLinkInfo(LONG, IStorage**) override { return E_NOTIMPL; }
    HRESULT LoadConfigInfo(const BSTR&, _KFCNFGFLAG, LONG*) override { return E_NOTIMPL; }
    HRESULT StoreConfigInfo(const BSTR&, _KFCONFIG*) override { return E_NOTIMPL; }
    HRESULT StoreActiveConfig() override { return E_NOTIMPL; }
    HRESULT SetActiveConfig(LONG) override { return E_NOTIMPL; }
    HRESULT GetConfig(LONG, _KFCONFIG*) override { return E_NOTIMPL; }
    HRESULT DeleteConfigInfo(LONG) override { return E_NOTIMPL; }
    HRESULT LoadEventInfo(const BSTR&, LONG*) override { return E_NOTIMPL; }
    HRESULT GetEvent(LONG, _KFEVENT*) override { return E_NOTIMPL; }
    HRESULT StoreEventInfo(const BSTR&, _KFEVENT*) override { return E_NOTIMPL; }
    HRESULT GetEventDetails(const char*, const char*, _KFEVENT*) override { return E_NOTIMPL; }
    HRESULT GetConfigDetails(const char*, const char*, _KFCONFIG*) override { return E_NOTIMPL; }
    HRESULT SetActiveHardware(GUID, const char*) override { return E_NOTIMPL; }
    HRESULT StoreCalibrationData(const BSTR&, LONG, LONG, std::uint8_t*) override { return E_NOTIMPL; }
    HRESULT GetCalibrationData(const BSTR&, LONG, std::uint8_t*) override { return E_NOTIMPL; }
    HRESULT GetLinkEngineContainer(const BSTR&, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetLinkEngineCLSID(std::uint32_t, CLSID*) override { return E_NOTIMPL; }
    HRESULT SetUIInterfaceProfile(const BSTR&) override { return E_NOTIMPL; }
    HRESULT CanUIInterfaceCloseOnScan(LONG*) override { return E_NOTIMPL; }
    HRESULT UIInterfaceSaveSettings(std::int16_t, std::int16_t) override { return E_NOTIMPL; }
    HRESULT UIInterfaceStartupSettings(const BSTR&, std::int16_t*, std::int16_t*, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetUIInterfaceProfile(BSTR*) override { return E_NOTIMPL; }
    HRESULT CopyToFolderSettings(const BSTR&, _KFCPYFLAG*, BSTR*, LONG*) override { return E_NOTIMPL; }
    HRESULT StoreCopyFolderOptions(const BSTR&, _KFCPYFLAG, const BSTR&) override { return E_NOTIMPL; }
    HRESULT UpdateCopyCount(const BSTR&, LONG) override { return E_NOTIMPL; }
    HRESULT GetTwainConfigurationFile(const BSTR&, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetDefualtGamma(const BSTR&, LONG*) override { return E_NOTIMPL; }
    HRESULT GetKFInstallFolder(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetOCRFlags(LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT GetConfigRegistryString(const BSTR&, BSTR*) override { return E_NOTIMPL; }
    HRESULT SetConfigRegistryString(const BSTR&, const BSTR&) override { return E_NOTIMPL; }
    HRESULT GetConfigRegistryDWORD(const BSTR&, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetConfigRegistryDWORD(const BSTR&, DWORD) override { return E_NOTIMPL; }
    HRESULT GetConfigRegistryBinary(const BSTR&, std::uint8_t**, LONG*) override { return E_NOTIMPL; }
    HRESULT SetConfigRegistryBinary(const BSTR&, const std::uint8_t*, LONG) override { return E_NOTIMPL; }
    HRESULT DeleteConfigRegistryValue(const BSTR&, const BSTR&) override { return E_NOTIMPL; }

private:
    // Not counted as a reference: the test holds the real store in a ComPtr of its own meanwhile.
    IKeyfoldConfig* m_store;
};

// It has the shape that Apply gives to a new name: 36 hexadecimal digits and dashes between two
// asterisks.
constexpr const char* kProfileName = "*0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0*";

// Adds to the page world what these tests compare: the user's settings as one text, the path of
// the configuration's own key, and the folder label. The usual course is to arrange records and
// registry, open the page, act on it, and then read registry, record and label.
class DeskLinkConfigPage : public DeskLinkPageWorld {
protected:
    // The user's settings as kfreg dumps them, without the store's own backup copies.
    static std::string dump()
    {
        int status = -1;
        const std::string all = programOutput({KF_REG, "dump"}, &status, true);
        // The cut runs from the user's root to the backup key. Without the first heading the whole
        // dump comes back, and without the second the rest of it. Leaving out the backups keeps
        // the store's copies from showing up as writes by the page.
        const auto from = all.find("[HKEY_CURRENT_USER]");
        const auto to = all.find("[HKEY_CURRENT_USER\\Software\\Trevalon Backup]");
        return from == std::string::npos ? all : all.substr(from, to == std::string::npos ? std::string::npos : to - from);
    }
    // The configuration names its own link settings key.
    void withOwnKey()
    {
        // This changes the active record itself, so it must come before openConfiguration. The key
        // is named but not made: until a test or the page writes to it, its values read as "<no
        // key>".
        _KFCONFIG& config = activeConfiguration();
        config.HasLinkConfig = 1;
        kf::core::copyToField(config.LinkConfig, kProfileName);
    }
    // The default argument is the name set by withOwnKey; the Apply test passes the name that the
    // page made up.
    static std::string profileKey(const std::string& name = kProfileName) { return std::string(kPageProfiles) + "\\" + name; }
    std::string label(CRarevEzovConfig& p) { return p.staticControl(IDC_FOLDER_LABEL).text(); }
    // This needs a path without a slash at its end, as filename() of "a/b/" is empty. That is why
    // the folders below documents are put together with a slash of their own.
    std::string documentsName() const { return fs::path(documents).filename().string(); }
};

// With nothing stored, opening the page is what sets the folder up: it makes Keyfold Docs on disk,
// hands it to DeskLink, and writes it under both the link's key and the configuration's.
TEST_F(DeskLinkConfigPage, FirstUseStoresKeyfoldDocsForTheLinkAndTheConfiguration)
{
    withOwnKey();
    CRarevEzovConfig& p = openConfiguration();

    ASSERT_TRUE(p.isPanePrepared());
    EXPECT_TRUE(fs::is_directory(keyfoldDocs));
    EXPECT_EQ(DeskLinkScript::calls("SetCurrentFolder").front(), "SetCurrentFolder(\"\", \"" + keyfoldDocs + "\") = 0x00000000");
    EXPECT_EQ(linkValue("DefaultFolder"), keyfoldDocs);
    EXPECT_EQ(linkValue("Location"), documents);
    EXPECT_EQ(value(profileKey(), "PP_DefaultFolder"), keyfoldDocs) << "written in the second attempt";
    EXPECT_EQ(linkValue("ScanToSelFolder"), "<absent>") << "only Apply writes the check box";
    // The pane gives the path below the documents folder, with a slash at its end, and the label
    // puts the name of the documents folder in front of it.
    EXPECT_EQ(selectedInPane(p), "Keyfold Docs/");
    EXPECT_EQ(label(p), documentsName() + "/Keyfold Docs/");
    // The values written by the set-up are not a choice of the user, so the page starts out clean.
    EXPECT_EQ(p.IsPageDirty(), S_FALSE);
    EXPECT_EQ(layoutProblems(p.window()), std::vector<std::string>{});
}

// The configuration's folder differs from the link's, so the selection also shows which of the two
// was read. The stored folder is not on disk beforehand, and the page has to make it.
TEST_F(DeskLinkConfigPage, AKnownStoredFolderIsMadeOnDiskAndSelectedWithoutWrites)
{
    withOwnKey();
    const std::string stored = documents + "/Scans/2026/Receipts of the northern branch office/";
    Key::create(HKEY_CURRENT_USER, profileKey()).writeString("PP_DefaultFolder", stored);
    Key::create(HKEY_CURRENT_USER, kPageLinkKey).writeString("DefaultFolder", keyfoldDocs);
    DeskLinkScript::set("Location", documents);
    // Taken after the arrangement, so a difference later can come from the opening of the page
    // alone.
    const std::string before = dump();

    CRarevEzovConfig& p = openConfiguration();
    EXPECT_TRUE(fs::is_directory(stored));
    EXPECT_EQ(selectedInPane(p), "Scans/2026/Receipts of the northern branch office/");
    EXPECT_EQ(label(p), documentsName() + "/Scans/2026/Receipts of the northern branch office/");
    EXPECT_EQ(layoutProblems(p.window()), std::vector<std::string>{}) << "the long path gives up its middle";
    EXPECT_EQ(dump(), before) << "nothing is written when the page opens";
    EXPECT_TRUE(DeskLinkScript::calls("SetCurrentFolder").empty());
    saveScreenshot(frame->window(), "desklink-config");
}

// DeskLink refuses the stored folder, but the documents folder has one with the same relative
// path: "Projects/" below DeskLink's root is looked up as "Projects/" below documents.
TEST_F(DeskLinkConfigPage, AnUnknownFolderBelowDeskLinksRootIsFoundInTheDocumentsFolder)
{
    withOwnKey();
    const std::string stored = deskRoot + "Projects/";
    DeskLinkScript::set("RefusedFolders", stored);
    fs::create_directories(documents + "/Projects");
    // The folder is stored for the link alone, so the configuration's key must still be missing
    // after the page has opened.
    Key::create(HKEY_CURRENT_USER, kPageLinkKey).writeString("DefaultFolder", stored);

    CRarevEzovConfig& p = openConfiguration();
    ASSERT_TRUE(p.isPanePrepared());
    EXPECT_EQ(selectedInPane(p), "Projects/");
    EXPECT_EQ(linkValue("DefaultFolder"), stored) << "the stored texts stay";
    EXPECT_EQ(value(profileKey(), "PP_DefaultFolder"), "<no key>");
}

// The two values fall back differently. A missing folder is taken from the link, but a missing
// check box value counts as cleared, even though the link's own value is 1 in both rows.
TEST_F(DeskLinkConfigPage, TheConfigurationsOwnValuesWinOverTheLinks)
{
    fs::create_directories(documents + "/Link");
    Key link = Key::create(HKEY_CURRENT_USER, kPageLinkKey);
    link.writeString("DefaultFolder", documents + "/Link/");
    link.writeDword("ScanToSelFolder", 1);
    DeskLinkScript::set("Location", documents);
    struct Row {
        const char* what;
        bool profileFolder;
        bool profileFlag;
        std::string selected;
        int box;
    };
    // In the first row the profile holds the flag alone, which gives "Link/" and a checked box. In
    // the second it holds the folder alone, which gives "Own/" and an unchecked box.
    for (const Row& row : {Row{"no PP_DefaultFolder: the link's folder", false, true, "Link/", BST_CHECKED},
                           Row{"no PP_ScanToSelFolder: the box is cleared", true, false, "Own/", BST_UNCHECKED}}) {
        SCOPED_TRACE(row.what);
        withOwnKey();
        // Without this the second row would still find the flag written by the first, and the box
        // would be checked.
        removeKey(kPageProfiles);
        // The key is made even where a value is left out, so the rows test a missing value and not
        // a missing key.
        Key profile = Key::create(HKEY_CURRENT_USER, profileKey());
        if (row.profileFolder) profile.writeString("PP_DefaultFolder", documents + "/Own/");
        if (row.profileFlag) profile.writeDword("PP_ScanToSelFolder", 1);
        CRarevEzovConfig& p = openConfiguration();
        EXPECT_EQ(selectedInPane(p), row.selected);
        EXPECT_EQ(p.button(IDC_SCAN_TO_CURRENT).getCheck(), row.box);
        closeFrame();
    }
}

// Opening the page must not name a key. Apply does that, and the record then carries the name,
// HasLinkConfig 1 and the save flag, while the values stand under both the new key and the link's.
TEST_F(DeskLinkConfigPage, ApplyNamesANewKeyOnlyAfterItsValuesAreWrittenAndReusesIt)
{
    _KFCONFIG& config = activeConfiguration();
    config.HasLinkConfig = 0;
    CRarevEzovConfig& p = openConfiguration();
    ASSERT_TRUE(p.isPanePrepared());
    EXPECT_EQ(config.HasLinkConfig, 0);
    ASSERT_TRUE(fireTimer(p, kPollTimer));

    click(p.item(IDC_SCAN_TO_CURRENT));
    EXPECT_EQ(p.IsPageDirty(), S_OK);
    frame->pressApply();
    const std::string name = kf::core::fieldText(config.LinkConfig);
    // The name is made up at Apply, so the test can check its form and must take the text itself
    // from the record.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(^\*[0-9A-F-]{36}\*$)"))) << name;
    EXPECT_EQ(config.HasLinkConfig, 1);
    EXPECT_NE(config.flags & KFCNFGFLAG_SAVE, 0u);
    EXPECT_EQ(value(profileKey(name), "PP_ScanToSelFolder"), "1");
    EXPECT_EQ(value(profileKey(name), "PP_DefaultFolder"), keyfoldDocs);
    EXPECT_EQ(linkValue("ScanToSelFolder"), "1");
    EXPECT_EQ(linkValue("DefaultFolder"), keyfoldDocs);
    EXPECT_EQ(p.IsPageDirty(), S_FALSE);

    // The second click clears the box again, so the value under the same name has to change from 1
    // to 0.
    click(p.item(IDC_SCAN_TO_CURRENT));
    frame->pressApply();
    EXPECT_EQ(kf::core::fieldText(config.LinkConfig), name) << "a second Apply reuses the name";
    EXPECT_EQ(value(profileKey(name), "PP_ScanToSelFolder"), "0");

    // Saving and loading again shows that the name also survives in the stored configuration, and
    // not just in the record the page changed.
    EXPECT_EQ(store->StoreActiveConfig(), S_OK) << "the record carries KFCNFGFLAG_SAVE";
    LONG count = 0;
    ASSERT_EQ(store->LoadConfigInfo(kScanner, 0, &count), S_OK);
    ASSERT_EQ(count, 1);
    _KFCONFIG saved{};
    ASSERT_EQ(store->GetConfig(0, &saved), S_OK);
    EXPECT_EQ(saved.HasLinkConfig, 1);
    EXPECT_EQ(kf::core::fieldText(saved.LinkConfig), name);
}

// Both rows stop Apply before it writes. The page stays dirty and the frame open, so the user's
// choice is not lost, and neither the registry nor the record is altered to make the name usable.
TEST_F(DeskLinkConfigPage, ARecordThatNamesNoUsableKeyKeepsTheChoiceAndTellsTheUser)
{
    struct Row {
        const char* what;
        LONG hasLinkConfig;
        const char* linkConfig;
    };
    // The first name would lead out of the profiles key if it were appended to the path. In the
    // second row the name is good, but 2 is neither of the values the other tests use, 0 and 1.
    for (const Row& row : {Row{"a name that is a path", 1, "..\\LinkBroker 4.0"}, Row{"an unknown HasLinkConfig", 2, kProfileName}}) {
        SCOPED_TRACE(row.what);
        _KFCONFIG& config = activeConfiguration();
        config.HasLinkConfig = row.hasLinkConfig;
        kf::core::copyToField(config.LinkConfig, row.linkConfig);
        // Cleared so that a save flag seen after Apply could only have been set by this page.
        config.flags = 0;
        CRarevEzovConfig& p = openConfiguration();
        ASSERT_TRUE(p.isPanePrepared());
        ASSERT_TRUE(fireTimer(p, kPollTimer));
        // Taken after the opening and one poll, so what these may have written does not count as a
        // write by Apply.
        const std::string before = dump();

        click(p.item(IDC_SCAN_TO_CURRENT));
        // The answer has to be ready beforehand, because the box comes up inside pressApply.
        scripted().messageBoxes.answer(IDOK);
        frame->pressApply();
        EXPECT_EQ(scripted().messageBoxes.shown().size(), 1u) << "one box";
        EXPECT_EQ(p.IsPageDirty(), S_OK);
        EXPECT_TRUE(frame->isOpen());
        EXPECT_EQ(dump(), before) << "nothing written";
        EXPECT_EQ(config.HasLinkConfig, row.hasLinkConfig);
        EXPECT_EQ(config.flags & KFCNFGFLAG_SAVE, 0u);
        // The next row again expects exactly one box, so those already shown are forgotten here.
        scripted().messageBoxes.reset();
        closeFrame();
    }
}

// The store fails at two different moments. In the first row the set-up still writes the
// configuration's key and Apply alone is refused; in the second the active configuration is
// missing from the start, so the set-up reaches the link's key alone.
TEST_F(DeskLinkConfigPage, AStoreThatCannotNameTheKeyKeepsTheChoiceAndTellsTheUser)
{
    struct Row {
        const char* what;
        bool failActive;
        bool failProfilesAtApply;
    };
    for (const Row& row : {Row{"the profile path fails at Apply", false, true}, Row{"no active configuration", true, false}}) {
        SCOPED_TRACE(row.what);
        removeKey(kPageLinkKey);
        removeKey(kPageProfiles);
        withOwnKey();
        _KFCONFIG& config = activeConfiguration();
        config.flags = 0;
        auto faulty = FaultyStore::make(store.get());
        faulty->failActive = row.failActive;
        // The fixture opens the page on its store member, so the faulty one takes that place for
        // the opening. The copy keeps the real store alive, which the faulty one holds by a bare
        // pointer.
        ComPtr<IKeyfoldConfig> saved = store;
        store = faulty;
        CRarevEzovConfig& p = openConfiguration();
        // The member can go back at once, since the page goes on using the store it was opened
        // with.
        store = saved;
        ASSERT_TRUE(p.isPanePrepared());
        EXPECT_EQ(linkValue("DefaultFolder"), keyfoldDocs) << "the set-up writes the link key";
        EXPECT_EQ(value(profileKey(), "PP_DefaultFolder"), row.failActive ? "<no key>" : keyfoldDocs);
        ASSERT_TRUE(fireTimer(p, kPollTimer));
        // Switched on after the opening; set earlier, it would also have kept the set-up from
        // writing the configuration's key.
        faulty->failProfiles = row.failProfilesAtApply;
        const std::string before = dump();

        click(p.item(IDC_SCAN_TO_CURRENT));
        scripted().messageBoxes.answer(IDOK);
        frame->pressApply();
        EXPECT_EQ(scripted().messageBoxes.shown().size(), 1u) << "one box";
        EXPECT_EQ(p.IsPageDirty(), S_OK);
        EXPECT_EQ(dump(), before) << "nothing written";
        EXPECT_EQ(config.flags & KFCNFGFLAG_SAVE, 0u);
        // Apply is called directly here to see its result code. It shows its message again, so a
        // second answer must be waiting.
        scripted().messageBoxes.answer(IDOK);
        EXPECT_EQ(p.Apply(), E_FAIL);
        scripted().messageBoxes.reset();
        closeFrame();
    }
}

// Taking the pane's module out of the registry leaves the rest of the page working. The link's
// stored 1 does not reach the check box, and no timer is started without a pane to ask.
TEST_F(DeskLinkConfigPage, WithoutTheFolderPaneThePageShowsItsControlsAndDoesNotPoll)
{
    ASSERT_EQ(kf::com::runRegistrar({"-u", KF_DESKLINK_PANE_MODULE}), 0);
    withOwnKey();
    Key::create(HKEY_CURRENT_USER, kPageLinkKey).writeDword("ScanToSelFolder", 1);
    CRarevEzovConfig& p = openConfiguration();
    EXPECT_EQ(p.hostedControl(kf::desklink::IDC_FOLDER_PANE), nullptr);
    EXPECT_EQ(label(p), "");
    EXPECT_EQ(p.button(IDC_SCAN_TO_CURRENT).getCheck(), BST_UNCHECKED);
    EXPECT_FALSE(p.isTimerRunning(kPollTimer));
}

// The two ways of missing DeskLink must look the same on the page, whether it cannot be started or
// dies during the set-up.
TEST_F(DeskLinkConfigPage, WithoutDeskLinkTheLabelStaysEmptyAndNothingPolls)
{
    for (const char* what : {"unregistered", "a crash at CreateSubfolder"}) {
        SCOPED_TRACE(what);
        withOwnKey();
        if (std::string(what) == "unregistered") {
            ASSERT_EQ(registerDeskLinkStandIn(false), 0);
        } else {
            // The first pass took the registration away, so it is put back before the crash can be
            // arranged.
            ASSERT_EQ(registerDeskLinkStandIn(true), 0);
            DeskLinkScript::fault("CreateSubfolder", 1, "crash-before");
        }
        CRarevEzovConfig& p = openConfiguration();
        EXPECT_FALSE(p.isPanePrepared());
        EXPECT_EQ(label(p), "");
        EXPECT_FALSE(p.isTimerRunning(kPollTimer));
        closeFrame();
        endDeskLinkStandIns();
    }
    EXPECT_TRUE(fs::is_directory(keyfoldDocs)) << "what the set-up did before the crash stays";
}

// The process goes away after the pane is ready and one poll has worked. From then on calls to it
// fail, and neither the timer nor the saving of the check box may depend on them.
TEST_F(DeskLinkConfigPage, DeskLinkKilledWithThePageOpenLeavesPollingAndApplyWorking)
{
    withOwnKey();
    // Starting DeskLink in a folder other than the page's own choice gives the page something to
    // put back later, which then fails.
    const std::string before = (root.path() / "elsewhere").string() + "/";
    fs::create_directories(before);
    DeskLinkScript::set("CurrentFolder", before);
    CRarevEzovConfig& p = openConfiguration();
    ASSERT_TRUE(p.isPanePrepared());
    ASSERT_TRUE(fireTimer(p, kPollTimer));
    endDeskLinkStandIns();

    click(p.item(IDC_SCAN_TO_CURRENT));
    // One success would not show that the timer survives a failed poll, so several are fired in a
    // row.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(fireTimer(p, kPollTimer));
    frame->pressApply();
    waitUntilIdle(p);
    EXPECT_EQ(p.IsPageDirty(), S_FALSE) << "the failed put-back is ignored";
    EXPECT_EQ(value(profileKey(), "PP_ScanToSelFolder"), "1");
}

// A stored folder that cannot be used leads to Keyfold Docs and not to an error. The last part
// turns to a signature without a usable class id, where there is no link key to write to.
TEST_F(DeskLinkConfigPage, BadStoredValuesArePassedOverAndNothingLeavesTheLinkKey)
{
    const fs::path file = root.path() / "a-file";
    writeTestFile(file, "not a folder");
    struct Row {
        const char* what;
        // A std::function, because some rows capture the documents path or the file and others
        // capture nothing.
        std::function<void(Key&)> write;
    };
    // The rows fail for different reasons: wrong value type, a name of 300 bytes with the
    // documents path still in front, no absolute path, and a path that exists but is no folder.
    const Row rows[] = {
        {"a number", [](Key& k) { k.writeDword("DefaultFolder", 7); }},
        {"300 bytes", [&](Key& k) { k.writeString("DefaultFolder", documents + "/" + std::string(300, 'x')); }},
        {"a relative path", [](Key& k) { k.writeString("DefaultFolder", "relative/folder/"); }},
        {"a file", [&](Key& k) { k.writeString("DefaultFolder", file.string()); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from a new key that holds its one bad value.
        removeKey(kPageLinkKey);
        Key link = Key::create(HKEY_CURRENT_USER, kPageLinkKey);
        row.write(link);
        withOwnKey();
        CRarevEzovConfig& p = openConfiguration();
        EXPECT_TRUE(p.isPanePrepared());
        EXPECT_EQ(selectedInPane(p), "Keyfold Docs/");
        // A relative path must not be made below the working directory, and the plain file must
        // not be replaced by a folder.
        EXPECT_FALSE(fs::exists(fs::current_path() / "relative"));
        EXPECT_TRUE(fs::is_regular_file(file));
        closeFrame();
    }

    // A signature without a class id names no broker: nothing is written anywhere, the pane still shows.
    removeKey(kPageLinkKey);
    removeKey(kPageProfiles);
    _KFCONFIG& config = activeConfiguration();
    // The text opens a brace and does not close it, so no class id can be read from it.
    kf::core::copyToField(config.LinkSignature, "{3B3CED96-8B26-4FD2-BFC8-D7637F2D0EDB");
    config.HasLinkConfig = 0;
    // Counts the values directly at the user's root, which is where a write would land if the
    // missing key path were passed on as an empty one.
    const auto rootValues = [] { return Key::open(HKEY_CURRENT_USER, "").values().size(); };
    const std::size_t valuesBefore = rootValues();
    CRarevEzovConfig& p = openConfiguration();
    EXPECT_TRUE(p.isPanePrepared());
    EXPECT_EQ(rootValues(), valuesBefore) << "no value below the root of HKEY_CURRENT_USER";
    EXPECT_EQ(linkValue("DefaultFolder"), "<no key>");
    EXPECT_FALSE(p.linkKey().has_value());
}

} // namespace
} // namespace kf::testing
