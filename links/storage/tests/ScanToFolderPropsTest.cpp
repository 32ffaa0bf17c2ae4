// The folder link's configuration page offscreen in a property frame, over the real settings store,
// with the real broker object answering its settings container. What the page did is read back from
// the registry and from the store's active record.
#include "links/storage/FolderCopy.h"
#include "links/storage/ScanToFolderProps.h"
#include "links/storage/StorageProperties.h"

#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/ILinkBroker.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/Module.h"
#include "platform/com/Registrar.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace kf::ui;
using namespace kf::ui::testing;
using namespace kf::links::storage;
using kf::registry::Key;

namespace {

// Names both the active hardware and the registry key under which SetUp puts the scan profile. The
// two have to agree, or LoadConfigInfo looks under another scanner.
const std::string kScanner = "Test Scanner";
constexpr const char* kProfiles = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles";
// A configuration's own key name as the page makes them.
constexpr const char* kMine = "*1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809*";
// The link's own settings are spread over two keys: the location is stored here, the selected
// layout one level up in kGlobalLayout. A configuration's profile under kProfiles holds them in
// one key.
constexpr const char* kGlobal = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\Storage\\Storage";
constexpr const char* kGlobalLayout = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\Storage";
// Three brace groups in a row: the broker's class id, the link's class id and the name of the
// entry. The rows with bad signatures further down break this form at different places.
const std::string kSignature = CLSID_LinkBroker.toString() + CLSID_FolderCopy.toString() + "{Transfer to Storage}";

constexpr kf::com::ClassEntry kBrokerClass[] = {
    {.clsid = CLSID_LinkBroker, .progId = "TrvKF4.LinkBroker.1", .versionIndependentProgId = "TrvKF4.LinkBroker",
     .description = "LinkBroker Class", .threadingModel = "Both", .create = &kf::link::CLinkBroker::createInstance},
};
constexpr kf::com::ServerTable kBrokerServer{.classes = kBrokerClass, .appName = "LinkBroker"};

// Runs the page in a real property frame over a real settings store, with the broker created in
// this process. SetUp leaves an active configuration that has a link signature but no profile of
// its own; a test changes config or the registry, calls open(), works the controls and calls
// apply(). Changes to config have to come before open(), because the page reads its settings while
// it opens.
class ScanToFolderPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The store's class has to be registered before CoCreateInstance can find it further down.
        ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE}), 0);
        // The broker program, started as a local server: here the real broker object in this process.
        ASSERT_EQ(kf::com::registerServer(kBrokerServer, "/usr/bin/true", kf::com::ServerKind::LocalServer,
                                          kf::com::RegistrationScope::User), S_OK);
        // Takes the place of starting the registered program, so /usr/bin/true only fills the
        // registration. The page still goes through the normal activation of a local server.
        kf::com::setLocalServerActivator([](const CLSID&, const IID& iid, void** object) {
            return kf::link::CLinkBroker::make()->QueryInterface(iid, object);
        });
        ASSERT_EQ(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid()), S_OK);
        store->SetActiveHardware(GUID::create(), kScanner.c_str());
        // Gives the scanner one scan profile, so that LoadConfigInfo has a configuration to load
        // and index 0 can be made active. It must be written before the load.
        Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\" + kScanner + "\\ScanProfiles\\Office").writeString("Name", "Office");
        LONG count = 0;
        ASSERT_EQ(store->LoadConfigInfo(kScanner, KFCNFGFLAG_ALL, &count), S_OK);
        store->SetActiveConfig(0);
        // config points at the store's active record itself: what a test writes through it is seen
        // by the page, and what the page saves can be read back from it.
        ASSERT_EQ(store->GetActiveConfig(&config), S_OK);
        setText(config->LinkSignature, kSignature);
        config->HasLinkConfig = 0;
    }
    void TearDown() override
    {
        // The page goes first, while the store and the activator it may still use are there.
        frame.reset();
        kf::com::setLocalServerActivator(nullptr);
    }

    // Clears the whole field and copies at most 255 bytes, so the text always ends in a zero and
    // nothing of a longer earlier value remains. The reference to an array of 256 makes a field of
    // another size a compile error.
    static void setText(char (&field)[256], const std::string& text)
    {
        std::memset(field, 0, sizeof field);
        text.copy(field, sizeof field - 1);
    }
    static std::string home() { return kf::core::folderPath(kf::core::Folder::Home).string(); }

    // Builds a new frame around the page and returns the page. The frame owns it; page is a plain
    // pointer that is valid only until frame is reset or replaced, so a test that opens again must
    // use the newly returned reference.
    CScanToFolderProps& open()
    {
        PropertyFrameParams params;
        ComPtr<IUnknown> identity;
        store->QueryInterface(IUnknown::iid, identity.putVoid());
        params.objects = {identity};
        params.pages = {CLSID_ScanToFolderProps};
        params.caption = "Scan Configuration Properties";
        // The frame gets its page from this function and not through the class id, so the fixture
        // can keep a typed pointer to it and does not need the storage module registered. Creation
        // through the registry is covered by the StorageModule test.
        frame = std::make_unique<PropertyFrame>(params, [this](const CLSID&, ComPtr<IPropertyPage>& made) {
            auto p = CScanToFolderProps::make();
            page = p.get();
            made = p;
            return S_OK;
        });
        EXPECT_EQ(frame->create(), S_OK);
        frame->window().show(SW_SHOW);
        processEvents();
        return *page;
    }
    // Clicks the layout choice with that text in the tree.
    void clickChoice(const std::string& text)
    {
        TreeView& tree = page->treeView(IDC_STORAGE_TREE);
        // Only the direct children of the root are searched, since the choices lie on that level.
        for (TreeItem item = tree.getChild(tree.getRoot()); item != 0; item = tree.getNextSibling(item)) {
            if (tree.getItemText(item) != text) continue;
            const Rect row = tree.getItemRect(item);
            // Clicks 8 units in from the left edge at half the height of the row, so the choice
            // goes through the tree's own mouse handling and not through a call on the page.
            click(tree, Point{row.left + 8, (row.top + row.bottom) / 2});
            return;
        }
        ADD_FAILURE() << "no choice \"" << text << "\"";
    }
    std::string onChoice() const
    {
        // Asks the page's options, not the tree, and returns the first one that is on; an empty
        // text means that none is.
        for (const StorageOption& option : page->options().options())
            if (option.Value == kOptionOn) return option.Text;
        return {};
    }
    // Types into the location field and leaves it, as the user does.
    void typeLocation(const std::string& text)
    {
        Edit& field = page->edit(IDC_STORAGE_LOCATION);
        // Selects the whole text so that typing replaces it. Moving the focus to another control
        // afterwards triggers what the page does when the field is left.
        field.setSel(0, -1);
        typeText(field, text);
        page->button(IDC_STORAGE_OPEN_FOLDER).setFocus();
        processEvents();
    }
    // Calls the page directly, so a test sees the page's own result code and not the frame's
    // reaction to it.
    HRESULT apply() { return page->Apply(); }

    kf::testing::TempRoot root;
    ComPtr<IKeyfoldConfig> store;
    _KFCONFIG* config = nullptr;
    std::unique_ptr<PropertyFrame> frame;
    CScanToFolderProps* page = nullptr;
};

