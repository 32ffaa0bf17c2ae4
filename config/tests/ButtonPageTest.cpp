// The button pages offscreen in a property frame, over the real settings store (the Registry module
// registered with kfregsvr) and a link cache written by the broker's own writer. Outcomes are read back
// from a fresh store object and the registry, not only from the widgets.
#include "LinkEngine/LinkBroker/LinkCache.h"
#include "config/ConfigureState.h"
#include "config/KeyfoldEvent.h"
#include "config/KeyfoldEventParts.h"
#include "interfaces/IConfigureCtrl.h"
#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/ITrayHandler.h"
#include "interfaces/LinkSignature.h"
#include "platform/com/Activation.h"
#include "platform/com/PictureObject.h"
#include "platform/com/Registrar.h"
#include "platform/core/Locale.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/StringTable.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Launch.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Painter.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/TextPopup.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"
#include "shared/ActiveScannerName.h"
#include "tray/tests/TestTrayHandler.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <set>
#include <sys/resource.h>

namespace kf::config {
namespace {

using namespace kf::ui;
using namespace kf::ui::testing;
using kf::core::fieldText;
using kf::registry::Key;

// The two key paths below are built from this string while the file's globals are initialised,
// which happens from top to bottom, so it has to stay above them. Tests also use it as the Name of
// virtual scanners, so that a device object and the stored profiles belong to the same scanner.
const std::string kScanner = "Demo Scanner";
// Both paths end in a backslash so that a key name can be appended directly. Code that needs the
// parent key itself cuts that last character off with substr(0, size() - 1).
const std::string kEvents = "Software\\Trevalon\\Keyfold 4.0\\" + kScanner + "\\EventProfiles\\";
const std::string kConfigs = "Software\\Trevalon\\Keyfold 4.0\\" + kScanner + "\\ScanProfiles\\";

// Registers the store's module once, before the first test, because both the pages and the helpers
// here create the store through COM. A fatal failure in a global environment's SetUp keeps
// googletest from running the tests, so a module that does not register shows up as one failure
// and not as dozens.
class Registered final : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE}), 0); }
};
// The environment has to be added before RUN_ALL_TESTS, and a global's initialiser does that
// without a main of its own. googletest takes ownership of the object, so nothing here deletes it;
// the pointer exists to give the call a place to run.
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new Registered);

// A page whose scanner has a device object asks the TWAIN manager, which starts SANE: only the test
// backend of the test data is seen.
const bool kSaneConfigured = [] {
    const char* data = std::getenv("KF_TEST_DATA");  // unset while ctest only lists the tests
    // Set during static initialisation, so it is in place before a test can start SANE. The last
    // argument, 1, replaces a value inherited from the shell, which could otherwise bring real
    // scanners into the TWAIN answers. Tests that depend on it assert kSaneConfigured first.
    if (data) ::setenv("SANE_CONFIG_DIR", (std::filesystem::path(data) / "sane").c_str(), 1);
    return data != nullptr;
}();

// The tray program as the pages see it: records RefreshEventConfig calls.
class RecordingTray final : public kf::tray::testing::QuietTray<RecordingTray> {
public:
    // Calls are appended and not just remembered as the latest value, so a test can tell one
    // switch from two and can see that no call came at all. Opening a page may already add
    // entries, so tests clear the list right before the step they check.
    HRESULT SetActiveEvent(LONG event) override
    {
        activeEvents.push_back(event);
        return S_OK;
    }
    HRESULT RefreshEventConfig(LONG event) override
    {
        refreshed.push_back(event);
        return S_OK;
    }
    // Button numbers in the order the page reported them: OK on buttons 0 and 2 gives {0, 2}. The
    // Refresh button reports 0xFFFF in place of a button number.
    std::vector<LONG> refreshed;
    std::vector<LONG> activeEvents;
};

// One entry of the test cache. Its position in the vector decides both its class id and its icon
// colour, so a signature has to be asked for with the same position. Extensions are separated by
// commas; the entries with flags 0x2 and an empty list stand for links that take every format.
struct CachedLink {
    std::string name;
    DWORD type;
    DWORD flags;
    std::string exts;
    // Gives two entries the same component under different names. With 0 here, the second entry
    // shares the class id of the first, and its signature is then signatureOf(0, its own name),
    // not signatureOf(1, ...).
    int component = -1; // the component of another entry; its own by default
};

// The send-to-application link's component: entries named after it use its class id.
const std::string kApplicationLink = "Application";
// Fixed, unlike the numbered ids of componentOf, because the page treats this link specially: it
// shows the icon of the application the link is set up for. An entry under a numbered id would
// keep its cached icon.
constexpr CLSID kSendToApplication = makeGuid("4481AF30-BB1B-4B7D-ABF2-ABE43741BEDB");

// Makes a stable class id from a position, so the cache and the expected signatures agree without
// sharing data. Position 0 gives {A0000000-0000-0000-0000-000000000001} and position 9 ends in
// 00000000000A. The mask keeps the number within four hex digits, so the text always has the 12
// digits the last group needs and the parse result can be dereferenced.
CLSID componentOf(std::size_t i)
{
    char text[64];
    std::snprintf(text, sizeof text, "{A0000000-0000-0000-0000-%012zX}", (i + 1) & 0xFFFF);
    return *GUID::parse(text);
}

// The link cache as the broker writes it.
void writeCache(const std::vector<CachedLink>& links)
{
    // The whole list is replaced on each call, so a test that needs other links calls this again
    // before open(). A page that is already open keeps its old rows until Refresh is clicked.
    kf::link::LinkList list;
    for (std::size_t i = 0; i < links.size(); ++i) {
        kf::link::LinkEntry entry{};
        entry.component = links[i].name == kApplicationLink
                              ? kSendToApplication
                              : componentOf(links[i].component >= 0 ? static_cast<std::size_t>(links[i].component) : i);
        Image icon(32, 32);
        // Each entry gets a flat colour of its own, so a single pixel identifies its icon: entry 0
        // is RGB(0, 0, 200), entry 1 is RGB(40, 0, 200). The colours repeat from the seventh entry
        // on.
        icon.fill(RGB(40 * (i % 6), 0, 200));
        entry.picture = kf::com::createPicture(icon.toPictureBits());
        entry.flags = links[i].flags;
        entry.name = links[i].name;
        entry.extensions = links[i].exts;
        entry.linkType = links[i].type;
        list.links.push_back(entry);
    }
    // A fatal assertion in a helper leaves just the helper. The failure is recorded, but the
    // calling test goes on, so later failures in the same test may be consequences of this one.
    ASSERT_EQ(kf::link::writeLinkCache(list), S_OK);
}

// The index is the entry's place in the list given to writeCache, not its row on the page; for an
// entry with a component of its own choice it is that component's number. For the application link
// the index is ignored, since its class id is fixed.
std::string signatureOf(std::size_t i, const std::string& name)
{
    return kf::link::fullSignature(name == kApplicationLink ? kSendToApplication : componentOf(i), name);
}

// Writes raw registry values and leaves out the ones a page must cope without, such as the data
// type. The default size is 8.5 by 11 inches in thousandths of an inch. linkSettings is the name
// of a key under LinkProfiles; left empty, no LinkInfo value is written, and the link's own
// settings apply.
void writeConfig(const std::string& key, const std::string& linkSettings = "")
{
    auto config = Key::create(HKEY_CURRENT_USER, kConfigs + key);
    config.writeString("Name", key);
    if (!linkSettings.empty()) config.writeString("LinkInfo", linkSettings);
    config.writeDword("PageWidth", 8500);
    config.writeDword("PageHeight", 11000);
}

// The key and the display name are separate arguments because the page looks a button up by both.
// Colour, the default configuration, is the one SetUp stores. LinkEx is not written here: a test
// with more than one stored destination adds that value itself, and it has to do so before open().
void writeEvent(const std::string& key, const std::string& name, DWORD flags, const std::string& link, DWORD transfer,
                const std::string& config = "Colour")
{
    auto event = Key::create(HKEY_CURRENT_USER, kEvents + key);
    event.writeString("Name", name);
    event.writeString("Link", link);
    event.writeString("ScanConfig", config);
    event.writeDword("Flags", flags);
    event.writeDword("Transfer", transfer);
}

// The stored event of a key name, read by a fresh store object.
std::optional<_KFEVENT> storedEvent(const std::string& keyname)
{
    // A new object is created on each call so that the answer comes from what was stored and not
    // from records some page has loaded and edited. A store that cannot be created, a failed load
    // and a missing key all give nullopt.
    ComPtr<IKeyfoldConfig> store;
    if (FAILED(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid()))) return std::nullopt;
    LONG count = 0;
    if (FAILED(store->LoadEventInfo(kScanner, &count))) return std::nullopt;
    for (LONG i = 0; i < count; ++i) {
        _KFEVENT event{};
        // The comparison is exact in case, unlike the page's own search for a button's profile. An
        // event kept under COPY is therefore not found by asking for Copy, which is how a test can
        // prove that no second profile was made.
        if (SUCCEEDED(store->GetEvent(i, &event)) && fieldText(event.keyname) == keyname) return event;
    }
    return std::nullopt;
}

std::string storedLinkEx(const std::string& keyname)
{
    const auto key = Key::tryOpen(HKEY_CURRENT_USER, kEvents + keyname);
    return key ? key->readString("LinkEx").value_or("<none>") : "<no key>";
}

// Positions matter more than rows here. An event with the STORE and EMAIL categories lists Folder,
// Email and Archive, because Print belongs to neither. Row 2 is then Archive, whose signature is
// signatureOf(3, "Archive"). With STORE alone, Archive moves up to row 1 and its signature is the
// same.
const std::vector<CachedLink> kLinks = {
    {"Folder", 0xF009, 0x102, "BMP,TIF,JPG,PDF"},
    {"Email", 0xF004, 0x100, "PDF,JPG"},
    {"Print", 0xF008, 0x100, "BMP"},
    {"Archive", 0xF009, 0x2, ""},
};

// Each test writes its events and cache first, then calls open(), drives the page through real
// clicks and keys, and reads the outcome back with the stored helpers. The page keeps its shared
// data in configureState(), which outlives a frame, so tests that open several frames must decide
// which remembered answers to reset in between.
class ButtonPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ConfigureState& state = configureState();
        state.resetForTests();
        state.ActiveHardwareName = kScanner;
        // No module is registered for this class id in the ordinary tests, so the page finds no
        // device object and leaves scanner limits and sides unknown. Tests that need a device
        // either describe a virtual scanner under this id or replace the id.
        state.ActiveHardwareClsid = *GUID::parse("{C0000000-0000-0000-0000-0000000000C1}");
        // Pairs of button number and name. The name is what ties a button to its stored event, so
        // the tests name their events Scan, Copy and Email; a button without a matching event gets
        // a default one as soon as its page is activated.
        state.DefinedPages = {{0, "Scan"}, {1, "Copy"}, {2, "Email"}};
        writeConfig("Colour");
        writeCache(kLinks);
    }
    void TearDown() override
    {
        // The frame goes first, so its pages close while the state they were opened with is still
        // in place. From here on the pointers in pages no longer refer to anything.
        frame.reset();
        configureState().resetForTests();
    }

    // A frame of button pages 0..count-1 (7 for the multi-function page), shown offscreen.
    void open(std::vector<int> indexes, std::string caption = "Buttons")
    {
        PropertyFrameParams params;
        params.caption = std::move(caption);
        // The frame hands this object to its pages, which is how their calls reach the recorder.
        // The cast names the interface through which the tray is passed on as IUnknown.
        params.objects = {ComPtr<IUnknown>(static_cast<ITrayHandler*>(tray.get()))};
        for (int i : indexes) params.pages.push_back(buttonPageClsid(i));
        // This factory takes the place of class registration for the frame, so the pages live in
        // the test program. They then share its configureState(), and the test can call their
        // methods directly, which a page made by the registered module would not allow.
        frame = std::make_unique<PropertyFrame>(params, [this](const CLSID& clsid, ComPtr<IPropertyPage>& page) {
            for (int i = 0; i < 8; ++i) {
                if (clsid != buttonPageClsid(i)) continue;
                auto made = CKeyfoldEvent::make(i == 7 ? CKeyfoldEvent::kMultiFunction : LONG{i});
                // A plain pointer without a reference: the frame owns the page, and the entry is
                // valid until frame.reset(). Entries are added in tab order and never removed
                // here, so a test that opens a second frame calls pages.clear() first, or pages[0]
                // would still be the page of the frame before.
                pages.push_back(made.get());
                page = made;
                return S_OK;
            }
            return REGDB_E_CLASSNOTREG;
        });
        ASSERT_EQ(frame->create(), S_OK);
        frame->window().show(SW_SHOW);
        processEvents();
    }
    // The argument is the tab's position in the list given to open(), not the button's number:
    // after open({0, 7}), page(1) is the multi-function page. Selecting the tab activates the
    // page, so the call matters even where the result is ignored; a page that was never selected
    // has nothing to apply.
    CKeyfoldEvent& page(int tab)
    {
        frame->selectPage(tab);
        processEvents();
        return *pages[static_cast<std::size_t>(tab)];
    }
    // Turns the rows into text a test can compare whole. Each row's value packs flags together
    // with an index into Links(), so the name is looked up through the index and a chosen row gets
    // a leading asterisk: {"*Folder", "Archive"}. Fillers are skipped because their value holds no
    // index.
    static std::vector<std::string> rowNames(CKeyfoldEvent& p)
    {
        std::vector<std::string> names;
        ListBox& list = p.listBox(IDC_DESTINATIONS);
        for (int row = 0; row < list.getCount(); ++row) {
            const LPARAM value = list.getItemData(row);
            if (value == kRowFiller) continue;
            names.push_back((value & kRowChosen ? "*" : "") + fieldText(p.Links()[static_cast<std::size_t>(value & kRowIndexMask)].Name));
        }
        return names;
    }

    // The row of the configuration list that shows a configuration (its rows keep the store's order).
    static int configurationRow(CKeyfoldEvent& p, const std::string& keyname)
    {
        // A store object of its own, loaded with every category, provides the records to compare
        // with. Its order has to be the one the page read, because the row values are used as
        // indexes into it below.
        ComPtr<IKeyfoldConfig> store;
        LONG count = 0;
        if (FAILED(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid())) ||
            FAILED(store->LoadConfigInfo(kScanner, KFCNFGFLAG_ALL, &count)))
            return -1;
        ListBox& list = p.listBox(IDC_CONFIGURATIONS);
        for (int row = 0; row < list.getCount(); ++row) {
            const LPARAM value = list.getItemData(row);
            _KFCONFIG config{};
            // The low byte of a row's value is taken as the configuration's index in the store.
            // The filler check comes first, since a filler's value would otherwise be read as an
            // index too. The caller gets -1 when no row shows the configuration, and has to check
            // that before clicking.
            if (value != kRowFiller && SUCCEEDED(store->GetConfig(static_cast<LONG>(value & 0xFF), &config)) &&
                fieldText(config.keyname) == keyname)
                return row;
        }
        return -1;
    }

    // Declared before the frame so that it is destroyed after it: members go in reverse order, and
    // the pages may still hold or call the tray while the frame closes.
    ComPtr<RecordingTray> tray = RecordingTray::make();
    std::unique_ptr<PropertyFrame> frame;
    std::vector<CKeyfoldEvent*> pages;
};

