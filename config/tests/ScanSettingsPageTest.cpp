// The scan settings page offscreen in a property frame, over the real settings store and a virtual
// scanner registered through the class table. The record the page edits is the store's active copy;
// what the page did is read back from it.
#include "config/ConfigureState.h"
#include "config/KeyfoldScanConfig.h"
#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/com/Registrar.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"
#include "shared/ActiveScannerName.h"

#include <gtest/gtest.h>

namespace kf::config {
namespace {

using namespace kf::ui;
using namespace kf::ui::testing;
using kf::core::fieldText;

// The same string is the device's Name in the ini file, the hardware name given to the store and
// part of the registry path of its profiles, so these have to stay equal for the fixture to work.
const std::string kScanner = "Test Scanner";
constexpr GUID kDevice = makeGuid("6C1F0B52-3D5E-4A7B-9C8D-2E4F6A8B0C51");
// Differs from kDevice only in the last digit. No helper here writes a device file with this class
// id, which is what the test without a device relies on.
constexpr GUID kNoDevice = makeGuid("6C1F0B52-3D5E-4A7B-9C8D-2E4F6A8B0C5F");

// Registers the registry module once for the whole run, before the first test, because the tests'
// own set-up builds on it.
class Registered final : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE}), 0); }
};
// Runs during static initialization, before the tests start. GoogleTest takes ownership of the
// environment and deletes it, so this pointer must never be deleted here.
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new Registered);

class ScanSettingsPage : public ::testing::Test {
protected:
    // The configure state is shared by the whole process. It is reset before and after each test
    // so that a PageApplied set by one test cannot satisfy a check in the next.
    void SetUp() override { configureState().resetForTests(); }
    void TearDown() override
    {
        // A closing page can still write to the active record, as the lock test shows. The frame
        // therefore goes first, while the store is alive and before the shared state is reset.
        frame.reset();
        configureState().resetForTests();
    }

    // A virtual scanner of that description (after [Device], ClassId and Name).
    static void registerScanner(const std::string& keys)
    {
        // The extra keys are appended straight after Name and so belong to the [Device] section;
        // each needs its own line end. The file has to be complete before the registrar loads the
        // module in the next step.
        kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "VirtualScanners" / "Test.ini",
                                   "[Device]\nClassId=" + kDevice.toString() + "\nName=" + kScanner + "\n" + keys);
        // In a helper, ASSERT_EQ returns only from the helper. The calling test is marked as
        // failed but goes on.
        ASSERT_EQ(kf::com::runRegistrar({KF_VIRTUAL_SCANNER_MODULE}), 0);
    }

    // The store's active configuration: a stored one of the scanner, edited by the test before the page opens.
    _KFCONFIG& activeConfig(const GUID& device = kDevice)
    {
        // This function returns a reference, and GoogleTest's ASSERT macros compile only in
        // functions returning void, so EXPECT is used throughout.
        EXPECT_EQ(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid()), S_OK);
        store->SetActiveHardware(device, kScanner.c_str());
        // The profile holds nothing but a name and must exist before LoadConfigInfo reads the
        // scanner's profiles. The load is expected to count exactly one, which is why index 0 can
        // be made active below.
        auto key = kf::registry::Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\" + kScanner + "\\ScanProfiles\\Office");
        key.writeString("Name", "Office");
        LONG count = 0;
        EXPECT_EQ(store->LoadConfigInfo(kScanner, KFCNFGFLAG_ALL, &count), S_OK);
        EXPECT_EQ(count, 1);
        store->SetActiveConfig(0);
        // The store hands out a pointer to its own record, not a copy. What a test writes through
        // the returned reference is what the page sees, and what the page stores can be read back
        // through it. The reference depends on the store member staying alive.
        _KFCONFIG* config = nullptr;
        EXPECT_EQ(store->GetActiveConfig(&config), S_OK);
        return *config;
    }

    // Needs activeConfig() first, since the frame is given the store as the object to edit. The
    // returned page belongs to the frame: once the frame is reset or replaced by another open(),
    // earlier references must not be used.
    CKeyfoldScanConfig& open()
    {
        PropertyFrameParams params;
        // COM guarantees one fixed pointer per object only for IUnknown, so the store is asked for
        // that interface instead of having its own pointer passed on.
        ComPtr<IUnknown> identity;
        store->QueryInterface(IUnknown::iid, identity.putVoid());
        params.objects = {identity};
        params.pages = {CLSID_KeyfoldScanConfig};
        // The factory makes the page directly instead of activating it by class id, so that the
        // test keeps a typed pointer to the very object shown in the frame.
        frame = std::make_unique<PropertyFrame>(params, [this](const CLSID&, ComPtr<IPropertyPage>& made) {
            auto p = CKeyfoldScanConfig::make();
            page = p.get();
            made = p;
            return S_OK;
        });
        EXPECT_EQ(frame->create(), S_OK);
        frame->window().show(SW_SHOW);
        processEvents();
        return *page;
    }

    static std::string text(CKeyfoldScanConfig& p, int id) { return p.item(id).text(); }

    ComPtr<IKeyfoldConfig> store;
    std::unique_ptr<PropertyFrame> frame;
    CKeyfoldScanConfig* page = nullptr;
};