TEST_F(ScanToFolderPage, FirstApplyMakesTheConfigurationsOwnProfileWithTheThreeValues)
{
    const fs::path archive = root.path() / "archive";
    fs::create_directories(archive);
    Key::create(HKEY_CURRENT_USER, kGlobal).writeString(kLocationValue, archive.string());
    CScanToFolderProps& p = open();
    EXPECT_EQ(frame->tabTitle(0), "Storage Options");
    EXPECT_EQ(p.settingsKey(), kGlobalLayout) << "a configuration without a profile shows the link's settings";
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, kGlobalLayout).readString(kSelectedLayoutValue), "Documents are put in folders by type")
        << "the default layout is written into the key read at opening, before any Apply";
    EXPECT_EQ(p.edit(IDC_STORAGE_LOCATION).text(), archive.string());
    EXPECT_FALSE(p.isDirty()) << "showing the saved location is no edit";
    EXPECT_EQ(apply(), S_OK);
    // Distinguishes an Apply with nothing to save from the later one: no profile is made until the
    // user has changed something.
    EXPECT_EQ(config->HasLinkConfig, 0) << "a clean page's Apply writes nothing";

    clickChoice("Documents are put in folders by week");
    EXPECT_TRUE(p.isDirty());
    EXPECT_EQ(onChoice(), "Documents are put in folders by week");
    p.button(IDC_STORAGE_OPEN_FOLDER).click();
    ASSERT_EQ(apply(), S_OK);

    EXPECT_EQ(config->HasLinkConfig, 1);
    EXPECT_TRUE(config->flags & KFCNFGFLAG_SAVE);
    const std::string name = config->LinkConfig;
    // An asterisk, the 36 characters of a GUID (32 digits and 4 hyphens) and another asterisk make
    // 38, the same form as kMine.
    ASSERT_EQ(name.size(), 38u);
    EXPECT_EQ(name.front(), '*');
    EXPECT_EQ(name.back(), '*');
    const Key profile = Key::open(HKEY_CURRENT_USER, std::string(kProfiles) + "\\" + name);
    EXPECT_EQ(profile.readString(kSelectedLayoutValue), "Documents are put in folders by week");
    // The location was never edited, yet it is written too: the new profile has to be complete,
    // because from now on the page reads it in place of the link's settings.
    EXPECT_EQ(profile.readString(kLocationValue), archive.string());
    EXPECT_EQ(profile.readDword(kOpenFolderValue), 1u);
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, kGlobalLayout).readString(kSelectedLayoutValue), "Documents are put in folders by type")
        << "the link's own settings stay";

    // The stored record names the profile; the next opening reads it.
    ASSERT_EQ(store->StoreActiveConfig(), S_OK);
    EXPECT_FALSE(p.isDirty());
}

