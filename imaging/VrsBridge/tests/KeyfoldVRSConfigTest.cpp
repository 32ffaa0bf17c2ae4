// The VirtualReScan settings page offscreen in a property frame, over the real settings store, a virtual
// scanner, the VirtualReScan bridge and the engine's information object stand-in, all registered through
// the class table. What the page wrote is read back from the store's record and, after the host stored
// it, from the registry with kfreg.
#include "imaging/VrsBridge/KeyfoldVRSConfig.h"

#include "config/ConfigureState.h"
#include "config/KeyfoldScanConfig.h"
#include "imaging/LucentaEngine/CLucentaEngineConfig.h"

#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/Registrar.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/ShownWindowCheck.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kf::vrs {
namespace {

using namespace kf::ui;
using namespace kf::ui::testing;
namespace fs = std::filesystem;

// The name ties several places together: the registry path in kProfileKey, the Name in the virtual
// scanner's description, the template's file name and the profile "Brenholt Morrant 612".
// BrokenDevice answers the same name, so either device GUID can be used with it.
const std::string kScanner = "Morrant 612";
constexpr GUID kDevice = makeGuid("3B7E51A2-6C4D-4F0E-8A9B-1C2D3E4F5A61");
constexpr GUID kBrokenDevice = makeGuid("3B7E51A2-6C4D-4F0E-8A9B-1C2D3E4F5A62");
// Built from kScanner, which must stay defined above it, because constants of one source file are
// initialised in the order they are written. activeConfig creates the key through the registry
// classes and storedSettings reads it back with kfreg.
const std::string kProfileKey = "Software\\Trevalon\\Keyfold 4.0\\" + kScanner + "\\ScanProfiles\\Office";

// A test first describes the scanner and the profile files, then calls activeConfig, edits the
// record it returns, and calls open. The page writes into that same record on OK, and only
// StoreActiveConfig carries it on to the registry. The order matters: open takes its object from
// store, which activeConfig fills, and the page looks at scanner, profiles and record while it
// opens.
class VrsSettingsPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        scripted().messageBoxes.reset();
        fs::create_directories(profiles());
        // InstallFolder names the parent of the folder that profiles() returns, so the page lists
        // exactly the .cps files a test puts there.
        kf::testing::writeTestFile(standIns() / "VRSInfo.ini",
                                   "[VRSInfo]\nVersion=4.10.040\nInstallFolder=" + (m_root.path() / "VRS").string() + "\n");
        // The virtual scanner's module is missing from this list on purpose: registerScanner
        // registers it once the test has written the scanner's description. The broken device
        // needs no description and is registered for every test.
        ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, KF_VRSBRIDGE_MODULE, KF_VRSINFO_MODULE,
                                           KF_BROKEN_DEVICE_MODULE}),
                  0);
    }
    void TearDown() override
    {
        // The frame is closed before the message boxes are checked, so a box raised while it
        // closes would still be noticed below.
        frame.reset();
        // The template lies outside the test's root: the next test starts without it.
        std::error_code error;
        // The error_code overload keeps a failed removal from throwing out of TearDown. Most tests
        // write no template, and for them there is simply nothing to remove.
        fs::remove(kf::core::folderPath(kf::core::Folder::Profiles) / (kScanner + ".kf"), error);
        EXPECT_TRUE(scripted().messageBoxes.allAnswered());
    }

    static fs::path standIns() { return kf::core::folderPath(kf::core::Folder::CommonAppData) / "StandIns"; }
    fs::path profiles() const { return m_root.path() / "VRS" / "bin" / "profiles"; }
    // The file name includes its extension, in whatever case the test wants to try. The default
    // line only gives the profile some content; tests that care about the options pass their own
    // lines, or an empty text for a profile that turns nothing on.
    void profileFile(const std::string& file, const std::string& lines = "CropEnable=1\r\n")
    {
        kf::testing::writeTestFile(profiles() / file, lines);
    }
    // A virtual scanner of that description (after [Device], ClassId and Name).
    static void registerScanner(const std::string& keys)
    {
        // The keys are appended right behind Name, so they belong to the [Device] section unless
        // they open another one. The file is written before the module is registered. A failing
        // ASSERT in this helper leaves only the helper; the test itself runs on.
        kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "VirtualScanners" / "Test.ini",
                                   "[Device]\nClassId=" + kDevice.toString() + "\nName=" + kScanner + "\n" + keys);
        ASSERT_EQ(kf::com::runRegistrar({KF_VIRTUAL_SCANNER_MODULE}), 0);
    }
    // The scanner's profile template with these items.
    static void scannerTemplate(const std::string& items)
    {
        kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::Profiles) / (kScanner + ".kf"), items);
    }

    // The store's active configuration: a stored one of the scanner, edited by the test before the page opens.
    _KFCONFIG& activeConfig(const GUID& device = kDevice)
    {
        // EXPECT is used here because an ASSERT needs a function returning void, and this one
        // returns a reference.
        EXPECT_EQ(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid()), S_OK);
        // The hardware is made active before the configurations are loaded, and with the same
        // scanner name under which the Office profile is written just below.
        store->SetActiveHardware(device, kScanner.c_str());
        auto key = kf::registry::Key::create(HKEY_CURRENT_USER, kProfileKey);
        key.writeString("Name", "Office");
        LONG count = 0;
        EXPECT_EQ(store->LoadConfigInfo(kScanner, KFCNFGFLAG_ALL, &count), S_OK);
        // Office is the one profile the fixture writes for this scanner, so index 0 is that
        // profile. Storing further profiles here would make the index ambiguous.
        store->SetActiveConfig(0);
        _KFCONFIG* config = nullptr;
        EXPECT_EQ(store->GetActiveConfig(&config), S_OK);
        // The key written above holds nothing but Name, so the device is set in the loaded record
        // by hand. The returned reference is the store's own record and not a copy: tests change
        // it before opening the page and read from it what the page wrote. Each call creates a new
        // store, so the reference has to be taken again after it.
        config->hwguid = device;
        return *config;
    }

    // Opens a frame holding just the VRS page. Without arguments the page is given the store; a
    // test passes other objects to show what the page does without it. A second call replaces the
    // frame and the page of the first, so references to the earlier page must not be used after
    // it.
    CKeyfoldVRSConfig& open(std::vector<ComPtr<IUnknown>> objects = {})
    {
        PropertyFrameParams params;
        if (objects.empty()) {
            // The object is handed over as the IUnknown that QueryInterface returns, which is by
            // COM's rules the object's identity, and not as a cast of the store's interface
            // pointer.
            ComPtr<IUnknown> identity;
            store->QueryInterface(IUnknown::iid, identity.putVoid());
            objects = {identity};
        }
        params.objects = objects;
        params.pages = {CLSID_KeyfoldVRSConfig};
        // Making the page here instead of through its registered class gives the test the concrete
        // type, with its controls, record and dirty state. The fixture keeps a plain pointer; the
        // reference handed to the frame through made is what keeps the page alive.
        frame = std::make_unique<PropertyFrame>(params, [this](const CLSID&, ComPtr<IPropertyPage>& made) {
            auto p = CKeyfoldVRSConfig::make();
            page = p.get();
            made = p;
            return S_OK;
        });
        EXPECT_EQ(frame->create(), S_OK);
        frame->window().show(SW_SHOW);
        // Messages posted while the frame was created and shown are handled before the test looks
        // at the controls.
        processEvents();
        return *page;
    }

    // The texts come in the list's own order, so an index from getCurSel can be used on the result
    // directly.
    std::vector<std::string> listed()
    {
        std::vector<std::string> texts;
        ComboBox& list = page->comboBox(IDC_VRS_PROFILE);
        for (int i = 0; i < list.getCount(); ++i) texts.push_back(list.getLBText(i));
        return texts;
    }
    void choose(const std::string& shown)
    {
        ComboBox& list = page->comboBox(IDC_VRS_PROFILE);
        // The search from -1 covers the whole list and wants the full text, so "Office" cannot
        // pick a longer name that begins with it. The selection goes through selectItem, as a
        // user's would, so the page reacts to it.
        const int index = list.findStringExact(-1, shown);
        ASSERT_GE(index, 0) << shown;
        selectItem(list, index);
        processEvents();
    }
    bool checked(int id) { return page->button(id).getCheck() == BST_CHECKED; }
    bool enabled(int id) { return page->item(id).isEnabled(); }
    // The value is read by a separate program, so it shows what really reached the registry and
    // not what the store still holds in memory. Trailing line ends belong to the program's output
    // and are cut off, which lets tests compare two strings exactly.
    std::string storedSettings()
    {
        // Starting from -1 makes the check below fail if the program never reports an exit status.
        int status = -1;
        std::string out = kf::testing::programOutput({KF_REG, "get", "HKCU\\" + kProfileKey, "VRSConfig"}, &status);
        EXPECT_EQ(status, 0) << out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    // Reads a settings string back through the registered bridge instead of the page's own code,
    // so a test compares what another caller would get. The record starts zeroed, so a call that
    // fills nothing shows up as zeros in the comparison.
    static _KFVRSCONFIG parsed(const std::string& settings)
    {
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID("VrsBridge.KeyfoldVRS", &clsid), S_OK);
        ComPtr<IKeyfoldVRS> bridge;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IKeyfoldVRS::iid, bridge.putVoid()), S_OK);
        _KFVRSCONFIG record{};
        bridge->GetVRSConfig(&record, settings);
        return record;
    }

    // Declared first and therefore destroyed last: the temporary root must outlast the store and
    // the frame, which work on files and registry data below it.
    kf::testing::TempRoot m_root;
    ComPtr<IKeyfoldConfig> store;
    std::unique_ptr<PropertyFrame> frame;
    // Not an owner: valid only while frame holds the page, and null until open has been called.
    CKeyfoldVRSConfig* page = nullptr;
};

