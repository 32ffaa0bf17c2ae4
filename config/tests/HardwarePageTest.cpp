// The hardware and workgroup pages offscreen in a property frame, over virtual scanners registered with
// kfregsvr and a tray handler that answers from the rows each test gives, in the tray program's own text.
#include "config/ConfigureCtrl.h"
#include "config/ConfigureState.h"
#include "config/KeyfoldHardware.h"
#include "config/KeyfoldWorkGroup.h"
#include "config/tests/DeviceProbePage.h"
#include "interfaces/ITrayHandler.h"
#include "interfaces/TrayMessages.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/Registrar.h"
#include "platform/core/Locale.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/TextPopup.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"
#include "tray/HardwareTable.h"
#include "tray/tests/TestTrayHandler.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace kf::config {
namespace {

using namespace kf::ui;
using namespace kf::ui::testing;
using kf::tray::HardwareRecord;
namespace fs = std::filesystem;

// Each id is used twice: as the ClassId of a description that Registered writes, and as the clsid
// of the rows a test gives the tray. The two must match, and no two scanners may share an id.
// kFailing and kSane have no entry in kDescriptions.
constexpr CLSID kOffice = makeGuid("A5000000-0000-0000-0000-000000000001");
constexpr CLSID kFeeder = makeGuid("A5000000-0000-0000-0000-000000000002");
constexpr CLSID kSheet = makeGuid("A5000000-0000-0000-0000-000000000003");
constexpr CLSID kFlatbed = makeGuid("A5000000-0000-0000-0000-000000000004");
constexpr CLSID kPanel = makeGuid("A5000000-0000-0000-0000-000000000005");
constexpr CLSID kFlatFeeder = makeGuid("A5000000-0000-0000-0000-000000000007");
constexpr CLSID kFailing = makeGuid("F0000000-0000-0000-0000-0000000000FA"); // every call fails
// The SANE device object, over the SANE test backend with its test options (data/sane-buttons).
constexpr CLSID kSane = makeGuid("3F1C7B52-8E4D-4A69-9C0B-2D5E7A1F6B34");
// Kept as text because it goes straight into the description files, and it has the same value the
// tests compare with PageClass().
const std::string kProbe = CLSID_KfDeviceProbePage.toString();

// The body holds the lines that follow ClassId. It must end with a newline, because SetUp may
// append a ConfigurationPage line directly to it.
struct Description { CLSID clsid; const char* body; };
// Two length units occur here: FeederHeight=14000 is shown as 14.00", so it counts thousandths of
// an inch, while MinimumPageLength=1500 is shown as 15.00" and counts hundredths. Changing a value
// here changes the lines expected in CapabilitiesFollowTheDevicesRecord.
const Description kDescriptions[] = {
    {kOffice, "Name=Office Duplex\nShortName=Office\nFeeder=1\nDuplexFeeder=1\nButtons=Scan,Copy,Email\nPicture=device.png\n"
              "OpticalResolution=600\n"},
    {kFeeder, "Name=Feeder Only\nFlatbed=0\nFeeder=1\nResolutions=300\n"},
    {kSheet, "Name=Sheet Scanner\nShortName=Sheet\nFlatbed=0\nSheetFed=1\nFlatbedHeight=0\nFeederHeight=14000\n"
             "MinimumPageLength=0\nResolutions=300\n"},
    {kFlatbed, "Name=Flatbed Only\nMinimumPageLength=1500\nResolutions=1200\nButtons=Scan\n"},
    {kPanel, "Name=Panel\nUnits=1,2,500\nResolutions=300\n"},
    {kFlatFeeder, "Name=Flat Feeder\nFeeder=1\nResolutions=300\n"},
};

// Runs once ahead of the tests, since registration is shared by all of them. A fatal failure in
// SetUp keeps Google Test from running any test, so no page is tried against half-registered
// scanners.
class Registered final : public ::testing::Environment {
public:
    void SetUp() override
    {
        const fs::path folder = kf::core::folderPath(kf::core::Folder::CommonAppData) / "VirtualScanners";
        // A plain 18 by 18 square is enough: the tests only ask whether the page shows an icon,
        // not what is in it. The folder has to exist before the picture can be saved into it.
        Image picture(18, 18);
        picture.fill(RGB(30, 90, 200));
        fs::create_directories(folder);
        ASSERT_TRUE(picture.savePng(folder / "device.png"));
        // The counter goes up before it is used, so the files are device1.ini for kOffice up to
        // device6.ini for kFlatFeeder.
        int n = 0;
        for (const auto& d : kDescriptions) {
            std::string body = "[Device]\nClassId=" + d.clsid.toString() + "\n" + d.body;
            // These two scanners stay without a configuration page of their own. A test that opens
            // Properties or checks PageClass() for a page has to use one of the others.
            if (d.clsid != kFeeder && d.clsid != kFlatFeeder) body += "ConfigurationPage=" + kProbe + "\n";
            kf::testing::writeTestFile(folder / ("device" + std::to_string(++n) + ".ini"), body);
        }
        // Set before the registrar runs, so that the child processes inherit it along with this
        // one. The last argument replaces a value already in the environment; without KF_TEST_DATA
        // the variable is left as it was.
        if (const char* data = std::getenv("KF_TEST_DATA"))
            ::setenv("SANE_CONFIG_DIR", (fs::path(data) / "sane-buttons").c_str(), 1);
        // One registrar run per module, so a failure names the module that caused it.
        for (const char* module : {KF_VIRTUAL_SCANNER_MODULE, CONFIGURE_MODULE, KF_DEVICE_PROBE_PAGE, KF_FAILING_DEVICE, KF_SANE_SCANNER_MODULE})
            ASSERT_EQ(kf::com::runRegistrar({module}), 0) << module;
    }
};
// The initializer is what matters: it adds the environment before main starts. Google Test owns
// the object and deletes it, so the pointer must not be freed here.
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new Registered);