TEST_F(ButtonPage, ActivationFindsTheButtonsProfileOrStoresTheDefaultEvent)
{
    // Key and name both differ from the button's name in case, so neither an exact match of the
    // key nor one of the name could find this profile.
    writeEvent("COPY", "copy", KFCNFGFLAG_STORE, signatureOf(0, "Folder"), KFTRANSFER_PDF);
    // Here the key equals the button's name and the display name does not. The page has to fall
    // back to the key; otherwise it would store a default event over these settings.
    writeEvent("Email", "E-mail", KFCNFGFLAG_STORE, signatureOf(0, "Folder"), KFTRANSFER_JPG);
    open({0, 1, 2});
    // Page 0 ("Scan") has no profile: the default event is stored at once.
    const auto scan = storedEvent("Scan");
    // Nothing was clicked and OK was not pressed: opening the frame activates its first page, and
    // that alone stores the event. The fatal form is needed because the next lines dereference the
    // result.
    ASSERT_TRUE(scan);
    EXPECT_EQ(fieldText(scan->name), "Scan");
    EXPECT_EQ(fieldText(scan->Link), "<undefined>");
    EXPECT_EQ(fieldText(scan->config), "<undefined>");
    EXPECT_EQ(scan->flags, 0xD000u);
    EXPECT_EQ(scan->transfer, KFTRANSFER_UNDEF);
    EXPECT_EQ(scan->JPGQuality, 70u);
    EXPECT_EQ(scan->PDFQuality, 70u);
    EXPECT_EQ(storedLinkEx("Scan"), "");
    EXPECT_EQ(frame->tabTitle(0), "Scan");

    // Page 1 ("Copy") edits the profile named "copy": the name matches in any case.
    CKeyfoldEvent& copy = page(1);
    EXPECT_EQ(fieldText(copy.EventProfile().keyname), "COPY");
    EXPECT_EQ(rowNames(copy), (std::vector<std::string>{"*Folder", "Archive"})) << "storage links only, the stored one chosen";
    EXPECT_FALSE(storedEvent("Copy")) << "no second profile for the button";

    // Page 2 ("Email") has no profile of that display name, but one kept under its name ("E-mail"): the
    // page edits that one, and its settings are not replaced by the default event.
    CKeyfoldEvent& email = page(2);
    EXPECT_EQ(fieldText(email.EventProfile().name), "E-mail");
    const auto kept = storedEvent("Email");
    ASSERT_TRUE(kept);
    EXPECT_EQ(fieldText(kept->name), "E-mail");
    EXPECT_EQ(fieldText(kept->config), "Colour");
    EXPECT_EQ(kept->transfer, KFTRANSFER_JPG);
    EXPECT_EQ(kept->flags, KFCNFGFLAG_STORE);
}

TEST_F(ButtonPage, NamesThatCannotBeKeysNeverReachTheStore)
{
    // Each case gives the button a name that must not become a registry key. The second fills the
    // 32-byte key field completely and leaves no room for its terminator; 31 bytes are the most
    // that fit.
    struct Case {
        const char* why;
        std::string name;
    };
    const Case cases[] = {
        {"an empty name", ""},
        {"a name filling the key field (a cut one can be another button's)", std::string(32, 'N')},
        {"a backslash nests keys", "Scan\\Copy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        configureState().DefinedPages = {{0, c.name}};
        pages.clear();
        open({0});
        CKeyfoldEvent& p = *pages[0];
        EXPECT_FALSE(p.item(IDC_DESTINATIONS).isEnabled()) << "the page shows the name disabled";
        // The answer is queued before the call because the message box is answered from the script
        // while Apply is still running. The count of shown boxes is reset after each case, so
        // exactly one is expected every time.
        scripted().messageBoxes.answer(IDOK);
        EXPECT_EQ(p.Apply(), E_INVALIDARG) << "Apply refuses and the frame stays open";
        EXPECT_EQ(scripted().messageBoxes.shown().size(), 1u) << "with one message box";
        scripted().messageBoxes.reset();
        frame->pressCancel();
        processEvents();
        frame.reset();
    }
    // The trailing backslash is cut to get the parent key. It may be missing altogether when
    // nothing was ever stored, so a missing key and an empty one both count as success.
    const auto events = Key::tryOpen(HKEY_CURRENT_USER, kEvents.substr(0, kEvents.size() - 1));
    EXPECT_TRUE(!events || events->subkeyNames().empty()) << "nothing was written";
}

TEST_F(ButtonPage, ApplyStoresTheChosenDestinationsFormatAndTellsTheTray)
{
    // Three chosen with MULTI_DEST on Scan; Email without MULTI_DEST keeps only its first.
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE | KFCNFGFLAG_EMAIL | KFCNFGFLAG_MULTI_DEST, signatureOf(0, "Folder"),
               KFTRANSFER_PDF | KFTRANSFER_MPAGE);
    // Together with Link this makes two stored destinations: the first is in Link and the others
    // in LinkEx. It is written after writeEvent, which creates the event without that value.
    Key::create(HKEY_CURRENT_USER, kEvents + "Scan").writeString("LinkEx", signatureOf(1, "Email"));
    writeEvent("Email", "Email", KFCNFGFLAG_STORE | KFCNFGFLAG_EMAIL, signatureOf(1, "Email"), KFTRANSFER_JP2);
    open({0, 1, 2});

    CKeyfoldEvent& scan = page(0);
    EXPECT_EQ(rowNames(scan), (std::vector<std::string>{"*Folder", "*Email", "Archive"}));
    // Row 2 is Archive, since Print is not in the event's categories. With MULTI_DEST the click
    // adds to the chosen rows, so Folder, Email and Archive are now chosen. On OK the first of
    // them goes to Link and the other two to LinkEx, in row order.
    selectRow(scan.listBox(IDC_DESTINATIONS), 2);
    processEvents();
    EXPECT_EQ(scan.CountChosenDestinations(), 3);

    CKeyfoldEvent& email = page(2);
    EXPECT_EQ(rowNames(email), (std::vector<std::string>{"Folder", "*Email", "Archive"}));
    // Without MULTI_DEST the same kind of click replaces the choice, so Email loses its mark when
    // Folder gets one. The stored LinkEx must then come out empty, not keep an older list.
    selectRow(email.listBox(IDC_DESTINATIONS), 0);
    processEvents();
    EXPECT_EQ(rowNames(email), (std::vector<std::string>{"*Folder", "Email", "Archive"})) << "one destination without MULTI_DEST";

    // OK applies the pages that were shown. The Copy tab was opened with the frame but never
    // selected, so the tray hears of buttons 0 and 2 and not of 1.
    frame->pressOk();
    processEvents();
    EXPECT_FALSE(frame->isOpen());

    const auto stored = storedEvent("Scan");
    ASSERT_TRUE(stored);
    EXPECT_EQ(fieldText(stored->Link), signatureOf(0, "Folder"));
    EXPECT_EQ(storedLinkEx("Scan"), signatureOf(1, "Email") + "\x03" + signatureOf(3, "Archive"));
    EXPECT_EQ(stored->transfer, KFTRANSFER_PDF | KFTRANSFER_MPAGE) << "PDF, one file of all pages, kept";
    EXPECT_TRUE(stored->flags & KFCNFGFLAG_USEREDIT);
    EXPECT_EQ(fieldText(stored->config), "Colour");

    const auto mail = storedEvent("Email");
    ASSERT_TRUE(mail);
    EXPECT_EQ(fieldText(mail->Link), signatureOf(0, "Folder"));
    EXPECT_EQ(storedLinkEx("Email"), "");
    EXPECT_EQ(mail->transfer, KFTRANSFER_JPG) << "the destinations offer JPG, not JPEG 2000: the JPEG row takes JPG";
    EXPECT_EQ(tray->refreshed, (std::vector<LONG>{0, 2})) << "the tray is told each applied button";
}

TEST_F(ButtonPage, UnchoosingTheLastDestinationAppliesWithoutStoringAndDisablesOk)
{
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE | KFCNFGFLAG_MULTI_DEST, signatureOf(0, "Folder"), KFTRANSFER_PDF);
    open({0});
    CKeyfoldEvent& scan = page(0);
    ListBox& list = scan.listBox(IDC_DESTINATIONS);
    // In an event with MULTI_DEST a click on a chosen row takes the choice away, so clicking the
    // single chosen row leaves none. The page then blocks OK and the configuration list until a
    // destination is chosen again, and the stored event stays as it was.
    selectRow(list, 0);
    processEvents();
    EXPECT_EQ(scan.CountChosenDestinations(), 0);
    EXPECT_FALSE(frame->isOkEnabled());
    EXPECT_FALSE(scan.item(IDC_CONFIGURATIONS).isEnabled());
    EXPECT_EQ(fieldText(storedEvent("Scan")->Link), signatureOf(0, "Folder")) << "the store is unchanged";

    // Row 1 is Archive, because the STORE category hides Email and Print. Choosing it brings OK
    // and the configuration list back without making Folder chosen again.
    selectRow(list, 1);
    processEvents();
    EXPECT_TRUE(frame->isOkEnabled());
    EXPECT_TRUE(scan.item(IDC_CONFIGURATIONS).isEnabled());
    EXPECT_EQ(rowNames(scan), (std::vector<std::string>{"Folder", "*Archive"}));
}

TEST_F(ButtonPage, RowsWhoseFormatsShareNothingWithTheChosenOnesRefuseClicks)
{
    writeCache({{"Folder", 0xF009, 0x100, "PDF"}, {"Print", 0xF008, 0x100, "BMP"}, {"Archive", 0xF009, 0x2, ""}});
    // The FAX category is included so that Print is listed at all; under STORE alone the row would
    // be missing and the click could not be tested. Folder offers just PDF and is chosen, so
    // Print, which offers just BMP, has no format in common with it.
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE | KFCNFGFLAG_FAX | KFCNFGFLAG_MULTI_DEST, signatureOf(0, "Folder"), KFTRANSFER_PDF);
    open({0});
    CKeyfoldEvent& scan = page(0);
    ListBox& list = scan.listBox(IDC_DESTINATIONS);
    EXPECT_FALSE(list.getItemData(1) & kRowSelectable) << "BMP only shares nothing with PDF";
    EXPECT_TRUE(list.getItemData(2) & kRowSelectable) << "a link taking every format fits";
    selectRow(list, 1);
    processEvents();
    EXPECT_EQ(rowNames(scan), (std::vector<std::string>{"*Folder", "Print", "Archive"})) << "the click changed nothing";
    // A refused click must not count as an edit, or OK would rewrite the event with nothing
    // changed.
    EXPECT_EQ(scan.IsPageDirty(), S_FALSE);
}

TEST_F(ButtonPage, ShowAllListsTextEditorsOnlyWithAnOcrEngine)
{
    // Folder is at position 2 here, so its signature uses index 2. Odd has a link type found
    // nowhere else in these tests and appears because SHOWALL lists links outside the known
    // categories; Editor takes text and needs an OCR engine to be of use.
    writeCache({{"Editor", 0xF002, 0x100, "TXT"}, {"Odd", 0xF0EE, 0x2, ""}, {"Folder", 0xF009, 0x2, ""}});
    writeEvent("Scan", "Scan", KFCNFGFLAG_SHOWALL, signatureOf(2, "Folder"), KFTRANSFER_PDF);
    open({0});
    EXPECT_EQ(rowNames(page(0)), (std::vector<std::string>{"Odd", "*Folder"})) << "no conversion component: no OCR";
    frame->pressCancel();
    processEvents();
    frame.reset();

    // With an OCR engine behind the conversion class, asked again by the next set of pages.
    ASSERT_EQ(kf::com::runRegistrar({KF_TEST_OCR_BRIDGE}), 0);
    // The engine's formats are asked for once and then remembered in the module state, beyond the
    // life of a frame. Without this reset the second set of pages would still use the answer "no
    // engine" and hide Editor.
    configureState().OcrEngineMask.reset();
    pages.clear();
    open({0});
    EXPECT_EQ(rowNames(page(0)), (std::vector<std::string>{"Editor", "Odd", "*Folder"}));
}

TEST_F(ButtonPage, RefreshReloadsTheCacheAndTellsTheTray)
{
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE, signatureOf(0, "Folder"), KFTRANSFER_PDF);
    open({0});
    CKeyfoldEvent& scan = page(0);
    EXPECT_EQ(rowNames(scan), (std::vector<std::string>{"*Folder", "Archive"}));
    std::vector<CachedLink> more = kLinks;
    more.push_back({"Backup", 0xF009, 0x2, ""});
    // The new list extends the old one, so Folder keeps its position and signature and stays the
    // chosen row after the reload. The open page does not see Backup until the click on Refresh.
    writeCache(more);
    click(scan.item(IDC_REFRESH));
    processEvents();
    EXPECT_EQ(rowNames(scan), (std::vector<std::string>{"*Folder", "Archive", "Backup"}));
    EXPECT_EQ(tray->refreshed, std::vector<LONG>{0xFFFF});
}

TEST_F(ButtonPage, ButtonWithoutShownDestinationsGetsTheNoDestinationRow)
{
    // The event shows the FAX category and the cache holds a storage link, so no link qualifies.
    // The page puts in a row of its own, which goes through Links() like any other and is marked
    // as chosen, so rowNames lists it with an asterisk.
    writeEvent("Scan", "Scan", KFCNFGFLAG_FAX, signatureOf(0, "Folder"), KFTRANSFER_PDF);
    writeCache({{"Folder", 0xF009, 0x2, ""}});
    open({0});
    CKeyfoldEvent& scan = page(0);
    EXPECT_EQ(rowNames(scan), (std::vector<std::string>{"*No destinations available"}));
    // Nobody clicked anything: the page marks itself changed while opening, because what it shows
    // no longer matches the stored link.
    EXPECT_EQ(scan.IsPageDirty(), S_OK) << "the page is dirty";
    saveScreenshot(frame->window(), "button-page-no-destination");   // the row shows a picture
}

TEST_F(ButtonPage, StillImageClientIsADestinationOnlyWhereOneWaitsForTheScanner)
{
    // The page's scanner, with buttons, from the virtual scanner; the button shows the still-image category.
    const std::string scannerClass = "{C0000000-0000-0000-0000-0000000000C1}";
    // The class id has to equal the one SetUp made active, since the page finds its device object
    // by it. The description is written before the module is registered in the next step.
    kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "VirtualScanners" / "Demo.ini",
                               "[Device]\nClassId=" + scannerClass + "\nName=" + kScanner + "\nButtons=Scan,Copy,Email\n");
    ASSERT_EQ(kf::com::runRegistrar({KF_VIRTUAL_SCANNER_MODULE}), 0);
    kf::shared::setActiveScannerName(kScanner);
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE | KFCNFGFLAG_STI, signatureOf(0, "Folder"), KFTRANSFER_PDF);
    open({0});
    EXPECT_EQ(rowNames(page(0)), (std::vector<std::string>{"*Folder", "Archive"})) << "no client waits for the scanner";
    frame.reset();
    pages.clear();

    // A client that starts waiting makes the event of the scanner class it waits for.
    const HANDLE client = CreateEvent(nullptr, FALSE, FALSE, ("Local\\" + scannerClass + "KeyfoldEvent").c_str());
    // The existence of this named event is what tells the page that a client waits; it is never
    // signalled here. The name contains the scanner's class id, so a client of another scanner
    // would not add the row. The handle stays open until the page has been checked, since closing
    // it removes the event.
    ASSERT_NE(client, 0u);
    open({0});
    EXPECT_EQ(rowNames(page(0)), (std::vector<std::string>{"*Folder", "Archive", "Still Image Client"}));
    saveScreenshot(frame->window(), "button-page-still-image-client");   // the client's row shows a picture
    CloseHandle(client);
    // This name is shared outside the module state, so resetForTests() in TearDown does not clear
    // it and the test has to.
    kf::shared::setActiveScannerName("");
}

TEST_F(ButtonPage, StoreFailureKeepsTheFrameOpenAndWritesNothing)
{
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE, signatureOf(0, "Folder"), KFTRANSFER_PDF);
    open({0});
    CKeyfoldEvent& scan = page(0);
    selectRow(scan.listBox(IDC_DESTINATIONS), 1);
    processEvents();
    {
        // Every write of the store fails while files may not grow.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit none = previous;
        // Just the soft limit goes down. The hard limit keeps its value, and an ordinary process
        // may raise its soft limit back up to that, so the old value can be restored below.
        none.rlim_cur = 0;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
        scripted().messageBoxes.answer(IDOK);
        frame->pressOk();
        processEvents();
        // Restored before the checks, so that they and the second OK run in a process that can
        // write files again.
        setrlimit(RLIMIT_FSIZE, &previous);
        EXPECT_EQ(scripted().messageBoxes.shown().size(), 1u) << "one message box";
    }
    EXPECT_TRUE(frame->isOpen());
    EXPECT_EQ(scan.IsPageDirty(), S_OK);
    EXPECT_EQ(fieldText(storedEvent("Scan")->Link), signatureOf(0, "Folder")) << "nothing half-written";
    // The failed OK left the page dirty and the edit in place, so pressing OK again stores the
    // same choice without a new click. Row 1 was Archive, hence signatureOf(3, ...).
    frame->pressOk();
    processEvents();
    EXPECT_FALSE(frame->isOpen());
    EXPECT_EQ(fieldText(storedEvent("Scan")->Link), signatureOf(3, "Archive")) << "OK stores once the limit lifts";
}

