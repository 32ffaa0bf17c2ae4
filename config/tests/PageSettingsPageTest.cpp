// The standard page sizes against the limits real device objects report, and the page settings page
// offscreen in a sheet with the scan settings page.
#include "config/tests/PageHarness.h"

#include "interfaces/IKFTDevice.h"
#include "platform/com/Registrar.h"
#include "platform/core/Locale.h"
#include "platform/core/Text.h"
#include "platform/ui/testing/UiDriver.h"
#include "shared/ScannerDevice.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>

namespace kf::config {
namespace {

using namespace kf::ui;
using namespace kf::ui::testing;
using testing::kDevice;
using testing::kScanner;

// Registered while statics are initialised, before googletest starts its first test. Googletest
// owns the environment and deletes it, so nothing here may; the pointer exists to give the
// registration an initialiser to run in.
const auto* const kStore = ::testing::AddGlobalTestEnvironment(new testing::RegisteredStore);

// Positions in PageSizeTable, the same numbers that OfferedEntries and MatchPageSize return.
// Inserting or reordering table entries shifts them, and these constants have to follow.
constexpr int kLegal = 3, kLetter = 6, kBusinessCard = 10, kIdCardLandscape = 11, kIdCardLandscape2 = 12, kA4 = 17,
              kA5 = 18, kIdCardPortrait = 47, kIdCard2x35 = 48;

bool has(const std::vector<int>& list, int index) { return std::find(list.begin(), list.end(), index) != list.end(); }

// Uses the harness to register virtual scanners and read their limits back through a device
// object; no sheet is opened in these tests.
class PageSizeLimits : public testing::PageHarness {};

TEST_F(PageSizeLimits, VirtualScannerDescriptionsGiveTheLimitsAndTheSizesOffered)
{
    // The two lists are samples: a size named in neither is not checked. An empty machineMaxLength
    // means the registry value is removed for that row, not that it is 0.
    struct Row {
        const char* reason;
        const char* keys;
        std::optional<DWORD> machineMaxLength;
        LONG maxWidth, maxHeight;
        LONG minWidth, minHeight;
        bool feederOnly;
        std::vector<int> offered, missing;
    };
    // Limits are in thousandths of an inch, while the minimum keys are in hundredths:
    // MinimumPageWidth=200 has to come back as 2000. In the fifth row MinimumPageLength=300 gives
    // a minimum height of 3000; the machine length of 1000 lies below it, so the maximum height is
    // expected to be 3000 too, and Letter (11000 high) and A5 (about 8268) drop out.
    const Row rows[] = {
        {"flatbed only: Letter and A4 fit, Legal is too long; no minimum test", "Flatbed=1\n", std::nullopt, 8500, 11700, 2000, 2000,
         false, {kLetter, kA4, kBusinessCard}, {kLegal}},
        {"sheet-fed minimum 2 x 3 in drops the business card", "Flatbed=0\nSheetFed=1\nMinimumPageWidth=200\nMinimumPageLength=300\n",
         std::nullopt, 8500, 14000, 2000, 3000, true, {kIdCard2x35, kLegal}, {kBusinessCard}},
        {"without DOUBLEFD the landscape ID cards go", "", std::nullopt, 8500, 11700, 2000, 2000, false, {kIdCardPortrait, kIdCard2x35},
         {kIdCardLandscape, kIdCardLandscape2}},
        {"with DOUBLEFD they are offered", "DoubleFeedDetection=1\n", std::nullopt, 8500, 11700, 2000, 2000, false,
         {kIdCardLandscape, kIdCardLandscape2}, {}},
        {"a machine length below the minimum height gives the minimum", "Flatbed=0\nSheetFed=1\nMinimumPageLength=300\n", 1000u, 8500,
         3000, 2000, 3000, true, {}, {kLetter, kA5}},
        {"a 40000-long feeder is capped at 38000", "Flatbed=0\nFeeder=1\nFeederHeight=40000\n", std::nullopt, 8500, 38000, 2000, 2000,
         true, {kLegal}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        registerScanner(row.keys);
        // The value is either written or deleted, so that a row states it in full. Without the
        // delete, the 1000 of the fifth row could still be there for the sixth, which expects
        // 38000.
        if (row.machineMaxLength)
            kf::registry::Key::create(HKEY_LOCAL_MACHINE, "Software\\Trevalon\\Keyfold 4.0\\" + kScanner).writeDword("MaxPageLength", *row.machineMaxLength);
        else
            kf::registry::Key::create(HKEY_LOCAL_MACHINE, "Software\\Trevalon\\Keyfold 4.0\\" + kScanner).deleteValue("MaxPageLength");
        // Created after the scanner and the registry value are in place, and anew for each row, so
        // the limits come from this row's description.
        auto device = kf::shared::ScannerDevice::create(kDevice);
        ASSERT_TRUE(device);
        const DeviceSizeLimits limits = DeviceSizeLimitsOf(*device);
        EXPECT_EQ(limits.maximumWidth, row.maxWidth);
        EXPECT_EQ(limits.maximumHeight, row.maxHeight);
        EXPECT_EQ(limits.truncatedMinimumWidth(), row.minWidth);
        EXPECT_EQ(limits.truncatedMinimumHeight(), row.minHeight);
        EXPECT_EQ(limits.feederOnly, row.feederOnly);
        const std::vector<int> offered = OfferedEntries(limits);
        for (int index : row.offered) EXPECT_TRUE(has(offered, index)) << index;
        for (int index : row.missing) EXPECT_FALSE(has(offered, index)) << index;
        EXPECT_TRUE(has(offered, kCustomPageSizeIndex)) << "the custom size is always offered";
    }
}

TEST_F(PageSizeLimits, TheSaneObjectGivesItsGeometryAndLeavesTheMinimaAtTheirDefaults)
{
    // The SANE test backend's scan area is 200 x 200 mm; SANE names no smallest page.
    ::setenv("SANE_CONFIG_DIR", (std::filesystem::path(std::getenv("KF_TEST_DATA")) / "sane").c_str(), 1);
    // Registration has to succeed before the class can be created from its GUID in the next
    // statement; the remaining checks need the device, hence the asserts.
    ASSERT_EQ(kf::com::runRegistrar({KF_SANE_SCANNER_MODULE}), 0);
    auto device = kf::shared::ScannerDevice::create(makeGuid("3F1C7B52-8E4D-4A69-9C0B-2D5E7A1F6B34"));
    ASSERT_TRUE(device);
    // The first SANE device, as the device service selects it.
    _KFSCANINFO info = device->GetScanInfo();
    // Value carries the input of both calls: first the marker that goes with the multi-unit query,
    // then the number of the unit to select, 1 for the first. The same record is reused, so Value
    // must be set again in between.
    info.Value = kf::device::kMultiUnitMarker;
    ASSERT_EQ(device->QueryValue(kf::device::MultiUnitQuery, info), 0);
    info.Value = 1;
    ASSERT_EQ(device->QueryValue(kf::device::SelectUnit, info), 0);
    const DeviceSizeLimits limits = DeviceSizeLimitsOf(*device);
    // 200 mm / 25.4 is 7.874 in, so 7874 thousandths both ways.
    EXPECT_EQ(limits.maximumWidth, 7874);
    EXPECT_EQ(limits.maximumHeight, 7874);
    EXPECT_EQ(limits.truncatedMinimumWidth(), 3500) << "3.5 x 2 in hold";
    EXPECT_EQ(limits.truncatedMinimumHeight(), 2000);
    const std::vector<int> offered = OfferedEntries(limits);
    // Letter (8500) and A4 (8268) are too wide for 7874. A5 is narrow enough at about 5827, but
    // its 210 mm height is 8268 and does not fit. A6, 105 x 148 mm, is about 4134 x 5827 and
    // passes both the maxima and the 3500 x 2000 minimum.
    for (int index : {kLetter, kA4, kA5}) EXPECT_FALSE(has(offered, index)) << index;
    EXPECT_TRUE(has(offered, 36)) << "A6 fits";
}

TEST(PageSizeRules, LimitsThatCannotBeReadOfferWhatTheyCan)
{
    // A record without feeder or flatbed: only the custom size, and its zero maxima never shrink a size.
    _KFSCANINFO none{};
    // DeriveSizeLimits works on a plain record, so this case needs neither a registered scanner
    // nor the harness.
    const DeviceSizeLimits noTransport = DeriveSizeLimits(none, std::nullopt, std::nullopt, "Nobody", "");
    EXPECT_EQ(OfferedEntries(noTransport), std::vector<int>{kCustomPageSizeIndex});
    EXPECT_EQ(noTransport.maximumWidth, 0);
    EXPECT_FALSE(noTransport.maximaApply());
    // No device at all: every size, no maximum.
    const DeviceSizeLimits unknown = UnknownSizeLimits();
    EXPECT_EQ(OfferedEntries(unknown).size(), kPageSizeCount);
    EXPECT_FALSE(unknown.maximaApply());
    // The same 3.5 x 2 in defaults that the SANE object ends up with: a minimum nobody names falls
    // back to these, whereas a maximum nobody names is simply not applied.
    EXPECT_EQ(unknown.truncatedMinimumWidth(), 3500);
    EXPECT_EQ(unknown.truncatedMinimumHeight(), 2000);
}

TEST(PageSizeRules, AConfigurationsSizeIsTheLastStandardSizeItMatches)
{
    struct Row {
        const char* reason;
        LONG width, height;
        int expected;
    };
    // The A5 row sits at the edge of the tolerance: 5905 is 149.99 mm and 8346 is 211.99 mm, which
    // come within one of 148 x 210 only once the fractions are dropped, to 149 and 211. Inch
    // entries get no such margin, so 8501 is already custom.
    const Row rows[] = {
        {"A4 converted to thousandths", 8268, 11693, kA4},
        {"nothing is the custom entry", 0, 0, kCustomPageSizeIndex},
        {"inch entries match exactly", 8500, 11000, kLetter},
        {"one thousandth off is custom", 8501, 11000, kCustomPageSizeIndex},
        {"metric entries match within a millimetre", 5905, 8346, kA5},
        {"the stored size, not the name: 54 x 86 mm", 2126, 3385, 46},
    };
    // AllEntries takes the whole table and no device limits, so the answer depends on the width
    // and height alone.
    for (const Row& row : rows) EXPECT_EQ(MatchPageSize(AllEntries(), row.width, row.height), row.expected) << row.reason;
}

// Tests register a scanner and fill the active record first and open the sheet last, because the
// page takes its controls from both when it is shown. References to the record stay in use
// afterwards: the assertions read what the page has written into it.
class PageSettingsPage : public testing::PageHarness {
protected:
    CKeyfoldPageConfig& openPage()
    {
        open({CLSID_KeyfoldPageConfig});
        return page<CKeyfoldPageConfig>(CLSID_KeyfoldPageConfig);
    }
    // Types into a size edit as the user does: everything selected, then the keys.
    static void typeInto(Dialog& p, int id, std::string_view text)
    {
        // Moving the focus here also takes it from the edit that had it, and losing the focus is
        // what makes an edit hold its size to the limits. Typing into the second edit can
        // therefore change the value of the first.
        p.item(id).setFocus();
        p.edit(id).setSel(0, -1);
        typeText(p.item(id), text);
    }
    static bool checked(Dialog& p, int id) { return p.button(id).getCheck() == BST_CHECKED; }
};

TEST_F(PageSettingsPage, AGreyscaleModeAppliedOnTheScanPageOffersColourDropout)
{
    registerScanner("Capabilities=FILTER\n");
    _KFCONFIG& config = activeConfig();
    config.DataType = static_cast<LONG>(KFCNFGMODE_COLOR);
    // 0xFF is red, since a COLORREF keeps red in the low byte. The colour stays in the record
    // while the mode is colour and the box is off, which is why the box can come back checked with
    // red once the mode is grey.
    config.ColorDropOut = 0xFF;
    open({CLSID_KeyfoldScanConfig, CLSID_KeyfoldPageConfig});
    // The page settings page is shown while the record still says colour. The checks after Apply
    // then prove a refresh of a page already on display, not a first load with the new mode.
    frame->selectPage(1);
    processEvents();
    auto& settings = page<CKeyfoldPageConfig>(CLSID_KeyfoldPageConfig);
    EXPECT_FALSE(settings.item(IDC_DROPOUT).isEnabled()) << "colour scans drop no colour";
    EXPECT_FALSE(checked(settings, IDC_DROPOUT));

    frame->selectPage(0);
    processEvents();
    auto& scan = page<CKeyfoldScanConfig>(CLSID_KeyfoldScanConfig);
    click(scan.item(IDC_MODE_GREY));
    frame->pressApply();
    processEvents();
    EXPECT_EQ(config.DataType, static_cast<LONG>(KFCNFGMODE_GREY));
    EXPECT_TRUE(settings.item(IDC_DROPOUT).isEnabled()) << "the scan page's Apply refreshed this page";
    EXPECT_TRUE(checked(settings, IDC_DROPOUT)) << "the record's red dropout shows again";
    EXPECT_TRUE(checked(settings, IDC_DROPOUT_RED));
}

TEST_F(PageSettingsPage, AnApplyOfTheScanPageKeepsThisPagesUnappliedEdits)
{
    // The scan settings page stores a configuration whose flags are 0 and tells the other pages, before
    // this page applies: the edits made here must reach the record all the same.
    registerScanner("Capabilities=DUPLEX,CROP,FILTER\nDoubleFeedDetection=1\nEdgeCleanup=off\n");
    _KFCONFIG& config = activeConfig();
    config.flags = 0;
    config.DataType = static_cast<LONG>(KFCNFGMODE_GREY);
    open({CLSID_KeyfoldScanConfig, CLSID_KeyfoldPageConfigDFD});
    frame->selectPage(1);
    processEvents();
    auto& settings = page<CKeyfoldPageConfigDFD>(CLSID_KeyfoldPageConfigDFD);
    // One click turns a box on only if it starts off. That is why the scanner is registered with
    // EdgeCleanup=off: with the device's default on, the box would start checked and this click
    // would clear it.
    for (int id : {IDC_DUPLEX, IDC_AUTOCROP, IDC_DROPOUT, IDC_DOUBLE_FEED, IDC_SKIP_BLANK, IDC_EDGE_CLEANUP}) click(settings.item(id));
    // Clicked after the dropout box, as the colour belongs to that choice. Green is 0x00FF00 in a
    // COLORREF, so the record must hold 0xFF00 and not the red default.
    click(settings.item(IDC_DROPOUT_GREEN));
    frame->pressOk();
    processEvents();
    EXPECT_EQ(config.Duplex, 1);
    EXPECT_EQ(config.Crop, 1);
    EXPECT_EQ(config.ColorDropOut, 0xFF00);
    EXPECT_EQ(configureState().DoubleFeedDetectionSetting, kDoubleFeedOn);
    EXPECT_EQ(configureState().SkipBlankPageSetting, kSkipBlankOn);
    EXPECT_EQ(configureState().EdgeCleanupSetting, 1u);
}

TEST_F(PageSettingsPage, ImprovementsFollowTheScannersWordsAndTheRecord)
{
    // A row looks at a single box. The duplex columns are the record's value before the page opens
    // and after it.
    struct Row {
        const char* reason;
        const char* keys;
        LONG resolution;
        LONG duplex;
        int box;
        bool enabled, isChecked;
        LONG duplexAfter;
    };
    const Row rows[] = {
        {"moire above 300 dpi is not offered", "Capabilities=MOIRE\n", 400, 0, IDC_MOIRE, false, false, 0},
        {"moire at 300 dpi is offered", "Capabilities=MOIRE\n", 300, 0, IDC_MOIRE, true, false, 0},
        {"duplex without DUPLEX is cleared", "", 300, 1, IDC_DUPLEX, false, false, 0},
        {"duplex with DUPLEX shows the record", "Capabilities=DUPLEX\n", 300, 1, IDC_DUPLEX, true, true, 1},
        {"edge cleanup on by the device's default", "EdgeCleanup=on\n", 300, 0, IDC_EDGE_CLEANUP, true, true, 0},
        {"edge cleanup off by the device's default", "EdgeCleanup=off\n", 300, 0, IDC_EDGE_CLEANUP, true, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        // The configure state outlives a sheet. Without the reset, an edge cleanup setting left by
        // one row could hide the device's default that the last two rows test.
        configureState().resetForTests();
        registerScanner(row.keys);
        _KFCONFIG& config = activeConfig();
        config.DataType = static_cast<LONG>(KFCNFGMODE_GREY);
        config.Xresolution = config.Yresolution = row.resolution;
        config.Duplex = row.duplex;
        CKeyfoldPageConfig& p = openPage();
        EXPECT_EQ(p.item(row.box).isEnabled(), row.enabled);
        EXPECT_EQ(checked(p, row.box), row.isChecked);
        // Read with neither Apply nor OK pressed: opening the page is enough to take Duplex from 1
        // to 0 on a scanner without DUPLEX.
        EXPECT_EQ(config.Duplex, row.duplexAfter);
        frame.reset();
    }
}

TEST_F(PageSettingsPage, CarriedValuesOfFeaturesTheScannerOrDialogLacksAreStoredOff)
{
    struct Row {
        const char* reason;
        const char* keys;
        bool doubleFeedDialog;
        DWORD doubleFeedAfter, edgeCleanupAfter;
    };
    // Double feed survives only where scanner and dialog both have it: the first row lacks the
    // dialog, the second the scanner, the third has both. The first two also name no EdgeCleanup
    // key, so the carried 1 must become 0.
    const Row rows[] = {
        {"the plain dialog on a DOUBLEFD scanner", "DoubleFeedDetection=1\n", false, 0, 0},
        {"no DOUBLEFD", "", true, 0, 0},
        {"the double-feed dialog keeps it", "DoubleFeedDetection=1\nEdgeCleanup=on\n", true, kDoubleFeedOn | kDoubleFeedPrompt, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        configureState().resetForTests();
        registerScanner(row.keys);
        activeConfig().flags |= KFCNFGFLAG_RETRY;
        // Two bits are carried, on and prompt. The expected 0 means that both go, so clearing the
        // on bit alone would fail the test.
        configureState().DoubleFeedDetectionSetting = kDoubleFeedOn | kDoubleFeedPrompt;
        configureState().EdgeCleanupSetting = 1;
        open({row.doubleFeedDialog ? CLSID_KeyfoldPageConfigDFD : CLSID_KeyfoldPageConfig});
        frame->pressOk();
        processEvents();
        EXPECT_EQ(configureState().DoubleFeedDetectionSetting, row.doubleFeedAfter);
        EXPECT_EQ(configureState().EdgeCleanupSetting, row.edgeCleanupAfter);
        frame.reset();
    }
}

TEST_F(PageSettingsPage, TypedSizesAreCleanedConvertedAndHeldToTheLimits)
{
    // Empty keys describe the default flatbed: at most 8500 x 11700, at least 2000 x 2000, as the
    // limits table above expects. The numbers in this test rest on that.
    registerScanner("");
    _KFCONFIG& config = activeConfig();
    config.PageWidth = 5000;
    config.PageHeight = 5000;
    CKeyfoldPageConfig& p = openPage();
    ASSERT_TRUE(checked(p, IDC_SIZE_CUSTOM));
    EXPECT_EQ(p.item(IDC_SIZE_WIDTH).text(), "5.00");
    EXPECT_FALSE(p.isDirty()) << "showing a size does not make the page dirty";

    typeInto(p, IDC_SIZE_WIDTH, "8.5x");
    EXPECT_EQ(p.item(IDC_SIZE_WIDTH).text(), "8.5") << "the x is removed at once";
    EXPECT_EQ(p.edit(IDC_SIZE_WIDTH).balloonTipText(), "Invalid entry ..");
    // The record follows the typing, without a change of focus or Apply. A size out of range is
    // stored as typed at first and is brought to the limit when the edit loses the focus.
    EXPECT_EQ(config.PageWidth, 8500);

    typeInto(p, IDC_SIZE_WIDTH, "99999999999");
    EXPECT_EQ(config.PageWidth, std::numeric_limits<LONG>::max()) << "eleven digits saturate instead of wrapping";
    // Puts 8500 back before the unit is switched, so that the millimetre text comes from a
    // sensible width.
    typeInto(p, IDC_SIZE_WIDTH, "8.5");

    // Millimetres: 216 mm is 8504, within 20 above the 8500 maximum.
    click(p.item(IDC_SIZE_UNIT));
    // 8500 is 215.9 mm and shows as 216, which converts back to 8504. Without the margin, retyping
    // the number shown would exceed the maximum. 217 mm is 8543, 43 above and outside the margin,
    // so it stays in the record while the edit has the focus.
    EXPECT_EQ(p.item(IDC_SIZE_WIDTH).text(), "216");
    typeInto(p, IDC_SIZE_WIDTH, "217");
    EXPECT_EQ(config.PageWidth, 8543);
    typeInto(p, IDC_SIZE_WIDTH, "216");
    EXPECT_EQ(config.PageWidth, 8500);

    // A height below the minimum becomes the minimum when the edit loses the focus.
    typeInto(p, IDC_SIZE_HEIGHT, "25");
    // 25 mm is 984, below 2000. The focus change triggers the correction, and the 2000 stored is
    // 50.8 mm, shown as 51.
    p.item(IDC_SIZE_WIDTH).setFocus();
    processEvents();
    EXPECT_EQ(config.PageHeight, 2000);
    EXPECT_EQ(p.edit(IDC_SIZE_HEIGHT).balloonTipText(), "The size has been adjusted to the minimum valid size.");
    EXPECT_EQ(p.item(IDC_SIZE_HEIGHT).text(), "51");

    // Enter with a height above the maximum moves the focus through the edits instead of closing.
    typeInto(p, IDC_SIZE_HEIGHT, "400");
    // 400 mm / 25.4 is 15.748 in. The value is above 11700 but still stands, because the edit has
    // not been left yet.
    EXPECT_EQ(config.PageHeight, 15748);
    pressKey(p.item(IDC_SIZE_HEIGHT), VK_RETURN);
    processEvents();
    EXPECT_EQ(frame->result(), -1) << "the sheet stays open";
    EXPECT_EQ(config.PageHeight, 11700) << "leaving the edit brought it to the maximum";
}

TEST_F(PageSettingsPage, UnderACommaLocaleThePeriodKeyTypesAComma)
{
    // Set before the page opens, because the first text, "5,00", is already formatted with it.
    // Inches are kept so that 8,5 must again give 8500.
    kf::core::ScopedLocale comma({.isMetric = false, .decimalSeparator = ','});
    registerScanner("");
    _KFCONFIG& config = activeConfig();
    config.PageWidth = 5000;
    config.PageHeight = 5000;
    CKeyfoldPageConfig& p = openPage();
    EXPECT_EQ(p.item(IDC_SIZE_WIDTH).text(), "5,00");
    typeInto(p, IDC_SIZE_WIDTH, "8.5");
    EXPECT_EQ(p.item(IDC_SIZE_WIDTH).text(), "8,5");
    EXPECT_EQ(config.PageWidth, 8500);
}

TEST_F(PageSettingsPage, StandardOnAnUnknownSizeWithoutLetterTakesTheFirstSizeOffered)
{
    // A feeder 8 in wide takes no Letter.
    registerScanner("Flatbed=0\nFeeder=1\nFeederWidth=8000\n");
    _KFCONFIG& config = activeConfig();
    // 4321 x 4321 matches no standard size, so the page starts on custom and the click on Standard
    // has to pick a size itself.
    config.PageWidth = 4321;
    config.PageHeight = 4321;
    CKeyfoldPageConfig& p = openPage();
    ASSERT_TRUE(checked(p, IDC_SIZE_CUSTOM));
    click(p.item(IDC_SIZE_STANDARD));
    // The expected size is worked out from the page's own limits, so the test holds when the table
    // changes, as long as Letter stays too wide for 8000.
    const std::vector<int> offered = OfferedEntries(p.sizeLimits());
    const PageSize first = EntrySize(PageSizeTable[static_cast<std::size_t>(offered.front())]);
    EXPECT_EQ(config.PageWidth, static_cast<LONG>(first.width));
    EXPECT_EQ(config.PageHeight, static_cast<LONG>(first.height));
    EXPECT_NE(p.comboBox(IDC_SIZE_LIST).getCurSel(), CB_ERR) << "the size taken is one the list shows";
}

TEST_F(PageSettingsPage, WithoutADeviceEverySizeIsOfferedAndNothingIsClamped)
{
    registerScanner("");
    // The record names a device GUID other than the registered scanner's, so the page finds no
    // device and works with unknown limits.
    _KFCONFIG& config = activeConfig(makeGuid("6C1F0B52-3D5E-4A7B-9C8D-2E4F6A8B0C5F"));
    config.PageWidth = 5000;
    config.PageHeight = 5000;
    CKeyfoldPageConfig& p = openPage();
    EXPECT_EQ(p.comboBox(IDC_SIZE_LIST).getCount(), static_cast<int>(kPageSizeCount));
    // 40 in is beyond even the 38000 cap on long feeders. Moving the focus on gives the page its
    // chance to clamp, and OK a second one; 40000 must survive both.
    typeInto(p, IDC_SIZE_WIDTH, "40");
    p.item(IDC_SIZE_HEIGHT).setFocus();
    processEvents();
    EXPECT_FALSE(p.edit(IDC_SIZE_WIDTH).isBalloonTipShown()) << "no maximum is known";
    frame->pressOk();
    processEvents();
    EXPECT_EQ(config.PageWidth, 40000);
}

TEST_F(PageSettingsPage, LaysOutCleanly)
{
    // Names every feature the page has a control for in these tests, so the layout is checked with
    // the controls in use. Both dialogs are measured, the first sheet being closed before the
    // second opens.
    registerScanner("DoubleFeedDetection=1\nEdgeCleanup=on\nCapabilities=DUPLEX,CROP,MOIRE,FILTER,DESKEW,AUTOROTATE90\n");
    activeConfig();
    open({CLSID_KeyfoldPageConfigDFD});
    EXPECT_TRUE(layoutProblems(frame->window()).empty());
    saveScreenshot(frame->window(), "page-settings-dfd");
    frame.reset();
    open({CLSID_KeyfoldPageConfig});
    EXPECT_TRUE(layoutProblems(frame->window()).empty());
    saveScreenshot(frame->window(), "page-settings");
}

} // namespace
} // namespace kf::config