// Builds one row as the tray would report it. The defaults describe an unlocked scanner on the
// host "office", so a test spells out only what it is about. The record starts zeroed, which
// leaves every field not set here at zero.
HardwareRecord row(const CLSID& clsid, const std::string& name, const std::string& shortName, const std::string& host = "office",
                   DWORD flags = 0, const std::string& user = "Unknown User")
{
    HardwareRecord r{};
    r.clsid = clsid;
    kf::core::copyToFieldTruncated(r.name, sizeof r.name, name);
    kf::core::copyToFieldTruncated(r.shortName, sizeof r.shortName, shortName);
    kf::core::copyToFieldTruncated(r.host, sizeof r.host, host);
    kf::core::copyToFieldTruncated(r.user, sizeof r.user, user);
    r.flags = flags;
    return r;
}

using kf::tray::testing::RowTray;

// A tree as lines: two blanks per level, the text, the image in brackets, and "+" for an expanded node.
std::vector<std::string> treeLines(const TreeView& tree)
{
    std::vector<std::string> lines;
    // A std::function, because the lambda has to call itself. The loop goes along the siblings and
    // the recursion goes down, so a parent comes before its children. An expanded node at depth 1
    // with image 1 becomes "  Sheet Scanner [1]+". Item 0 ends a level, so an empty tree gives an
    // empty list.
    std::function<void(TreeItem, int)> walk = [&](TreeItem item, int depth) {
        for (; item != 0; item = tree.getNextSibling(item)) {
            lines.push_back(std::string(2 * static_cast<std::size_t>(depth), ' ') + tree.getItemText(item) + " [" +
                            std::to_string(tree.getItemImage(item)) + "]" + (tree.isExpanded(item) ? "+" : ""));
            walk(tree.getChild(item), depth + 1);
        }
    };
    walk(tree.getRoot(), 0);
    return lines;
}

// The capability lines under the scanner node (texts only).
std::vector<std::string> capabilityLines(const TreeView& tree)
{
    std::vector<std::string> lines;
    for (TreeItem item = tree.getChild(tree.getRoot()); item != 0; item = tree.getNextSibling(item)) lines.push_back(tree.getItemText(item));
    return lines;
}

// A test fills tray->rows and tray->active first and then calls open(), because the page reads
// them while it is being opened. The page pointers do not own anything: they hold only while the
// frame keeps its page, and after frame.reset() they must not be used until the next open().
class HardwarePage : public ::testing::Test {
protected:
    // The state is shared by the whole process; a FrameReady left by an earlier test would change
    // the captions seen here.
    void SetUp() override { configureState().resetForTests(); }
    void TearDown() override
    {
        // The frame goes first, so that anything its page does to the shared state while closing
        // is wiped by the reset after it.
        frame.reset();
        configureState().resetForTests();
    }