TEST_F(ButtonPage, FirstShownPageNamesTheFrameAfterTheScanner)
{
    // The markers around the name ask the first page shown to build the frame's caption from it.
    // The result is a full title with the product's version, not just the name with the markers
    // cut off.
    open({0}, "<:::Brenholt Wayline 40:::>");
    EXPECT_EQ(frame->caption(), "Keyfold 4.6 Properties for Brenholt Wayline 40");
    EXPECT_TRUE(frame->isContextHelpShown());
    frame.reset();
    // The second frame opens without a reset of the module state, so the flag is cleared by hand.
    // The page then handles this frame as a first one too, and the caption stays because it has no
    // markers, not because the work was already done.
    configureState().FrameReady = false;
    open({0}, "Scanner Buttons");
    EXPECT_EQ(frame->caption(), "Scanner Buttons") << "an unmarked caption stays";
}

TEST_F(ButtonPage, TooltipToolsFollowTheVisibleRows)
{
    std::vector<CachedLink> many;
    // Nine equal links, more than the six rows the list shows at once, so that the list can be
    // scrolled.
    for (int i = 0; i < 9; ++i) many.push_back({"Store " + std::to_string(i), 0xF009, 0x100, "PDF"});
    writeCache(many);
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE, signatureOf(0, "Store 0"), KFTRANSFER_PDF);
    open({0});
    CKeyfoldEvent& scan = page(0);
    EXPECT_EQ(scan.toolCount(), 6) << "one tool per visible row";
    ListBox& list = scan.listBox(IDC_DESTINATIONS);
    list.setTopIndex(3);
    processEvents();
    // Six rows fill the list, so a sixth of its height is one row and half of that is the middle
    // of the topmost row. After scrolling by three, that place shows Store 3, while the tool there
    // still has number 0. The tools belong to places on the screen, so their text has to follow
    // the scroll position.
    const int height = list.clientRect().bottom / 6;
    mouseMove(list, {10, height / 2});
    processEvents();
    EXPECT_EQ(scan.toolText(0), "Store 3\nStorage and CD-R/W\nPDF\n") << "tool 0 tells the row under it after scrolling";
}

TEST_F(ButtonPage, ATipShownOverARowStaysPutWhileThePointerMovesOverIt)
{
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE, signatureOf(0, "Folder"), KFTRANSFER_PDF);
    open({0});
    CKeyfoldEvent& scan = page(0);
    ListBox& list = scan.listBox(IDC_DESTINATIONS);
    const int height = list.clientRect().bottom / 6;
    mouseMove(list, {10, height / 2});
    // The tip comes up after a delay, so the test waits for it and does not just process the
    // events at hand. Everything after this compares with the tip's first position, so going on
    // without it would be pointless.
    ASSERT_TRUE(waitUntil([&] { return scan.toolTip()->isShown(); })) << "the tip of row 0 comes up";
    EXPECT_EQ(scan.toolTip()->shownText(), "Folder\nStorage and CD-R/W\nBMP,TIF,JPG,PDF\n");
    const Rect shown = scan.toolTip()->window().windowRect();
    // The text is the same on every move: the tip is not set again, so it does not follow the pointer.
    for (int x : {40, 70, 100}) {
        mouseMove(list, {x, height / 2});
        processEvents();
    }
    EXPECT_TRUE(scan.toolTip()->isShown());
    EXPECT_EQ(scan.toolTip()->window().windowRect().left, shown.left);
}

TEST_F(ButtonPage, MultiFunctionPageTakesTheActiveFunctionsEntry)
{
    struct Case {
        const char* why;
        int functions;
        LONG channel;
        const char* key;
        LONG channelAfter;
    };
    // Channels count from 0 and keys from 1, so channel 3 is F4 with five functions and F04 with
    // twelve. Channel 9 of five functions does not exist: the page opens F1 and also corrects the
    // shared channel to 0, which the last field checks.
    const Case cases[] = {
        {"twelve functions use two digits", 12, 3, "F04", 3},
        {"five functions use one digit", 5, 3, "F4", 3},
        {"a channel past the functions falls back to the first", 5, 9, "F1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The page works out the number of functions from the stored keys, so the twelve of the
        // first case have to be gone before five are written. Otherwise F01 to F12 would remain
        // beside F1 to F5.
        Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\" + kScanner).deleteTree("EventProfiles");
        for (int f = 1; f <= c.functions; ++f) {
            char key[8];
            // Follows the page's own naming: one digit below ten functions, two digits for every
            // function from ten on. Mixing the widths would leave the page looking for keys that
            // are not there.
            std::snprintf(key, sizeof key, c.functions < 10 ? "F%d" : "F%02d", f);
            writeEvent(key, std::string("Func:  ") + key, KFCNFGFLAG_STORE, signatureOf(0, "Folder"), KFTRANSFER_PDF);
        }
        configureState().ActiveChannel = c.channel;
        pages.clear();
        open({7});
        EXPECT_EQ(fieldText(pages[0]->EventProfile().keyname), c.key);
        EXPECT_EQ(configureState().ActiveChannel, c.channelAfter);
        if (c.functions == 12) {
            EXPECT_EQ(layoutProblems(frame->window()), std::vector<std::string>{});
            saveScreenshot(frame->window(), "multi-function-page");
        }
        frame->pressCancel();
        processEvents();
        frame.reset();
    }
}

TEST_F(ButtonPage, MultiFunctionPageWithoutFunctionsIsDisabledAndStoresNothing)
{
    pages.clear();
    open({7});
    CKeyfoldEvent& p = *pages[0];
    EXPECT_FALSE(p.item(IDC_DESTINATIONS).isEnabled());
    EXPECT_FALSE(p.item(IDC_FUNCTION_SPIN).isEnabled()) << "no function to select";
    EXPECT_FALSE(p.item(IDC_FUNCTION_NAME).isEnabled());
    // Apply succeeds although there is nothing to store, so a page without functions does not keep
    // the frame open. This differs from a button with an unusable name, where Apply fails.
    EXPECT_EQ(p.Apply(), S_OK);
    const auto events = Key::tryOpen(HKEY_CURRENT_USER, kEvents.substr(0, kEvents.size() - 1));
    EXPECT_TRUE(!events || events->subkeyNames().empty()) << "nothing was written";
}

TEST_F(ButtonPage, MultiFunctionPageWithoutEventsStartsWithTheScannersFunctions)
{
    // A virtual scanner of this test's own, registered through its module.
    const GUID scanner = makeGuid("6C1F0B52-3D5E-4A7B-9C8D-2E4F6A8B0C44");
    struct Case {
        const char* why;
        std::string device;
        std::vector<std::string> keys;
    };
    // Each case is the part of the device description that names its functions, with the keys the
    // page must store for it. Both limits apply: three names with a count of 2 give two functions,
    // and two names with a count of 4 still give two. In "Unit:Front:F1,F2" the cut is after the
    // second colon, which leaves F1 and F2.
    const Case cases[] = {
        {"one function per name", "Buttons=F1,F2,F3\n", {"F1", "F2", "F3"}},
        {"no more than the device counts", "Buttons=F1,F2,F3\nButtonCount=2\n", {"F1", "F2"}},
        {"a short name list gives only the names it has", "Buttons=F1,F2\nButtonCount=4\n", {"F1", "F2"}},
        {"a unit's prefix up to the last ':' is cut", "Units=1\nButtons=Unit:Front:F1,F2\nButtonCount=2\n", {"F1", "F2"}},
        {"a name that cannot be a key is left out", "Buttons=F1,A\\B,F3\n", {"F1", "F3"}},
        {"a device without functions", "Buttons=\nButtonCount=0\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\" + kScanner).deleteTree("EventProfiles");
        kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "VirtualScanners" / "Functions.ini",
                                   "[Device]\nClassId=" + scanner.toString() + "\nName=Function Scanner\n" + c.device);
        ASSERT_EQ(kf::com::runRegistrar({KF_VIRTUAL_SCANNER_MODULE}), 0);
        configureState().ActiveHardwareClsid = scanner;
        // The second function. It is F2 in the cases that have one after F1, but F3 where the
        // unusable name is left out, so the check of the active entry further down looks at
        // c.keys[1] first.
        configureState().ActiveChannel = 1;
        pages.clear();
        open({7});
        std::vector<std::string> stored;
        // The probe includes keys that must not turn up: F4 would be a function made up to reach
        // the count of 4, and A would be the outer key left by storing the name A\B as nested
        // keys. The order is that of the expected lists, so the two vectors can be compared
        // directly.
        for (const std::string key : {"F1", "F2", "F3", "F4", "A"}) {
            const auto event = storedEvent(key);
            if (!event) continue;
            stored.push_back(key);
            EXPECT_EQ(fieldText(event->name), "Func:  " + key);
            EXPECT_EQ(fieldText(event->Link), "<undefined>");
            EXPECT_EQ(event->flags, 0xD000u);
            EXPECT_EQ(storedLinkEx(key), "");
        }
        EXPECT_EQ(stored, c.keys) << "the default events are stored at once";
        EXPECT_EQ(pages[0]->item(IDC_DESTINATIONS).isEnabled(), !c.keys.empty());
        if (c.keys.size() > 1 && c.keys[1] == "F2") {
            EXPECT_EQ(fieldText(pages[0]->EventProfile().keyname), "F2") << "the active function's entry";
        }
        frame->pressCancel();
        processEvents();
        frame.reset();
    }
}

TEST_F(ButtonPage, SendToApplicationRowsShowTheApplicationsIcon)
{
    const auto folder = kf::core::ensureFolder(kf::core::Folder::UserAppData) / "programs";
    std::filesystem::create_directories(folder);
    // Creates a desktop entry whose icon is one flat colour and returns the entry's path, which is
    // what the link settings hold. The 48-pixel picture has to be scaled to the row's 32 pixels,
    // and a flat colour survives that, so one pixel in the middle is enough to recognise it.
    const auto program = [&](const std::string& name, COLORREF colour) {
        Image picture(48, 48);
        picture.fill(colour);
        EXPECT_TRUE(picture.savePng(folder / (name + ".png")));
        kf::testing::writeTestFile(folder / (name + ".desktop"), "[Desktop Entry]\nType=Application\nName=" + name +
                                                                     "\nIcon=" + (folder / (name + ".png")).string() + "\nExec=true\n");
        return (folder / (name + ".desktop")).string();
    };
    Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\Send To Application Link")
        .writeString("sta_appPath", program("red", RGB(200, 0, 0)));
    Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\Viewer").writeString("sta_appPath", program("green", RGB(0, 150, 0)));
    // The path exists but is a folder, so it names no program. The page must not show some folder
    // icon for it.
    Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\Nothing").writeString("sta_appPath", folder.string());
    // Viewing refers to the settings in LinkProfiles\Viewer through its LinkInfo value, and
    // Folderless to LinkProfiles\Nothing. Colour from SetUp has no such value, so with it the
    // link's own sta_appPath counts.
    writeConfig("Viewing", "Viewer");
    writeConfig("Folderless", "Nothing");
    writeCache({{"Folder", 0xF009, 0x2, ""}, {kApplicationLink, 0xF001, 0x2, ""}});
    writeEvent("Scan", "Scan", KFCNFGFLAG_SHOWALL, signatureOf(1, kApplicationLink), KFTRANSFER_PDF);
    open({0});
    CKeyfoldEvent& scan = page(0);
    struct Step {
        const char* why;
        const char* configuration; // selected before the check; null: as opened
        COLORREF icon;
    };
    const COLORREF cached = RGB(40, 0, 200); // writeCache's colour of entry 1
    const Step steps[] = {
        {"the link's own settings name the application", nullptr, RGB(200, 0, 0)},
        {"a configuration with link settings of its own", "Viewing", RGB(0, 150, 0)},
        {"a folder is no application: the cached icon", "Folderless", cached},
        {"back to the link's settings", "Colour", RGB(200, 0, 0)},
    };
    // The steps build on one another: each starts with the selection the one before left. The last
    // one goes back to Colour, which shows that the icon is worked out for every selection and not
    // just replaced once.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.why);
        if (step.configuration) {
            const int row = configurationRow(scan, step.configuration);
            // A row of -1 means the list lacks the configuration; clicking there would test
            // nothing, so the test ends at this point.
            ASSERT_GE(row, 0);
            selectRow(scan.listBox(IDC_CONFIGURATIONS), row);
            processEvents();
        }
        EXPECT_EQ(scan.linkIcon(1).pixel(16, 16), step.icon);
        EXPECT_EQ(scan.linkIcon(0).pixel(16, 16), RGB(0, 0, 200)) << "another link keeps its icon";
    }
}

TEST_F(ButtonPage, ArrowsMoveAFramedCaretAndSpaceChoosesItsRow)
{
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE | KFCNFGFLAG_MULTI_DEST, signatureOf(0, "Folder"), KFTRANSFER_PDF);
    open({0});
    CKeyfoldEvent& scan = page(0);
    ListBox& list = scan.listBox(IDC_DESTINATIONS);
    // Tells whether a row has the caret's black frame by looking at one pixel on its left edge,
    // far enough down to miss the corner.
    const auto framed = [&](int row) {
        // Item rectangles are inside the list's 1-pixel border.
        const Rect r = list.getItemRect(row);
        return pixel(list, {r.left + 1, r.top + 4}) == RGB(0, 0, 0);
    };
    // The click takes the choice from row 0 and leaves the selection there. The frame is drawn
    // just while nothing is chosen, and after a click it stays away until an arrow key is used, so
    // this is the state the key presses start from.
    selectRow(list, 0);
    processEvents();
    ASSERT_EQ(scan.CountChosenDestinations(), 0) << "the last destination un-chosen";
    EXPECT_FALSE(framed(0)) << "a click leaves no caret frame";

    pressKey(list, VK_UP);
    processEvents();
    EXPECT_EQ(list.getCurSel(), 0) << "Up at row 0 stays there";
    EXPECT_EQ(scan.CountChosenDestinations(), 0);

    // Row 1 is Archive. The arrow moves the list's selection, which a mouse click would treat as
    // choosing; the page has to tell the two apart, so the count of chosen rows stays 0.
    pressKey(list, VK_DOWN);
    processEvents();
    EXPECT_EQ(list.getCurSel(), 1);
    EXPECT_EQ(scan.CountChosenDestinations(), 0) << "an arrow moves without choosing";
    EXPECT_TRUE(framed(1)) << "the caret row is framed while nothing is chosen";
    EXPECT_FALSE(framed(0));

    pressKey(list, VK_SPACE);
    processEvents();
    EXPECT_EQ(rowNames(scan), (std::vector<std::string>{"Folder", "*Archive"})) << "Space chooses the caret row";
    EXPECT_FALSE(framed(1)) << "with a chosen row the frame goes";
    EXPECT_TRUE(frame->isOkEnabled());
}

TEST_F(ButtonPage, FormatPicturesTellWhetherPdfFilesAndTextCanBeOpened)
{
    // The desktop's defaults from folders of this test only.
    kf::testing::TempRoot desktop;
    const auto data = desktop.path() / "data";
    const auto config = desktop.path() / "config";
    // Variables with DATA in their name point to one folder and the others to the second, so the
    // user's and the system's places both lie inside the temporary root. The folders do not even
    // exist at first, so no default program can be found.
    for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
        setenv(name, (std::string(name).find("DATA") != std::string::npos ? data : config).c_str(), 1);
    const Image pdf = Image::resource("Configure", 205);
    const Image noReader = Image::resource("Configure", 279);
    ASSERT_FALSE(pdf.isNull());
    // The test recognises the pictures by this one pixel. If the two ever became equal there, each
    // later check would pass or fail without meaning, so that is ruled out first.
    ASSERT_NE(pdf.pixel(16, 26), noReader.pixel(16, 26)) << "the two pictures differ where the test looks";

    pages.clear();
    open({0});
    const ImageList large = pages[0]->LargeIcons();
    EXPECT_EQ(large.count(), 9);
    EXPECT_EQ(pages[0]->SmallIcons().count(), 7);
    EXPECT_EQ(large.image(3).pixel(16, 26), noReader.pixel(16, 26)) << "no program opens PDF files";
    EXPECT_EQ(large.image(4).pixel(12, 12), Image::resource("Configure", 276).pixel(12, 12)) << "no OCR engine";
    frame->pressCancel();
    processEvents();
    frame.reset();

    kf::testing::writeTestFile(data / "applications" / "viewer.desktop", "[Desktop Entry]\nType=Application\nName=Viewer\nExec=sh %f\n");
    kf::testing::writeTestFile(config / "mimeapps.list", "[Default Applications]\napplication/pdf=viewer.desktop\n");
    pages.clear();
    open({0});
    // A viewer is now registered, yet the picture is still the one without a reader: the answer
    // was stored in the module state by the first frame. The reset below drops that answer, and
    // the third frame finds the viewer.
    EXPECT_EQ(pages[0]->LargeIcons().image(3).pixel(16, 26), noReader.pixel(16, 26)) << "asked once per set of pages";
    frame->pressCancel();
    processEvents();
    frame.reset();

    configureState().PdfReaderInstalled.reset();
    pages.clear();
    open({0});
    EXPECT_EQ(pages[0]->LargeIcons().image(3).pixel(16, 26), pdf.pixel(16, 26)) << "a PDF program is set";
    for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) unsetenv(name);
}