TEST_F(ScanToFolderPage, TheStoredLayoutNamesItsChoiceWhateverItsCase)
{
    // Stored in capitals on purpose; the choice has to be found all the same and shown in its
    // usual spelling.
    Key::create(HKEY_CURRENT_USER, std::string(kProfiles) + "\\" + kMine).writeString(kSelectedLayoutValue, "DOCUMENTS ARE PUT IN FOLDERS BY WEEK");
    config->HasLinkConfig = 1;
    setText(config->LinkConfig, kMine);
    open();
    EXPECT_EQ(onChoice(), "Documents are put in folders by week");
    clickChoice("Documents are put in folders by week");
    EXPECT_FALSE(page->isDirty()) << "the choice that is on already changes nothing";
}

TEST_F(ScanToFolderPage, TypedLocationsAreCheckedAndCompletedBelowTheHomeFolder)
{
    const fs::path saved = root.path() / "saved";
    fs::create_directories(saved);
    Key::create(HKEY_CURRENT_USER, kGlobal).writeString(kLocationValue, saved.string());
    CScanToFolderProps& p = open();
    Edit& field = p.edit(IDC_STORAGE_LOCATION);

    typeLocation("Scans/Archive");
    EXPECT_EQ(field.text(), home() + "/Scans/Archive") << "a relative text is taken below home, never the working folder";
    EXPECT_EQ(p.currentLocation(), home() + "/Scans/Archive");
    EXPECT_TRUE(p.isDirty());

    field.setSel(-1, -1);
    // No change of focus follows, so the balloon and the return to the current location must come
    // from the typing itself.
    typeText(field, "*");
    EXPECT_TRUE(field.isBalloonTipShown());
    EXPECT_EQ(field.balloonTipText(), "The storage location cannot contain any of the following characters:\n        * ? \" < > |");
    EXPECT_EQ(field.text(), home() + "/Scans/Archive") << "the field goes back to the current location";

    typeLocation(saved.string() + "/");
    EXPECT_EQ(p.currentLocation(), saved.string() + "/") << "another spelling is another location";
    typeLocation(saved.string());
    EXPECT_EQ(p.currentLocation(), saved.string()) << "the saved text is current again";
    // No folder of this name exists, and still no question comes: leaving the field only takes
    // over the text. Whether the folder is there is asked at Apply, as the next test shows.
    typeLocation(fs::path(saved.string()).parent_path().string() + "/SAVED");
    EXPECT_EQ(p.currentLocation(), root.path().string() + "/SAVED") << "folders differ by case";
}

