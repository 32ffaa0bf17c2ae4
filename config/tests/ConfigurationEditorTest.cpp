// The configuration editor as the tray program reaches it: the page host and the button page of the
// registered Configure module over the real store, a virtual scanner's device object, the sheet run by
// the scripted modal runner and its pages driven through their controls. Outcomes are read from the
// registry.
#include "LinkEngine/LinkBroker/LinkCache.h"
#include "config/ConfigurationEditor.h"
#include "config/ConfigureState.h"
#include "config/KeyfoldEvent.h"
#include "config/KeyfoldScanConfig.h"
#include "interfaces/IConfigureCtrl.h"
#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/ITrayHandler.h"
#include "interfaces/LinkSignature.h"
#include "platform/com/Activation.h"
#include "platform/com/PictureObject.h"
#include "platform/com/Registrar.h"
#include "platform/core/Locale.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"
#include "tray/tests/TestTrayHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <sys/resource.h>

namespace kf::config {
namespace {

using namespace kf::ui;
using namespace kf::ui::testing;
using kf::registry::Key;

// The name joins three places that have to agree: the Name line of the scanner's ini file, the
// registry path of its profiles and the hardware name given to SetActiveHardware.
const std::string kScanner = "Test Scanner";
const std::string kProduct = "Software\\Trevalon\\Keyfold 4.0\\";
// Ends in a backslash so that a key name can be appended directly. Code that wants the parent key
// itself has to cut that last character off.
const std::string kConfigs = kProduct + kScanner + "\\ScanProfiles\\";
const std::string kEvents = kProduct + kScanner + "\\EventProfiles\\";
constexpr GUID kDevice = makeGuid("6C1F0B52-3D5E-4A7B-9C8D-2E4F6A8B0C61");
constexpr GUID kFolderLink = makeGuid("A0000000-0000-0000-0000-000000000001");

// One destination in the link cache, as the broker writes it: a storage link taking every format.
void writeCache()
{
    // The entry's component and name have to match the signature that SetUp writes into the
    // event's Link value, since fullSignature is built from the same two parts, kFolderLink and
    // "Folder".
    kf::link::LinkList list;
    kf::link::LinkEntry entry{};
    entry.component = kFolderLink;
    Image icon(32, 32);
    icon.fill(RGB(0, 0, 200));
    entry.picture = kf::com::createPicture(icon.toPictureBits());
    entry.flags = 0x102;
    entry.name = "Folder";
    entry.extensions = "BMP,TIF,JPG,PDF";
    entry.linkType = 0xF009;
    list.links.push_back(entry);
    // A fatal assertion returns from this helper alone; the SetUp that called it carries on with
    // the failure recorded.
    ASSERT_EQ(kf::link::writeLinkCache(list), S_OK);
}

// Prepares the machine-wide part once for the whole test program; what differs from test to test
// is written by the fixtures.
class Registered final : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The device file is written before the registrar runs, so it is already there when the
        // virtual scanner module registers. The test that adds further scanners keeps the same
        // order.
        kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "VirtualScanners" / "Test.ini",
                                   "[Device]\nClassId=" + kDevice.toString() + "\nName=" + kScanner +
                                       "\nResolutions=100,150,200,300,600\n");
        ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, CONFIGURE_MODULE, KF_VIRTUAL_SCANNER_MODULE}), 0);
    }
};
// The variable exists for its initializer: it runs before main and hands the environment to
// GoogleTest, which owns and deletes it and calls its SetUp before the first test.
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new Registered);

class Tray final : public kf::tray::testing::QuietTray<Tray> {};

// Uses the key also as the display name, so tests can look a configuration up by either. The
// default is colour because the scripts switch to grey, which makes a stored change visible.
// Called again for an existing key, it replaces these values, which is how a test turns Office
// into a locked configuration.
void writeConfig(const std::string& key, DWORD flags = KFCNFGFLAG_STORE, DWORD dataType = KFCNFGMODE_COLOR)
{
    auto config = Key::create(HKEY_CURRENT_USER, kConfigs + key);
    config.writeString("Name", key);
    config.writeDword("Flags", flags);
    config.writeDword("DataType", dataType);
    config.writeDword("Xresolution", 300);
    config.writeDword("Yresolution", 300);
    config.writeDword("PageWidth", 8500);
    config.writeDword("PageHeight", 11000);
}

// A key that does not exist gives nullopt, which is unequal to every number, so a comparison with
// an expected 0 fails instead of passing by accident.
std::optional<DWORD> storedDword(const std::string& key, const std::string& value)
{
    const auto k = Key::tryOpen(HKEY_CURRENT_USER, kConfigs + key);
    return k ? k->readDword(value) : std::nullopt;
}
// Keeps an absent value apart from an empty one: some tests expect an empty string to have been
// written, others expect nullopt because nothing was.
std::optional<std::string> storedString(const std::string& key, const std::string& value)
{
    const auto k = Key::tryOpen(HKEY_CURRENT_USER, kConfigs + key);
    return k ? k->readString(value) : std::nullopt;
}
// Drops the trailing backslash of kConfigs to open the parent key. A missing parent counts as no
// configurations.
std::vector<std::string> storedConfigurations()
{
    const auto k = Key::tryOpen(HKEY_CURRENT_USER, kConfigs.substr(0, kConfigs.size() - 1));
    return k ? k->subkeyNames() : std::vector<std::string>{};
}