// The frame gets no factory here, unlike in open, so the page has to come from its registered
// class id. The ProgID is checked against the same id, as a host may use either way in.
TEST_F(VrsSettingsPage, TheRegisteredClassIsTheSheetsPage)
{
    registerScanner("");
    activeConfig();
    ComPtr<IUnknown> identity;
    store->QueryInterface(IUnknown::iid, identity.putVoid());
    PropertyFrameParams params;
    params.objects = {identity};
    params.pages = {CLSID_KeyfoldVRSConfig};
    PropertyFrame registered(params);
    ASSERT_EQ(registered.create(), S_OK);
    ASSERT_EQ(registered.pageCount(), 1);
    EXPECT_EQ(registered.tabTitle(0), "VRS Settings");
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID("VrsBridge.KeyfoldVRSConfig", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_KeyfoldVRSConfig);
    registered.pressCancel();
}

// Each file tests one rule of the list: extensions in other cases, a profile bearing this
// scanner's name, one bearing another's, a name with ";", another file type, and a folder whose
// name ends in .cps.
TEST_F(VrsSettingsPage, ListsTheFoldersProfilesWithTheStandardTextsAndOnlyThisScannersOwn)
{
    registerScanner("");
    profileFile("Default settings.cps");
    profileFile("My default settings.CPS");
    profileFile("Office.Cps");
    profileFile("Brenholt Morrant 612.cps");
    profileFile("Trevalon Other 9.cps");
    profileFile("a;b.cps");
    profileFile("notes.txt");
    fs::create_directories(profiles() / "Folder.cps");
    activeConfig();
    open();

    std::vector<std::string> texts = listed();
    // Must stop the test when the list is empty, since the next lines take the first element and
    // sort from the second.
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "Do not use VRS processing");
    // A directory is read in no fixed order, so the profile names are sorted for the comparison.
    // The first entry is left in place because its position is part of what is tested.
    std::sort(texts.begin() + 1, texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Do not use VRS processing", "Brenholt Morrant 612", "Default settings", "Office"}))
        << "\"My default settings\" is never listed, another scanner's profile is not, a name holding \";\" is "
           "left out rather than breaking the string, and only .cps files count";
    EXPECT_EQ(page->comboBox(IDC_VRS_PROFILE).getCurSel(), 0) << "an empty VRSConfig selects no VRS processing";
    for (int id : {IDC_VRS_AUTOCROP, IDC_VRS_DESKEW, IDC_VRS_BRIGHTNESS, IDC_VRS_BGSMOOTHING, IDC_VRS_BLANKPAGE})
        EXPECT_FALSE(enabled(id)) << id;
    EXPECT_TRUE(layoutProblems(frame->window()).empty());
    saveScreenshot(frame->window(), "vrs-settings");

    choose("Brenholt Morrant 612");
    frame->pressOk();
    processEvents();
    // The page is read after OK has closed the sheet; this works because the fixture's frame
    // object, which holds the page, is still there.
    EXPECT_EQ(page->record().Certified, 1) << "the scanner's own profile is certified";
    EXPECT_EQ(kf::core::fieldText(page->record().ProfileName), "Brenholt Morrant 612");
}