TEST_F(ScanSettingsPage, ShowsTheDevicesResolutionsAndHalvesTheRecordsToAnOfferedOne)
{
    registerScanner("Resolutions=75,100,150,200,300,400,600\nGamma=90,120,150\n");
    _KFCONFIG& config = activeConfig();
    // 1200 is not among the device's seven resolutions. Halving it once gives 600, the last entry
    // at index 6, which is the slider position and label expected below.
    config.Xresolution = config.Yresolution = 1200;
    config.DataType = static_cast<LONG>(KFCNFGMODE_GREY);
    config.Intensity = 40;
    config.Contrast = 70;
    // Cleared so that the tone values checked further down can only have been filled in by the
    // page.
    config.ToneMap = {};
    CKeyfoldScanConfig& p = open();

    EXPECT_EQ(frame->caption(), "Scan Configuration Properties");
    EXPECT_TRUE(frame->isContextHelpShown());
    EXPECT_EQ(frame->tabTitle(0), "Scan Settings");
    // The slider counts list entries, not dpi: seven resolutions give positions 0 to 6.
    EXPECT_EQ(p.trackBar(IDC_RESOLUTION).getRangeMax(), 6);
    EXPECT_EQ(p.trackBar(IDC_RESOLUTION).getPos(), 6);
    EXPECT_EQ(text(p, IDC_RESOLUTION_TEXT), "600 dpi");
    EXPECT_EQ(config.Xresolution, 600) << "the halved value stays in the record";
    EXPECT_EQ(config.Yresolution, 600);
    // Seven entries: the scale shows entries 0, 2, 4 and 6.
    EXPECT_EQ(text(p, IDC_SCALE_LEFT), "75");
    EXPECT_EQ(text(p, IDC_SCALE_THIRD), "150");
    EXPECT_EQ(text(p, IDC_SCALE_TWO_THIRDS), "300");
    EXPECT_EQ(text(p, IDC_SCALE_RIGHT), "600");
    EXPECT_EQ(p.button(IDC_MODE_GREY).getCheck(), BST_CHECKED);
    EXPECT_EQ(text(p, IDC_BRIGHTNESS_TEXT), "40 %");
    EXPECT_EQ(text(p, IDC_CONTRAST_TEXT), "70 %");
    // Tone defaults from the device's gamma.
    EXPECT_EQ(config.ToneMap.RedGamma, 90);
    EXPECT_EQ(config.ToneMap.GreenGamma, 120);
    EXPECT_EQ(config.ToneMap.BlueGamma, 150);
    EXPECT_EQ(config.ToneMap.GreyGamma, 120);
    EXPECT_EQ(config.ToneMap.Hue, 180);
    EXPECT_EQ(config.ToneMap.Saturation, 50);
    EXPECT_TRUE(layoutProblems(frame->window()).empty());
    saveScreenshot(frame->window(), "scan-settings");

    // The user picks black and white at the lowest resolution; OK stores it into the record.
    click(p.item(IDC_MODE_BITONAL));
    EXPECT_FALSE(p.item(IDC_CONTRAST).isEnabled());
    // Home moves a track bar to its minimum, here position 0, which is the first entry of the
    // list, 75.
    pressKey(p.item(IDC_RESOLUTION), VK_HOME);
    EXPECT_EQ(text(p, IDC_RESOLUTION_TEXT), "75 dpi");
    frame->pressOk();
    processEvents();
    EXPECT_EQ(frame->result(), IDOK);
    EXPECT_EQ(config.DataType, static_cast<LONG>(KFCNFGMODE_BITONAL));
    EXPECT_EQ(config.Xresolution, 75);
    EXPECT_EQ(config.Yresolution, 75);
    EXPECT_TRUE(config.flags & KFCNFGFLAG_SAVE);
    EXPECT_TRUE(configureState().PageApplied);
}