// Gives each test two colour configurations, Office and Photo, and one button event, Scan, that
// uses Office. A test first adjusts the registry, then calls openButtonPage, then drives the sheet
// through press and reads back what was stored.
class ConfigurationEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeConfig("Office");
        writeConfig("Photo");
        auto event = Key::create(HKEY_CURRENT_USER, kEvents + "Scan");
        event.writeString("Name", "Scan");
        event.writeString("ScanConfig", "Office");
        // Names the one destination that writeCache puts into the link cache.
        event.writeString("Link", kf::link::fullSignature(kFolderLink, "Folder"));
        writeCache();
        // The event carries EMAIL while the configurations have STORE alone, so a new
        // configuration's flags show whether they came from the event.
        event.writeDword("Flags", KFCNFGFLAG_STORE | KFCNFGFLAG_EMAIL);
        ASSERT_EQ(CoCreateInstance(CLSID_ConfigureCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IConfigureCtrl, host.putVoid()), S_OK);
        ASSERT_EQ(host->ResetPages(), S_OK);
        ASSERT_EQ(host->SetActiveHardware(kDevice.toString(), kScanner), S_OK);
        // Page 0 is tied to the Scan event here, and openButtonPage asks for the class of the same
        // index.
        ASSERT_EQ(host->DefinePage(0, "Scan"), S_OK);
    }
    // A test stopped by a fatal assertion can leave the frame open, so it is cancelled and its
    // pending events are handled before the object goes. The frame is null when a test never
    // opened it or has already reset it.
    void TearDown() override
    {
        if (frame && frame->isOpen()) frame->pressCancel();
        processEvents();
        frame.reset();
    }

    // Registry values and the link cache have to be in place before this call, as the tests write
    // their variations first. The tray object is handed to the page as the frame's one object, and
    // the events are processed so that the page is ready to be clicked on return.
    void openButtonPage()
    {
        PropertyFrameParams params;
        params.objects = {ComPtr<IUnknown>(static_cast<ITrayHandler*>(tray.get()))};
        params.pages = {buttonPageClsid(0)};
        frame = std::make_unique<PropertyFrame>(params);
        ASSERT_EQ(frame->create(), S_OK);
        frame->window().show(SW_SHOW);
        processEvents();
    }
    // Dereferences the frame, so openButtonPage has to come first. The page is looked up on each
    // call instead of being kept.
    Window buttonPage() { return shownPage(*frame); }
    // Rows follow the visible list: with the fixture's two configurations, row 0 is Office and row
    // 1 is Photo. The events are processed so that the page has taken in the selection before a
    // button is pressed.
    void selectConfiguration(int row)
    {
        ListBox list;
        list.bind(buttonPage().child(IDC_CONFIGURATIONS));
        selectRow(list, row);
        processEvents();
    }
    int configurationRowCount()
    {
        ListBox list;
        list.bind(buttonPage().child(IDC_CONFIGURATIONS));
        int rows = 0;
        // The list also holds filler rows, marked by their item data, so getCount alone would give
        // more than the number of configurations.
        for (int row = 0; row < list.getCount(); ++row)
            if (list.getItemData(row) != kRowFiller) ++rows;
        return rows;
    }
    // Presses a button of the button page; the sheet it opens runs the script.
    void press(int id, ScriptedModalRunner::Script script)
    {
        // The script has to be queued before the click, because the sheet runs modally while the
        // click and its events are handled. Scripts queued earlier by the test run first, and
        // allRun checks that none was left over, so a sheet that failed to open is reported.
        scripted().modal.onNextRun(std::move(script));
        click(buttonPage().child(id));
        processEvents();
        EXPECT_TRUE(scripted().modal.allRun()) << "the sheet opened";
    }
    // Reads the Apply button of the frame around the button page, not that of the sheet opened
    // from it.
    bool buttonPageDirty() { return frame->isApplyEnabled(); }

    ComPtr<IConfigureCtrl> host;
    ComPtr<Tray> tray = Tray::make();
    std::unique_ptr<PropertyFrame> frame;
};

// The sheet's first page is the scan settings page.
void pickGrey(ModalSession& session)
{
    // Clicks on whichever page is shown, so it has to run before a script selects another page.
    click(shownPage(*session.frame()).child(IDC_MODE_GREY));
    processEvents();
}

TEST_F(ConfigurationEditorTest, EditStoresOnOkAndCancelWritesOnlyTheCarriedValues)
{
    openButtonPage();
    std::vector<std::string> titles;
    // Cancel: the record is not stored, the carried values are written with their defaults.
    press(IDC_EDIT_CONFIG, [&](ModalSession& session) {
        PropertyFrame& sheet = *session.frame();
        for (int i = 0; i < sheet.pageCount(); ++i) titles.push_back(sheet.tabTitle(i));
        EXPECT_EQ(sheet.caption(), "Scan Configuration Properties");
        pickGrey(session);
        sheet.pressCancel();
    });
    EXPECT_EQ(titles, (std::vector<std::string>{"Scan Settings", "Page Settings", "Advanced Settings", "Redaction Settings"}))
        << "the pages registered now";
    EXPECT_EQ(storedDword("Office", "DataType"), KFCNFGMODE_COLOR);
    // writeConfig does not write this value or the next two, so finding them here shows that the
    // cancelled sheet wrote them.
    EXPECT_EQ(storedDword("Office", "Edge Cleanup"), 99u);
    EXPECT_EQ(storedDword("Office", "BlankPageSensitivity"), 50u);
    EXPECT_EQ(storedDword("Office", "Double-Feed Detection"), 0u);
    EXPECT_EQ(storedString("Office", "LinkSignatures"), "") << "written before the sheet opened";
    // The button page becomes dirty although the sheet was cancelled. Cancelling at the prompt for
    // a locked configuration, tested below, leaves it clean.
    EXPECT_TRUE(buttonPageDirty());

    // OK: stored, with neither PRELOCK nor RETRY nor SAVE.
    press(IDC_EDIT_CONFIG, [&](ModalSession& session) {
        saveScreenshot(session.frame()->window(), "configuration-sheet");
        EXPECT_TRUE(layoutProblems(session.frame()->window()).empty());
        pickGrey(session);
        session.frame()->pressOk();
    });
    EXPECT_EQ(storedDword("Office", "DataType"), KFCNFGMODE_GREY);
    EXPECT_EQ(storedDword("Office", "Flags"), KFCNFGFLAG_STORE);
}