// For each mode one table row lists the options that must be greyed and unchecked and those that
// must be offered. In the colour row, switching on colour detection must offer all the greyed ones
// again.
TEST_F(VrsSettingsPage, TheScanModeDecidesWhichOptionsAreOffered)
{
    struct Case {
        const char* why;
        LONG dataType;
        std::vector<int> disabled;
        std::vector<int> enabled;
    };
    const Case cases[] = {
        {"colour: brightness, edge cleanup, despeckle and clarity are VRS's own", KFCNFGMODE_COLOR,
         {IDC_VRS_BRIGHTNESS, IDC_VRS_EDGECLEANUP, IDC_VRS_DESPECKLE, IDC_VRS_CLARITY}, {IDC_VRS_BGSMOOTHING}},
        {"grey: brightness is offered", KFCNFGMODE_GREY, {IDC_VRS_EDGECLEANUP, IDC_VRS_DESPECKLE, IDC_VRS_CLARITY},
         {IDC_VRS_BRIGHTNESS, IDC_VRS_BGSMOOTHING}},
        {"black and white: no background smoothing", KFCNFGMODE_BITONAL, {IDC_VRS_BGSMOOTHING},
         {IDC_VRS_BRIGHTNESS, IDC_VRS_EDGECLEANUP, IDC_VRS_DESPECKLE, IDC_VRS_CLARITY}},
    };
    registerScanner("");
    // The profile switches on brightness, edge cleanup, despeckle and clarity. An unchecked box
    // among the disabled ones therefore proves that the mode turned it off, and not that the
    // profile never asked for it.
    profileFile("Office.cps", "AutoBrightnessEnable=1\r\nBlackBorder=1\r\nDespecEnable=1\r\nAdvancedThresholdEnable=1\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        _KFCONFIG& config = activeConfig();
        config.DataType = c.dataType;
        open();
        choose("Office");
        for (int id : c.disabled) {
            EXPECT_FALSE(enabled(id)) << id;
            EXPECT_FALSE(checked(id)) << id << ": a field the mode does not offer is off";
        }
        for (int id : c.enabled) EXPECT_TRUE(enabled(id)) << id;
        if (c.dataType == KFCNFGMODE_COLOR) {
            click(page->item(IDC_VRS_COLORDETECT));
            for (int id : c.disabled) EXPECT_TRUE(enabled(id)) << id << ": colour detection offers it again";
        }
        // Cancelling leaves nothing written, and the next row starts with a fresh store and
        // record.
        frame->pressCancel();
        processEvents();
    }
}