    // The assertion on create() leaves only this function, not the calling test. Both page classes
    // go through the same path, and the caption given here is what a page replaces when it
    // prepares the frame.
    void open(const CLSID& pageClass = CLSID_KeyfoldHardware, std::string caption = "Devices")
    {
        PropertyFrameParams params;
        params.caption = std::move(caption);
        // The tray is the one object handed to the page. WithoutATrayHandlerTheTreesStayEmpty
        // covers a frame that passes none.
        params.objects = {ComPtr<IUnknown>(static_cast<ITrayHandler*>(tray.get()))};
        params.pages = {pageClass};
        // Makes the pages directly instead of through their registered classes, so that the test
        // can keep a pointer to the concrete class and call its own methods. The reference in made
        // is what keeps the page alive.
        frame = std::make_unique<PropertyFrame>(params, [this](const CLSID& clsid, ComPtr<IPropertyPage>& made) {
            if (clsid == CLSID_KeyfoldHardware) {
                auto p = CKeyfoldHardware::make();
                hardware = p.get();
                made = p;
                return S_OK;
            }
            if (clsid == CLSID_KeyfoldWorkGroup) {
                auto p = CKeyfoldWorkGroup::make();
                workgroup = p.get();
                made = p;
                return S_OK;
            }
            return REGDB_E_CLASSNOTREG;
        });
        ASSERT_EQ(frame->create(), S_OK);
        frame->window().show(SW_SHOW);
        processEvents();
    }
    TreeView& scanners() { return hardware->treeView(IDC_HARDWARE_TREE); }
    TreeView& capabilities() { return hardware->treeView(IDC_CAPABILITY_TREE); }
    // Selects the scanner node of row i as a click would.
    void selectScanner(LONG index)
    {
        // Looks only at the children of the host node, whose item data is the row's index; lock
        // nodes lie one level deeper and are not reached. If no row has the index, the selection
        // stays as it was.
        for (TreeItem item = scanners().getChild(scanners().getRoot()); item != 0; item = scanners().getNextSibling(item))
            if (scanners().getItemData(item) == index) scanners().selectItem(item);
        processEvents();
    }
    void clickButton(int id)
    {
        // The events are processed at once, so a caller can check the outcome on the next line. A
        // Properties click also runs the modal script inside this call, which is why scripts are
        // set up before it.
        click(hardware->item(id));
        processEvents();
    }

    // Declared before the frame, so it is destroyed after it: members go in reverse order.
    ComPtr<RowTray> tray = RowTray::make();
    std::unique_ptr<PropertyFrame> frame;
    CKeyfoldHardware* hardware = nullptr;
    CKeyfoldWorkGroup* workgroup = nullptr;
};

// The first row's host names the root, and rows from "other" are listed under it too. The panels
// pin how a unit's number matters: "Panel #499" appears under its full name with image 1, "Panel
// #501" under its short name "Panel 501" with image 2.
TEST_F(HardwarePage, ListsLocalAndWorkgroupScannersUnderTheFirstHost)
{
    tray->rows = {row(kOffice, "Office Duplex", "Office"), row(kFeeder, "Panel #499", "P499", "other"),
                  row(kPanel, "Panel #501", "Panel 501", "other"),
                  row(kSheet, "Sheet Scanner", "Sheet", "office", kf::tray::kHardwareLocked, "alice using Twain")};
    // An index into rows, so the second scanner has to be selected on opening instead of the
    // first.
    tray->active = 1;
    open();
    EXPECT_EQ(treeLines(scanners()), (std::vector<std::string>{
                                         "Local Host (office) [0]+",
                                         "  Office Duplex [1]",
                                         "  Panel #499 [1]",
                                         "  Panel 501 [2]",
                                         "  Sheet Scanner [1]+",
                                         "    alice using Twain [9]",
                                     }));
    EXPECT_EQ(tray->configurationWindow, hardware->hwnd()) << "the tray sends its updates to the page";
    EXPECT_EQ(hardware->SelectedIndex(), 1) << "the tray's current scanner";
    EXPECT_EQ(scanners().getItemText(scanners().getSelection()), "Panel #499");
    EXPECT_EQ(capabilities().getItemText(capabilities().getRoot()), "Panel #499");
    EXPECT_EQ(scanners().getBkColor(), 0xFAF5F5u);

    // The tray's current scanner moves and its table changes: the page follows both.
    tray->rows.erase(tray->rows.begin());
    // After the erase the old row 1 is row 0, so index 2 now means the sheet scanner. Rows and
    // index must both be in place before the message, because the page reads them while handling
    // it.
    tray->rows[0] = row(kFeeder, "Feeder Only", "Feeder", "");
    tray->active = 2;
    hardware->sendMessage(WM_UPDATEHARDWARE);
    processEvents();
    // treeLines puts a blank before the bracket, so the two blanks mean the node's text is "Local
    // Host " with neither name nor parentheses.
    EXPECT_EQ(treeLines(scanners()), (std::vector<std::string>{
                                         "Local Host  [0]+",
                                         "  Feeder Only [1]",
                                         "  Panel 501 [2]",
                                         "  Sheet Scanner [1]+",
                                         "    alice using Twain [9]",
                                     })) << "an empty host puts nothing in";
    EXPECT_EQ(scanners().getItemText(scanners().getSelection()), "Sheet Scanner");

    // Selecting the lock node shows its scanner; the host node changes nothing.
    const TreeItem sheet = scanners().getSelection();
    // The lock node is the scanner's child and must lead to the same row, 2. The root belongs to
    // no row, so selecting it must leave both the index and the capability tree alone.
    scanners().selectItem(scanners().getChild(sheet));
    processEvents();
    EXPECT_EQ(hardware->SelectedIndex(), 2);
    scanners().selectItem(scanners().getRoot());
    processEvents();
    EXPECT_EQ(hardware->SelectedIndex(), 2);
    EXPECT_EQ(capabilities().getItemText(capabilities().getRoot()), "Sheet Scanner");
}