TEST_F(ScanToFolderPage, AMissingFolderIsAskedForAndAFailureKeepsTheSavedLocation)
{
    const fs::path saved = root.path() / "saved";
    fs::create_directories(saved);
    Key::create(HKEY_CURRENT_USER, kGlobal).writeString(kLocationValue, saved.string());
    struct Row {
        const char* why;
        std::string typed;
        int answer;
        std::string stored;
        std::vector<std::string> boxes; // the texts of the boxes after the question
    };
    // The name has 258 characters, above the usual limit of 255, and the whole text 259 with its
    // slash.
    const std::string refused = "/" + std::string(258, 'n'); // one name longer than the system takes, within the field
    const std::string created = (root.path() / "new" / "deeper").string();
    { std::ofstream(root.path() / "file") << "x"; }
    const std::string blocked = (root.path() / "file" / "new").string(); // a file where a folder should be
    const Row rows[] = {
        {"No keeps the saved location", (root.path() / "declined").string(), IDNO, saved.string(), {}},
        {"Yes makes the folder with its parents", created, IDYES, created, {}},
        {"a name the system refuses adds the box of the forbidden characters", refused, IDYES, saved.string(),
         {"The storage location cannot contain any of the following characters:\n        * ? \" < > |"}},
        {"any other failure tells the system's reason", blocked, IDYES, saved.string(),
         {blocked + "\n" + std::make_error_code(std::errc::not_a_directory).message()}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Without a profile the page starts again from the link's own settings and thus from
        // saved; otherwise it would open with the location stored by the previous row. Apply then
        // makes a new profile, whose name is read from config below.
        config->HasLinkConfig = 0;
        frame.reset();
        scripted().messageBoxes.reset();
        CScanToFolderProps& p = open();
        // The text is set without leaving the field afterwards, so Apply itself has to pick it up
        // and check it.
        p.edit(IDC_STORAGE_LOCATION).setText(row.typed);
        scripted().messageBoxes.answer(row.answer);
        // Each further box needs an answer as well; the rows with a failure get one OK for the
        // message that explains it.
        for (std::size_t i = 0; i < row.boxes.size(); ++i) scripted().messageBoxes.answer(IDOK);
        // S_OK even where the folder was refused or could not be made: the page falls back to the
        // saved location and stores that, so the other settings are not lost.
        ASSERT_EQ(apply(), S_OK);
        const auto& shown = scripted().messageBoxes.shown();
        ASSERT_EQ(shown.size(), 1 + row.boxes.size());
        EXPECT_EQ(shown[0].text, "The storage location \"" + row.typed + "\" does not exist. Would you like to create it?");
        EXPECT_EQ(shown[0].caption, "Storage location does not exist");
        for (std::size_t i = 0; i < row.boxes.size(); ++i) EXPECT_EQ(shown[i + 1].text, row.boxes[i]);
        EXPECT_EQ(Key::open(HKEY_CURRENT_USER, std::string(kProfiles) + "\\" + config->LinkConfig).readString(kLocationValue), row.stored);
        EXPECT_EQ(p.edit(IDC_STORAGE_LOCATION).text(), row.stored);
    }
}

TEST_F(ScanToFolderPage, BadStoredValuesAndMissingSourcesLeaveAClearPageAndLoseNothing)
{
    // key and layoutChoices go together: a bad location inside a readable profile still leaves the
    // four layouts, while a bad signature, broker or flag leaves no key to read and so no choices.
    struct Row {
        const char* why;
        std::function<void()> arrange;
        std::string key;      // the key the page should read ("" for none)
        bool layoutChoices;
    };
    const std::string profileKey = std::string(kProfiles) + "\\" + kMine;
    const Row rows[] = {
        {"a location stored as a number", [&] {
             Key::create(HKEY_CURRENT_USER, profileKey).writeDword(kLocationValue, 7);
             config->HasLinkConfig = 1;
             setText(config->LinkConfig, kMine);
         }, profileKey, true},
        {"a location of 300 bytes", [&] {
             Key::create(HKEY_CURRENT_USER, profileKey).writeString(kLocationValue, std::string(300, 'x'));
             config->HasLinkConfig = 1;
             setText(config->LinkConfig, kMine);
         }, profileKey, true},
        {"a signature without a closing brace", [&] { setText(config->LinkSignature, "{3B3CED96-8B26"); }, "", false},
        {"a signature of invalid UTF-8", [&] { setText(config->LinkSignature, "\xff\xfe{}{}"); }, "", false},
        {"a broker that cannot start", [&] {
             // A newly made class id, under which nothing can be registered, so the broker cannot
             // be activated.
             setText(config->LinkSignature, GUID::create().toString() + "{x}{Transfer to Storage}");
         }, "", false},
        {"a link settings flag other than 0 or 1", [&] { config->HasLinkConfig = 2; }, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        frame.reset();
        // Called again to get a new store and record, because each row spoils the record in its
        // own way. The frame is dropped first so that no page is left on the old store.
        SetUp();
        row.arrange();
        // Taken after the row has prepared the registry and before the page opens, so that opening
        // is covered by the comparison. Without a profile key there is nothing to compare.
        const auto before = Key::tryOpen(HKEY_CURRENT_USER, profileKey) ? Key::open(HKEY_CURRENT_USER, profileKey).readValue(kLocationValue)
                                                                           : std::nullopt;
        CScanToFolderProps& p = open();
        EXPECT_EQ(p.settingsKey(), row.key);
        EXPECT_EQ(p.edit(IDC_STORAGE_LOCATION).text(), "") << "no location is shown";
        EXPECT_EQ(p.options().options().size(), row.layoutChoices ? 4u : 0u);
        EXPECT_EQ(page->treeView(IDC_STORAGE_TREE).getItemText(page->treeView(IDC_STORAGE_TREE).getRoot()), "Storage layout");
        if (before) {
            const auto after = Key::open(HKEY_CURRENT_USER, profileKey).readValue(kLocationValue);
            ASSERT_TRUE(after);
            EXPECT_EQ(after->data, before->data) << "the stored value is left as it was";
        }
        // Remembered before Apply, which may set the flag when it makes a profile; the last check
        // has to know how the row started.
        const LONG flag = config->HasLinkConfig;
        // Makes the page dirty. On a clean page Apply would write nothing anyway, and the check
        // for flag 2 would prove nothing.
        p.button(IDC_STORAGE_OPEN_FOLDER).click();
        EXPECT_EQ(apply(), S_OK);
        if (flag == 2) {
            EXPECT_EQ(config->HasLinkConfig, 2) << "nothing is saved";
            EXPECT_FALSE(config->flags & KFCNFGFLAG_SAVE);
        }
    }
}

TEST_F(ScanToFolderPage, AStoredNameThatIsNoKeyNameKeepsThePageDirtyTheRecordAsItWasAndWritesNothing)
{
    // A stored name is outside data: one holding "\\" parts must not reach keys beside the link profiles.
    const std::string escaped = std::string(kProfiles) + "\\..\\Escaped";
    // After C++ escaping the names are bad\\name with two backslashes, ..\Escaped, and *Mine*,
    // which has the asterisks but only 6 of the 38 characters.
    for (const char* name : {"bad\\\\name", "..\\Escaped", "*Mine*"}) {
        SCOPED_TRACE(name);
        frame.reset();
        SetUp();
        config->HasLinkConfig = 1;
        setText(config->LinkConfig, name);
        CScanToFolderProps& p = open();
        EXPECT_EQ(p.settingsKey(), "") << "no settings are read under the name";
        p.button(IDC_STORAGE_OPEN_FOLDER).click();
        // The record of boxes is not reset between the names, so the test compares with the count
        // before Apply instead of a fixed number.
        const std::size_t shownBefore = scripted().messageBoxes.shown().size();
        scripted().messageBoxes.answer(IDOK);
        EXPECT_EQ(apply(), E_FAIL) << "the frame stays open on the page";
        ASSERT_EQ(scripted().messageBoxes.shown().size(), shownBefore + 1);
        EXPECT_NE(scripted().messageBoxes.shown().back().text.find("could not be saved"), std::string::npos);
        EXPECT_TRUE(p.isDirty());
        EXPECT_FALSE(config->flags & KFCNFGFLAG_SAVE) << "the record is not marked for a profile that was not written";
        EXPECT_EQ(std::string(config->LinkConfig), name);
        // Two places are checked: where the name would lead if ".." were resolved, beside
        // LinkProfiles, and where it would lead if ".." were taken as an ordinary key name below
        // it.
        EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\Escaped"));
        EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, escaped));
    }
}