TEST_F(ConfigurationEditorTest, ALockedConfigurationAsksAndRetryStoresWhileCancelRestores)
{
    // Replaces the fixture's Office before the button page is opened, so the page loads it as
    // locked.
    writeConfig("Office", KFCNFGFLAG_STORE | KFCNFGFLAG_LOCK);
    openButtonPage();
    // Serves both rounds: it changes the mode, leaves the lock on and presses OK, which is what
    // brings up the prompt.
    const auto changeKeepingLock = [](ModalSession& session) {
        pickGrey(session);
        EXPECT_FALSE(session.frame()->isApplyEnabled()) << "a prelocked page stays clean";
        session.frame()->pressOk();
    };
    // Cancel at the prompt: nothing stored, the button page stays clean.
    scripted().messageBoxes.answer(IDCANCEL);
    press(IDC_EDIT_CONFIG, changeKeepingLock);
    // Fatal because the next lines index the first box.
    ASSERT_EQ(scripted().messageBoxes.shown().size(), 1u);
    EXPECT_EQ(scripted().messageBoxes.shown()[0].caption, "Scan Configuration is locked.");
    EXPECT_EQ(scripted().messageBoxes.shown()[0].style, MB_RETRYCANCEL | MB_ICONEXCLAMATION);
    EXPECT_EQ(storedDword("Office", "DataType"), KFCNFGMODE_COLOR);
    EXPECT_FALSE(buttonPageDirty());

    // Retry: the sheet opens again with RETRY; unlocking there stores the change without the lock.
    scripted().messageBoxes.reset();
    // The reset before this clears the boxes of the first round, so the count of one below belongs
    // to the Retry alone.
    scripted().messageBoxes.answer(IDRETRY);
    // Two sheets open from one click, so two scripts are queued: this one runs in the first sheet
    // and leads to the prompt, and the one given to press runs in the sheet that Retry opens.
    scripted().modal.onNextRun(changeKeepingLock);
    press(IDC_EDIT_CONFIG, [](ModalSession& session) {
        // The second script unlocks without choosing grey again. The grey found in the registry
        // afterwards therefore shows that the first sheet's change was carried into the second.
        click(shownPage(*session.frame()).child(IDC_LOCKED_ICON));
        processEvents();
        session.frame()->pressOk();
    });
    EXPECT_EQ(scripted().messageBoxes.shown().size(), 1u);
    EXPECT_EQ(storedDword("Office", "DataType"), KFCNFGMODE_GREY);
    EXPECT_EQ(storedDword("Office", "Flags"), KFCNFGFLAG_STORE) << "unlocked, no PRELOCK, RETRY or SAVE stored";
    EXPECT_TRUE(buttonPageDirty());
}

TEST_F(ConfigurationEditorTest, NewTakesTheLocalesPageAndTheEventsFlagsOrLeavesNothingOnCancel)
{
    // Holds until the end of the test, so both the cancelled and the stored configuration are made
    // in the metric locale.
    const kf::core::ScopedLocale metric(kf::core::LocaleInfo{.isMetric = true});
    openButtonPage();
    const auto before = storedConfigurations();
    press(IDC_NEW_CONFIG, [](ModalSession& session) { session.frame()->pressCancel(); });
    EXPECT_EQ(storedConfigurations(), before) << "a new configuration closed unapplied leaves no key";
    EXPECT_EQ(configurationRowCount(), 2);

    press(IDC_NEW_CONFIG, [](ModalSession& session) {
        pickGrey(session);
        session.frame()->pressOk();
    });
    const auto after = storedConfigurations();
    ASSERT_EQ(after.size(), 3u);
    std::string made;
    // The key of a new configuration is not known beforehand, so it is found as the one that is
    // neither of the fixture's.
    for (const auto& key : after)
        if (key != "Office" && key != "Photo") made = key;
    // Page sizes are in thousandths of an inch: 210 mm / 25.4 is 8.2677 inches, cut to 8267, and
    // 297 mm / 25.4 is 11.6929, cut to 11692.
    EXPECT_EQ(storedDword(made, "PageWidth"), 8267u) << "A4 in a metric locale";
    EXPECT_EQ(storedDword(made, "PageHeight"), 11692u);
    EXPECT_EQ(storedDword(made, "DataType"), KFCNFGMODE_GREY);
    // The mask leaves out bits that are neither categories nor BCNFG, so other marks do not
    // disturb the comparison, while a BCNFG bit in the stored flags would make it fail. The
    // expected pair is what SetUp gave the event.
    EXPECT_EQ(storedDword(made, "Flags").value_or(0) & (KFCNFGFLAG_ALL | KFCNFGFLAG_BCNFG), KFCNFGFLAG_STORE | KFCNFGFLAG_EMAIL)
        << "the button's categories";
    EXPECT_EQ(configurationRowCount(), 3);
    EXPECT_TRUE(buttonPageDirty());
}