TEST_F(HardwarePage, RefreshReadsTheTraysRowsAgain)
{
    tray->rows = {row(kOffice, "Office Duplex", "Office"), row(kFeeder, "Feeder Only", "Feeder")};
    open();
    ASSERT_EQ(treeLines(scanners()).size(), 3u);
    // No message goes to the page here, so only the button can make it notice the missing row.
    tray->rows.pop_back();
    clickButton(IDC_HARDWARE_REFRESH);
    EXPECT_EQ(treeLines(scanners()), (std::vector<std::string>{"Local Host (office) [0]+", "  Office Duplex [1]"}));
    EXPECT_TRUE(widgetOf(scanners())->hasFocus()) << "the focus goes to the tree";
}

// Covers the difference between opening and refreshing: opening uses the stored table, Refresh
// goes to the device. The table has to be on disk before open(), and its Probed=1 with an empty
// Buttons entry is what keeps the button line out at first.
TEST_F(HardwarePage, RefreshReadsTheButtonsOfASaneDeviceAgain)
{
    // The unit table as an earlier reading left it: the device read once, without a button.
    kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::UserAppData) / "SANE" / "Units.ini",
                               "[test:0]\nUnit=1\nVendor=Noname\nModel=frontend-tester\nProbed=1\nResolutions=300\nButtons=\n");
    tray->rows = {row(kSane, "Noname frontend-tester #1", "frontend-tester")};
    open();
    // Looks for the complete line, so a device reporting any number of buttons other than 1 does
    // not count.
    const auto buttonLine = [this] {
        const auto lines = capabilityLines(capabilities());
        return std::find(lines.begin(), lines.end(), "Keyfold Button Count: 1") != lines.end();
    };
    EXPECT_FALSE(buttonLine()) << "the page shows what the table keeps";
    clickButton(IDC_HARDWARE_REFRESH);
    EXPECT_TRUE(buttonLine()) << "Refresh reads the device again and finds its button";
}

TEST_F(HardwarePage, WithoutATrayHandlerTheTreesStayEmpty)
{
    // Builds its own frame because open() passes the tray every time. Only one page class is asked
    // for, so the factory need not look at the id.
    PropertyFrameParams params;
    params.pages = {CLSID_KeyfoldHardware};
    frame = std::make_unique<PropertyFrame>(params, [this](const CLSID&, ComPtr<IPropertyPage>& made) {
        auto p = CKeyfoldHardware::make();
        hardware = p.get();
        made = p;
        return S_OK;
    });
    ASSERT_EQ(frame->create(), S_OK);
    EXPECT_EQ(scanners().getCount(), 0);
    EXPECT_EQ(capabilities().getCount(), 0);
    clickButton(IDC_HARDWARE_REFRESH);
    EXPECT_EQ(scanners().getCount(), 0);
}

// One scanner with the decimal separator set for the user, and the exact lines expected below its
// node, in order.
struct CapabilityCase {
    const char* why;
    CLSID clsid;
    const char* name;
    char separator;
    std::vector<std::string> lines;
};