TEST_F(ButtonPage, PropertiesNameEachComponentOnceWhileThePageKeepsServing)
{
    ASSERT_EQ(kf::com::runRegistrar({KF_TEST_BROKER}), 0);
    // The fifth value gives Folder B the component of entry 0, so both folders belong to one
    // component with different names and both are chosen. The page has to call the broker for that
    // component once, not once per destination, which would open the same properties twice.
    writeCache({{"Folder A", 0xF009, 0x20100, "PDF"}, {"Folder B", 0xF009, 0x20100, "PDF", 0}, {"Archive", 0xF009, 0x2, ""}});
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE | KFCNFGFLAG_MULTI_DEST, signatureOf(0, "Folder A"), KFTRANSFER_PDF);
    Key::create(HKEY_CURRENT_USER, kEvents + "Scan").writeString("LinkEx", signatureOf(0, "Folder B"));
    open({0});
    CKeyfoldEvent& scan = page(0);
    EXPECT_EQ(rowNames(scan), (std::vector<std::string>{"*Folder A", "*Folder B", "Archive"}));
    ASSERT_TRUE(scan.item(IDC_PROPERTIES).isEnabled()) << "a chosen destination has a properties page";

    // The broker's frame stays up until a timer of this thread closes it: the page keeps serving.
    const HANDLE close = CreateEvent(nullptr, TRUE, FALSE, "TestBrokerClose");
    bool fired = false;
    // The click below does not return until the broker's frame closes, and that waits for this
    // timer. The timer can fire just because the page keeps processing events during the call; a
    // page that blocked its thread would never get out of the click.
    QTimer::singleShot(50, [&] {
        fired = true;
        SetEvent(close);
    });
    click(scan.item(IDC_PROPERTIES));
    CloseHandle(close);
    EXPECT_TRUE(fired);
    const auto recorded = Key::tryOpen(HKEY_CURRENT_USER, "Software\\KeyfoldTests\\Broker");
    ASSERT_TRUE(recorded);
    // Compares the signature from its 39th character on. 38 is the length of a class id in braces:
    // 32 digits, four hyphens and the two braces. A second signature for Folder B would make the
    // recorded text longer and fail the comparison.
    EXPECT_EQ(recorded->readString("Signatures"), signatureOf(0, "Folder A").substr(38)) << "one signature for the component";
    EXPECT_EQ(recorded->readDword("ViewerOpen"), 1u) << "\"ShowLogViewer\" exists during the call";
    EXPECT_EQ(recorded->readDword("Closed"), 1u);
    EXPECT_TRUE(scan.window().isEnabled()) << "the page is enabled again";
}

TEST_F(ButtonPage, TheRegisteredModuleMakesEveryPageByClassId)
{
    ASSERT_EQ(kf::com::runRegistrar({CONFIGURE_MODULE}), 0);
    // Numbers 0 to 6 are the button pages and 7 is the multi-function page. They are made by class
    // id through COM, a path the other tests bypass with the factory in open().
    for (int i = 0; i < 8; ++i) {
        ComPtr<IPropertyPage> made;
        ASSERT_EQ(CoCreateInstance(buttonPageClsid(i), nullptr, CLSCTX_INPROC_SERVER, IPropertyPage::iid, made.putVoid()), S_OK) << i;
        PROPPAGEINFO info;
        EXPECT_EQ(made->GetPageInfo(&info), S_OK);
        if (i == 7) {
            EXPECT_EQ(info.pszTitle, "Multi Function") << "the multi-function page keeps its own title";
        }
    }
}

TEST_F(ButtonPage, RegisteredPagesBindTheVirtualScannersButtonsAsKfregShows)
{
    // The pages and the page host from the registered module (its own module state), the demo scanner
    // from the virtual scanner's module, told to the host as the tray program tells it.
    ASSERT_EQ(kf::com::runRegistrar({CONFIGURE_MODULE, KF_VIRTUAL_SCANNER_MODULE}), 0);
    // A scanner name of its own, so the events and configurations of this test lie under another
    // key than kEvents. For that reason the keys are written by hand here and not with writeEvent.
    const std::string scanner = "Keyfold Virtual Scanner";
    const std::string events = "Software\\Trevalon\\Keyfold 4.0\\" + scanner + "\\EventProfiles\\";
    Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\" + scanner + "\\ScanProfiles\\Colour").writeString("Name", "Colour");
    auto scan = Key::create(HKEY_CURRENT_USER, events + "Scan");
    scan.writeString("Name", "Scan");
    scan.writeString("Link", signatureOf(0, "Folder"));
    scan.writeString("ScanConfig", "Colour");
    scan.writeDword("Flags", KFCNFGFLAG_STORE | KFCNFGFLAG_EMAIL | KFCNFGFLAG_MULTI_DEST);
    scan.writeDword("Transfer", KFTRANSFER_PDF);
    ComPtr<IConfigureCtrl> host;
    ASSERT_EQ(CoCreateInstance(CLSID_ConfigureCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IConfigureCtrl, host.putVoid()), S_OK);
    // The registered module has its own copy of the state, so setting configureState() in this
    // program would not reach its pages. The host's calls take its place, in the order the state
    // needs: old pages away, then the scanner, then the names of the buttons.
    ASSERT_EQ(host->ResetPages(), S_OK);
    ASSERT_EQ(host->SetActiveHardware("{11D1D604-C43F-49BD-8C7A-1A0E869347BD}", scanner), S_OK);
    for (DWORD i = 0; i < 3; ++i) ASSERT_EQ(host->DefinePage(i, i == 0 ? "Scan" : i == 1 ? "Copy" : "Email"), S_OK);

    PropertyFrameParams params;
    params.caption = "<:::" + scanner + ":::>";
    params.objects = {ComPtr<IUnknown>(static_cast<ITrayHandler*>(tray.get()))};
    params.pages = {buttonPageClsid(0), buttonPageClsid(1), buttonPageClsid(2)};
    // Built without a factory, so the frame makes the pages from their class ids. The test has no
    // pointers to them and works through windows and the registry from here on.
    PropertyFrame registered(params);
    ASSERT_EQ(registered.create(), S_OK);
    registered.window().show(SW_SHOW);
    processEvents();
    ASSERT_EQ(registered.pageCount(), 3);
    EXPECT_EQ(registered.tabTitle(1), "Copy");
    // The destination list of the page shown now.
    const auto destinations = [&](ListBox& list) {
        // Each page has a destination list with the same id, so the visible page decides which one
        // is bound. The result is false when there is no such list, and the callers assert it
        // before they click.
        for (const Window& page : registered.pageArea().children())
            if (page.isVisible()) list.bind(page.child(IDC_DESTINATIONS));
        return list.isWindow();
    };
    ListBox scanList;
    ASSERT_TRUE(destinations(scanList));
    // Rows 1 and 2 are Email and Archive. The event has MULTI_DEST, so both clicks add to Folder,
    // which was stored as chosen.
    selectRow(scanList, 1);
    selectRow(scanList, 2);
    processEvents();
    registered.selectPage(1);
    processEvents();
    ListBox copyList;
    ASSERT_TRUE(destinations(copyList));
    selectRow(copyList, 1); // row 0 is chosen when the profile's link is none of the rows
    processEvents();
    registered.pressOk();
    processEvents();
    EXPECT_FALSE(registered.isOpen());

    // Asks the registry tool in a process of its own, so the answer shows what was really saved
    // and not what this program has in memory. One trailing newline is removed, and a failing call
    // returns its exit status as text, so a missing key gives "<exit 1>" and cannot be mistaken
    // for an empty value.
    const auto kfreg = [&](const std::string& key, const std::string& value) {
        int status = -1;
        std::string out = kf::testing::programOutput({KF_REG, "get", "HKCU\\" + events + key, value}, &status);
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return status == 0 ? out : "<exit " + std::to_string(status) + ">";
    };
    EXPECT_EQ(kfreg("Scan", "Link"), signatureOf(0, "Folder"));
    EXPECT_EQ(kfreg("Scan", "LinkEx"), signatureOf(1, "Email") + "\x03" + signatureOf(3, "Archive")) << "three destinations";
    // The virtual scanner has a flatbed and a feeder: both hidden side boxes are checked, so both sides are stored.
    const DWORD bothSides = KFCNFGFLAG_USEADF | KFCNFGFLAG_USEFB;
    EXPECT_EQ(kfreg("Scan", "Flags"), std::to_string(KFCNFGFLAG_STORE | KFCNFGFLAG_EMAIL | KFCNFGFLAG_MULTI_DEST | KFCNFGFLAG_USEREDIT | bothSides));
    EXPECT_EQ(kfreg("Copy", "Link"), signatureOf(1, "Email")) << "one destination";
    EXPECT_EQ(kfreg("Copy", "LinkEx"), "");
    // Copy had no stored event, so its flags start from the default 0xD000 and gain the mark for a
    // user's edit and the two sides. The Scan flags above keep their categories and gain the same
    // bits.
    EXPECT_EQ(kfreg("Copy", "Flags"), std::to_string(0xD000u | KFCNFGFLAG_USEREDIT | bothSides));
    EXPECT_EQ(kfreg("Email", "Link"), "<exit 1>") << "a page never shown stores nothing";
    EXPECT_EQ(tray->refreshed, (std::vector<LONG>{0, 1})) << "the tray is told each stored button";
}

TEST_F(ButtonPage, LayoutAndScreenshot)
{
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE | KFCNFGFLAG_EMAIL | KFCNFGFLAG_MULTI_DEST, signatureOf(0, "Folder"), KFTRANSFER_PDF);
    open({0, 1});
    EXPECT_EQ(layoutProblems(frame->window()), std::vector<std::string>{});
    saveScreenshot(frame->window(), "button-page-destinations");

    // Rows: chosen, unchosen and filler backgrounds.
    CKeyfoldEvent& scan = page(0);
    ListBox& list = scan.listBox(IDC_DESTINATIONS);
    const Rect chosen = list.getItemRect(0);
    const Rect unchosen = list.getItemRect(1);
    // The list holds Folder, Email and Archive, so rows 3 to 5 are fillers that complete the six
    // visible places. Samples are taken three pixels inside each row, clear of its frame.
    const Rect filler = list.getItemRect(5);
    EXPECT_EQ(pixel(list, {chosen.left + 3, chosen.top + 3}), RGB(207, 207, 255));
    EXPECT_EQ(pixel(list, {unchosen.left + 3, unchosen.top + 3}), RGB(240, 240, 255));
    EXPECT_EQ(pixel(list, {filler.left + 3, filler.top + 3}), RGB(240, 240, 255));
    EXPECT_EQ(chosen.bottom - chosen.top, list.clientRect().bottom / 6) << "six rows fill the list";
}

// The configurations of the scanner that the store holds, by key name.
std::vector<std::string> storedConfigurations()
{
    // Reads the key names directly and sorts them, so that comparisons do not depend on the order
    // of the registry. A scanner without the key gives an empty list, the same as one with no
    // configurations left.
    const auto key = Key::tryOpen(HKEY_CURRENT_USER, kConfigs.substr(0, kConfigs.size() - 1));
    std::vector<std::string> names = key ? key->subkeyNames() : std::vector<std::string>{};
    std::sort(names.begin(), names.end());
    return names;
}

// Sets the values the page compares with a scanner: the size in thousandths of an inch and the
// data type, which decides whether a TWAIN source is needed. Zero sizes are used for the TWAIN
// configuration, which is judged by its source and not by its page.
void writeSizedConfig(const std::string& key, DWORD width, DWORD height, DWORD dataType = KFCNFGMODE_COLOR)
{
    auto config = Key::create(HKEY_CURRENT_USER, kConfigs + key);
    config.writeString("Name", key);
    config.writeDword("PageWidth", width);
    config.writeDword("PageHeight", height);
    config.writeDword("DataType", dataType);
}

// The key names of the configurations the page's list shows, in row order.
std::vector<std::string> listedConfigurations(CKeyfoldEvent& p)
{
    std::vector<std::string> names;
    ListBox& list = p.listBox(IDC_CONFIGURATIONS);
    for (int row = 0; row < list.getCount(); ++row) {
        const LPARAM value = list.getItemData(row);
        // Bits 8 to 15 hold the index into the page's own Configurations(), while the low byte,
        // used by configurationRow, refers to the store. A filler's value is 0xFF, whose index
        // part reads as 0, so without the check of the real flag every filler would be listed as
        // the first configuration.
        const auto entry = static_cast<std::size_t>((value >> 8) & 0xFF);
        if ((value & kConfigurationReal) && entry < p.Configurations().size())
            names.push_back(fieldText(p.Configurations()[entry].keyname));
    }
    return names;
}

TEST_F(ButtonPage, OpeningKeepsEveryStoredConfigurationAndListsWhatTheScannerCanUse)
{
    ASSERT_TRUE(kSaneConfigured) << "fixture: KF_TEST_DATA";
    writeSizedConfig("Wide", 8660, 11000);
    writeSizedConfig("Legal", 8500, 14000);
    writeSizedConfig("Tabloid", 11000, 17000);
    writeSizedConfig("Twain", 0, 0, KFCNFGMODE_TWAIN);
    const std::vector<std::string> all = {"Colour", "Legal", "Tabloid", "Twain", "Wide"};
    ASSERT_EQ(storedConfigurations(), all);

    // No device object for the scanner, and the limits of another scanner from an earlier page: all listed.
    configureState().MaximumPage = PageLimits{"Other Scanner", 100, 100};
    configureState().TwainAvailable = TwainAnswer::No;
    open({0});
    std::vector<std::string> listed = listedConfigurations(page(0));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, all) << "an unplugged scanner lists its configurations";
    frame->pressCancel();
    processEvents();
    frame.reset();
    pages.clear();

    // Scanners without a TWAIN source of their name. A flatbed-only scanner of 8.5 x 11.69 inches takes only
    // Colour; a feeder of 8.66 x 14 inches beside a flatbed of 11.7 x 17 inches takes every page size.
    struct Case {
        const char* why;
        const char* transports;
        std::vector<std::string> listed;
    };
    // With a flatbed of 8500 by 11690, Colour fits; Wide is 8660 wide, Legal 14000 long and
    // Tabloid 11000 wide, so all three are left out. In the second case the feeder takes Wide and
    // Legal, and Tabloid at 11000 by 17000 fits the flatbed. Twain is missing from both lists,
    // since no TWAIN source has the scanner's name.
    const Case cases[] = {
        {"flatbed only", "Flatbed=1\nFlatbedWidth=8500\nFlatbedHeight=11690\n", {"Colour"}},
        {"a feeder beside a larger flatbed",
         "Flatbed=1\nFeeder=1\nFeederWidth=8660\nFeederHeight=14000\nFlatbedWidth=11700\nFlatbedHeight=17000\n",
         {"Colour", "Legal", "Tabloid", "Wide"}},
    };
    // Each case has its own class id, ending in 50 and 51, so both scanners can be registered
    // together and a case just switches the active id.
    const auto classOf = [](std::size_t i) {
        return *GUID::parse("{6C1F0B52-3D5E-4A7B-9C8D-2E4F6A8B0C" + std::to_string(50 + i) + "}");
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "VirtualScanners" /
                                       ("Limits" + std::to_string(i) + ".ini"),
                                   "[Device]\nClassId=" + classOf(i).toString() + "\nName=" + kScanner + "\n" +
                                       cases[i].transports);
    ASSERT_EQ(kf::com::runRegistrar({KF_VIRTUAL_SCANNER_MODULE}), 0);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.why);
        configureState().ActiveHardwareClsid = classOf(i);
        // The earlier part of the test set the answer to No by hand. Unknown makes the page ask
        // the TWAIN manager itself, and the check after opening shows the answer it got.
        configureState().TwainAvailable = TwainAnswer::Unknown;
        open({0});
        EXPECT_EQ(configureState().TwainAvailable, TwainAnswer::No);
        EXPECT_TRUE(configureState().MaximumPage.knownFor(kScanner));
        listed = listedConfigurations(page(0));
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(storedConfigurations(), all) << "what the scanner cannot use stays stored";
        EXPECT_EQ(page(0).listBox(IDC_CONFIGURATIONS).getItemData(0) & kConfigurationCurrent, kConfigurationCurrent)
            << "the first listed row is current";
        // Leaving the page with Cancel, and with OK after a change, keeps them all.
        frame->pressCancel();
        processEvents();
        frame.reset();
        pages.clear();
        EXPECT_EQ(storedConfigurations(), all) << "after Cancel";
        open({0});
        // OK applies a page that counts as changed. Marking it so without a real edit runs the
        // storing path, and any configuration hidden from the list that got lost on the way would
        // show in the next comparison.
        page(0).SetDirty(true);
        frame->pressOk();
        processEvents();
        frame.reset();
        pages.clear();
        EXPECT_EQ(storedConfigurations(), all) << "after OK";
    }
}