TEST_F(ConfigurationEditorTest, AStoreThatCannotWriteShowsABoxAndKeepsTheList)
{
    // The page is opened and the answer for the box queued before files are kept from growing; the
    // limit is set inside the script, just before OK.
    openButtonPage();
    scripted().messageBoxes.answer(IDOK);
    rlimit previous{};
    press(IDC_EDIT_CONFIG, [&](ModalSession& session) {
        pickGrey(session);
        // Every write of the store fails while files may not grow.
        std::signal(SIGXFSZ, SIG_IGN);
        // Writing beyond the file size limit raises SIGXFSZ, which ends the process by default;
        // with the signal ignored the write returns an error that the store can report. The old
        // limit is saved here, and below just the soft limit becomes zero, because an unprivileged
        // process may raise that again up to the hard limit.
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit none = previous;
        none.rlim_cur = 0;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
        session.frame()->pressOk();
    });
    // Restored before the checks, so that everything after the press can write files again.
    setrlimit(RLIMIT_FSIZE, &previous);
    EXPECT_EQ(scripted().messageBoxes.shown().size(), 1u) << "the failure is shown";
    EXPECT_EQ(storedDword("Office", "DataType"), KFCNFGMODE_COLOR);
    EXPECT_FALSE(buttonPageDirty()) << "a failed store does not dirty the button page";
}

TEST_F(ConfigurationEditorTest, CopyGetsItsOwnWholeLinkSettingsAndDropsAChosenLock)
{
    // The source's own link settings: a value far larger than a fixed copy buffer.
    const std::string big(5000, 'v');
    // LinkInfo names a key under LinkProfiles, which lies beside the scanners' keys and not under
    // this scanner. The link's settings are therefore stored apart from the configuration that
    // refers to them, and a copy has to duplicate that key as well.
    auto source = Key::create(HKEY_CURRENT_USER, kConfigs + "Photo");
    source.writeDword("LinkConfig", 1);
    source.writeString("LinkInfo", "*SRC*");
    auto settings = Key::create(HKEY_CURRENT_USER, kProduct + "LinkProfiles\\*SRC*");
    settings.writeString("Big", big);
    settings.writeDword("Port", 21);
    openButtonPage();
    // Row 1 is Photo, the configuration just given link settings.
    selectConfiguration(1);
    press(IDC_COPY_CONFIG, [](ModalSession& session) {
        click(shownPage(*session.frame()).child(IDC_UNLOCKED_ICON)); // a lock chosen in the copy's sheet is not kept
        processEvents();
        session.frame()->pressOk();
    });
    const auto keys = storedConfigurations();
    ASSERT_EQ(keys.size(), 3u);
    std::string copy;
    for (const auto& key : keys)
        if (key != "Office" && key != "Photo") copy = key;
    EXPECT_EQ(storedString(copy, "Name"), "Copy of Photo");
    EXPECT_EQ(storedDword(copy, "Flags").value_or(0) & KFCNFGFLAG_LOCK, 0u);
    const std::string linkConfig = storedString(copy, "LinkInfo").value_or("");
    // "*SRC*" has 5 characters, so a length of 38 shows that the copy got a new name of its own
    // instead of the source's.
    ASSERT_EQ(linkConfig.size(), 38u);
    EXPECT_EQ(linkConfig.front(), '*');
    const auto copied = Key::tryOpen(HKEY_CURRENT_USER, kProduct + "LinkProfiles\\" + linkConfig);
    ASSERT_TRUE(copied);
    // Reads all 5000 characters back; a value cut at a buffer's end would compare unequal.
    EXPECT_EQ(copied->readString("Big"), big) << "byte-equal";
    EXPECT_EQ(copied->readDword("Port"), 21u);
    EXPECT_EQ(storedString("Photo", "LinkInfo"), "*SRC*") << "the source keeps its own";
}

TEST_F(ConfigurationEditorTest, ACopyAfterADeleteStoresItselfNotANeighbour)
{
    // With a third configuration the rows are Office, Photo and Scans. Deleting Office leaves two
    // configurations in the store, so that a copy of the last one still has a neighbour that could
    // be hit by mistake.
    writeConfig("Scans");
    openButtonPage();
    // The list keeps the deleted row's record (marked removed); the store does not.
    selectConfiguration(0);
    click(buttonPage().child(IDC_DELETE_CONFIG));
    processEvents();
    ASSERT_EQ(storedConfigurations(), (std::vector<std::string>{"Photo", "Scans"})) << "fixture: Office deleted";
    // Row 1 is now Scans. In the list's records it stands at 2, behind the removed Office and
    // Photo, but in the store at 1, so an index taken from one and used in the other would reach a
    // different configuration.
    selectConfiguration(1);
    press(IDC_COPY_CONFIG, [](ModalSession& session) {
        pickGrey(session);
        session.frame()->pressOk();
    });
    std::string copy;
    for (const auto& key : storedConfigurations())
        if (key != "Photo" && key != "Scans") copy = key;
    // An empty key would make the reads below open the parent of the configurations, so the test
    // stops here when no copy is found.
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(storedString(copy, "Name"), "Copy of Scans");
    // All configurations started in colour and the script chose grey once, so grey in the copy and
    // colour in the other two shows where the change went.
    EXPECT_EQ(storedDword(copy, "DataType"), KFCNFGMODE_GREY) << "the sheet's change reached the copy";
    EXPECT_EQ(storedDword("Photo", "DataType"), KFCNFGMODE_COLOR) << "no other configuration was written";
    EXPECT_EQ(storedDword("Scans", "DataType"), KFCNFGMODE_COLOR);
}