TEST_F(ScanSettingsPage, AutoDetectNeedsTheDevicesWordAndCtrlClickTogglesIt)
{
    // Without "AUTOSCAN": nothing checked, and Ctrl+click on Color is a plain click.
    registerScanner("");
    _KFCONFIG& config = activeConfig();
    // The record asks for auto detection, which this device does not offer. The page then checks
    // no mode button at all instead of falling back to one.
    config.DataType = static_cast<LONG>(KFCNFGMODE_AUTOSCAN);
    CKeyfoldScanConfig& p = open();
    // Must run before the click below, which picks a mode.
    for (int id : {IDC_MODE_BITONAL, IDC_MODE_GREY, IDC_MODE_COLOR}) EXPECT_EQ(p.button(id).getCheck(), BST_UNCHECKED);
    // With a device that can auto detect, the same Ctrl+click would switch auto mode on. Here it
    // must select Color and keep the button's label.
    click(p.item(IDC_MODE_COLOR), std::nullopt, kCtrl);
    EXPECT_FALSE(p.isAutoMode());
    EXPECT_EQ(text(p, IDC_MODE_COLOR), "Color");
    frame->pressOk();
    processEvents();
    EXPECT_EQ(config.DataType, static_cast<LONG>(KFCNFGMODE_COLOR));
}

TEST_F(ScanSettingsPage, AutoScanDeviceStartsInAutoModeAndAPlainClickLeavesIt)
{
    registerScanner("Capabilities=AUTOSCAN\n");
    _KFCONFIG& config = activeConfig();
    config.DataType = static_cast<LONG>(KFCNFGMODE_AUTOSCAN);
    CKeyfoldScanConfig& p = open();
    EXPECT_TRUE(p.isAutoMode());
    EXPECT_EQ(text(p, IDC_MODE_COLOR), "Auto Detect");
    EXPECT_EQ(text(p, IDC_BRIGHTNESS_TEXT), "Auto");
    // Auto mode takes over the Color button, relabels it and disables the Grey button until the
    // mode is left.
    EXPECT_FALSE(p.item(IDC_MODE_GREY).isEnabled());
    click(p.item(IDC_MODE_COLOR));
    EXPECT_FALSE(p.isAutoMode()) << "a plain click leaves auto mode";
    EXPECT_TRUE(p.item(IDC_MODE_GREY).isEnabled());
    // The second click goes back to auto mode, so the value stored at the end comes from the
    // toggle and not from the plain click before it.
    click(p.item(IDC_MODE_COLOR), std::nullopt, kCtrl);
    EXPECT_TRUE(p.isAutoMode()) << "Ctrl+click turns it on";
    frame->pressOk();
    processEvents();
    EXPECT_EQ(config.DataType, static_cast<LONG>(KFCNFGMODE_AUTOSCAN));
}

TEST_F(ScanSettingsPage, ABlankNameShowsABalloonAndApplyIsRefused)
{
    registerScanner("");
    _KFCONFIG& config = activeConfig();
    CKeyfoldScanConfig& p = open();
    // Three spaces show that a name of blanks counts as no name, not just an empty one. The
    // balloon appears while typing, before anything is applied.
    p.item(IDC_SCAN_NAME).setText("   ");
    processEvents();
    EXPECT_TRUE(p.edit(IDC_SCAN_NAME).isBalloonTipShown());
    EXPECT_EQ(p.edit(IDC_SCAN_NAME).balloonTipText(), "Unnamed Config");
    // The answer has to be queued before OK is pressed, because the message box comes up while the
    // page handles that press.
    scripted().messageBoxes.answer(IDOK);
    frame->pressOk();
    processEvents();
    ASSERT_EQ(scripted().messageBoxes.shown().size(), 1u);
    EXPECT_EQ(scripted().messageBoxes.shown()[0].text, "Unnamed Config");
    EXPECT_EQ(scripted().messageBoxes.shown()[0].caption, "Invalid entry ..");
    // The mask 0xF0 keeps only the icon bits of the style, so the buttons chosen for the box do
    // not matter here.
    EXPECT_EQ(scripted().messageBoxes.shown()[0].style & 0xF0u, MB_ICONHAND);
    EXPECT_TRUE(frame->isOpen()) << "the frame stays open on the page";
    EXPECT_EQ(fieldText(config.name), "Office");
    EXPECT_FALSE(config.flags & KFCNFGFLAG_SAVE);

    // A long UTF-8 name is cut to what the record holds, at a character boundary.
    std::string umlauts;
    // Forty two-byte characters make 80 bytes. The name holds at most 63, and 31 whole characters
    // take 62 of them, so the size expected below is 62.
    for (int i = 0; i < 40; ++i) umlauts += "\xC3\xBC";
    p.item(IDC_SCAN_NAME).setText(umlauts);
    frame->pressOk();
    processEvents();
    EXPECT_EQ(fieldText(config.name).size(), 62u);
}