// Starts from a profile that turns nothing on, so each tick seen later comes from a click. Edge
// cleanup brings deskew and cropping with it; removing deskew takes edge cleanup, cropping and
// rotation away; cropping alone brings deskew back.
TEST_F(VrsSettingsPage, CheckBoxesKeepTheirDependencies)
{
    registerScanner("");
    profileFile("Office.cps", "");
    _KFCONFIG& config = activeConfig();
    // Black and white is needed because colour and grey do not offer edge cleanup, and the first
    // click would then do nothing.
    config.DataType = KFCNFGMODE_BITONAL;
    open();
    choose("Office");
    click(page->item(IDC_VRS_EDGECLEANUP));
    EXPECT_TRUE(checked(IDC_VRS_DESKEW));
    EXPECT_TRUE(checked(IDC_VRS_AUTOCROP));
    click(page->item(IDC_VRS_ROTATE));
    EXPECT_TRUE(checked(IDC_VRS_ROTATE));
    click(page->item(IDC_VRS_DESKEW));
    for (int id : {IDC_VRS_DESKEW, IDC_VRS_EDGECLEANUP, IDC_VRS_AUTOCROP, IDC_VRS_ROTATE}) EXPECT_FALSE(checked(id)) << id;
    click(page->item(IDC_VRS_AUTOCROP));
    EXPECT_TRUE(checked(IDC_VRS_DESKEW)) << "cropping straightens";
    EXPECT_TRUE(frame->isApplyEnabled());
}