TEST_F(HardwarePage, CapabilitiesFollowTheDevicesRecord)
{
    const CapabilityCase cases[] = {
        {"flatbed with duplex feeder: two sizes, buttons", kOffice, "Office Duplex", '.',
         {"Scanner Type: Flatbed + Document Feeder (Duplex Capable)", "Optical Resolution: 600 x 600 dpi (72 bpp internal color)",
          "Max Flatbed Document Size:  8.50\" x 11.70\"", "Max ADF Document Size:  8.50\" x 14.00\"", "Keyfold Button Count: 3"}},
        {"a user separator \",\" in every size", kOffice, "Office Duplex", ',',
         {"Scanner Type: Flatbed + Document Feeder (Duplex Capable)", "Optical Resolution: 600 x 600 dpi (72 bpp internal color)",
          "Max Flatbed Document Size:  8,50\" x 11,70\"", "Max ADF Document Size:  8,50\" x 14,00\"", "Keyfold Button Count: 3"}},
        {"flatbed with simplex feeder", kFlatFeeder, "Flat Feeder", '.',
         {"Scanner Type: Flatbed + Document Feeder", "Optical Resolution: 300 x 300 dpi (72 bpp internal color)",
          "Max Flatbed Document Size:  8.50\" x 11.70\"", "Max ADF Document Size:  8.50\" x 14.00\""}},
        {"sheet-fed, no minimum: the feeder's 14 inches", kSheet, "Sheet Scanner", '.',
         {"Scanner Type: SheetFed", "Optical Resolution: 300 x 300 dpi (72 bpp internal color)", "Max Document Size:  8.50\" x 14.00\""}},
        {"feeder only, no buttons", kFeeder, "Feeder Only", '.',
         {"Scanner Type: Automatic Document Feeder", "Optical Resolution: 300 x 300 dpi (72 bpp internal color)",
          "Max Document Size:  8.50\" x 14.00\""}},
        {"machine limit 12 inches under a 15-inch minimum: the minimum wins", kFlatbed, "Flatbed Only", '.',
         {"Scanner Type: Flatbed", "Optical Resolution: 1200 x 1200 dpi (72 bpp internal color)",
          "Max Document Size:  8.50\" x 15.00\"", "Keyfold Button Count: 1"}},
    };
    // The last part of the key is the scanner's name, so only the last case meets the limit. Its
    // 12000 means 12 inches, its description's MinimumPageLength=1500 means 15 inches, and the
    // larger minimum gives the 15.00" expected above.
    kf::registry::Key::create(HKEY_LOCAL_MACHINE, "Software\\Trevalon\\Keyfold 4.0\\Flatbed Only").writeDword("MaxPageLength", 12000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        kf::core::LocaleInfo locale;
        locale.decimalSeparator = c.separator;
        // Has to be in force before open(), since the page formats the sizes while it fills the
        // tree. It lasts until the end of the round, so each case has its own separator.
        kf::core::ScopedLocale scoped(locale);
        tray->rows = {row(c.clsid, c.name, "Short")};
        // The previous round's page marked the shared state as ready; every case starts from a
        // fresh one.
        configureState().resetForTests();
        open();
        EXPECT_EQ(capabilityLines(capabilities()), c.lines);
        EXPECT_EQ(treeLines(capabilities()).front(), std::string(c.name) + " [1]+");
        EXPECT_EQ(capabilities().getItemImage(capabilities().getChild(capabilities().getRoot())), kImageCapability);
        // Closes the page while this round's locale still applies, and before the next round
        // resets the state.
        frame.reset();
    }
}

// A scanner that cannot be read must not keep the page, picture or short name of the one shown
// before. The first row supplies all of these, and the assertions after open() make sure there is
// something to clear.
TEST_F(HardwarePage, FillingThatEndsEarlyLeavesNothingOfThePreviousScanner)
{
    tray->rows = {row(kOffice, "Office Duplex", "Office"), row(kFailing, "Failing", "Failing"),
                  row(GUID::create(), "Not Installed", "Gone")};
    tray->active = 0;
    open();
    ASSERT_EQ(hardware->PageClass(), CLSID_KfDeviceProbePage) << "fixture: the first scanner names its page";
    ASSERT_TRUE(hardware->item(IDC_HARDWARE_PROPERTIES).isEnabled());
    ASSERT_FALSE(hardware->staticControl(IDC_HARDWARE_PICTURE).icon().isNull());
    ASSERT_EQ(hardware->item(IDC_HARDWARE_SHORT_NAME).text(), "Office");

    for (LONG index : {1, 2}) {
        SCOPED_TRACE(index == 1 ? "a device whose calls fail" : "a device that cannot be created");
        // Going back to the first scanner fills the page again. Without it the second round would
        // start from the fields already emptied by the first and would prove nothing.
        selectScanner(0);
        selectScanner(index);
        EXPECT_EQ(capabilities().getCount(), 1) << "only the scanner node";
        EXPECT_TRUE(hardware->PageClass().isNull());
        EXPECT_FALSE(hardware->item(IDC_HARDWARE_PROPERTIES).isEnabled());
        EXPECT_TRUE(hardware->staticControl(IDC_HARDWARE_PICTURE).icon().isNull());
        EXPECT_EQ(hardware->item(IDC_HARDWARE_SHORT_NAME).text(), "");
        // The button is disabled and would not take a click, so the command goes to the page
        // directly. This checks that the handler itself refuses when there is no page class.
        hardware->sendMessage(WM_COMMAND, MAKEWPARAM(IDC_HARDWARE_PROPERTIES, BN_CLICKED));
        processEvents();
        EXPECT_EQ(scripted().modal.runs(), 0) << "Properties opens nothing";
    }
}