TEST_F(ButtonPage, AScannerWithATwainSourceAndNoConfigurationGetsTheFixedTwainOne)
{
    ASSERT_TRUE(kSaneConfigured) << "fixture: KF_TEST_DATA";
    // The SANE test backend's first unit, with a virtual scanner as its device object (whose own name
    // cannot carry the unit number).
    const std::string saneUnit = "Noname frontend-tester #1";
    const GUID scanner = makeGuid("6C1F0B52-3D5E-4A7B-9C8D-2E4F6A8B0C46");
    kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "VirtualScanners" / "Twain.ini",
                               "[Device]\nClassId=" + scanner.toString() + "\nName=Noname frontend-tester\n");
    ASSERT_EQ(kf::com::runRegistrar({KF_VIRTUAL_SCANNER_MODULE}), 0);
    // The active name carries the unit number because the TWAIN source is searched by it, and the
    // device object is found by its class id. Configurations are stored under the active name, so
    // Colour, which SetUp stored for kScanner, is not seen here.
    configureState().ActiveHardwareName = saneUnit;
    configureState().ActiveHardwareClsid = scanner;
    open({0});
    EXPECT_EQ(configureState().TwainAvailable, TwainAnswer::Yes);

    ComPtr<IKeyfoldConfig> store;
    ASSERT_EQ(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid()), S_OK);
    LONG count = 0;
    ASSERT_EQ(store->LoadConfigInfo(saneUnit, KFCNFGFLAG_ALL, &count), S_OK);
    // The page must have made exactly one configuration on opening, as the store held none for
    // this scanner. The next call reads entry 0, so a count of 0 has to end the test.
    ASSERT_EQ(count, 1);
    _KFCONFIG config{};
    ASSERT_EQ(store->GetConfig(0, &config), S_OK);
    EXPECT_EQ(fieldText(config.name), "Configure Before Scan");
    EXPECT_EQ(config.DataType, KFCNFGMODE_TWAIN);
    EXPECT_EQ(config.flags, 0x30000FFu);
    CKeyfoldEvent& p = page(0);
    // Seven rows fill the configuration list, and the list is topped up with fillers to that
    // number.
    EXPECT_EQ(p.listBox(IDC_CONFIGURATIONS).getCount(), 7) << "one row and six fillers";
    EXPECT_FALSE(p.item(IDC_DELETE_CONFIG).isEnabled()) << "locked";
    EXPECT_FALSE(p.item(IDC_EDIT_CONFIG).isEnabled()) << "fixed";
    EXPECT_FALSE(p.item(IDC_COPY_CONFIG).isEnabled()) << "fixed";
}

TEST_F(ButtonPage, TheScannersTransportsSetTheSideBoxesTheEventsSideAndTheLongestPage)
{
    ASSERT_TRUE(kSaneConfigured) << "fixture: KF_TEST_DATA";
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE, signatureOf(0, "Folder"), KFTRANSFER_PDF);
    struct Side {
        bool enabled, checked;
    };
    struct Case {
        const char* why;
        const char* transports;  // the description's lines; empty: no device object for the scanner
        // The stored event has neither side bit, so whatever appears was added by the page. A
        // scanner with both transports gets the flatbed as the event's side, although both boxes
        // are checked.
        DWORD side;              // the side the event gains (it names none)
        Side feeder, flatbed;
        LONG height;             // the longest page; 0: not known
    };
    // The description gives the flatbed a length of 11690 and the feeder 14000, and the expected
    // height is the longer one among the transports the scanner has. In the case with a minimum
    // length the expected 50000 is ten times the 5000 given there. For a missing device object 0
    // stands in, since nothing is known.
    const Case cases[] = {
        {"a flatbed and a feeder: both sides, neither box to change, the feeder's page", "Flatbed=1\nFeeder=1\n",
         KFCNFGFLAG_USEFB, {false, true}, {false, true}, 14000},
        {"a feeder only: the scanner scans from it", "Flatbed=0\nFeeder=1\n", KFCNFGFLAG_USEADF, {false, true},
         {false, false}, 14000},
        {"a flatbed only", "Flatbed=1\n", KFCNFGFLAG_USEFB, {false, false}, {false, true}, 11690},
        {"sheet-fed: no side is added", "Flatbed=0\nSheetFed=1\n", 0, {false, true}, {false, false}, 14000},
        {"a device minimum length of 5000 raises the page to 50000", "Flatbed=0\nSheetFed=1\nMinimumPageLength=5000\n", 0,
         {false, true}, {false, false}, 50000},
        {"no device object: the boxes stay as made, unchecked; nothing known", "", 0, {true, false}, {true, false}, 0},
    };
    const auto classOf = [](std::size_t i) { return *GUID::parse("{6C1F0B52-3D5E-4A7B-9C8D-2E4F6A8B0D" + std::to_string(10 + i) + "}"); };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The case without transports gets no description, so its class id belongs to no device.
        // The later loop still makes that id active, which is how the page comes to find nothing.
        if (!*cases[i].transports) continue;
        kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "VirtualScanners" / ("Side" + std::to_string(i) + ".ini"),
                                   "[Device]\nClassId=" + classOf(i).toString() + "\nName=" + kScanner +
                                       "\nFlatbedWidth=8500\nFlatbedHeight=11690\nFeederWidth=8660\nFeederHeight=14000\n" +
                                       cases[i].transports);
    }
    ASSERT_EQ(kf::com::runRegistrar({KF_VIRTUAL_SCANNER_MODULE}), 0);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.why);
        // The limits and the TWAIN answer of the case before are kept under the same scanner name
        // and would be taken as known. The reset also clears the names and the buttons, so the
        // next lines set them again.
        configureState().resetForTests();
        configureState().ActiveHardwareName = kScanner;
        configureState().ActiveHardwareClsid = classOf(i);
        configureState().DefinedPages = {{0, "Scan"}};
        pages.clear();
        open({0});
        CKeyfoldEvent& p = page(0);
        EXPECT_EQ(p.EventProfile().flags & (KFCNFGFLAG_USEADF | KFCNFGFLAG_USEFB), c.side);
        EXPECT_EQ(p.item(IDC_USE_FEEDER).isEnabled(), c.feeder.enabled);
        EXPECT_EQ(p.button(IDC_USE_FEEDER).getCheck() == BST_CHECKED, c.feeder.checked);
        EXPECT_EQ(p.item(IDC_USE_FLATBED).isEnabled(), c.flatbed.enabled);
        EXPECT_EQ(p.button(IDC_USE_FLATBED).getCheck() == BST_CHECKED, c.flatbed.checked);
        const PageLimits& limits = configureState().MaximumPage;
        EXPECT_EQ(limits.knownFor(kScanner) ? limits.height : 0, c.height);
        frame->pressCancel();
        processEvents();
        frame.reset();
    }
}

// ---- Formats ---------------------------------------------------------------------------------------------

// Which format rows are available, as bits 0 (image) to 4 (text).
unsigned availableRows(CKeyfoldEvent& p)
{
    // Bit n stands for row n: image, TIFF, JPEG, PDF, text. 0b01000 is therefore PDF alone, and
    // 0b11101 everything but TIFF.
    unsigned rows = 0;
    ListBox& list = p.listBox(IDC_FORMATS);
    for (int row = 0; row < 5; ++row)
        if (list.getItemData(row) & kFormatAvailable) rows |= 1u << row;
    return rows;
}

TEST_F(ButtonPage, FormatRowsFollowTheDestinationsAndTheEngine)
{
    struct Case {
        const char* why;
        std::string exts;       // the first destination's native extensions
        // The formats offered are those that all chosen destinations share. With PDF for the first
        // and TIF for the second nothing is shared, so no row is available and the current row is
        // -1.
        std::string secondExts; // a second chosen destination (multi-destination), none when empty
        DWORD engine;           // the OCR engine's type mask
        DWORD transfer;         // the stored output format
        unsigned rows;          // available rows
        int current;
        LONG text;
        LONG image;
    };
    // In the PNG case the stored PDF is not offered, so the page moves to the image row, and
    // within it from BMP to PNG, the one picture format the destination takes. The text value -1
    // in the cases with an engine mask of 0 means that there is no text format to choose.
    const Case cases[] = {
        {"SPDF alone: PDF by the substring rule and searchable PDF text", "SPDF", "", 0x1 | 0x400, KFTRANSFER_PDF, 0b11000, 3, 0x400, KFTRANSFER_BMP},
        {"engine without DOC, destination with DOC and RTF: RTF", "DOC,RTF", "", 0x1 | 0x20, KFTRANSFER_PDF, 0b10000, 4, 0x20, KFTRANSFER_BMP},
        // The text row is unavailable; the sub-format is chosen again all the same (DOC falls back to
        // the RTF the engine makes) and matters only once the row is current.
        {"engine without DOC, destination with DOC only: no text row", "DOC", "", 0x1 | 0x20, KFTRANSFER_PDF, 0, -1, 0x20, KFTRANSFER_BMP},
        {"PDF current, images only: the image row with the offered sub-format", "PNG", "", 0, KFTRANSFER_PDF, 0b00001, 0, -1, KFTRANSFER_PNG},
        {"a stored format of 0 is BMP", "BMP,PDF", "", 0, 0, 0b01001, 0, -1, KFTRANSFER_BMP},
        {"PDF only and TIFF only chosen together: nothing", "PDF", "TIF", 0, KFTRANSFER_PDF, 0, -1, -1, KFTRANSFER_BMP},
        {"no engine: the text row never", "TXT,PDF", "", 0, KFTRANSFER_OCR | KFTRANSFER_TXT, 0b01000, 3, -1, KFTRANSFER_BMP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Second is in the cache in every case, also with an empty list, so the positions and
        // signatures stay the same. It takes part once MULTI_DEST and LinkEx make it a chosen
        // destination.
        writeCache({{"First", 0xF009, 0x100, c.exts}, {"Second", 0xF009, 0x100, c.secondExts}});
        const bool two = !c.secondExts.empty();
        writeEvent("Scan", "Scan", KFCNFGFLAG_STORE | (two ? KFCNFGFLAG_MULTI_DEST : 0), signatureOf(0, "First"), c.transfer);
        // Written in single-destination cases too: the event's key survives from case to case, and
        // the second destination of an earlier one would otherwise still be stored.
        Key::create(HKEY_CURRENT_USER, kEvents + "Scan").writeString("LinkEx", two ? signatureOf(1, "Second") : "");
        // With the mask already known, the page does not look for a conversion component, so any
        // engine can be played without registering one.
        configureState().OcrEngineMask = c.engine;
        pages.clear();
        open({0});
        CKeyfoldEvent& p = *pages[0];
        EXPECT_EQ(availableRows(p), c.rows);
        EXPECT_EQ(p.FormatRow(), c.current);
        EXPECT_EQ(p.listBox(IDC_FORMATS).getCurSel(), c.current);
        EXPECT_EQ(p.TextFormat(), c.text);
        EXPECT_EQ(p.ImageFormat(), c.image);
        if (c.transfer == 0) {
            EXPECT_EQ(p.EventProfile().transfer, KFTRANSFER_BMP);
        }
        for (int row = 0; row < 5; ++row)
            EXPECT_EQ((p.listBox(IDC_FORMATS).getItemData(row) & kFormatCurrent) != 0, row == c.current) << "row " << row;
        frame->pressCancel();
        processEvents();
        frame.reset();
    }
}

TEST_F(ButtonPage, FormatClicksAndSubFormatCommandsReachTheStoredTransfer)
{
    writeCache({{"Folder", 0xF009, 0x100, "BMP,PNG,JPG,JP2,PDF,TXT,RTF"}});
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE, signatureOf(0, "Folder"), KFTRANSFER_PDF | KFTRANSFER_MPAGE);
    configureState().OcrEngineMask = 0x1 | 0x10;
    open({0});
    CKeyfoldEvent& p = page(0);
    ListBox& formats = p.listBox(IDC_FORMATS);
    // The commands below rely on TIFF being the one row that cannot be chosen and on the other
    // four being available.
    ASSERT_EQ(availableRows(p), 0b11101u) << "fixture: no TIFF";
    EXPECT_TRUE(p.item(IDC_SINGLE_FILES).isEnabled());
    EXPECT_EQ(p.button(IDC_SINGLE_FILES).getCheck(), BST_UNCHECKED) << "PDF of all pages";

    selectRow(formats, 1);
    processEvents();
    EXPECT_EQ(p.FormatRow(), 3) << "an unavailable row snaps back";
    EXPECT_EQ(formats.getCurSel(), 3);
    EXPECT_EQ(p.IsPageDirty(), S_FALSE);
    selectRow(formats, 3);
    processEvents();
    EXPECT_EQ(p.IsPageDirty(), S_OK) << "a click on the current row counts";

    struct Command {
        const char* why;
        int id;
        LONG image, jpeg, text;
    };
    // The commands run one after another on the same page, so each line lists all three
    // sub-formats as they stand by then. PNG from the second command is still there after the JPEG
    // 2000 and RTF commands, which shows that a command changes the sub-format of its own row and
    // leaves the others alone.
    const Command commands[] = {
        {"GIF, which the destination does not take, gives the first it takes", 32792, KFTRANSFER_BMP, KFTRANSFER_JPG, KFTRANSFER_TXT},
        {"PNG", 32793, KFTRANSFER_PNG, KFTRANSFER_JPG, KFTRANSFER_TXT},
        {"JPEG 2000", 32790, KFTRANSFER_PNG, KFTRANSFER_JP2, KFTRANSFER_TXT},
        {"RTF, which the engine does not make, falls back to text", 220, KFTRANSFER_PNG, KFTRANSFER_JP2, KFTRANSFER_TXT},
    };
    for (const Command& c : commands) {
        SCOPED_TRACE(c.why);
        // Sent as the menu would send it, so no menu has to be opened.
        p.sendMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(c.id), 0));
        EXPECT_EQ(p.ImageFormat(), c.image);
        EXPECT_EQ(p.JpegFormat(), c.jpeg);
        EXPECT_EQ(p.TextFormat(), c.text);
    }
    // Moving between rows keeps the sub-formats; the box follows the row.
    for (int row : {0, 2, 0}) {
        selectRow(formats, row);
        processEvents();
        EXPECT_FALSE(p.item(IDC_SINGLE_FILES).isEnabled()) << "image and JPEG rows are single files";
    }
    EXPECT_EQ(p.ImageFormat(), KFTRANSFER_PNG);
    selectRow(formats, 2);
    processEvents();
    frame->pressOk();
    processEvents();
    int status = -1;
    const std::string transfer = kf::testing::programOutput({KF_REG, "get", "HKCU\\" + kEvents + "Scan", "Transfer"}, &status);
    EXPECT_EQ(status, 0);
    // The event began as PDF with all pages in one file. The JPEG row stores single files, so the
    // expected number is the JPEG 2000 format alone, without the MPAGE bit.
    EXPECT_EQ(transfer.substr(0, transfer.find('\n')), std::to_string(KFTRANSFER_JP2));
}