// The profile asks for blank-page deletion, so the option could get into the record without the
// user touching it. The test follows it through all three places: the greyed box, the page's
// record and the string, where the switch must stand as an explicit 0.
TEST_F(VrsSettingsPage, ASheetFedScannerNeverSkipsBlankOriginals)
{
    registerScanner("Flatbed=0\nSheetFed=1\n");
    profileFile("Office.cps", "BlankPageDeletionEnable=1\r\n");
    _KFCONFIG& config = activeConfig();
    config.DataType = KFCNFGMODE_BITONAL;
    open();
    choose("Office");
    EXPECT_FALSE(enabled(IDC_VRS_BLANKPAGE));
    click(page->item(IDC_VRS_AUTOCROP));
    frame->pressOk();
    processEvents();
    EXPECT_EQ(page->record().BlankPageDel, 0) << "the profile's blank-page deletion is not stored for a sheet-fed scanner";
    EXPECT_NE(kf::core::fieldText(config.VRSConfig).find("BlankPageDel=0;"), std::string::npos);
}

// Choosing no processing empties the whole string, including Foo, an item the page does not know
// and would otherwise keep. The save flag must be set even so, since an empty string is a change
// the host has to store.
TEST_F(VrsSettingsPage, NoVrsProcessingStoresAnEmptyStringWithTheSaveFlag)
{
    registerScanner("");
    profileFile("Office.cps", "");
    _KFCONFIG& config = activeConfig();
    kf::core::copyToField(config.VRSConfig, "10;ColorMode=3;ProfileName=Office;Foo=2;");
    open();
    // The profile named in the string must be selected on opening. Without this check, the empty
    // string at the end could come from a page that never read the settings.
    EXPECT_EQ(listed()[static_cast<std::size_t>(page->comboBox(IDC_VRS_PROFILE).getCurSel())], "Office");
    choose("Do not use VRS processing");
    for (int id : {IDC_VRS_AUTOCROP, IDC_VRS_DESKEW, IDC_VRS_CLARITY, IDC_VRS_COLORDETECT}) EXPECT_FALSE(enabled(id));
    frame->pressOk();
    processEvents();
    EXPECT_EQ(frame->result(), IDOK);
    EXPECT_EQ(kf::core::fieldText(config.VRSConfig), "");
    EXPECT_TRUE(config.flags & KFCNFGFLAG_SAVE);
}