// Two chosen destinations whose links have per-configuration pages (the same page class) and answer
// link preferences.
class ConfigurationEditorDestinations : public ConfigurationEditorTest {
protected:
    static constexpr GUID kFirstLinks = makeGuid("B0000000-0000-0000-0000-000000000001");
    static constexpr GUID kSecondLinks = makeGuid("B0000000-0000-0000-0000-000000000002");

    // Runs the base setup first and then replaces its link cache and the event's link values. That
    // is early enough, because the button page is not opened until the test itself runs.
    void SetUp() override
    {
        ConfigurationEditorTest::SetUp();
        ASSERT_EQ(kf::com::runRegistrar({KF_TEST_CONFIG_LINKS}), 0);
        kf::link::LinkList list;
        // The component and name pairs have to agree with first() and second(), whose signatures
        // the event stores below.
        for (const auto& [component, name] : {std::pair{kFirstLinks, "Alpha"}, std::pair{kSecondLinks, "Beta"}}) {
            kf::link::LinkEntry entry{};
            entry.component = component;
            Image icon(32, 32);
            icon.fill(RGB(0, 120, 0));
            entry.picture = kf::com::createPicture(icon.toPictureBits());
            entry.flags = 0x10102; // every format, native extensions, link preferences
            entry.name = name;
            entry.extensions = "PDF";
            entry.linkType = 0xF009;
            list.links.push_back(entry);
        }
        ASSERT_EQ(kf::link::writeLinkCache(list), S_OK);
        auto event = Key::create(HKEY_CURRENT_USER, kEvents + "Scan");
        event.writeString("Link", first());
        // The second destination goes into LinkEx, and the flags written next include MULTI_DEST.
        // They also drop the base fixture's EMAIL.
        event.writeString("LinkEx", second());
        event.writeDword("Flags", KFCNFGFLAG_STORE | KFCNFGFLAG_MULTI_DEST);
    }
    static std::string first() { return kf::link::fullSignature(kFirstLinks, "Alpha"); }
    static std::string second() { return kf::link::fullSignature(kSecondLinks, "Beta"); }
};

TEST_F(ConfigurationEditorDestinations, TwoLinksNamingOnePageShowItOnceAndJoinTheirSignatures)
{
    openButtonPage();
    std::vector<std::string> titles;
    press(IDC_EDIT_CONFIG, [&](ModalSession& session) {
        for (int i = 0; i < session.frame()->pageCount(); ++i) titles.push_back(session.frame()->tabTitle(i));
        session.frame()->pressCancel();
    });
    // Both links contribute the Destination page, yet there are five titles and not six. It stands
    // between Page Settings and Advanced Settings.
    EXPECT_EQ(titles, (std::vector<std::string>{"Scan Settings", "Page Settings", "Destination", "Advanced Settings", "Redaction Settings"}))
        << "the shared page once";
    // The signatures are joined in the order Link, then LinkEx, with one character of value 3
    // between them.
    EXPECT_EQ(storedString("Office", "LinkSignatures"), first() + "\x03" + second());
}

TEST_F(ConfigurationEditorDestinations, NewTakesTheLastLinksUsablePreferences)
{
    const kf::core::ScopedLocale inches(kf::core::LocaleInfo{.isMetric = false});
    // One set of preferences as the links answer it, and what the new configuration must hold. A
    // zero in storedX or storedWidth means that no exact value is expected, not that zero should
    // be stored.
    struct Case {
        const char* why;
        LONG dataType, x, y, width, height;
        DWORD storedType;
        DWORD storedX;
        DWORD storedWidth;
    };
    // In the second case kind 3 has to give KFCNFGMODE_BITONAL, and the width of -1, which as a
    // DWORD is 0xFFFFFFFF, must not turn up as the page width.
    const Case cases[] = {
        {"grey at 200 dpi on a small page", 2, 200, 200, 5000, 7000, KFCNFGMODE_GREY, 200, 5000},
        {"an unknown kind gives black and white; zero and negative values leave the defaults", 3, 0, -5, -1, 0,
         KFCNFGMODE_BITONAL, 0, 0},
    };
    openButtonPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto prefs = Key::create(HKEY_CURRENT_USER, "Software\\KeyfoldTests\\LinkPreferences");
        // The registry holds unsigned values, so a negative number goes in as its two's
        // complement: -5 becomes 0xFFFFFFFB.
        prefs.writeDword("DataType", static_cast<DWORD>(c.dataType));
        prefs.writeDword("X", static_cast<DWORD>(c.x));
        prefs.writeDword("Y", static_cast<DWORD>(c.y));
        prefs.writeDword("Width", static_cast<DWORD>(c.width));
        prefs.writeDword("Height", static_cast<DWORD>(c.height));
        // Taken anew for each case, because the configuration made by the previous case is still
        // in the store.
        const auto before = storedConfigurations();
        // OK without any change in the sheet is enough to store a new configuration, so the values
        // checked below come from the preferences and the defaults.
        press(IDC_NEW_CONFIG, [](ModalSession& session) { session.frame()->pressOk(); });
        std::string made;
        for (const auto& key : storedConfigurations())
            if (std::find(before.begin(), before.end(), key) == before.end()) made = key;
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(storedDword(made, "DataType"), c.storedType);
        if (c.storedX) {
            EXPECT_EQ(storedDword(made, "Xresolution"), c.storedX);
        }
        if (c.storedWidth) {
            EXPECT_EQ(storedDword(made, "PageWidth"), c.storedWidth);
        } else {
            // The exact default is left open here; the check rules out just the converted -1.
            EXPECT_NE(storedDword(made, "PageWidth").value_or(0), 0xFFFFFFFFu) << "a negative width is not taken";
        }
        EXPECT_EQ(storedString(made, "LinkSignatures"), first() + "\x03" + second());
    }
}