TEST_F(ButtonPage, OcrOptionsOpenTheEnginesWindowOnlyWhenThereIsAnEngine)
{
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE, signatureOf(0, "Folder"), KFTRANSFER_OCR | KFTRANSFER_RTF);
    const auto recorded = [] {
        // The test engine writes what it was asked to show into this key. A missing key and a
        // missing value both give nullopt, which means that no window was opened.
        const auto key = Key::tryOpen(HKEY_CURRENT_USER, "Software\\KeyfoldTests\\OcrBridge");
        return key ? key->readDword("OptionsFormat") : std::nullopt;
    };
    open({0});
    page(0).sendMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(kOcrOptionsCommand), 0));
    EXPECT_FALSE(recorded()) << "no conversion component: nothing is shown";
    frame->pressCancel();
    processEvents();
    frame.reset();

    ASSERT_EQ(kf::com::runRegistrar({KF_TEST_OCR_BRIDGE}), 0);
    configureState().OcrEngineMask.reset();
    writeCache({{"Editor", 0xF002, 0x100, "TXT,RTF"}});
    // The link is now Editor, which takes text, and the event shows the TEXT category. Both are
    // needed to make the text row current; with the folder of the first half it would not be
    // available.
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE | KFCNFGFLAG_TEXT, signatureOf(0, "Editor"), KFTRANSFER_OCR | KFTRANSFER_RTF);
    pages.clear();
    open({0});
    CKeyfoldEvent& p = page(0);
    ASSERT_EQ(p.FormatRow(), 4) << "fixture: the text row with RTF";
    p.sendMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(kOcrOptionsCommand), 0));
    // The stored format combines the OCR bit with RTF, and the engine's window is asked for plain
    // RTF, so the page must strip the bit first.
    EXPECT_EQ(recorded(), std::optional<DWORD>(KFTRANSFER_RTF));
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, "Software\\KeyfoldTests\\OcrBridge").readDword("HasOwner"), 1u);
}

// ---- Configurations --------------------------------------------------------------------------------------

// Configurations as the store writes them (every value present), under the scanner's ScanProfiles.
struct StoredConfig {
    // Also the base of the display name: key A gets the name "A configuration", so a test cannot
    // confuse the two.
    std::string key;
    DWORD dataType = KFCNFGMODE_COLOR;
    DWORD flags = KFCNFGFLAG_ALL;
    LONG duplex = 0;
};
// Removes what the scanner had, Colour from SetUp included, and stores the given list through the
// store object. The tests that compare registry exports before and after an undo depend on that:
// the undo writes complete records, so a record with values left out could not come back as
// identical text.
void storeConfigs(const std::vector<StoredConfig>& configs)
{
    Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\" + kScanner).deleteTree("ScanProfiles");
    ComPtr<IKeyfoldConfig> store;
    ASSERT_EQ(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid()), S_OK);
    for (const StoredConfig& c : configs) {
        _KFCONFIG config{};
        kf::core::copyToField(config.keyname, c.key);
        kf::core::copyToField(config.name, c.key + " configuration");
        config.DataType = c.dataType;
        config.flags = c.flags;
        config.Xresolution = config.Yresolution = 300;
        config.Intensity = 50;
        config.Contrast = 50;
        config.PageWidth = 8500;
        config.PageHeight = 11000;
        config.Duplex = c.duplex;
        ASSERT_EQ(store->StoreConfigInfo(kScanner, &config), S_OK);
    }
}

// The editor in tests: records its calls; New stores a configuration and adds its row as the editor
// does, Edit changes the selected configuration in the store.
struct EditorCalls {
    // The mode and whether a double-click started it, in call order. The flag separates an edit
    // from the list from one through the Edit button.
    std::vector<std::pair<ConfigurationEditMode, bool>> calls;
};
// Returns an editor that keeps a reference to the record, so the record has to live as long as the
// editor is installed. The fixture below sees to this by holding both and putting the old editor
// back in TearDown.
ConfigurationEditorEntry recordingEditor(EditorCalls& record)
{
    return [&record](CKeyfoldEvent& page, ConfigurationEditMode mode, bool byDoubleClick) {
        record.calls.emplace_back(mode, byDoubleClick);
        IKeyfoldConfig* store = page.ConfigStore();
        if (mode == ConfigurationEditMode::New) {
            _KFCONFIG config{};
            // No key name is given. The cancel test calls this twice and then counts two more
            // stored configurations, so the store finds a free key for each.
            kf::core::copyToField(config.name, "New");
            config.DataType = KFCNFGMODE_GREY;
            if (FAILED(store->StoreConfigInfo(kScanner, &config))) return E_FAIL;
            const int index = static_cast<int>(page.Configurations().size());
            page.Configurations().push_back(config);
            // The page undoes creations by this list, so an editor that left it out would let the
            // new configuration survive Cancel. The index is taken before the push and is
            // therefore that of the new last entry.
            page.CreatedConfigurations().push_back(index);
            ++page.ConfigurationCount();
            ListBox& list = page.ConfigurationList();
            int row = 0;
            while (row < list.getCount() && (list.getItemData(row) & kConfigurationReal)) ++row;
            // A filler gives way to the new row, so the list keeps its length: with three
            // configurations and four fillers, row 3 is removed, the new row goes in at 3, and
            // there are still seven. Without a filler the list simply grows.
            if (row < list.getCount()) list.deleteString(row);
            list.insertItem(row, configurationRowValue(row, index, config));
        } else if (mode == ConfigurationEditMode::Edit) {
            _KFCONFIG details{};
            _KFCONFIG* active = nullptr;
            // Loading the details makes the selected configuration the store's active one.
            // GetActiveConfig then gives a pointer to the store's own record, so the change is
            // made in place and StoreActiveConfig writes it. Each step needs the one before it.
            if (FAILED(store->GetConfigDetails(kScanner.c_str(), page.SelectedConfigurationKey().c_str(), &details)) ||
                FAILED(store->GetActiveConfig(&active)) || !active)
                return E_FAIL;
            active->Xresolution = 600;
            active->flags |= KFCNFGFLAG_SAVE;
            if (FAILED(store->StoreActiveConfig())) return E_FAIL;
        }
        // Runs for Copy as well, which does nothing else here but be recorded. The page counts as
        // changed either way, so OK will apply it.
        page.SetDirty(true);
        return S_OK;
    };
}

class ButtonPageConfigurations : public ButtonPage {
protected:
    void SetUp() override
    {
        // The base comes first, since it resets the module state. The editor is not part of that
        // state, and the one in use before is kept to be put back.
        ButtonPage::SetUp();
        previousEditor = CKeyfoldEvent::setConfigurationEditor(recordingEditor(editor));
    }
    void TearDown() override
    {
        // The frame closes in the base's TearDown, while the recording editor is still installed
        // and its record still exists. The earlier editor is put back after that.
        ButtonPage::TearDown();
        CKeyfoldEvent::setConfigurationEditor(previousEditor);
    }
    // Returns the scanner's configurations as one text with every key and value, written by the
    // registry tool in another process. Comparing two such texts also catches leftovers that a
    // comparison of known fields would miss, for instance an extra value.
    std::string exportedConfigurations()
    {
        const auto folder = std::filesystem::path(kf::core::folderPath(kf::core::Folder::Temp));
        std::filesystem::create_directories(folder);
        const auto file = folder / "export.reg";
        EXPECT_EQ(kf::testing::runProgram({KF_REG, "export", "HKCU\\" + kConfigs.substr(0, kConfigs.size() - 1), file.string()}), 0);
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    EditorCalls editor;
    ConfigurationEditorEntry previousEditor;
};

TEST_F(ButtonPageConfigurations, DeleteSelectsTheRowAboveOrTheFirstAndApplyStoresTheShownConfiguration)
{
    storeConfigs({{"A"}, {"B"}, {"C"}});
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE, signatureOf(0, "Folder"), KFTRANSFER_PDF, "B");
    open({0});
    // B is row 1 and entry 1. Deleting it selects the row above, A. Deleting A, the first row,
    // selects the new first row, C. The entries stay in Configurations() and just their indexes go
    // on the list of deleted ones, hence {1, 0}.
    CKeyfoldEvent& p = page(0);
    ListBox& list = p.listBox(IDC_CONFIGURATIONS);
    ASSERT_EQ(p.ConfigurationRow(), 1) << "fixture: B selected";

    click(p.item(IDC_DELETE_CONFIG));
    processEvents();
    EXPECT_EQ(storedConfigurations(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(p.ConfigurationRow(), 0) << "a middle row: the row above";
    EXPECT_EQ(p.SelectedConfigurationKey(), "A");
    EXPECT_EQ(list.getCount(), 7) << "filler rows refill the list";

    click(p.item(IDC_DELETE_CONFIG));
    processEvents();
    EXPECT_EQ(storedConfigurations(), std::vector<std::string>{"C"});
    EXPECT_EQ(p.ConfigurationRow(), 0) << "the first row: the new first row";
    EXPECT_EQ(p.SelectedConfigurationKey(), "C");
    EXPECT_EQ(p.DeletedConfigurations(), (std::vector<int>{1, 0}));

    // Row 0 now shows Configurations[2]: Apply stores the configuration the user sees selected.
    frame->pressOk();
    // Row and entry number now differ, as C is shown in row 0 but is entry 2. Storing by row
    // number would write A, which no longer exists.
    processEvents();
    EXPECT_EQ(fieldText(storedEvent("Scan")->config), "C");
}

TEST_F(ButtonPageConfigurations, ARefusedDeleteKeepsTheRowAndTellsTheUser)
{
    storeConfigs({{"A"}, {"B"}});
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE, signatureOf(0, "Folder"), KFTRANSFER_PDF, "B");
    open({0});
    CKeyfoldEvent& p = page(0);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit none = previous;
    // The same way of making writes fail as in the store failure test: a soft limit of 0 with
    // SIGXFSZ ignored. The signal has to be ignored before the click, or the process would end
    // there.
    none.rlim_cur = 0;
    scripted().messageBoxes.answer(IDOK);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    click(p.item(IDC_DELETE_CONFIG));
    processEvents();
    setrlimit(RLIMIT_FSIZE, &previous);
    EXPECT_EQ(scripted().messageBoxes.shown().size(), 1u);
    EXPECT_EQ(storedConfigurations(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(p.ConfigurationRow(), 1) << "the row stays selected";
    EXPECT_TRUE(p.listBox(IDC_CONFIGURATIONS).getItemData(1) & kConfigurationReal);
    // The page notes a deletion after the store has accepted it. If it noted the failed one too,
    // Cancel would try to restore a configuration that was never gone.
    EXPECT_TRUE(p.DeletedConfigurations().empty()) << "nothing for an undo to restore";
    EXPECT_NE(p.Configurations()[1].flags, KFCNFGFLAG_REMOVE);
}

TEST_F(ButtonPageConfigurations, TheDestinationListsFocusShowsConfigurationsStoredMeanwhile)
{
    storeConfigs({{"A"}});
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE, signatureOf(0, "Folder"), KFTRANSFER_PDF, "A");
    open({0});
    CKeyfoldEvent& p = page(0);
    ASSERT_EQ(p.Configurations().size(), 1u) << "fixture: the page lists A";
    // Stored from elsewhere while the page is open; the list's focus leaves and comes back.
    storeConfigs({{"A"}, {"B"}});
    // The page reads the store again when the focus comes back to the destination list, so both
    // messages are sent to imitate the focus leaving and returning.
    p.sendMessage(WM_COMMAND, MAKEWPARAM(IDC_DESTINATIONS, LBN_KILLFOCUS));
    p.sendMessage(WM_COMMAND, MAKEWPARAM(IDC_DESTINATIONS, LBN_SETFOCUS));
    processEvents();
    EXPECT_EQ(p.Configurations().size(), 2u) << "the returning focus reads the store";
}

TEST_F(ButtonPageConfigurations, CancelRestoresTheStoreExactly)
{
    storeConfigs({{"A"}, {"B"}, {"C"}});
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE, signatureOf(0, "Folder"), KFTRANSFER_PDF, "C");
    const std::string before = exportedConfigurations();
    ASSERT_NE(before.find("\\C]"), std::string::npos) << "fixture: the export lists C";
    open({0});
    CKeyfoldEvent& p = page(0);
    // Three configurations and two new ones make five; deleting row 0 leaves four. The Edit click
    // changes C, the event's configuration. Cancel has to undo all three kinds of change: remove
    // the new ones, bring back the deleted one and restore C's resolution of 300 from the editor's
    // 600.
    click(p.item(IDC_NEW_CONFIG));
    click(p.item(IDC_NEW_CONFIG));
    click(p.item(IDC_EDIT_CONFIG));
    processEvents();
    ASSERT_EQ(storedConfigurations().size(), 5u) << "fixture: two created";
    ASSERT_NE(exportedConfigurations(), before) << "fixture: C changed";
    // A deleted one, and a refill when the destination list takes the focus: the undo still knows
    // what the page started from.
    selectRow(p.listBox(IDC_CONFIGURATIONS), 0);
    click(p.item(IDC_DELETE_CONFIG));
    p.sendMessage(WM_COMMAND, MAKEWPARAM(IDC_DESTINATIONS, LBN_SETFOCUS));
    processEvents();
    ASSERT_EQ(storedConfigurations().size(), 4u);
    frame->pressCancel();
    processEvents();
    EXPECT_FALSE(frame->isOpen());
    // Whole texts are compared, so key names, values and their order must match. This is the
    // reason the configurations were first written through the store.
    EXPECT_EQ(exportedConfigurations(), before);
    EXPECT_TRUE(scripted().messageBoxes.shown().empty());
}

TEST_F(ButtonPageConfigurations, CancelPutsBackTheLucentaSettingsAsTheyWereLoaded)
{
    storeConfigs({{"A"}, {"B"}});
    // This value lies beside the configuration record and is not a field of it, so an undo that
    // wrote back the records alone would leave it changed.
    Key::create(HKEY_CURRENT_USER, kConfigs + "A").writeString("LucentaConfig", "Sharpen=2");
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE, signatureOf(0, "Folder"), KFTRANSFER_PDF, "A");
    const std::string before = exportedConfigurations();
    ASSERT_NE(before.find("Sharpen=2"), std::string::npos) << "fixture: the export lists A's settings";
    open({0});
    CKeyfoldEvent& p = page(0);
    // Gives the page a change of its own, so there is an undo to run. The two writes that follow
    // go past the page, as an editor's would.
    click(p.item(IDC_NEW_CONFIG));
    processEvents();
    // What an editor writes beside the records: A's settings changed, B given some.
    Key::create(HKEY_CURRENT_USER, kConfigs + "A").writeString("LucentaConfig", "Sharpen=5");
    // B had no such value when the page loaded it. Restoring therefore means deleting the value
    // here, while for A it means writing the old text back.
    Key::create(HKEY_CURRENT_USER, kConfigs + "B").writeString("LucentaConfig", "Deskew=1");
    frame->pressCancel();
    processEvents();
    EXPECT_EQ(exportedConfigurations(), before) << "A's settings restored, B's removed, the new one gone";
}

TEST_F(ButtonPageConfigurations, AnUndoTheStoreRefusesTellsTheUserOnce)
{
    storeConfigs({{"A"}, {"B"}});
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE, signatureOf(0, "Folder"), KFTRANSFER_PDF, "A");
    open({0});
    CKeyfoldEvent& p = page(0);
    click(p.item(IDC_NEW_CONFIG));
    processEvents();
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit none = previous;
    none.rlim_cur = 0;
    scripted().messageBoxes.answer(IDOK);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    // Called directly and not through Cancel, so the test covers the undo and its message alone.
    // The limit is in force just for this call, and the created configuration cannot be removed
    // while it is.
    p.DiscardConfigurationChanges();
    setrlimit(RLIMIT_FSIZE, &previous);
    EXPECT_EQ(scripted().messageBoxes.shown().size(), 1u) << "one box for the whole undo";
}