TEST_F(ScanSettingsPage, ALockedConfigurationOpenedLockedStaysCleanButOkStoresIt)
{
    registerScanner("");
    _KFCONFIG& config = activeConfig();
    // Both flags are set before the page opens, because the case is about a record that was
    // already locked at that time.
    config.flags = KFCNFGFLAG_LOCK | KFCNFGFLAG_PRELOCK;
    config.DataType = static_cast<LONG>(KFCNFGMODE_COLOR);
    CKeyfoldScanConfig& p = open();
    EXPECT_TRUE(p.isLocked());
    EXPECT_TRUE(p.item(IDC_LOCKED_ICON).isVisible());
    // The lock does not keep the mode button from reacting. Only the frame's Apply button stays
    // disabled, so OK is the way this change reaches the record.
    click(p.item(IDC_MODE_GREY));
    processEvents();
    EXPECT_FALSE(frame->isApplyEnabled()) << "the page reports itself clean";
    frame->pressOk();
    processEvents();
    EXPECT_EQ(config.DataType, static_cast<LONG>(KFCNFGMODE_GREY)) << "OK applies the change";
    EXPECT_TRUE(config.flags & KFCNFGFLAG_SAVE);
    EXPECT_TRUE(config.flags & KFCNFGFLAG_LOCK);
}

TEST_F(ScanSettingsPage, RetryStoresAnUntouchedPageAndPlainFlagsDoNot)
{
    registerScanner("");
    // Each case opens a fresh page, touches nothing and presses OK, so the record's flags alone
    // decide whether it is stored.
    struct Case {
        const char* why;
        DWORD flags;
        bool stored;
    };
    const Case cases[] = {
        {"RETRY stores an untouched page", KFCNFGFLAG_RETRY | KFCNFGFLAG_LOCK, true},
        {"flags of 0 store an untouched page", 0, true},
        {"other flags and no change store nothing", KFCNFGFLAG_STORE, false},
    };
    _KFCONFIG& config = activeConfig();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Overwrites the flags completely, which also removes the SAVE bit an earlier case left
        // behind. It has to happen before open(), since the case is about the flags the page
        // finds.
        config.flags = c.flags;
        configureState().PageApplied = false;
        open();
        frame->pressOk();
        processEvents();
        EXPECT_EQ((config.flags & KFCNFGFLAG_SAVE) != 0, c.stored);
        // Holds for the case that stores nothing as well: PageApplied tells that OK went through,
        // not that the record was written.
        EXPECT_TRUE(configureState().PageApplied);
        frame.reset();
    }
}

TEST_F(ScanSettingsPage, AnUnappliedLockChangeIsUndoneWhenThePageCloses)
{
    registerScanner("");
    _KFCONFIG& config = activeConfig();
    // STORE alone stores nothing on an untouched page, as the case table of the previous test
    // shows, so the effects seen here come from the lock click.
    config.flags = KFCNFGFLAG_STORE;
    CKeyfoldScanConfig& p = open();
    click(p.item(IDC_UNLOCKED_ICON));
    EXPECT_TRUE(p.isLocked());
    // The lock is written into the record at the click, not on apply. That is why closing without
    // applying has to take it back.
    EXPECT_TRUE(config.flags & KFCNFGFLAG_LOCK);
    frame->pressCancel();
    processEvents();
    EXPECT_FALSE(config.flags & KFCNFGFLAG_LOCK) << "Cancel puts the lock back";

    // The unlocked icon can be clicked again only because Cancel restored the unlocked state. From
    // here on the first page's reference is stale.
    CKeyfoldScanConfig& again = open();
    click(again.item(IDC_UNLOCKED_ICON));
    frame->pressOk();
    processEvents();
    EXPECT_TRUE(config.flags & KFCNFGFLAG_LOCK) << "an applied lock stays";
}