TEST_F(VrsSettingsPage, OkStoresTheRecordShownWithTheRangeAndTheUnknownItemsInTheirOrder)
{
    registerScanner("Background=black\n");
    // The three possible sources of a speckle size give different numbers: 4 from the template's
    // own item, 2 from the pair of 150 dpi and 7 from the pair of 50 dpi. A plain search for "50:"
    // would stop inside "150:2," and give 2.
    scannerTemplate(";SpeckleSize=4;SpeckleRange=150:2,50:7,;");
    profileFile("Office.cps", "CropEnable=1\r\n");
    _KFCONFIG& config = activeConfig();
    config.DataType = KFCNFGMODE_BITONAL;
    config.Xresolution = 50;
    // Known and unknown items alternate, so the unknown ones have to be picked out one by one.
    // Zeta stands before Alpha to show that they are not sorted, junk has no "=", and the two
    // bytes of Alpha are not valid UTF-8, so any text conversion on the way would change them.
    kf::core::copyToField(config.VRSConfig, "10;Zeta=1;ColorMode=3;ProfileName=Office;junk;Alpha=\xff\xfe;Despeckle=1;");
    open();
    EXPECT_TRUE(checked(IDC_VRS_DESPECKLE));
    click(page->item(IDC_VRS_CLARITY));
    frame->pressOk();
    processEvents();
    // The page changes only the record in memory; writing it to the registry is the host's part,
    // done here by the test.
    store->StoreActiveConfig();

    const std::string stored = storedSettings();
    EXPECT_NE(stored.find("SpeckleRange=150:2,50:7,;Zeta=1;junk;Alpha=\xff\xfe;"), std::string::npos)
        << "the unknown items, invalid text and an item without \"=\" kept byte for byte, in order: " << stored;
    const _KFVRSCONFIG back = parsed(stored);
    const _KFVRSCONFIG& shown = page->record();
    EXPECT_EQ(kf::core::fieldText(back.ProfileName), "Office");
    EXPECT_EQ(back.AdvClarity, 1);
    EXPECT_EQ(back.Despeckle, 1);
    EXPECT_EQ(back.BlackBG, 1) << "the scanner scans against black";
    EXPECT_EQ(back.SpeckleSize, 7) << "the pair of 50 dpi, not the \"50:\" inside \"150:2,\"";
    // Lists the numeric fields for one comparison, so a failure prints both rows of values. A
    // field added to the record must be added here to be covered. ProfileName is compared apart,
    // and Certified is not compared.
    const auto fields = [](const _KFVRSCONFIG& r) {
        return std::vector<LONG>{r.ColorMode, r.AutoBrightness, r.AutoCrop, r.AutoDeskew, r.EdgeCleanup, r.Despeckle,
                                 r.AutoRotate, r.BlankPageDel, r.ColorDetect, r.DropBGColor, r.AdvClarity,
                                 r.BGSmoothing, r.BlackBG, r.SpeckleSize};
    };
    EXPECT_EQ(fields(back), fields(shown)) << "the string holds the record shown";
    EXPECT_EQ(kf::core::fieldText(back.ProfileName), kf::core::fieldText(shown.ProfileName));

    // A second save without a change writes the same string.
    open();
    // Two clicks leave the value as it was but count as a change, so OK writes the string again.
    // If the kept items or the range were appended to the old string instead of composed anew,
    // they would appear twice and the comparison would fail.
    click(page->item(IDC_VRS_CLARITY));
    click(page->item(IDC_VRS_CLARITY));
    frame->pressOk();
    processEvents();
    store->StoreActiveConfig();
    EXPECT_EQ(storedSettings(), stored);
}