TEST_F(ButtonPageConfigurations, RowsDrawExpandAndSelect)
{
    storeConfigs({{"Mono", KFCNFGMODE_BITONAL, KFCNFGFLAG_ALL | KFCNFGFLAG_LOCK, 1}, {"Wia", KFCNFGMODE_WIA}});
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE, signatureOf(0, "Folder"), KFTRANSFER_PDF, "Mono");
    open({0});
    CKeyfoldEvent& p = page(0);
    ListBox& list = p.listBox(IDC_CONFIGURATIONS);
    const LPARAM mono = list.getItemData(0);
    EXPECT_EQ(mono & (kConfigurationReal | kConfigurationCurrent | kConfigurationLocked),
              kConfigurationReal | kConfigurationCurrent | kConfigurationLocked);
    EXPECT_EQ((list.getItemData(1) >> kConfigurationKindShift) & 0xF, 3) << "a WIA configuration is an interface";
    EXPECT_EQ(list.getItemData(2), 0xFF) << "filler";
    EXPECT_FALSE(p.item(IDC_DELETE_CONFIG).isEnabled()) << "locked";
    // Seven rows of equal height fill the list while none is expanded. The expanded row takes
    // three of these heights.
    const int height = list.clientRect().bottom / 7;
    const Rect current = list.getItemRect(0);
    EXPECT_EQ(current.bottom - current.top, height);
    EXPECT_EQ(pixel(list, {current.left + 3, current.top + 2}), RGB(207, 207, 255));
    const Rect other = list.getItemRect(1);
    EXPECT_EQ(pixel(list, {other.left + 3, other.top + 2}), RGB(240, 240, 255));
    EXPECT_EQ(pixel(list, {other.left + 1, other.top + 1}), RGB(255, 255, 255)) << "the white frame (inside the list's border)";

    // Rows 2 to 6 are fillers. The click moves the list's own selection there first, and the page
    // has to put it back on row 0 without treating that as an edit.
    selectRow(list, 4);
    processEvents();
    EXPECT_EQ(list.getCurSel(), 0) << "a filler row gives the selection back";
    EXPECT_EQ(p.IsPageDirty(), S_FALSE);

    selectRow(list, 0);
    processEvents();
    EXPECT_EQ(list.getItemRect(0).bottom - list.getItemRect(0).top, 3 * height) << "the current row expands";
    EXPECT_EQ(p.IsPageDirty(), S_OK);
    // The page selects rows itself, for example after a refill, through the same handler. The
    // marker tells that apart from a click, which would fold or unfold the current row.
    p.OnListSelChange(kProgrammaticSelection, IDC_CONFIGURATIONS);
    EXPECT_EQ(list.getItemRect(0).bottom - list.getItemRect(0).top, 3 * height) << "the page's own selection never toggles";
    selectRow(list, 0);
    processEvents();
    EXPECT_EQ(list.getItemRect(0).bottom - list.getItemRect(0).top, height) << "and back";

    // A double-click edits only the selected row under the pointer, and never an interface configuration.
    const auto doubleClickRow = [&](int row) {
        const Rect r = list.getItemRect(row);
        const Point at{r.left + 30, r.top + 5};
        // The page checks which row is under the pointer, so the real pointer is moved there as
        // well. The position carried by the simulated double-click would not be enough.
        QCursor::setPos(list.clientToScreen(at).x, list.clientToScreen(at).y);
        doubleClick(list, at);
        processEvents();
    };
    doubleClickRow(0);
    ASSERT_EQ(editor.calls.size(), 1u);
    EXPECT_EQ(editor.calls[0], std::make_pair(ConfigurationEditMode::Edit, true));
    selectRow(list, 1);
    processEvents();
    ASSERT_EQ(p.ConfigurationRow(), 1);
    EXPECT_TRUE(p.item(IDC_DELETE_CONFIG).isEnabled());
    doubleClickRow(1);
    EXPECT_EQ(editor.calls.size(), 1u) << "the WIA row opens nothing";
}

TEST_F(ButtonPageConfigurations, ADisabledListDrawsItsRowsGreyedOnTheSameFills)
{
    storeConfigs({{"A"}, {"B"}});
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE, signatureOf(0, "Folder"), KFTRANSFER_PDF, "A");
    open({0});
    CKeyfoldEvent& p = page(0);
    ListBox& list = p.listBox(IDC_CONFIGURATIONS);
    // The darkest red of a row's name: its text colour, within smoothing, where a glyph covers whole pixels.
    const auto darkestName = [&](int row) {
        const Image drawn = grab(list);
        const Rect r = list.getItemRect(row);
        int darkest = 255;
        for (int y = r.top + 4; y < r.top + 18; ++y)
            for (int x = r.left + 25; x < r.left + 120; ++x) darkest = std::min(darkest, static_cast<int>(GetRValue(drawn.pixel(x, y))));
        return darkest;
    };
    const Rect current = list.getItemRect(0);
    const Rect normal = list.getItemRect(1);
    EXPECT_NEAR(darkestName(0), 0, 3) << "the current row's name is black";
    EXPECT_NEAR(darkestName(1), 92, 3) << "another row's name is dark grey";

    p.item(IDC_CONFIGURATIONS).enable(false);
    processEvents();
    EXPECT_NEAR(darkestName(0), 92, 3) << "a disabled list draws the current row's name dark grey";
    EXPECT_NEAR(darkestName(1), 172, 3) << "and other rows' names light grey";
    EXPECT_EQ(pixel(list, {current.left + 3, current.top + 2}), RGB(207, 207, 255)) << "the fills stay";
    EXPECT_EQ(pixel(list, {normal.left + 3, normal.top + 2}), RGB(240, 240, 255));
}

TEST_F(ButtonPageConfigurations, ButtonsOpenTheEditorAndProfileLockingDisablesThem)
{
    storeConfigs({{"A"}, {"Fixed", KFCNFGMODE_TWAIN, 0x2000000 | 0xFF}});
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE, signatureOf(0, "Folder"), KFTRANSFER_PDF, "A");
    open({0});
    CKeyfoldEvent& p = page(0);
    // The test's editor does nothing for Copy except record the call and mark the page, so the
    // selection stays on A and the Edit click that follows applies to A as well.
    click(p.item(IDC_COPY_CONFIG));
    click(p.item(IDC_EDIT_CONFIG));
    processEvents();
    using Call = std::pair<ConfigurationEditMode, bool>;
    EXPECT_EQ(editor.calls, (std::vector<Call>{{ConfigurationEditMode::Copy, false}, {ConfigurationEditMode::Edit, false}}));
    selectRow(p.listBox(IDC_CONFIGURATIONS), 1);
    processEvents();
    EXPECT_TRUE(p.item(IDC_NEW_CONFIG).isEnabled());
    EXPECT_FALSE(p.item(IDC_COPY_CONFIG).isEnabled()) << "a fixed configuration";
    EXPECT_FALSE(p.item(IDC_EDIT_CONFIG).isEnabled());
    EXPECT_TRUE(p.item(IDC_DELETE_CONFIG).isEnabled());
    frame->pressCancel();
    processEvents();
    frame.reset();

    // Locking lives in the machine's part of the registry and is read when pages open, so it is
    // written while no frame is open and checked on a new one.
    auto locking = Key::create(HKEY_LOCAL_MACHINE, "Software\\Trevalon\\Keyfold 4.0\\Global\\ProfileLocking");
    locking.writeDword("Enabled", 1);
    locking.writeString("SupportNativeExt", "PDF");
    editor.calls.clear();
    pages.clear();
    open({0});
    CKeyfoldEvent& locked = page(0);
    ListBox& list = locked.listBox(IDC_CONFIGURATIONS);
    // Each selection works out the state of the buttons anew, so both rows are clicked: the
    // ordinary configuration, which allows all four without locking, and the fixed one.
    for (int row : {0, 1}) {
        selectRow(list, row);
        processEvents();
        for (int id : {IDC_NEW_CONFIG, IDC_COPY_CONFIG, IDC_EDIT_CONFIG, IDC_DELETE_CONFIG})
            EXPECT_FALSE(locked.item(id).isEnabled()) << "row " << row << " button " << id;
    }
    selectRow(list, 0);
    processEvents();
    const Rect r = list.getItemRect(0);
    QCursor::setPos(list.clientToScreen({r.left + 30, r.top + 5}).x, list.clientToScreen({r.left + 30, r.top + 5}).y);
    doubleClick(list, Point{r.left + 30, r.top + 5});
    processEvents();
    EXPECT_TRUE(editor.calls.empty()) << "no editing under profile locking";
    EXPECT_EQ(availableRows(locked), 0b01000u) << "SupportNativeExt makes every destination PDF only";
    EXPECT_FALSE(locked.item(IDC_SINGLE_FILES).isEnabled());
}

// ---- Help, broadcast and focus ----------------------------------------------------------------------------

TEST_F(ButtonPage, F1OpensTheHelpDocumentAndHelpModeShowsTheControlsTopic)
{
    const auto document = kf::core::folderPath(kf::core::Folder::Help) / "RA4Zozi" / "RA4Zozi.htm";
    const bool made = !std::filesystem::exists(document);
    // The document is created when the installation has none, and the flag makes sure that the end
    // of the test removes the folder in that case alone. An installed help document stays
    // untouched.
    if (made) kf::testing::writeTestFile(document, "<html/>");
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE, signatureOf(0, "Folder"), KFTRANSFER_PDF);
    open({0});
    CKeyfoldEvent& p = page(0);
    // The key goes to a control inside the page, so F1 has to travel from there up to the page
    // before the document opens.
    pressKey(p.item(IDC_CONFIGURATIONS), VK_F1);
    processEvents();
    ASSERT_EQ(scripted().launches.size(), 1u);
    EXPECT_EQ(scripted().launches[0].back(), kf::shell::fileUrl(document));
    EXPECT_FALSE(currentTextPopup().isWindow()) << "F1 shows no pop-up";

    // In help mode the next click on a control asks for its explanation and does not operate it.
    // The expected text is read from the topics file, so the test does not depend on its wording.
    frame->enterHelpMode();
    click(p.item(IDC_CONFIGURATIONS));
    processEvents();
    ASSERT_TRUE(currentTextPopup().isWindow());
    EXPECT_EQ(currentTextPopup().text(), kf::core::StringTable::load(kf::core::folderPath(kf::core::Folder::Help) / "CSHelp.topics").text(0x500B));
    EXPECT_EQ(scripted().launches.size(), 1u) << "help mode opens no document";
    if (made) std::filesystem::remove_all(document.parent_path());
}

TEST_F(ButtonPage, OptionBitsReachOnlyThePageOfTheNamedEvent)
{
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE, signatureOf(0, "Folder"), KFTRANSFER_PDF);
    writeEvent("Copy", "Copy", KFCNFGFLAG_STORE, signatureOf(0, "Folder"), KFTRANSFER_PDF);
    open({0, 1});
    // Both pages are shown once, so that each has loaded its event before the message arrives.
    // Then the Scan page is brought back to the front, which makes Copy the hidden one.
    page(1);
    CKeyfoldEvent& scan = page(0);
    CKeyfoldEvent& copy = *pages[1];
    const std::string other = "Email";
    // The bits travel in the first parameter and the address of the event's name in the second, so
    // the string has to live until the call returns. No open page has the name Email.
    frame->broadcast(WM_NOTIFYCONFIGCHANGE, KFCNFGFLAG_EMAIL | 0x2000, reinterpret_cast<LPARAM>(&other));
    EXPECT_EQ(scan.IsPageDirty(), S_FALSE) << "another event's bits change nothing";
    EXPECT_EQ(scan.EventProfile().flags, KFCNFGFLAG_STORE);

    // The page of the named event takes the bits; reloading its destinations applies them at once.
    const std::string name = "Copy";
    frame->broadcast(WM_NOTIFYCONFIGCHANGE, KFCNFGFLAG_EMAIL | 0x2000 | 0x80000, reinterpret_cast<LPARAM>(&name));
    EXPECT_EQ(scan.IsPageDirty(), S_FALSE);
    // The mask 0x7F1FF covers bits 0 to 8 and 12 to 18, the ones the message may replace; 0x80000
    // is bit 19 and lies outside it. STORE is gone from the result, so the bits replace the old
    // ones and are not added to them.
    EXPECT_EQ(copy.EventProfile().flags & 0x7F1FF, KFCNFGFLAG_EMAIL | 0x2000u) << "category and option bits replaced, others not taken";
    int status = -1;
    const std::string flags = kf::testing::programOutput({KF_REG, "get", "HKCU\\" + kEvents + "Copy", "Flags"}, &status);
    EXPECT_EQ(std::stoul(flags) & 0x7F1FF, KFCNFGFLAG_EMAIL | 0x2000u);
}

TEST_F(ButtonPage, TheDestinationListsFocusMakesTheButtonActive)
{
    writeEvent("Copy", "Copy", KFCNFGFLAG_STORE, signatureOf(0, "Folder"), KFTRANSFER_PDF);
    open({0, 1});
    CKeyfoldEvent& copy = page(1);
    // Opening the frame and changing tabs may already have reported a button, so the list is
    // emptied to leave the effect of the focus message alone.
    tray->activeEvents.clear();
    copy.sendMessage(WM_COMMAND, MAKEWPARAM(IDC_DESTINATIONS, LBN_SETFOCUS));
    EXPECT_EQ(tray->activeEvents, std::vector<LONG>{1});
    EXPECT_EQ(configureState().ActiveButton, 1);
}

TEST_F(ButtonPage, ConfigurationRowsInInchesAndMillimetresScreenshots)
{
    storeConfigs({{"Mono", KFCNFGMODE_BITONAL, KFCNFGFLAG_ALL, 1}, {"Grey", KFCNFGMODE_GREY}, {"Wia", KFCNFGMODE_WIA}});
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE | KFCNFGFLAG_EMAIL | KFCNFGFLAG_MULTI_DEST, signatureOf(0, "Folder"), KFTRANSFER_PDF, "Mono");
    for (const bool metric : {false, true}) {
        // In force for one round of the loop and undone at its end. It has to exist before the
        // page opens, because the rows take their units and decimal sign from it when they are
        // drawn.
        kf::core::ScopedLocale locale(kf::core::LocaleInfo{.isMetric = metric, .decimalSeparator = metric ? ',' : '.'});
        pages.clear();
        open({0, 1});
        EXPECT_EQ(layoutProblems(frame->window()), std::vector<std::string>{});
        // The current row expanded shows its summary.
        selectRow(pages[0]->listBox(IDC_CONFIGURATIONS), pages[0]->ConfigurationRow());
        processEvents();
        saveScreenshot(frame->window(), metric ? "button-page-metric" : "button-page");
        // The five format columns fill the list side by side, none scrolled out of sight.
        ListBox& formats = pages[0]->listBox(IDC_FORMATS);
        EXPECT_EQ(formats.getItemRect(0).left, 0);
        EXPECT_LE(formats.getItemRect(4).right, formats.clientRect().right);
        EXPECT_EQ(formats.getItemRect(4).top, 0);
        frame->pressCancel();
        processEvents();
        frame.reset();
    }
}


// ---- The multi-function page's function selector ------------------------------------------------------

class FunctionSelector : public ButtonPage {
protected:
    // Functions F1.. (F01.. from ten on), each bound to the folder; function i is named "Function i".
    void writeFunctions(int count)
    {
        // Removes the functions of an earlier round, which would otherwise be counted with the new
        // ones when the numbers go down from twelve to five.
        Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\" + kScanner).deleteTree("EventProfiles");
        for (int f = 1; f <= count; ++f)
            writeEvent(keyOf(f, count), "Function " + std::to_string(f), KFCNFGFLAG_STORE, signatureOf(0, "Folder"), KFTRANSFER_PDF);
    }
    // The width depends on how many functions there are, not on the number itself: function 3 is
    // F3 of five but F03 of twelve. Ten is the first count with two digits.
    static std::string keyOf(int function, int count)
    {
        char key[16];
        std::snprintf(key, sizeof key, count < 10 ? "F%d" : "F%02d", function);
        return key;
    }
    // The channel counts from 0, so channel 2 shows function 3. The reference is valid until the
    // frame is reset; a test that opens another set calls this again and uses the new one.
    CKeyfoldEvent& openFunctions(int count, LONG channel)
    {
        writeFunctions(count);
        configureState().ActiveChannel = channel;
        pages.clear();
        open({7});
        processEvents();
        return *pages[0];
    }
    // Clicks an arrow of the spin as the user does.
    static void step(CKeyfoldEvent& p, bool up)
    {
        // The arrows are child widgets found by their object names. Clicking the middle of one
        // goes through the control's own handling, including its wrap at either end, which setting
        // the position from code would skip.
        UpDown& spin = p.upDown(IDC_FUNCTION_SPIN);
        auto* arrow = widgetOf(spin)->findChild<QWidget*>(up ? QStringLiteral("up") : QStringLiteral("down"));
        ASSERT_NE(arrow, nullptr);
        click(spin, Point{arrow->x() + arrow->width() / 2, arrow->y() + arrow->height() / 2});
        processEvents();
    }
    // The display as the page should draw it: the fill, and the number in the LED font from y = 3,
    // centred on half the right edge.
    static Image expectedDisplay(CKeyfoldEvent& p, const std::string& number)
    {
        const Rect r = p.item(IDC_FUNCTION_DISPLAY).clientRect();
        Image image(r.right, r.bottom);
        paintInto(image, [&](Painter& painter) {
            painter.fillRect(r, RGB(60, 0, 180));
            painter.setFont(p.LedFont());
            painter.setTextColour(RGB(0, 255, 0));
            // The text area may have to start left of the display to be centred on half the right
            // edge. With a width of 33 the centre is 16 and the half 17, so it runs from -1 to 33;
            // with 32 it runs from 0 to 32. Rounding the other way would shift the digits by a
            // pixel and fail the exact comparison.
            const int centre = r.right / 2;
            const int half = r.right - centre;
            painter.drawText({centre - half, 3, centre + half, r.bottom}, number, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
        });
        return image;
    }
    // Images of different size give -1, so a check for 0 fails for them too and does not pass
    // because there was nothing to compare.
    static int differingPixels(const Image& a, const Image& b)
    {
        if (a.width() != b.width() || a.height() != b.height()) return -1;
        int count = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) count += a.pixel(x, y) != b.pixel(x, y);
        return count;
    }
    // Counts pure green alone. Smoothed edges are left out, so the tests ask for a minimum and not
    // for an exact number.
    static int greenPixels(const Image& image)
    {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) count += image.pixel(x, y) == RGB(0, 255, 0);
        return count;
    }
};