TEST_F(ScanToFolderPage, BrowseTakesTheChosenFolderAndCancelKeepsTheCurrentOne)
{
    const fs::path chosen = root.path() / "chosen";
    fs::create_directories(chosen);
    CScanToFolderProps& p = open();
    // Queued before the click, because the click opens the chooser and uses up the answer at once.
    scripted().files.cancel();
    p.button(IDC_STORAGE_BROWSE).click();
    EXPECT_FALSE(p.isDirty());
    ASSERT_EQ(scripted().files.shown().size(), 1u);
    EXPECT_EQ(scripted().files.shown().back().title, "Select location for storing documents");
    EXPECT_TRUE(scripted().files.shown().back().accept) << "the chooser refuses CD and DVD folders";

    scripted().files.choose(chosen.string());
    p.button(IDC_STORAGE_BROWSE).click();
    EXPECT_EQ(p.currentLocation(), chosen.string());
    EXPECT_EQ(p.edit(IDC_STORAGE_LOCATION).text(), chosen.string());
    EXPECT_TRUE(p.isDirty());
    // The start is recorded when the chooser opens, before the folder is chosen. At that moment
    // the location was still empty: nothing was stored, and the first chooser was cancelled.
    EXPECT_EQ(scripted().files.shown().back().start, "") << "the chooser starts at the current location";
}