// Two limits are tried with one profile name. The Keep item takes 86 characters ("Keep=", 80
// letters and ";"), and the second range is 88 characters long against 18 in the first, so the
// page's own string grows by 70. The field must hold the shorter own string, but neither that
// string with the 86 kept characters nor the one that is 70 longer.
TEST_F(VrsSettingsPage, ALongStringDropsTheKeptItemsFirstAndIsRefusedWhenStillTooLong)
{
    const UncheckedWindows tooLongOnPurpose("the profile's 230-character name is longer than any drop-down list could show, on purpose");
    registerScanner("");
    const std::string longName(230, 'p');
    profileFile(longName + ".cps", "");
    struct Case {
        const char* why;
        std::string range;
        bool stored;
    };
    const Case cases[] = {
        {"the kept items no longer fit: they are dropped, the page's own items stored", "100:2,150:2,200:3,", true},
        {"the page's own string is too long: nothing is written, never a cut item",
         "100:2,150:2,200:3,300:5,400:6,500:8,600:10,700:11,800:12,900:13,1000:14,1100:15,1200:16,", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        scannerTemplate(";SpeckleRange=" + c.range + ";");
        _KFCONFIG& config = activeConfig();
        const std::string before = "10;ColorMode=3;Keep=" + std::string(80, 'k') + ";";
        kf::core::copyToField(config.VRSConfig, before);
        open();
        choose(longName);
        // The answer is queued before OK is pressed, because the box appears during that call. The
        // row that stores its string shows no box and must not queue one.
        if (!c.stored) scripted().messageBoxes.answer(IDOK);
        frame->pressOk();
        processEvents();
        const std::string now = kf::core::fieldText(config.VRSConfig);
        if (c.stored) {
            EXPECT_EQ(frame->result(), IDOK);
            EXPECT_EQ(now.find("Keep="), std::string::npos);
            EXPECT_NE(now.find("ProfileName=" + longName + ";"), std::string::npos);
            EXPECT_NE(now.find("SpeckleRange=" + c.range + ";"), std::string::npos);
        } else {
            EXPECT_TRUE(frame->isOpen()) << "the frame stays open on the page";
            EXPECT_EQ(now, before) << "nothing written";
            EXPECT_TRUE(page->isDirty());
            // The boxes are reset in SetUp and not for each row, so the count is 1 only because
            // the first row shows none. Another refused row would need a reset of its own.
            ASSERT_EQ(scripted().messageBoxes.shown().size(), 1u);
            // A refused OK leaves the frame open with unsaved changes, so it is closed here by
            // cancelling.
            frame->pressCancel();
            processEvents();
        }
    }
}

// Both rows leave the page unfilled for a different reason. An unfilled page has no selected
// profile, which elsewhere means no VRS processing and an empty string, so writing on OK would
// wipe the user's settings.
TEST_F(VrsSettingsPage, APageWithoutTheStoreOrTheScannersCapabilitiesWritesNothing)
{
    registerScanner("");
    profileFile("Office.cps", "");
    struct Case {
        const char* why;
        bool brokenDevice;
        bool storeObject;
    };
    const Case cases[] = {
        {"the scanner's capability call fails", true, true},
        {"the frame's object is not the store", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        _KFCONFIG& config = activeConfig(c.brokenDevice ? kBrokenDevice : kDevice);
        kf::core::copyToField(config.VRSConfig, "10;ColorMode=3;ProfileName=Office;");
        // The flag is cleared first, so finding it set at the end could only mean that the page
        // set it.
        config.flags &= ~KFCNFGFLAG_SAVE;
        std::vector<ComPtr<IUnknown>> objects;
        if (!c.storeObject) {
            CLSID clsid{};
            CLSIDFromProgID("VrsBridge.KeyfoldVRS", &clsid);
            ComPtr<IUnknown> other;
            // The bridge serves as a working COM object that is not the store, so it is the
            // missing store interface that is tested and not a null object.
            ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IUnknown::iid, other.putVoid()), S_OK);
            objects = {other};
        }
        open(objects);
        EXPECT_FALSE(page->isFilled());
        EXPECT_EQ(page->comboBox(IDC_VRS_PROFILE).getCount(), 0) << "the list is not filled";
        // A click must not make the unfilled page write either. OK still closes the frame, as the
        // page does not hold the user back.
        click(page->item(IDC_VRS_COLORDETECT));
        frame->pressOk();
        processEvents();
        EXPECT_EQ(frame->result(), IDOK);
        EXPECT_EQ(kf::core::fieldText(config.VRSConfig), "10;ColorMode=3;ProfileName=Office;") << "not emptied";
        EXPECT_FALSE(config.flags & KFCNFGFLAG_SAVE);
    }
}