TEST_F(FunctionSelector, TheDisplayShowsTheFunctionInOneOrTwoLedDigits)
{
    struct Case {
        int functions;
        LONG channel;
        std::vector<std::string> shown; // from the channel on, one spin step up each
        bool widened;
    };
    // Each list starts at the function of the channel and follows the spin upwards: channel 2 of
    // five functions shows 3, 4, 5 and then wraps to 1. Ten functions are the smallest number with
    // two digits, so even the first is shown as 01.
    const Case cases[] = {
        {5, 2, {"3", "4", "5", "1"}, false},
        {10, 8, {"09", "10", "01"}, true},
        {12, 0, {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12", "01"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.functions) + " functions");
        CKeyfoldEvent& p = openFunctions(c.functions, c.channel);
        EXPECT_EQ(p.upDown(IDC_FUNCTION_SPIN).getRange(), std::make_pair(0, c.functions - 1));
        EXPECT_EQ(p.TwoDigitDisplay(), c.widened);
        // Twelve functions widen the display by half; the name and its line start further right.
        const Rect display = p.item(IDC_FUNCTION_DISPLAY).windowRect();
        const Rect name = p.item(IDC_FUNCTION_NAME).windowRect();
        const Rect line = p.item(IDC_FUNCTION_LINE).windowRect();
        const Rect designedDisplay = p.mapDialogRect({19, 2, 22, 20});
        const Rect designedName = p.mapDialogRect({47, 2, 286, 20});
        // The display grows by half of its designed width, and the name and its line lose the same
        // amount on their left. The sizes are taken through mapDialogRect, so the check holds for
        // whatever font the dialog units come from.
        const int d = c.widened ? designedDisplay.width() * 5 / 10 : 0;
        EXPECT_EQ(display.width(), designedDisplay.width() + d);
        EXPECT_EQ(name.width(), designedName.width() - d);
        EXPECT_EQ(line.width(), designedName.width() - d);
        EXPECT_EQ(name.right, p.window().clientToScreen({designedName.right, 0}).x) << "the right edge stays";
        EXPECT_EQ(layoutProblems(p.window()), std::vector<std::string>{});
        LONG channel = c.channel;
        std::set<std::string> drawings;
        for (const std::string& number : c.shown) {
            SCOPED_TRACE(number);
            EXPECT_EQ(configureState().ActiveChannel, channel);
            EXPECT_EQ(p.edit(IDC_FUNCTION_NAME).text(), "Function " + std::to_string(channel + 1));
            EXPECT_EQ(fieldText(p.EventProfile().keyname), keyOf(channel + 1, c.functions));
            const Image shown = grab(p.item(IDC_FUNCTION_DISPLAY));
            EXPECT_EQ(shown.pixel(1, 1), RGB(60, 0, 180));
            EXPECT_GT(greenPixels(shown), 10) << "the digits in green";
            EXPECT_EQ(differingPixels(shown, expectedDisplay(p, number)), 0) << "the digits " << number;
            drawings.insert(shown.encodePng());
            step(p, true);
            channel = (channel + 1) % c.functions; // the spin wraps from the last function to the first
        }
        // Every number must have its own picture, so the set of drawings is as large as the number
        // of distinct functions seen. The last case shows thirteen numbers, but the wrap brings 01
        // back, which leaves twelve.
        EXPECT_EQ(drawings.size(), std::min<std::size_t>(c.shown.size(), static_cast<std::size_t>(c.functions)));
        if (c.functions == 12) saveScreenshot(frame->window(), "multi-function-12");
        frame->pressCancel();
        processEvents();
        frame.reset();
    }
}

TEST_F(FunctionSelector, ASpinStepOntoTheShownFunctionDoesNothing)
{
    // With one function the spin wraps onto itself in both directions, so the arrows send a change
    // that leads nowhere. Without a check for the function already shown, each step would load it
    // again and report it to the tray.
    CKeyfoldEvent& p = openFunctions(1, 0);
    tray->activeEvents.clear();
    step(p, true);
    step(p, false);
    EXPECT_EQ(tray->activeEvents, std::vector<LONG>{});
    EXPECT_EQ(fieldText(p.EventProfile().keyname), "F1");
    // Numbers from outside, 5 and -1, are ignored and not brought into range, so the shared
    // channel keeps its value.
    p.SwitchFunction(5);
    p.SwitchFunction(-1);
    EXPECT_EQ(configureState().ActiveChannel, 0) << "no function outside the scanner's";
}

TEST_F(FunctionSelector, LeavingAnEditedFunctionStoresItOnYesAndDropsItOnNo)
{
    struct Case {
        const char* why;
        int answer;
        bool storeFails;
        std::string storedLink;  // F1's link afterwards
        LONG shownAfter;
        bool dirtyAfter;
    };
    const Case cases[] = {
        {"Yes stores the function left", IDYES, false, signatureOf(3, "Archive"), 1, false},
        {"No drops the edit", IDNO, false, signatureOf(0, "Folder"), 1, false},
        {"Yes whose store fails stays on the function, dirty", IDYES, true, signatureOf(0, "Folder"), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CKeyfoldEvent& p = openFunctions(5, 0);
        selectRow(p.listBox(IDC_DESTINATIONS), 1); // Archive instead of the folder
        processEvents();
        ASSERT_EQ(p.IsPageDirty(), S_OK);
        scripted().messageBoxes.reset();
        scripted().messageBoxes.answer(c.answer);
        // The answers are used in the order they were queued. The first goes to the question
        // whether to save, the second to the message about the failed store, which appears in this
        // case alone.
        if (c.storeFails) scripted().messageBoxes.answer(IDOK); // the store's failure
        tray->activeEvents.clear();
        {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit previous{};
            getrlimit(RLIMIT_FSIZE, &previous);
            rlimit none = previous;
            none.rlim_cur = 0;
            // The limit is read in every case but lowered just for the failing one, so putting the
            // old value back afterwards is right for all of them.
            if (c.storeFails) {
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
            }
            step(p, true);
            setrlimit(RLIMIT_FSIZE, &previous);
        }
        ASSERT_GE(scripted().messageBoxes.shown().size(), 1u);
        EXPECT_EQ(scripted().messageBoxes.shown()[0].text, text(315));
        EXPECT_EQ(scripted().messageBoxes.shown()[0].caption, text(316));
        EXPECT_EQ(fieldText(storedEvent("F1")->Link), c.storedLink);
        EXPECT_EQ(configureState().ActiveChannel, c.shownAfter);
        // The arrow has already moved the spin by the time the store fails, so the page has to
        // move it back to 0. Otherwise the spin would say function 2 while the page still edits
        // function 1.
        EXPECT_EQ(p.upDown(IDC_FUNCTION_SPIN).getPos(), c.shownAfter);
        EXPECT_EQ(fieldText(p.EventProfile().keyname), keyOf(c.shownAfter + 1, 5));
        EXPECT_EQ(p.IsPageDirty(), c.dirtyAfter ? S_OK : S_FALSE);
        // The tray hears of a function when the switch is complete. A switch that the failed store
        // stopped must not be reported.
        EXPECT_EQ(tray->activeEvents, c.storeFails ? std::vector<LONG>{} : std::vector<LONG>{1});
        if (!c.storeFails) {
            // Back on the first function: it shows what was stored, or what was there before.
            step(p, false);
            EXPECT_EQ(fieldText(p.EventProfile().Link), c.storedLink);
        }
        scripted().messageBoxes.reset();
        frame->pressCancel();
        processEvents();
        frame.reset();
    }
}

TEST_F(FunctionSelector, AFunctionChosenElsewhereIsSwitchedToOnceWhenThePageShows)
{
    writeFunctions(5);
    configureState().ActiveChannel = 0;
    pages.clear();
    open({0, 7});
    // The multi-function page is shown once with channel 0, so it holds F1, and is then hidden
    // again. The change of the channel below happens behind its back, as it would from another
    // page.
    page(1);
    page(0);
    tray->activeEvents.clear();
    // The options page moves the module's channel when the user picks another button in its list.
    configureState().ActiveChannel = 3;
    CKeyfoldEvent& p = page(1);
    // Gives delayed work time to run, so that a second switch for the same change would be in the
    // list by the time it is checked.
    processEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(tray->activeEvents, std::vector<LONG>{3}) << "one switch";
    EXPECT_EQ(p.StartChannel(), 3);
    EXPECT_EQ(fieldText(p.EventProfile().keyname), "F4");
    EXPECT_EQ(p.edit(IDC_FUNCTION_NAME).text(), "Function 4");
    EXPECT_EQ(differingPixels(grab(p.item(IDC_FUNCTION_DISPLAY)), expectedDisplay(p, "4")), 0);
}

TEST_F(FunctionSelector, UnsavedEditsOfTheHeldFunctionAreStoredUnderItsOwnKeyWhenAFunctionWasChosenElsewhere)
{
    writeFunctions(5);
    configureState().ActiveChannel = 0;
    pages.clear();
    open({0, 7});
    CKeyfoldEvent& p = page(1);
    // The edit belongs to F1. Changing the tab does not ask about it, so the page is still dirty
    // when it comes back and finds another channel.
    selectRow(p.listBox(IDC_DESTINATIONS), 1);
    processEvents();
    page(0);
    configureState().ActiveChannel = 3;
    scripted().messageBoxes.answer(IDYES);
    page(1);
    processEvents(std::chrono::milliseconds(50));
    // The page has to store under the function it holds, not under the channel that is current by
    // now. Otherwise F1's edit would be written over F4.
    EXPECT_EQ(fieldText(storedEvent("F1")->Link), signatureOf(3, "Archive"));
    EXPECT_EQ(fieldText(storedEvent("F4")->Link), signatureOf(0, "Folder")) << "the function switched to keeps its profile";
    EXPECT_EQ(fieldText(p.EventProfile().keyname), "F4");
    EXPECT_EQ(fieldText(p.FunctionEvents()[3].keyname), "F4");
    EXPECT_EQ(fieldText(p.FunctionEvents()[0].Link), signatureOf(3, "Archive"));
    scripted().messageBoxes.reset();
}

TEST_F(FunctionSelector, TheNameLosesForbiddenCharactersAtOnceAndApplyStoresIt)
{
    CKeyfoldEvent& p = openFunctions(3, 0);
    Edit& name = p.edit(IDC_FUNCTION_NAME);
    // "Function 1" has ten characters, so the caret is at the end. The slash is removed as soon as
    // it is typed and the caret goes back to where it was, not one place further on.
    name.setSel(10, 10);
    typeText(name, "/");
    EXPECT_EQ(name.text(), "Function 1");
    EXPECT_EQ(name.getSel(), std::make_pair(10, 10)) << "the caret stays where the slash was typed";
    EXPECT_EQ(p.IsPageDirty(), S_FALSE) << "the cleaned text is the stored name";
    name.setSel(8, 8);
    typeText(name, "ä");
    EXPECT_EQ(name.text(), "Functionä 1");
    // Positions count characters, not bytes: ä takes two bytes in UTF-8, yet the caret moves from
    // 8 to 9.
    EXPECT_EQ(name.getSel(), std::make_pair(9, 9));
    EXPECT_EQ(p.IsPageDirty(), S_OK);

    struct Case {
        std::string typed;
        std::string kept;
    };
    // A name holds at most 31 bytes, so of the forty letters twenty x and eleven y remain. Twenty
    // é take forty bytes; fifteen take thirty and a sixteenth would need 32, so it is dropped
    // whole. The literal in the second case is split because the letters after \x7F would be read
    // as further hex digits.
    const Case cases[] = {
        {"Scan {to} <PDF>|*?", "Scan to PDF"},
        {"Line\tbreak\nand\x7F" "bell\x07", "Linebreakandbell"},
        {std::string(20, 'x') + std::string(20, 'y'), std::string(20, 'x') + std::string(11, 'y')},
        {"éééééééééééééééééééé", "ééééééééééééééé"}, // 31 bytes would cut an é in half
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        name.setText(c.typed);
        EXPECT_EQ(name.text(), c.kept);
    }
    name.setText("Copy & Send");
    frame->pressOk();
    processEvents();
    // The ampersand is taken out and the blanks on both sides of it stay, hence the two spaces.
    EXPECT_EQ(fieldText(storedEvent("F1")->name), "Copy  Send");
}

TEST_F(FunctionSelector, OptionBitsForAFunctionNotShownWaitInItsEntry)
{
    CKeyfoldEvent& p = openFunctions(5, 0);
    // Written with a small letter, while the function is named "Function 3": the name is matched
    // in any case here too. It is the function with index 2.
    const std::string other = "function 3";
    frame->broadcast(WM_NOTIFYCONFIGCHANGE, KFCNFGFLAG_EMAIL | 0x2000, reinterpret_cast<LPARAM>(&other));
    EXPECT_EQ(p.IsPageDirty(), S_FALSE) << "no dirty mark for a function not shown";
    EXPECT_EQ(p.EventProfile().flags & 0x7F1FF, KFCNFGFLAG_STORE);
    // The bits were kept in the entry of that function and take effect once it is shown. The page
    // is not dirty, so the switch asks no question.
    p.SwitchFunction(2);
    EXPECT_EQ(p.EventProfile().flags & 0x7F1FF, KFCNFGFLAG_EMAIL | 0x2000u);
}

TEST_F(FunctionSelector, TheDisplayUsesDejaVuSansWithoutTheLedFont)
{
    // A font that was added stays available for the rest of the process, so the fallback can be
    // tested just as long as no page has loaded the LED font. The file name set below points to
    // nothing, which keeps this page from adding it.
    if (kf::ui::hasFontFamily("KeyfoldCustomFonts")) GTEST_SKIP() << "an earlier test of this process added the LED font";
    configureState().LedFontFile = std::filesystem::path(kf::core::keyfoldRoot()) / "missing" / "KeyfoldLED.ttf";
    CKeyfoldEvent& p = openFunctions(5, 2);
    EXPECT_EQ(p.LedFont().face, "DejaVu Sans");
    const Image shown = grab(p.item(IDC_FUNCTION_DISPLAY));
    EXPECT_GT(greenPixels(shown), 20);
    // The expected picture is drawn with the page's own font, so the comparison checks the place
    // and the colour of the digit in the fallback font as well.
    EXPECT_EQ(differingPixels(shown, expectedDisplay(p, "3")), 0);
}

TEST_F(FunctionSelector, TheLedFontIsAddedWhenItsFamilyIsMissing)
{
    const auto file = kf::core::folderPath(kf::core::Folder::InstallData) / "fonts" / "KeyfoldLED.ttf";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "needs fonts-dseg and python3-fonttools when configuring";
    // Opening the page is what adds the font: the file is checked above, and the family is asked
    // for once the page exists. The face is the name of the family inside the file, which differs
    // from the file's own name.
    CKeyfoldEvent& p = openFunctions(5, 2);
    EXPECT_EQ(p.LedFont().face, "KeyfoldCustomFonts");
    EXPECT_TRUE(kf::ui::hasFontFamily("KeyfoldCustomFonts"));
}

} // namespace
} // namespace kf::config