TEST_F(ScanToFolderPage, ShowsItsControlsWithoutLayoutProblems)
{
    CScanToFolderProps& p = open();
    EXPECT_TRUE(layoutProblems(p.window()).empty());
    saveScreenshot(frame->window(), "storage-options");
}

// Stands outside the fixture because it needs the storage module's real registration: the page is
// created by its class id, not by the function that open() passes to the frame.
TEST(StorageModule, RegistersTheConfigurationPageByItsProgIds)
{
    kf::testing::TempRoot root;
    ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE}), 0);
    ASSERT_EQ(kf::com::runRegistrar({KF_STORAGE_MODULE}), 0);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID("TrvKF4.ScanToFolderProps", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ScanToFolderProps);
    ComPtr<IPropertyPage> made;
    ASSERT_EQ(CoCreateInstance(CLSID_ScanToFolderProps, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, made.putVoid()), S_OK);
    PROPPAGEINFO info;
    ASSERT_EQ(made->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::string(info.pszTitle), "Storage Options");

    // Both folder link pages may be aggregated: an outer object gets the inner page's own IUnknown.
    ASSERT_EQ(kf::com::runRegistrar({KF_STORAGE_MODULE}), 0);
    // Serves only as an outer object with an IUnknown to pass on. It is declared before the loop
    // so that it outlives the pages aggregated into it.
    auto outer = kf::links::storage::CFolderCopy::make();
    IUnknown* outerUnknown = static_cast<IPictavoLink*>(outer.get());
    for (const CLSID& page : {CLSID_ScanToFolderProps, CLSID_StorageProperties}) {
        ComPtr<IUnknown> inner;
        ASSERT_EQ(CoCreateInstance(page, outerUnknown, CLSCTX_INPROC_SERVER, IUnknown::iid, inner.putVoid()), S_OK);
        // Under the COM rules for aggregation the references of this interface are counted by the
        // outer object, while inner keeps the page alive. Declared after inner, it is released
        // before it.
        ComPtr<IPropertyPage> aggregated;
        EXPECT_EQ(inner->QueryInterface(IID_IPropertyPage, aggregated.putVoid()), S_OK);
        ComPtr<IUnknown> refused;
        EXPECT_EQ(CoCreateInstance(page, outerUnknown, CLSCTX_INPROC_SERVER, IID_IPropertyPage, refused.putVoid()),
                  CLASS_E_NOAGGREGATION)
            << "an outer object asks for the inner IUnknown only";
    }
}

} // namespace