// The configuration sheet's scan page beside the image page of the installed component: Grayscale
// applied on the scan page reaches the other page through the frame's reload message.
TEST_F(VrsSettingsPage, GrayscaleAppliedOnTheScanPageReachesTheImagePage)
{
    registerScanner("");
    profileFile("Office.cps", "");
    struct Case {
        const char* why;
        CLSID imagePage;
        std::vector<int> enabled;
        std::vector<int> disabled;
    };
    const Case cases[] = {
        {"VirtualReScan: brightness offered, edge cleanup, despeckle and clarity not", CLSID_KeyfoldVRSConfig,
         {IDC_VRS_BRIGHTNESS}, {IDC_VRS_EDGECLEANUP, IDC_VRS_DESPECKLE, IDC_VRS_CLARITY}},
        {"enhancement: despeckle and bit depth not offered", CLSID_LucentaEngineConfig, {kf::lucenta::IDC_LUC_AUTOCROP},
         {kf::lucenta::IDC_LUC_DESPECKLE, kf::lucenta::IDC_LUC_BITDEPTH}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The configuration state is shared by the whole process, so it is reset before each row
        // and once more after the last, for the tests that follow.
        kf::config::configureState().resetForTests();
        _KFCONFIG& config = activeConfig();
        config.DataType = KFCNFGMODE_BITONAL;
        kf::core::copyToField(config.VRSConfig, "10;ColorMode=3;ProfileName=Office;");
        // Both settings strings are prepared in each row, so the same setup serves whichever image
        // page the row opens.
        store->SetConfigRegistryString("LucentaConfig", "AutoCrop=1:0:0:0:0;Despeckle=1:5:5;BDR=2:20:128;");
        ComPtr<IUnknown> identity;
        store->QueryInterface(IUnknown::iid, identity.putVoid());
        PropertyFrameParams params;
        params.objects = {identity};
        params.pages = {kf::config::CLSID_KeyfoldScanConfig, c.imagePage};
        kf::config::CKeyfoldScanConfig* scanPage = nullptr;
        kf::ui::Dialog* imagePage = nullptr;
        // The factory captures scanPage and imagePage by reference, so both are declared before
        // the sheet and outlive it. They do not own the pages; the sheet does.
        PropertyFrame sheet(params, [&](const CLSID& clsid, ComPtr<IPropertyPage>& made) {
            if (clsid == kf::config::CLSID_KeyfoldScanConfig) {
                auto p = kf::config::CKeyfoldScanConfig::make();
                scanPage = p.get();
                made = p;
            } else if (clsid == CLSID_KeyfoldVRSConfig) {
                auto p = CKeyfoldVRSConfig::make();
                imagePage = p.get();
                made = p;
            } else {
                auto p = kf::lucenta::CLucentaEngineConfig::make();
                imagePage = p.get();
                made = p;
            }
            return S_OK;
        });
        ASSERT_EQ(sheet.create(), S_OK);
        sheet.window().show(SW_SHOW);
        // The image page is visited while the mode is still black and white, and its options must
        // be enabled then. Otherwise finding them disabled at the end would not prove that the
        // change of mode did it.
        sheet.selectPage(1);
        processEvents();
        for (int id : c.disabled) EXPECT_TRUE(imagePage->item(id).isEnabled()) << id << ": offered for black and white";
        sheet.selectPage(0);
        processEvents();
        click(scanPage->item(kf::config::IDC_MODE_GREY));
        // Apply keeps the sheet open. The image page is not selected again before it is checked,
        // so a refresh that happens only when the page is shown would not be enough.
        sheet.pressApply();
        processEvents();
        EXPECT_EQ(config.DataType, static_cast<LONG>(KFCNFGMODE_GREY));
        for (int id : c.enabled) EXPECT_TRUE(imagePage->item(id).isEnabled()) << id;
        for (int id : c.disabled) EXPECT_FALSE(imagePage->item(id).isEnabled()) << id;
        sheet.pressCancel();
        processEvents();
    }
    kf::config::configureState().resetForTests();
}

} // namespace
} // namespace kf::vrs