TEST_F(ConfigurationEditorTest, CopyOfAConfigurationWithoutItsLinkKeySharesTheName)
{
    auto source = Key::create(HKEY_CURRENT_USER, kConfigs + "Photo");
    source.writeDword("LinkConfig", 1);
    // No such key is created under LinkProfiles, so there are no settings to duplicate and the
    // copy is expected to refer to the same name as its source.
    source.writeString("LinkInfo", "*MISSING*");
    openButtonPage();
    selectConfiguration(1);
    press(IDC_COPY_CONFIG, [](ModalSession& session) { session.frame()->pressCancel(); });
    std::string copy;
    for (const auto& key : storedConfigurations())
        if (key != "Office" && key != "Photo") copy = key;
    // Unlike a new configuration, which disappears when its sheet is cancelled, a copy stays in
    // the store.
    ASSERT_FALSE(copy.empty()) << "Cancel keeps the copy";
    EXPECT_EQ(storedString(copy, "LinkInfo"), "*MISSING*");
}

// New in a metric locale takes the scanner's page size: the Brenholt Pellan 35's own, A4 elsewhere.
TEST_F(ConfigurationEditorTest, NewInAMetricLocaleTakesTheScannersPageSize)
{
    const kf::core::ScopedLocale metric(kf::core::LocaleInfo{.isMetric = true});
    struct Case {
        std::string scanner;
        GUID device;
        DWORD width, height;
    };
    // The second name begins with the whole of the first, so matching by prefix would give it 3500
    // by 2000 instead of A4.
    const Case cases[] = {
        {"Brenholt Pellan 35", makeGuid("6C1F0B52-3D5E-4A7B-9C8D-2E4F6A8B0C62"), 3500, 2000},
        {"Brenholt Pellan 350", makeGuid("6C1F0B52-3D5E-4A7B-9C8D-2E4F6A8B0C63"), 8267, 11692},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scanner);
        kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "VirtualScanners" / (c.scanner + ".ini"),
                                   "[Device]\nClassId=" + c.device.toString() + "\nName=" + c.scanner + "\n");
        // Registers the scanner module again after the new device file has been written; the other
        // modules need no second run.
        ASSERT_EQ(kf::com::runRegistrar({KF_VIRTUAL_SCANNER_MODULE}), 0);
        // Each scanner has its own branch, named after it. The stored... helpers read the
        // fixture's scanner, so this test opens its keys directly.
        const std::string product = kProduct + c.scanner + "\\";
        auto office = Key::create(HKEY_CURRENT_USER, product + "ScanProfiles\\Office");
        office.writeString("Name", "Office");
        office.writeDword("Flags", KFCNFGFLAG_STORE);
        auto event = Key::create(HKEY_CURRENT_USER, product + "EventProfiles\\Scan");
        event.writeString("Name", "Scan");
        event.writeString("ScanConfig", "Office");
        event.writeString("Link", kf::link::fullSignature(kFolderLink, "Folder"));
        event.writeDword("Flags", KFCNFGFLAG_STORE);
        // The new scanner's profiles are complete before it becomes the active hardware and the
        // button page is opened for it.
        ASSERT_EQ(host->SetActiveHardware(c.device.toString(), c.scanner), S_OK);
        openButtonPage();
        press(IDC_NEW_CONFIG, [](ModalSession& session) {
            pickGrey(session);
            session.frame()->pressOk();
        });
        const auto configs = Key::tryOpen(HKEY_CURRENT_USER, product + "ScanProfiles");
        ASSERT_TRUE(configs);
        auto keys = configs->subkeyNames();
        // With Office taken out, exactly one key must remain, and that is the new configuration.
        std::erase(keys, "Office");
        ASSERT_EQ(keys.size(), 1u);
        const auto made = Key::open(HKEY_CURRENT_USER, product + "ScanProfiles\\" + keys[0]);
        EXPECT_EQ(made.readDword("PageWidth"), c.width);
        EXPECT_EQ(made.readDword("PageHeight"), c.height);
        // The frame is closed here and not left to TearDown, because the next case switches the
        // hardware and opens a frame of its own.
        frame->pressCancel();
        processEvents();
        frame.reset();
    }
}