TEST_F(HardwarePage, AScannerWithoutPictureStillOffersItsPage)
{
    tray->rows = {row(kSheet, "Sheet Scanner", "Sheet")};
    open();
    EXPECT_TRUE(hardware->staticControl(IDC_HARDWARE_PICTURE).icon().isNull()) << "fixture: the description names no picture";
    EXPECT_EQ(hardware->PageClass(), CLSID_KfDeviceProbePage);
    EXPECT_TRUE(hardware->item(IDC_HARDWARE_PROPERTIES).isEnabled());
    // Four is the scanner node plus type, resolution and document size; this description has no
    // buttons, so there is no fifth line.
    EXPECT_EQ(capabilities().getCount(), 4) << "the filling went on to the end";
    EXPECT_TRUE(capabilities().isExpanded(capabilities().getRoot()));
}

// The caption expected here is that of the scanner's own frame, not of the frame around the
// hardware page.
struct PropertiesCase {
    const char* why;
    CLSID clsid;
    const char* name;
    bool frameReady;
    const char* caption;
    const char* unit;  // the unit the page's device object answers for
};

TEST_F(HardwarePage, PropertiesOpensTheScannersOwnPageOnItsDevice)
{
    // The panel's description lists unit 2, so "Panel #2" yields the caption suffix "#2" and a
    // device for that unit. "Office #2" merely has a number in its name: its caption has no
    // suffix, and the device answers as "Office", the short name in its description, not the
    // "Short" of the row.
    const PropertiesCase cases[] = {
        {"under the Keyfold caption", kOffice, "Office Duplex", false, "Device Configuration", "Office"},
        {"under another caption", kOffice, "Office Duplex", true, "DO NOT CHECK BUSY HARDWARE", "Office"},
        {"a unit of a multi-unit scanner", kPanel, "Panel #2", false, "Device Configuration#2", "Panel #2"},
        {"a single scanner whose name has a #", kOffice, "Office #2", false, "Device Configuration", "Office"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        configureState().resetForTests();
        // Must come after the reset and before open(). When it is already true, the page does not
        // rename the frame, which keeps the caption "Devices"; the Properties caption depends on
        // that.
        configureState().FrameReady = c.frameReady;
        tray->rows = {row(c.clsid, c.name, "Short")};
        open();
        std::string caption;
        std::string log;
        // Runs inside the click below, while the scanner's frame is open. The results are copied
        // to variables outside because that frame is gone when they are compared. A failed
        // assertion leaves only this lambda, but the comparisons afterwards then fail too.
        scripted().modal.onNextRun([&](ModalSession& session) {
            ASSERT_NE(session.frame(), nullptr);
            caption = session.frame()->caption();
            ComPtr<IDeviceProbePage> probe;
            ASSERT_EQ(session.frame()->page(0)->QueryInterface(IDeviceProbePage::iid, probe.putVoid()), S_OK);
            probe->GetLog(&log);
            session.frame()->pressCancel();
        });
        clickButton(IDC_HARDWARE_PROPERTIES);
        EXPECT_TRUE(scripted().modal.allRun());
        EXPECT_EQ(caption, c.caption);
        EXPECT_EQ(log, std::string("objects 1 device yes unit ") + c.unit + "\n");
        frame.reset();
    }
}

// open() passes the caption "Devices", so the Keyfold caption can only come from the page's first
// Show.
TEST_F(HardwarePage, ShowNamesAndCentresTheFrameOncePerSetOfPages)
{
    tray->rows = {row(kOffice, "Office Duplex", "Office")};
    open();
    EXPECT_EQ(frame->caption(), "Keyfold 4.6 Hardware Properties");
    EXPECT_TRUE(frame->isContextHelpShown());
    EXPECT_TRUE(configureState().FrameReady);
    EXPECT_EQ(frame->tabTitle(0), "Hardware");
    // Serves as a marker: if Show prepared the frame again, this text would be overwritten.
    frame->setCaption("Renamed");
    EXPECT_EQ(hardware->Show(SW_SHOW), S_OK);
    EXPECT_EQ(frame->caption(), "Renamed") << "the frame is prepared once";

    // This control is not connected to the page in any way here, so the effect of ResetPages has
    // to reach it through the shared state.
    auto host = CConfigureCtrl::make();
    ASSERT_EQ(host->ResetPages(), S_OK);
    EXPECT_EQ(hardware->Show(SW_SHOWNORMAL), S_OK);
    EXPECT_EQ(frame->caption(), "Keyfold 4.6 Hardware Properties") << "a new set of pages is prepared again";
    EXPECT_EQ(hardware->Help(""), E_OUTOFMEMORY) << "no help file";

    // Comes last because a deactivated page no longer has its window, and a later Show has to
    // report that.
    hardware->Deactivate();
    EXPECT_EQ(hardware->Show(SW_SHOW), E_UNEXPECTED);
}

TEST_F(HardwarePage, HelpShowsEachControlsTopic)
{
    tray->rows = {row(kOffice, "Office Duplex", "Office")};
    open();
    const struct { int id; const char* topic; } cases[] = {
        {IDC_HARDWARE_TREE, "Shows the scanners of this workstation"},
        {IDC_HARDWARE_PROPERTIES, "Opens the configuration pages of the selected scanner."},
        {IDC_HARDWARE_REFRESH, "Reads the list of scanners again."},
        {IDC_CAPABILITY_TREE, "Shows what the selected scanner can do."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        pressKey(hardware->item(c.id), VK_F1);
        processEvents();
        const Window popup = currentTextPopup();
        ASSERT_TRUE(popup.isVisible());
        // Only the beginning is compared, so the rest of a topic may be reworded freely.
        EXPECT_TRUE(popup.text().starts_with(c.topic)) << popup.text();
        // Hidden before the next round; otherwise the popup of the previous control could pass the
        // visibility check.
        currentTextPopup().show(SW_HIDE);
    }
}

// Result 3 marks a frame ended by WM_CLOSE to the page, as distinct from IDOK or IDCANCEL.
TEST_F(HardwarePage, CloseEndsTheFramesAndTheProgramRuns)
{
    tray->rows = {row(kOffice, "Office Duplex", "Office")};
    open();
    hardware->sendMessage(WM_CLOSE);
    processEvents();
    EXPECT_FALSE(frame->isOpen());
    EXPECT_EQ(frame->result(), 3);

    // With the scanner's own frame open: that one is cancelled first.
    open();
    int propertiesResult = -1;
    // The message goes to the outer page while the scanner's frame is still running. Its result is
    // read right after, inside the session, and must already be IDCANCEL.
    scripted().modal.onNextRun([&](ModalSession& session) {
        hardware->sendMessage(WM_CLOSE);
        propertiesResult = session.result();
    });
    clickButton(IDC_HARDWARE_PROPERTIES);
    EXPECT_EQ(propertiesResult, IDCANCEL);
    EXPECT_EQ(frame->result(), 3);
    bool ranLater = false;
    // A timer of zero fires only when the event loop gets its turn, so it would not run if closing
    // the frames had ended the loop.
    QTimer::singleShot(0, [&] { ranLater = true; });
    EXPECT_TRUE(waitUntil([&] { return ranLater; })) << "the program's event loop still runs";
}

TEST_F(HardwarePage, LaysOutCleanly)
{
    // The rows bring every kind of node into the layout and screenshot: the host, both scanner
    // images and a lock.
    tray->rows = {row(kOffice, "Office Duplex", "Office"), row(kPanel, "Panel #501", "Panel 501"),
                  row(kSheet, "Sheet Scanner", "Sheet", "office", kf::tray::kHardwareLocked, "alice using Twain")};
    open();
    EXPECT_EQ(layoutProblems(hardware->window()), std::vector<std::string>{});
    saveScreenshot(frame->window(), "hardware-page");
}

// ---------------------------------------------------------------- workgroup page

std::string exportOf(const std::string& key)
{
    const fs::path file = kf::core::folderPath(kf::core::Folder::Temp) / "export.reg";
    fs::create_directories(file.parent_path());
    // A marker instead of an assertion, as a function returning a string cannot use ASSERT.
    // Callers must compare against it first, because two failed exports would otherwise count as
    // equal.
    if (kf::testing::runProgram({KF_REG, "export", key, file.string()}) != 0) return "<export failed>";
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Removed again so that the export does not turn up as a new file in filesBelowRoot().
    fs::remove(file);
    return text.str();
}

// Collects paths only: a file that appears or vanishes shows up, one whose content changes does
// not, and neither does an empty folder. KEYFOLD_ROOT has to be set.
std::set<std::string> filesBelowRoot()
{
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(std::getenv("KEYFOLD_ROOT")))
        if (entry.is_regular_file()) files.insert(entry.path().string());
    return files;
}

// The page may be ticked, clicked and confirmed with OK, yet registry and files must be the same
// afterwards. The snapshots are therefore taken before the page is opened and compared after the
// frame has closed.
TEST_F(HardwarePage, WorkgroupPageShowsTheTemplateAndKeepsNothing)
{
    // Gives the user's branch a known value, so that its export succeeds and has content to
    // compare.
    kf::registry::Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0").writeString("Probe", "kept");
    const std::string machineBefore = exportOf("HKLM\\Software");
    const std::string userBefore = exportOf("HKCU\\Software");
    ASSERT_NE(machineBefore, "<export failed>");
    ASSERT_NE(userBefore, "<export failed>");
    const auto filesBefore = filesBelowRoot();

    open(CLSID_KeyfoldWorkGroup);
    EXPECT_EQ(frame->caption(), "Scan Configuration Properties");
    EXPECT_TRUE(frame->isContextHelpShown());
    EXPECT_EQ(frame->tabTitle(0), "WorkGroup");
    for (int id : {IDC_WG_SHARE, IDC_WG_SHOW, IDC_WG_TWAIN, IDC_WG_WIA, IDC_WG_NOTIFY, IDC_WG_INBOX, IDC_WG_MARKUP})
        EXPECT_EQ(workgroup->button(id).getCheck(), BST_UNCHECKED) << id;
    EXPECT_EQ(layoutProblems(workgroup->window()), std::vector<std::string>{});
    saveScreenshot(frame->window(), "workgroup-page");

    for (int id : {IDC_WG_SHARE, IDC_WG_SHOW, IDC_WG_NOTIFY, IDC_WG_MARKUP}) click(workgroup->item(id));
    processEvents();
    EXPECT_EQ(workgroup->button(IDC_WG_SHARE).getCheck(), BST_CHECKED) << "fixture: the ticks took";
    // The ticks took, but the page still calls itself unchanged, so OK has nothing to apply. The
    // comparison of PageApplied further down checks the same from the side of the shared state.
    EXPECT_EQ(workgroup->IsPageDirty(), S_FALSE);
    click(workgroup->item(IDC_WG_CREATE_DRF));
    processEvents();
    EXPECT_TRUE(scripted().messageBoxes.shown().empty()) << "Create DRF shows nothing";
    EXPECT_EQ(scripted().modal.runs(), 0);
    EXPECT_EQ(workgroup->Help(""), E_OUTOFMEMORY);
    const bool before = configureState().PageApplied;
    frame->pressOk();
    EXPECT_EQ(frame->result(), IDOK);
    EXPECT_EQ(configureState().PageApplied, before);

    EXPECT_EQ(exportOf("HKLM\\Software"), machineBefore);
    EXPECT_EQ(exportOf("HKCU\\Software"), userBefore);
    EXPECT_EQ(filesBelowRoot(), filesBefore) << "no file appears";
}

// An outer object that keeps the inner page it aggregates.
class Outer final : public kf::com::ComObject<Outer, IDeviceProbePage> {
public:
    // Present because the interface requires it; the aggregation test uses this object only as the
    // controlling IUnknown.
    HRESULT GetLog(std::string* log) override
    {
        *log = "outer";
        return S_OK;
    }
};

TEST_F(HardwarePage, OnlyTheWorkgroupPageMayBeAggregated)
{
    auto outer = Outer::make();
    IUnknown* outerUnknown = static_cast<IDeviceProbePage*>(outer.get());
    ComPtr<IUnknown> inner;
    // COM lets an aggregated object be created only when IUnknown is asked for. The pointer that
    // comes back is the inner object's own, and the page interface must be queried through it,
    // since the outer object does not know that interface.
    EXPECT_EQ(CoCreateInstance(CLSID_KeyfoldWorkGroup, outerUnknown, CLSCTX_INPROC_SERVER, IUnknown::iid, inner.putVoid()), S_OK);
    ASSERT_TRUE(inner);
    // Declared after inner and outer and so released before them; its reference counts on the
    // outer object, which must still exist then.
    ComPtr<IPropertyPage> page;
    EXPECT_EQ(inner->QueryInterface(IPropertyPage::iid, page.putVoid()), S_OK);
    ComPtr<IUnknown> plain;
    EXPECT_EQ(CoCreateInstance(CLSID_KeyfoldWorkGroup, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, plain.putVoid()), S_OK);
    ComPtr<IUnknown> hardwarePage;
    // The same call with the other class must be refused outright.
    EXPECT_EQ(CoCreateInstance(CLSID_KeyfoldHardware, outerUnknown, CLSCTX_INPROC_SERVER, IUnknown::iid, hardwarePage.putVoid()),
              CLASS_E_NOAGGREGATION);
    // The names are easily confused: the one ending in Hdrw leads to the hardware page, the plain
    // one with version 1 to the workgroup page.
    CLSID byName{};
    EXPECT_EQ(CLSIDFromProgID("TrvKF4.WorkgroupHdrw", &byName), S_OK);
    EXPECT_EQ(byName, CLSID_KeyfoldHardware);
    EXPECT_EQ(CLSIDFromProgID("TrvKF4.Workgroup.1", &byName), S_OK);
    EXPECT_EQ(byName, CLSID_KeyfoldWorkGroup);
}

} // namespace
} // namespace kf::config