TEST_F(ScanSettingsPage, WithoutADeviceOnlyNameAndLockAreStored)
{
    // No scanner is registered in this test and the class id is one that has no device file. The
    // values set below differ from one another so that a slider or button default written over
    // them would show.
    _KFCONFIG& config = activeConfig(kNoDevice);
    config.DataType = static_cast<LONG>(KFCNFGMODE_GREY);
    config.Xresolution = config.Yresolution = 300;
    config.Intensity = 30;
    config.Contrast = 60;
    CKeyfoldScanConfig& p = open();
    // The new name is the one change made, so OK has a reason to store, and the fields checked
    // afterwards must come through untouched.
    p.item(IDC_SCAN_NAME).setText("Renamed");
    frame->pressOk();
    processEvents();
    EXPECT_EQ(fieldText(config.name), "Renamed");
    EXPECT_TRUE(config.flags & KFCNFGFLAG_SAVE);
    EXPECT_EQ(config.DataType, static_cast<LONG>(KFCNFGMODE_GREY)) << "the template's unchecked buttons are not a mode";
    EXPECT_EQ(config.Xresolution, 300);
    EXPECT_EQ(config.Intensity, 30) << "the template's slider positions are not the record's";
    EXPECT_EQ(config.Contrast, 60);
}

TEST_F(ScanSettingsPage, AnEmptyResolutionListDisablesTheSliderAndKeepsTheResolution)
{
    // The device does report resolutions, but both are above what the page accepts, so the list
    // ends up empty.
    registerScanner("Resolutions=4800,9600\n");
    _KFCONFIG& config = activeConfig();
    config.Xresolution = config.Yresolution = 300;
    CKeyfoldScanConfig& p = open();
    EXPECT_TRUE(p.resolutions().values.empty());
    EXPECT_FALSE(p.item(IDC_RESOLUTION).isEnabled());
    // Changing the mode makes the page store on OK. Otherwise an unchanged resolution would prove
    // nothing.
    click(p.item(IDC_MODE_GREY));
    frame->pressOk();
    processEvents();
    EXPECT_EQ(config.Xresolution, 300);
    EXPECT_EQ(config.DataType, static_cast<LONG>(KFCNFGMODE_GREY));
}

TEST_F(ScanSettingsPage, VirtualReScanBrightnessAndContrastAreShownButNeverStored)
{
    // The VirtualReScan bridge and its information object's stand-in, which knows the scanner's settings
    // around the zero point 32768: brightness 32818, contrast 32788.
    const auto commonData = kf::core::folderPath(kf::core::Folder::CommonAppData);
    // The settings are offsets from the zero point: 50 stands for 32768 + 50 = 32818 and 20 for
    // 32788. The page is expected to show the offsets as percentages.
    kf::testing::writeTestFile(commonData / "StandIns" / "VRSInfo.ini",
                               "[VRSInfo]\nVersion=4.10.040\n[Scanner " + kScanner + "]\nSetting1=50\nSetting2=20\n");
    kf::testing::writeTestFile(commonData / "Zezir" / "Vrs" / "Scanner Settings" / (kScanner + ".xml"), "<settings/>");
    ASSERT_EQ(kf::com::runRegistrar({KF_VRSBRIDGE_MODULE, KF_VRSINFO_MODULE}), 0);
    registerScanner("");
    // Set before the page opens and cleared again by the test itself after OK, because TearDown
    // makes no call that names it.
    kf::shared::setActiveScannerName(kScanner);
    _KFCONFIG& config = activeConfig();
    config.DataType = static_cast<LONG>(KFCNFGMODE_COLOR);
    // 40 and 70 differ from the 50 and 20 of the other source, so the labels tell which one the
    // page shows and the record tells whether it was overwritten.
    config.Intensity = 40;
    config.Contrast = 70;
    kf::core::copyToFieldTruncated(config.VRSConfig, sizeof config.VRSConfig, "ColorMode=1;");
    CKeyfoldScanConfig& p = open();
    EXPECT_EQ(text(p, IDC_BRIGHTNESS_TEXT), "50 %");
    EXPECT_EQ(text(p, IDC_CONTRAST_TEXT), "20 %");
    EXPECT_EQ(p.trackBar(IDC_BRIGHTNESS).getPos(), 50);

    // A real change forces a store, so the unchanged brightness and contrast below were left out
    // on purpose and not merely skipped with the rest.
    click(p.item(IDC_MODE_GREY));
    frame->pressOk();
    processEvents();
    kf::shared::setActiveScannerName("");
    EXPECT_EQ(config.DataType, static_cast<LONG>(KFCNFGMODE_GREY)) << "the page applied";
    EXPECT_EQ(config.Intensity, 40) << "VirtualReScan's brightness is not the record's";
    EXPECT_EQ(config.Contrast, 70);
}

} // namespace
} // namespace kf::config