// The editor on its own, for a copy the button page never makes (its Copy... button is off for a fixed
// configuration): a copy of a fixed configuration whose sheet is closed without an Apply keeps the fixed
// mark and is taken out of the store and the list again.
class FixedCopyHost final : public ConfigurationEditorHost {
public:
    kf::ui::Window editorOwner() const override { return {}; }
    IKeyfoldConfig* configStore() const override { return store.get(); }
    IUnknown* frameObject() const override { return nullptr; }
    DWORD eventFlags() const override { return KFCNFGFLAG_STORE; }
    std::vector<LinkCacheRecord> chosenDestinations() const override { return {}; }
    const std::vector<_KFCONFIG>& configurations() const override { return list; }
    int selectedConfigurationIndex() const override { return selected; }
    // Created configurations are noted by list index and struck out again on removal, so an empty
    // vector at the end means that nothing made by the editor is still counted as new.
    void addCreatedConfiguration(int index) override { created.push_back(index); }
    void removeCreatedConfiguration(int index) override { std::erase(created, index); }
    // Appends and selects the new record and returns its index, the number the later calls refer
    // to.
    int addConfiguration(const _KFCONFIG& config) override
    {
        list.push_back(config);
        selected = static_cast<int>(list.size()) - 1;
        return selected;
    }
    // Expects an index already in the list; there is no range check.
    void updateConfiguration(int index, const _KFCONFIG& config) override { list[static_cast<std::size_t>(index)] = config; }
    void discardConfiguration(int index, int selectIndex) override
    {
        // Keeps the pair of indexes for the test. The record is removed just when it is the last
        // one, so the indexes of the others do not shift.
        discarded.emplace_back(index, selectIndex);
        if (static_cast<std::size_t>(index) + 1 == list.size()) list.pop_back();
        selected = selectIndex;
    }
    void repaintConfigurations() override {}
    void markEventDirty() override {}
    void setOpenedByDoubleClick(bool) override {}

    // Filled in by the test, which has to create the store and load its configurations before the
    // editor is used.
    ComPtr<IKeyfoldConfig> store;
    std::vector<_KFCONFIG> list;
    int selected = -1;
    std::vector<int> created;
    std::vector<std::pair<int, int>> discarded;
};

TEST_F(ConfigurationEditorTest, ACopyStillFixedAfterItsSheetIsDiscarded)
{
    writeConfig("Fixed", KFCNFGFLAG_STORE | kFixedConfigurationFlag);
    // This state outlives the test, so it is reset at the end. The scanner set here is the same
    // one the store is given below.
    ConfigureState& state = configureState();
    state.ActiveHardwareName = kScanner;
    state.ActiveHardwareClsid = kDevice;
    // Hides the fixture's member of the same name; from here on host is the editor's host, not the
    // Configure control.
    FixedCopyHost host;
    ASSERT_EQ(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, host.store.putVoid()), S_OK);
    ASSERT_EQ(host.store->SetActiveHardware(kDevice, kScanner.c_str()), S_OK);
    LONG count = 0;
    // The store has to know the hardware before it loads, and the count it returns bounds the
    // indexes for GetConfig.
    ASSERT_EQ(host.store->LoadConfigInfo(kScanner, KFCNFGFLAG_ALL, &count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        _KFCONFIG config{};
        ASSERT_EQ(host.store->GetConfig(i, &config), S_OK);
        // The record is appended on the next line, so the size before that is the index it will
        // have. Records keep the store's order.
        if (kf::core::fieldText(config.keyname) == "Fixed") host.selected = static_cast<int>(host.list.size());
        host.list.push_back(config);
    }
    ASSERT_GE(host.selected, 0);
    // Saved because addConfiguration moves the selection to the copy.
    const int source = host.selected;

    // There is no button to press here, so the script is queued by hand before the editor is
    // called directly, and allRun is checked afterwards as press does.
    scripted().modal.onNextRun([](ModalSession& session) { session.frame()->pressCancel(); });
    ConfigurationEditor(host).OnCopyConfiguration();
    EXPECT_TRUE(scripted().modal.allRun()) << "the copy's sheet opened";
    auto keys = storedConfigurations();
    // Sorted so that the comparison does not depend on the order in which the registry lists the
    // keys.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"Fixed", "Office", "Photo"})) << "the copy is gone from the store";
    // Three configurations were loaded at 0 to 2, so the copy was appended at 3. One discard is
    // expected, naming that index and the source as the row to select.
    EXPECT_EQ(host.discarded, (std::vector<std::pair<int, int>>{{3, source}})) << "and from the list, the source selected again";
    EXPECT_TRUE(host.created.empty());
    state.resetForTests();
}

// The image components installed, with settings pages that do what theirs do on Apply: set SAVE, write
// their settings (the enhancement page as "LucentaConfig", the VirtualReScan page into VRSConfig), tell
// the other pages, and leave the editor's own applied mark alone. What the editor keeps of the settings
// per configuration is what a copy of that configuration takes over.
class ConfigurationEditorEnhancement : public ConfigurationEditorTest {
protected:
    void SetUp() override
    {
        ConfigurationEditorTest::SetUp();
        ASSERT_EQ(kf::com::runRegistrar({KF_TEST_ENHANCEMENT_PAGES}), 0);
    }
    // The base closes the frame first, so no page is open while its settings are taken away. The
    // machine-wide value and the file outlive a test and would otherwise add pages to the sheets
    // of later ones.
    void TearDown() override
    {
        ConfigurationEditorTest::TearDown();
        // Later sheets have neither page: the enhancement switched off, no VirtualReScan settings.
        usage().writeDword("UsagePreference", 0);
        std::filesystem::remove(vrsScannerSettings());
    }
    // A machine-wide key, unlike the configurations, which are kept per user.
    static Key usage() { return Key::create(HKEY_LOCAL_MACHINE, kProduct + "Global\\LucentaEngine"); }
    static std::filesystem::path vrsScannerSettings()
    {
        return kf::core::folderPath(kf::core::Folder::CommonAppData) / "Zezir" / "Vrs" / "Scanner Settings" / (kScanner + ".xml");
    }

    // Types the settings into the page of that title and changes the scan settings page unless told not to.
    static void typeSettings(ModalSession& session, const std::string& title, const std::string& settings, bool scanPageToo = true)
    {
        PropertyFrame& sheet = *session.frame();
        // The scan settings page is shown when the sheet opens, so grey has to be picked before
        // the loop moves to another page.
        if (scanPageToo) pickGrey(session);
        for (int i = 0; i < sheet.pageCount(); ++i)
            if (sheet.tabTitle(i) == title) sheet.selectPage(i);
        processEvents();
        // If no tab has the title, the loop selects nothing and this check stops the typing. It
        // returns from the helper alone, so the script still goes on to close the sheet.
        ASSERT_EQ(sheet.tabTitle(sheet.currentPage()), title);
        shownPage(sheet).child(100).setText(settings);
        processEvents();
    }
    // The LucentaConfig a copy of the configuration in that row takes over; nothing when it takes none.
    std::optional<std::string> copiedLucentaConfig(int row)
    {
        // The copy is the key that was not there before. Cancelling its sheet keeps it, so each
        // call leaves one more configuration behind.
        const auto before = storedConfigurations();
        selectConfiguration(row);
        press(IDC_COPY_CONFIG, [](ModalSession& session) { session.frame()->pressCancel(); });
        for (const auto& key : storedConfigurations())
            if (std::find(before.begin(), before.end(), key) == before.end()) return storedString(key, "LucentaConfig");
        // Tells a copy that was never made from one that holds no LucentaConfig, as both return
        // nullopt.
        ADD_FAILURE() << "no copy was made";
        return std::nullopt;
    }
};

TEST_F(ConfigurationEditorEnhancement, TheEnhancementPagesSettingsFollowTheConfigurationIntoACopy)
{
    usage().writeDword("UsagePreference", 1);
    openButtonPage();
    std::vector<std::string> titles;
    press(IDC_EDIT_CONFIG, [&](ModalSession& session) {
        for (int i = 0; i < session.frame()->pageCount(); ++i) titles.push_back(session.frame()->tabTitle(i));
        // The scan settings page is left alone, so what is stored in this round comes from the
        // enhancement page's change.
        typeSettings(session, "Enhancement", "Despeckle=1;", false);
        session.frame()->pressOk();
    });
    EXPECT_EQ(titles, (std::vector<std::string>{"Scan Settings", "Page Settings", "Enhancement", "Advanced Settings", "Redaction Settings"}));
    EXPECT_EQ(storedString("Office", "LucentaConfig"), "Despeckle=1;");
    EXPECT_EQ(storedDword("Office", "Flags"), KFCNFGFLAG_STORE) << "the page's SAVE is not stored";
    EXPECT_EQ(copiedLucentaConfig(0), "Despeckle=1;") << "the editor keeps what the page wrote";

    // Changed again together with the scan settings: the copy takes the newer settings.
    selectConfiguration(0);
    press(IDC_EDIT_CONFIG, [](ModalSession& session) {
        typeSettings(session, "Enhancement", "AutoColor=1;");
        session.frame()->pressOk();
    });
    EXPECT_EQ(storedDword("Office", "DataType"), KFCNFGMODE_GREY);
    // The first copy is still in the store with the older text; the helper reads the one just
    // made.
    EXPECT_EQ(copiedLucentaConfig(0), "AutoColor=1;");
}

TEST_F(ConfigurationEditorEnhancement, VirtualReScanSettingsFallBackToTheScannersDefaultEnhancement)
{
    // With the preference at 0 the Enhancement page is not among the expected titles, while the
    // settings file written next goes with the VirtualReScan page.
    usage().writeDword("UsagePreference", 0);
    kf::testing::writeTestFile(vrsScannerSettings(), "<settings/>");
    // Written to the parent key of the configurations, so it belongs to the scanner and not to one
    // configuration.
    Key::create(HKEY_CURRENT_USER, kConfigs.substr(0, kConfigs.size() - 1)).writeString("LucentaConfig", "Factory=1;");
    struct Case {
        const char* why;
        int row;
        std::string vrsSettings;
        std::optional<std::string> copied;
    };
    // Office gets "ColorMode=2;" typed in, and its copy must hold the scanner's "Factory=1;".
    // Photo gets no such settings, and its copy must have no LucentaConfig at all, although the
    // same scanner default exists.
    const Case cases[] = {
        {"with VirtualReScan settings the scanner's default is kept", 0, "ColorMode=2;", "Factory=1;"},
        {"without them nothing is kept", 1, "", std::nullopt},
    };
    openButtonPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        selectConfiguration(c.row);
        std::vector<std::string> titles;
        press(IDC_EDIT_CONFIG, [&](ModalSession& session) {
            for (int i = 0; i < session.frame()->pageCount(); ++i) titles.push_back(session.frame()->tabTitle(i));
            // Without settings to type, the script still changes the scan mode, so OK has
            // something to store.
            if (c.vrsSettings.empty())
                pickGrey(session);
            else
                typeSettings(session, "VirtualReScan", c.vrsSettings);
            session.frame()->pressOk();
        });
        EXPECT_EQ(titles, (std::vector<std::string>{"Scan Settings", "Page Settings", "VirtualReScan", "Advanced Settings", "Redaction Settings"}));
        const std::string key = c.row == 0 ? "Office" : "Photo";
        // An absent value counts as empty here, so the second case passes whether VRSConfig was
        // left out or written empty.
        EXPECT_EQ(storedString(key, "VRSConfig").value_or(""), c.vrsSettings);
        // The scanner's default must not appear in the edited configuration itself; it shows up
        // just in the copy checked next.
        EXPECT_EQ(storedString(key, "LucentaConfig"), std::nullopt) << "the page writes no enhancement settings";
        EXPECT_EQ(copiedLucentaConfig(c.row), c.copied);
    }
}

} // namespace
} // namespace kf::config
