// The tray panel offscreen: its rules without a window, the device helper on a failing class, the slide
// in and out (timers fired by the test), the views over real device objects (the virtual scanner, registered
// with kfregsvr), the core's messages, the busy marks and the pictures.
#include "interfaces/TrayMessages.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/testing/UiDriver.h"
#include "settings/ProfileTemplate.h"
#include "shared/ScannerDevice.h"
#include "tray/ExeModule.h"
#include "tray/HALMutex.h"
#include "tray/KeyfoldPanel.h"
#include "tray/PanelRules.h"
#include "tray/TrayOptions.h"
#include "tray/tests/PanelWorld.h"

#include "ChildProcess.h"

#include <QApplication>
#include <QFontMetrics>
#include <QWheelEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <set>
#include <sstream>
#include <thread>

using namespace kf::tray;
using kf::ui::Point;
using kf::ui::Rect;
namespace fs = std::filesystem;
namespace ui = kf::ui;

namespace {

// Drives the tray panel without a real desktop. An environment registers the device classes before
// the first test; a fixture then opens a panel over a hardware snapshot and a Desktop struct that
// answers for the work area, the taskbar and the held devices. Tests fire the panel's timers by
// hand, send it the core's messages synchronously, and read the outcome from the list, the
// tooltip, the image lists and the module's shared fields. Set-up of the desktop, the module or
// extra components comes before the panel is opened. The last part repeats this with scanners
// built from the shipped templates and measures their drawn labels.
const std::string kDemo = "{11D1D604-C43F-49BD-8C7A-1A0E869347BD}";
const std::string kUnits = "{C0000000-0000-0000-0000-0000000000B1}";
const std::string kSix = "{C0000000-0000-0000-0000-0000000000B2}";
const std::string kOne = "{C0000000-0000-0000-0000-0000000000B3}";
const std::string kFailing = "{F0000000-0000-0000-0000-0000000000FA}";
// The literal does not fit a signed 32-bit value, so it is cast; the top bit then makes it a
// negative HRESULT, which means failure.
constexpr HRESULT kFailure = static_cast<HRESULT>(0x8004D00F);

// The devices of every test, registered once for the program.
class Devices final : public ::testing::Environment {
public:
    // Writes the device descriptions first and runs the registrar afterwards; ShippedPanel follows
    // the same order when it adds its own devices and registers the module again. A failing ASSERT
    // leaves the function, so the second registration is then not tried.
    void SetUp() override
    {
        const fs::path scanners = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
        fs::create_directories(scanners);
        // Unit 500 carries a label of its own, which the picture test expects in the name field in
        // place of the record's "Front Office #500".
        kf::core::writeFileAtomically(scanners / "Units.ini",
                                      "[Device]\nClassId=" + kUnits + "\nName=Front Office\nShortName=Front Office\n"
                                      "Units=1,2,500\nCapabilities=KFTLCDBUTTONS\nButtons=Scan,Copy\n"
                                      "[Unit 500]\nLabel=Front Desk\n");
        // Six buttons are one more than the five that fit side by side, so this device brings up
        // the arrows and makes its button list scroll.
        kf::core::writeFileAtomically(scanners / "Six.ini", "[Device]\nClassId=" + kSix +
                                                                "\nName=Six Button\nShortName=Six Button\n"
                                                                "Buttons=One,Two,Three,Four,Five,Six\n");
        kf::core::writeFileAtomically(scanners / "One.ini", "[Device]\nClassId=" + kOne +
                                                                "\nName=One Button\nShortName=One Button\nButtons=Scan\n");
        ASSERT_EQ(kf::com::runRegistrar({VIRTUAL_SCANNER_MODULE}), 0);
        ASSERT_EQ(kf::com::runRegistrar({KF_FAILING_DEVICE}), 0);
    }
};
// The variable exists for its initialiser: the environment is added during static initialisation,
// before the tests run. GoogleTest takes ownership and deletes the object.
const auto* const kDevices = ::testing::AddGlobalTestEnvironment(new Devices);

// Builds a hardware table entry as the core would deliver it. The address has one default for the
// tests here, so records of the same class differ by name alone and the panel cannot tell them
// apart by class and address.
HardwareRecord record(const std::string& clsid, const std::string& name, const std::string& shortName,
                      DWORD flags = kHardwarePresent, LONG address = 0x7777)
{
    // Zeroing the record first matters for the copies below: strncpy stops at size - 1, so the
    // last byte stays zero and a name that is too long is cut but still terminated.
    HardwareRecord r{};
    r.clsid = *GUID::parse(clsid);
    std::strncpy(r.name, name.c_str(), sizeof r.name - 1);
    std::strncpy(r.shortName, shortName.c_str(), sizeof r.shortName - 1);
    r.address = address;
    r.flags = flags;
    return r;
}

// The table is moved into a shared, constant object, so a test cannot change it behind the panel's
// back and has to send a new snapshot instead.
HardwareSnapshot snapshot(HardwareTable table) { return std::make_shared<const HardwareTable>(std::move(table)); }

// A desktop with a 40-pixel panel at the bottom of a 1280 x 1040 screen.
const Rect kWorkArea{0, 0, 1280, 1000};
// Touches the work area along y = 1000, which makes it a taskbar at the bottom edge for
// PanelStart.
const Rect kTaskbar{0, 1000, 1280, 1040};

// The screen as the panel sees it. The callbacks read it by reference at each call, so a test can
// change the areas or the held names while a panel is open; the font path is copied when the
// environment is built and must be set before open().
struct Desktop {
    // Reset to let the panel find no work area at all, in which case it does not slide.
    std::optional<Rect> workArea = kWorkArea;
    std::optional<Rect> taskbar = kTaskbar;
    // The positions the panel asked for, in order; no real status window is moved.
    std::vector<Point> statusMoves;
    // Full device names, such as "Six Button #3", that the tray program itself is said to hold.
    std::set<std::string> held;
    std::optional<fs::path> ledFontFile;   // the installation's when not set
};

// Starts from the program's own environment and replaces the parts that would touch the real
// desktop. The lambdas keep a reference to the Desktop, so it has to outlive the panel; the
// fixture ensures this by destroying the panel in TearDown, before its members go.
PanelEnvironment environmentOf(Desktop& desktop)
{
    PanelEnvironment env = defaultPanelEnvironment(nullptr);
    env.workArea = [&desktop] { return desktop.workArea; };
    env.taskbar = [&desktop] { return desktop.taskbar; };
    env.moveStatusWindow = [&desktop](Point p) { desktop.statusMoves.push_back(p); };
    env.holdsDevice = [&desktop](const std::string& name) { return desktop.held.count(name) != 0; };
    // Leaves the default path in place unless a test set one, which is how the font test switches
    // between a missing and an installed file.
    if (desktop.ledFontFile) env.ledFontFile = *desktop.ledFontFile;
    return env;
}

// Holds one panel at a time. The panel deletes itself when its window ends, so the pointer is
// stale from then on: a test that ends the window itself either opens another panel or sets the
// pointer to null, otherwise TearDown would use a freed object.
class KeyfoldPanelTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The null test covers tests whose panel has already gone; isWindow() covers a panel
        // object without a window.
        if (panel && panel->isWindow()) panel->destroyWindow(); // deletes the panel
        // Handles what the closing window left in the queue while the module and the desktop still
        // exist, since the fixture's members are destroyed after TearDown.
        kf::ui::testing::processEvents();
    }
    // Replaces the pointer without ending an earlier panel, so the caller destroys that one first.
    // EXPECT is used because ASSERT cannot return from a function that has a result.
    CKeyfoldPanel& open(HardwareTable table)
    {
        panel = new CKeyfoldPanel(snapshot(std::move(table)), nullptr, environmentOf(desktop));
        EXPECT_TRUE(panel->Show({}));
        return *panel;
    }
    ui::ListView& list() { return panel->listView(CKeyfoldPanel::kList); }
    // Selects a row as the keyboard does: a click on an item is a command of its own (a scanner's click
    // drills down, a button's starts its job).
    void select(int row) { list().setItemState(row, ui::LVIS_SELECTED | ui::LVIS_FOCUSED, ui::LVIS_SELECTED | ui::LVIS_FOCUSED); }
    // Reads the labels in list order. Items that were scrolled off the front have been removed, so
    // they are missing here too.
    std::vector<std::string> texts()
    {
        std::vector<std::string> result;
        for (int i = 0; i < list().getItemCount(); ++i) result.push_back(list().getItemText(i, 0));
        return result;
    }
    // The item data is the scanner's or button's index in the full table, not its position. After
    // one step forward over seven scanners the first item still answers 1, which lets tests see
    // exactly which entries have left.
    std::vector<LPARAM> data()
    {
        std::vector<LPARAM> result;
        for (int i = 0; i < list().getItemCount(); ++i) result.push_back(list().getItemData(i));
        return result;
    }
    // Slides the panel in to its end; answers the ticks it took.
    int slideIn()
    {
        // Counts the ticks that found the timer running, the last one included: a panel whose
        // slide ends at its first tick answers 1. The limit of 1000 keeps a slide that never ends
        // from hanging the test.
        int ticks = 0;
        while (kf::ui::testing::fireTimer(*panel, CKeyfoldPanel::TIMER_SLIDE_IN) && ticks < 1000) ++ticks;
        return ticks;
    }
    // Seven records of one class and one address, told apart by the number in their names. Tests
    // cut the table to five or six to stand on either side of the limit where the arrows appear.
    static HardwareTable sevenScanners()
    {
        HardwareTable table;
        for (int i = 0; i < 7; ++i) table.push_back(record(kSix, "Six Button #" + std::to_string(i), "S" + std::to_string(i)));
        return table;
    }

    // A new module for each test, since GoogleTest builds a new fixture object each time. The
    // panel publishes its window and the active device index here, and queued jobs are counted
    // here.
    CExeModule module;
    Desktop desktop;
    // Not owned by the fixture: ending the window deletes the object.
    CKeyfoldPanel* panel = nullptr;
};

// ---------------------------------------------------------------- rules without a window

TEST(PanelRules, TruncateLinesShortensEachLineByCharacters)
{
    struct Case { const char* why; std::string text; int max; std::string expected; };
    // With a maximum of 9, "Scanner Model X" keeps six characters and gets three dots, which makes
    // nine. The same count holds for the umlauts: ten characters in twenty bytes become six
    // characters in twelve bytes plus the dots, so no two-byte character is split. A maximum of 3
    // would leave room for dots alone, and the text stays as it is.
    const Case cases[] = {
        {"a long line", "Scanner Model X", 9, "Scanne..."},
        {"empty lines collapse", "ab\n\ncd", 9, "ab\ncd"},
        {"a trailing line feed goes", "ab\n", 9, "ab"},
        {"below 4 nothing is cut", "Scanner Model X", 3, "Scanner Model X"},
        {"exactly max stays", "123456789", 9, "123456789"},
        {"UTF-8 is cut by characters", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4", 9,
         "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // TruncateLines changes its argument in place, so it gets a copy of the constant case.
        std::string text = c.text;
        TruncateLines(text, c.max);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(PanelRules, ButtonNamesAreSplitFormattedAndNeverCut)
{
    struct Case { const char* why; std::string names; int count; long unit; std::vector<std::string> expected; };
    const std::string longName = "Scan to the archive of the accounts department";
    // Six names are announced in the first case but five come back, because the empty piece is
    // dropped. The unit case shows that the prefix goes for a unit number that does not match it:
    // "2:" is removed for unit 1. Without a unit number "2:Scan" counts as a name whose first
    // character is no letter, so the rest is lowered to "2:scan". With a count of 1 the text is
    // not split, and the comma stays in the name.
    const Case cases[] = {
        {"pieces, case rules, an empty piece", "scan,COPY,e-Mail,pdf,,Ocr", 6, 0, {"Scan", "Copy", "E-mail", "PDF", "OCR"}},
        {"Email keeps its case", "Email", 1, 0, {"Email"}},
        {"a first character that is no letter stays", "12AB", 1, 0, {"12ab"}},
        {"R is a tail of OCR", "R", 1, 0, {"R"}},
        {"a unit prefix goes with a unit number", "2:Scan,Copy", 2, 1, {"Scan", "Copy"}},
        {"the prefix stays without a unit number", "2:Scan,Copy", 2, 0, {"2:scan", "Copy"}},
        {"count 1 keeps the commas", "Scan,Copy", 1, 0, {"Scan,Copy"}},
        {"count 0 is no button", "Scan", 0, 0, {}},
        {"long names are kept whole", longName, 1, 0, {longName}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(ButtonNamesFromText(c.names, c.count, c.unit), c.expected);
    }
}

TEST(PanelRules, PanelStartsAtTheTaskbarEdge)
{
    // The width gives the expected positions: at the bottom x is 1280 - 300 = 980, and beside a
    // taskbar on the right 1220 - 300 = 920. For taskbars at the other three sides y is the work
    // area's bottom, 1040. With no side left the panel keeps its x of 100 and starts at its own
    // bottom, 200.
    const Rect panel{100, 100, 400, 200}; // 300 wide
    struct Case { const char* why; Rect taskbar; Rect workArea; Point expected; };
    const Case cases[] = {
        {"bottom: right edges line up, top at the taskbar's top", {0, 1000, 1280, 1040}, {0, 0, 1280, 1000}, {980, 1000}},
        {"right: touches the taskbar's left edge", {1220, 0, 1280, 1040}, {0, 0, 1220, 1040}, {920, 1040}},
        {"left: right edge at the work area's", {0, 0, 60, 1040}, {60, 0, 1280, 1040}, {980, 1040}},
        {"top: rises from the work area's bottom", {0, 0, 1280, 30}, {0, 30, 1280, 1040}, {980, 1040}},
        {"no taskbar beside the work area: below the panel", {0, 0, 1280, 1040}, {0, 0, 1280, 1040}, {100, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(PanelStart(panel, c.taskbar, c.workArea), c.expected);
    }
}

TEST(SharedScannerDevice, FailingCallsThrowTheDeviceErrorOrAnswerNothing)
{
    EXPECT_FALSE(kf::shared::ScannerDevice::create(*GUID::parse("{F0000000-0000-0000-0000-00000000DEAD}")))
        << "an unregistered class is no device";
    // This class can be created, unlike the one above, but its methods fail. That separates a
    // missing device, which is a null result, from a device that answers with errors.
    const auto device = kf::shared::ScannerDevice::create(*GUID::parse(kFailing));
    ASSERT_TRUE(device);
    // Passes when the call throws an HResultError carrying the device's own code. A call that
    // returns is recorded as a failure, and an exception of another type leaves the lambda and
    // fails the test through GoogleTest.
    const auto throwsFailure = [](const std::function<void()>& call, const char* what) {
        SCOPED_TRACE(what);
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const kf::core::HResultError& error) {
            EXPECT_EQ(error.hresult(), kFailure);
        }
    };
    throwsFailure([&] { device->GetButtonCount(); }, "GetButtonCount");
    throwsFailure([&] { device->GetResolutions(); }, "GetResolutions");
    throwsFailure([&] { device->GetPicture(0); }, "GetPicture");
    throwsFailure([&] { device->GetScanInfo(); }, "GetScanInfo");
    _KFSCANINFO info{};
    throwsFailure([&] { device->QueryValue(kf::device::MinimumPageWidth, info); }, "QueryValue");
    throwsFailure([&] { device->GetUnitNumber(); }, "GetUnitNumber");
    throwsFailure([&] { device->GetCapabilities(); }, "GetCapabilities");
    // From here the other group: text getters and the configuration page swallow the device's
    // error and answer an empty value, so callers need no handler for them.
    EXPECT_EQ(device->GetDeviceName(), "");
    EXPECT_EQ(device->GetButtonNames(), "");
    EXPECT_EQ(device->GetModelName(), "");
    EXPECT_EQ(device->GetConfigurationPage(), CLSID{});
}

// ---------------------------------------------------------------- slide

TEST_F(KeyfoldPanelTest, SlidesInTwoPixelsATickWithTheStatusWindowAboveAndOutAtFive)
{
    // The handle belongs to no window. That is enough because the moves go to the Desktop's
    // callback, which records them.
    module.statusWindow = reinterpret_cast<HWND>(0x1234); // a status window is shown
    open({record(kDemo, "Keyfold Virtual Scanner", "Virtual Scanner")});
    // The starting place is PanelStart's case for a taskbar at the bottom: hidden below the work
    // area, level with the taskbar's right edge.
    const Rect start = panel->window().windowRect();
    EXPECT_EQ(start.right, kTaskbar.right) << "right edges line up";
    EXPECT_EQ(start.top, kTaskbar.top);
    EXPECT_FALSE(panel->isShown());

    ASSERT_TRUE(kf::ui::testing::fireTimer(*panel, CKeyfoldPanel::TIMER_SLIDE_IN));
    EXPECT_EQ(panel->window().windowRect().top, start.top - 2);
    ASSERT_EQ(desktop.statusMoves.size(), 1u);
    // The status window keeps 24 pixels above the panel's new top, not its old one: 1000 - 2 - 24
    // = 974 after the first tick.
    EXPECT_EQ(desktop.statusMoves[0], (Point{start.left, start.top - 2 - 24}));
    slideIn();
    const Rect shown = panel->window().windowRect();
    // The slide stops at the first position whose bottom is less than one step below the work
    // area. In steps of 2 a panel of even height ends at 1000 and one of odd height at 1001, so
    // the range is checked rather than one value.
    EXPECT_LT(shown.bottom, kWorkArea.bottom + 2);
    EXPECT_GE(shown.bottom, kWorkArea.bottom);
    EXPECT_TRUE(panel->isShown());
    EXPECT_EQ(module.panelWindow.load(), panel->hwnd());

    // Cancelling does not end the window at once; it starts the slide-out timer, and isShown()
    // turns false with that timer's first tick.
    panel->sendMessage(WM_COMMAND, kCommandCancel, 0);
    ASSERT_TRUE(kf::ui::testing::fireTimer(*panel, CKeyfoldPanel::TIMER_SLIDE_OUT));
    EXPECT_FALSE(panel->isShown());
    EXPECT_EQ(panel->window().windowRect().top, shown.top + 5);
    // The module's field is tested first because the last tick deletes the panel: once the field
    // is null the right-hand side, which uses the pointer, must not run.
    while (module.panelWindow.load() && kf::ui::testing::fireTimer(*panel, CKeyfoldPanel::TIMER_SLIDE_OUT)) {}
    EXPECT_EQ(module.panelWindow.load(), nullptr) << "the window went once its top passed the work area";
    panel = nullptr; // deleted itself
    module.statusWindow = nullptr;
}

TEST_F(KeyfoldPanelTest, APanelThatDoesNotSlideIsShownAtOnce)
{
    // Without a work area, or placed inside it, the slide's end (the shown flag, a pending configuration)
    // runs at once; otherwise the panel would ignore clicks and defer configuration forever.
    desktop.workArea.reset();
    // With no work area there is nowhere to slide to, so Show() itself finishes the slide and the
    // timer is not left running.
    open({record(kDemo, "Keyfold Virtual Scanner", "Virtual Scanner")});
    EXPECT_TRUE(panel->isShown());
    EXPECT_FALSE(panel->isTimerRunning(CKeyfoldPanel::TIMER_SLIDE_IN));
    panel->destroyWindow();

    desktop.workArea = Rect{0, 0, 4000, 4000};
    desktop.taskbar = Rect{0, 0, 4000, 4000}; // no side left: the panel starts below where it was made
    open({record(kDemo, "Keyfold Virtual Scanner", "Virtual Scanner")});
    // The panel starts inside the large work area, its bottom already above the area's bottom, so
    // the first tick meets the end condition and marks it as shown.
    EXPECT_EQ(slideIn(), 1);
    EXPECT_TRUE(panel->isShown());
}

TEST_F(KeyfoldPanelTest, CloseDuringSlideInAndADisplayChange)
{
    open({record(kDemo, "Keyfold Virtual Scanner", "Virtual Scanner")});
    // Two ticks lift the panel by four pixels, so the restart below can be told from a slide that
    // merely goes on.
    kf::ui::testing::fireTimer(*panel, CKeyfoldPanel::TIMER_SLIDE_IN);
    kf::ui::testing::fireTimer(*panel, CKeyfoldPanel::TIMER_SLIDE_IN);

    // The screen changed: the panel starts again from the new taskbar's edge.
    desktop.workArea = Rect{0, 0, 1024, 700};
    desktop.taskbar = Rect{0, 700, 1024, 768};
    // The new areas are read through the Desktop's callbacks when this message arrives, so both
    // must be changed before it is sent.
    panel->sendMessage(kf::ui::WM_DISPLAYCHANGE);
    EXPECT_EQ(panel->window().windowRect().right, 1024);
    // Exactly the new taskbar's top: the progress made before the change is dropped.
    EXPECT_EQ(panel->window().windowRect().top, 700);
    EXPECT_TRUE(panel->isTimerRunning(CKeyfoldPanel::TIMER_SLIDE_IN));

    panel->sendMessage(WM_COMMAND, kCommandCancel, 0);
    EXPECT_TRUE(panel->isTimerRunning(CKeyfoldPanel::TIMER_SLIDE_IN)) << "the slide-in timer is not stopped";
    int ticks = 0;
    // Both timers run after the cancel, one moving up by 2 and the other down by 5, so a round
    // gains 3 pixels downwards: from 700 to 698 and then to 703, past the work area's bottom. The
    // window's field is checked before each round because a finished slide-out has deleted the
    // panel.
    while (module.panelWindow.load() && ticks++ < 100) {
        kf::ui::testing::fireTimer(*panel, CKeyfoldPanel::TIMER_SLIDE_IN);
        kf::ui::testing::fireTimer(*panel, CKeyfoldPanel::TIMER_SLIDE_OUT);
    }
    EXPECT_EQ(module.panelWindow.load(), nullptr);
    panel = nullptr;
}

// ---------------------------------------------------------------- views

TEST_F(KeyfoldPanelTest, OneDeviceOpensItsButtonsAndAOneButtonScannerItsButton)
{
    // A table with a single scanner skips the list of scanners and opens one level lower.
    open({record(kDemo, "Keyfold Virtual Scanner", "Virtual Scanner")});
    EXPECT_EQ(panel->view(), CKeyfoldPanel::PANEL_VIEW_BUTTONS);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Scan", "Copy", "Email"}));
    EXPECT_EQ(panel->item(CKeyfoldPanel::kName).text(), "Keyfold Virtual Scanner");
    EXPECT_EQ(module.activeDeviceIndex.load(), 0);
    panel->destroyWindow();

    open({record(kOne, "One Button", "One Button")});
    // The same rule carried one step further: one scanner with one button leaves nothing to
    // choose, so its button view opens directly.
    EXPECT_EQ(panel->view(), CKeyfoldPanel::PANEL_VIEW_BUTTON);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Scan"}));
    EXPECT_TRUE(panel->item(CKeyfoldPanel::kTitle).isVisible());
    // In this view the list is cut down to 60 pixels, the width of one item, and the title becomes
    // visible.
    EXPECT_EQ(panel->item(CKeyfoldPanel::kList).windowRect().width(), 60);
    panel->GoUp();
    EXPECT_EQ(panel->view(), CKeyfoldPanel::PANEL_VIEW_SCANNERS) << "one button: back to the scanners";
    // The scanner list shows the short name with its blank taken out, "One Button" as "OneButton".
    EXPECT_EQ(texts(), (std::vector<std::string>{"OneButton"}));
}

TEST_F(KeyfoldPanelTest, SixEntriesShowTheArrowsAndANarrowerList)
{
    HardwareTable five = sevenScanners();
    five.resize(5);
    open(five);
    // Measured with five entries and used again with six: the panel keeps its width, and the
    // arrows take their 20 pixels from the list.
    const LONG client = panel->window().clientRect().width();
    EXPECT_FALSE(panel->item(CKeyfoldPanel::kForward).isVisible());
    EXPECT_EQ(panel->item(CKeyfoldPanel::kList).windowRect().width(), client);
    EXPECT_TRUE(kf::ui::testing::layoutProblems(panel->window()).empty());
    panel->destroyWindow();

    HardwareTable six = sevenScanners();
    six.resize(6);
    open(six);
    EXPECT_TRUE(panel->item(CKeyfoldPanel::kForward).isVisible());
    EXPECT_TRUE(panel->item(CKeyfoldPanel::kBack).isVisible());
    EXPECT_EQ(panel->item(CKeyfoldPanel::kList).windowRect().width(), client - 20);
    const auto problems = kf::ui::testing::layoutProblems(panel->window());
    EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems.front());

    // The six buttons of one scanner: arrows and the spacing of 58.
    panel->DrillDown();
    EXPECT_EQ(panel->view(), CKeyfoldPanel::PANEL_VIEW_BUTTONS);
    EXPECT_EQ(texts().size(), 6u);
    EXPECT_TRUE(panel->item(CKeyfoldPanel::kForward).isVisible());
    // The first five items lie side by side inside the list.
    const Rect fifth = list().getItemRect(4);
    // Guards against the fifth item wrapping to a second row or being cut off in the narrower
    // list, which would hide a button without any scrolling to reach it.
    EXPECT_LE(fifth.right, list().clientRect().width());
    EXPECT_EQ(fifth.top, list().getItemRect(0).top);
}

TEST_F(KeyfoldPanelTest, SevenScannersScrollByArrowsAndWheelWithTheirTools)
{
    open(sevenScanners());
    ASSERT_EQ(data(), (std::vector<LPARAM>{0, 1, 2, 3, 4, 5, 6}));
    // Every item has a tool from the start, including the two beyond the five that fit.
    EXPECT_EQ(panel->tooltip().getToolCount(), 7);
    // A step forward removes the first item while the fifth is not yet the last entry. Seven
    // scanners therefore allow two steps, 0-6 to 1-6 to 2-6, and a third changes nothing.
    panel->sendMessage(WM_COMMAND, CKeyfoldPanel::kForward, 0);
    EXPECT_EQ(data(), (std::vector<LPARAM>{1, 2, 3, 4, 5, 6}));
    // Tools follow their items: scanner 0's tool went with its item, the others moved with theirs.
    EXPECT_EQ(panel->tooltip().getToolCount(), 6);
    // Tools are looked up by the scanner's index, not by the place in the list, so number 1 keeps
    // its text although it is now the first item.
    EXPECT_EQ(panel->tooltip().getText(list(), 0), "");
    EXPECT_EQ(panel->tooltip().getText(list(), 1), "Six Button #1");
    panel->ScrollForward();
    EXPECT_EQ(data(), (std::vector<LPARAM>{2, 3, 4, 5, 6}));
    panel->ScrollForward();
    EXPECT_EQ(data(), (std::vector<LPARAM>{2, 3, 4, 5, 6})) << "the fifth item is the last scanner";
    panel->ScrollBack();
    EXPECT_EQ(data(), (std::vector<LPARAM>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(panel->tooltip().getToolCount(), 6);

    // The wheel: turned away from the user scrolls back, towards the user forward.
    const auto wheel = [&](int delta) {
        // The event goes straight to the panel's widget and is handled before sendEvent returns,
        // so the list can be read right after it. A delta of 120 is one notch of an ordinary
        // wheel.
        QWidget* surface = kf::ui::testing::widgetOf(panel->window());
        QWheelEvent event(QPointF(10, 10), QPointF(surface->mapToGlobal(QPoint(10, 10))), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(surface, &event);
    };
    wheel(-120);
    EXPECT_EQ(data().front(), 2);
    wheel(120);
    EXPECT_EQ(data().front(), 1);
}

TEST_F(KeyfoldPanelTest, SelectingAScannerMakesItCurrentAndResetsTheButton)
{
    open({record(kDemo, "Keyfold Virtual Scanner", "Virtual Scanner"), record(kSix, "Six Button", "Six Button")});
    ASSERT_EQ(panel->view(), CKeyfoldPanel::PANEL_VIEW_SCANNERS);
    select(1);
    EXPECT_EQ(panel->currentScanner(), 1);
    // The choice is also published in the module, where it can be read without asking the panel.
    EXPECT_EQ(module.activeDeviceIndex.load(), 1);
    EXPECT_EQ(panel->item(CKeyfoldPanel::kName).text(), "Six Button");
    panel->DrillDown();
    select(3);
    EXPECT_EQ(panel->currentButton(), 3u);
    // An overlay change of the selected item is no new selection.
    list().setItemState(3, kf::ui::INDEXTOOVERLAYMASK(1), kf::ui::LVIS_OVERLAYMASK);
    // Setting the overlay raises an item change as a selection does, and the busy marks do this
    // while the user works; treating it as a selection would reset the user's choice.
    EXPECT_EQ(panel->currentButton(), 3u);
    panel->DrillDown();
    EXPECT_EQ(panel->view(), CKeyfoldPanel::PANEL_VIEW_BUTTON);
    kf::ui::testing::processEvents(); // the posted WM_EVENTCONFIG (3, 0)
    // The index 3 carried by the message selects the fourth name; the single item shown is the
    // button chosen before drilling down.
    EXPECT_EQ(texts(), (std::vector<std::string>{"Four"}));
    // Going back does not start the list at its first button again: button 0 has left the front,
    // and since the fifth item is then button 5, the last one, paging ends there.
    panel->GoUp();
    EXPECT_EQ(panel->view(), CKeyfoldPanel::PANEL_VIEW_BUTTONS);
    // Items leave the front while the fifth is not the last button.
    EXPECT_EQ(data(), (std::vector<LPARAM>{1, 2, 3, 4, 5}));
}

// ---------------------------------------------------------------- the core's messages

TEST_F(KeyfoldPanelTest, EventConfigCodes)
{
    // The LCD flag is set in the record because the test depends on it: code 1 queues a job for
    // such a device.
    HardwareRecord lcd = record(kUnits, "Front Office #1", "FrontOffice#1", kHardwarePresent | kHardwareLcdButtons);
    open({lcd});
    ASSERT_EQ(panel->view(), CKeyfoldPanel::PANEL_VIEW_BUTTONS);
    // Opening the panel has loaded links already, so the later check compares with this count
    // rather than with a fixed number.
    const int loads = panel->linkLoads();

    // The first value is the button's index and the second the code. Code 1 selects the button
    // and, on an LCD device, queues a job as well.
    panel->sendMessage(WM_EVENTCONFIG, 1, 1);
    EXPECT_EQ(panel->currentButton(), 1u);
    // DiscardJobs() answers the number of waiting jobs and empties the queue, so each later count
    // covers the messages sent since.
    EXPECT_EQ(module.DiscardJobs(), 1u) << "an LCD device shows the button: one LCD job queued";

    panel->sendMessage(WM_EVENTCONFIG, 0, 0);
    EXPECT_EQ(panel->currentButton(), 0u);
    EXPECT_EQ(module.DiscardJobs(), 0u) << "code 0 queues nothing";

    panel->sendMessage(WM_EVENTCONFIG, 1, 2);
    EXPECT_EQ(panel->currentButton(), 0u) << "code 2 only reloads the links";
    panel->sendMessage(WM_EVENTCONFIG, 0xFFFF, 2);
    // Two loads since the start, one for each message with code 2; the messages with codes 0 and 1
    // above loaded nothing.
    EXPECT_EQ(panel->linkLoads(), loads + 2);
    EXPECT_FALSE(panel->lastLinkLoadRefreshed());
    // With code 2 the first value is no button index: 0xFFFE asks for a refreshing load, while
    // 0xFFFF and an ordinary index load without one.
    panel->sendMessage(WM_EVENTCONFIG, 0xFFFE, 2);
    EXPECT_TRUE(panel->lastLinkLoadRefreshed());

    panel->sendMessage(WM_EVENTCONFIG, 99, 0);
    EXPECT_EQ(panel->currentButton(), 0u) << "an index past the buttons keeps the current one";
    // An index out of range must be refused before the job is queued, not just before the
    // selection changes; the empty queue below shows it.
    panel->sendMessage(WM_EVENTCONFIG, 99, 1);
    EXPECT_EQ(panel->currentButton(), 0u);
    EXPECT_EQ(module.DiscardJobs(), 0u);
}

TEST_F(KeyfoldPanelTest, ALinkListArrivingAfterThePanelEndedIsFreedWithItsMessage)
{
    open({record(kDemo, "Keyfold Virtual Scanner", "Virtual Scanner")});
    // Serves as the mark that the new list has not been taken over while its message is still
    // waiting.
    const std::size_t links = panel->linkEntries().size();
    panel->LoadLinkInfo(true);
    // The worker posts its list while the GUI thread handles nothing: the message waits in the queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Sleeps instead of processing events, because handling the queue here would deliver the
    // message this test wants to leave behind. After ten seconds it gives up and the ASSERT fails.
    while (panel->isLoadingLinks() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(panel->isLoadingLinks()) << "the worker has posted";
    EXPECT_EQ(panel->linkEntries().size(), links) << "not handled yet";
    // The window ends with the message still queued: the list goes with it (the leak check of the
    // sanitizer build sees it freed).
    panel->destroyWindow();
    panel = nullptr;
    // Runs the queue after the panel has been deleted; a message still aimed at it would be
    // delivered here.
    kf::ui::testing::processEvents();
    EXPECT_EQ(module.panelWindow.load(), nullptr);
}

TEST_F(KeyfoldPanelTest, ConfigureEventPicksTheScannerAndTheKeyOfAFunction)
{
    HardwareRecord multi = record(kSix, "Six Button", "Six Button", kHardwarePresent | kHardwareMultiFunction);
    open({record(kDemo, "Keyfold Virtual Scanner", "Virtual Scanner"), multi});
    // Loads the first scanner's buttons on purpose. If the message looked up its key among these
    // and not among the new scanner's, "three" would not be found.
    panel->DrillDown();
    ASSERT_EQ(texts(), (std::vector<std::string>{"Scan", "Copy", "Email"})) << "the first scanner's buttons are held";
    // The message carries plain pointers to this local value and to the text, which works because
    // sendMessage returns after the panel has handled them.
    CLSID clsid = *GUID::parse(kSix);
    // The text is the scanner's name, then "!", then the event. For a scanner with functions the
    // part up to the first ":" is passed over, so "F3:three" gives "three", which matches "Three"
    // without regard to case and selects index 2.
    panel->sendMessage(WM_CONFIGUREEVENT, reinterpret_cast<WPARAM>(&clsid), reinterpret_cast<LPARAM>("Six Button!F3:three"));
    EXPECT_EQ(panel->currentScanner(), 1);
    EXPECT_EQ(panel->currentButton(), 2u) << "the key after the first \":\", among the new scanner's own buttons";
    EXPECT_EQ(texts(), (std::vector<std::string>{"Three"}));
    EXPECT_EQ(panel->view(), CKeyfoldPanel::PANEL_VIEW_BUTTON);
    EXPECT_TRUE(panel->isConfigurePending()) << "not shown yet: the configuration waits for the slide";

    // Here the class is right but the name differs in case, so no scanner is picked. The event
    // part is still used, and "Five" selects index 4 of the scanner that stayed.
    panel->sendMessage(WM_CONFIGUREEVENT, reinterpret_cast<WPARAM>(&clsid), reinterpret_cast<LPARAM>("six button!Five"));
    EXPECT_EQ(panel->currentScanner(), 1) << "the scanner name compares with case: no match, the scanner stays";
    EXPECT_EQ(panel->currentButton(), 4u);
}

TEST_F(KeyfoldPanelTest, AOneButtonViewWithoutThatButtonShowsNoItem)
{
    // The failing scanner answers no buttons: its one-button view has no entry for the current button.
    open({record(kOne, "One Button", "One Button"), record(kFailing, "Failing", "Failing")});
    CLSID failing = *GUID::parse(kFailing);
    // Reaches the one-button view by message, since a scanner that fails to name its buttons
    // offers none to drill down to. The panel must cope with a current button that has no entry.
    panel->sendMessage(WM_CONFIGUREEVENT, reinterpret_cast<WPARAM>(&failing), reinterpret_cast<LPARAM>("Failing!Scan"));
    EXPECT_EQ(panel->currentScanner(), 1);
    EXPECT_EQ(panel->view(), CKeyfoldPanel::PANEL_VIEW_BUTTON);
    EXPECT_TRUE(panel->buttonEntries().empty());
    EXPECT_EQ(list().getItemCount(), 0);
    EXPECT_EQ(panel->tooltip().getToolCount(), 0);
}

TEST_F(KeyfoldPanelTest, UpdateHardwareKeepsTheScannerAndItsButton)
{
    const HardwareRecord demo = record(kDemo, "Keyfold Virtual Scanner", "Virtual Scanner");
    const HardwareRecord six = record(kSix, "Six Button", "Six Button");
    HardwareRecord unit1 = record(kUnits, "Front Office #1", "FrontOffice#1");
    HardwareRecord unit2 = record(kUnits, "Front Office #2", "FrontOffice#2");
    // Two units of one device stand next to each other in the table, so a search by class and
    // address would stop at the first of them.
    open({demo, six, unit1, unit2});
    select(1);
    panel->DrillDown();
    select(2);
    ASSERT_EQ(panel->currentButton(), 2u);

    // The message passes a pointer to the local snapshot, which lives just until the synchronous
    // send returns; a panel that wants the table longer has to take its own share of it.
    auto send = [&](HardwareTable table) {
        HardwareSnapshot s = snapshot(std::move(table));
        panel->sendMessage(WM_UPDATEHARDWARE, 0, reinterpret_cast<LPARAM>(&s));
    };
    // The selected scanner moves from index 1 to 0, so keeping the old index would silently switch
    // to the demo device.
    send({six, demo, unit1, unit2});
    EXPECT_EQ(panel->currentScanner(), 0) << "reordered: the same scanner";
    EXPECT_EQ(panel->currentButton(), 2u) << "a kept scanner keeps its button";
    EXPECT_EQ(module.activeDeviceIndex.load(), 0);

    // Units of one device share class and address: a lock change keeps unit #2, not #1.
    panel->GoUp();
    select(3);
    ASSERT_EQ(panel->currentScanner(), 3);
    // Changes the record of the selected unit itself. A comparison of whole records would no
    // longer find it, while class and address alone would find unit #1 at index 2.
    unit2.flags |= kHardwareLocked;
    send({six, demo, unit1, unit2});
    EXPECT_EQ(panel->currentScanner(), 3);

    // An empty table drops the remembered scanner but leaves the four items standing, so the
    // selection and the screen differ until the next table arrives.
    send({});
    EXPECT_EQ(panel->currentScanner(), 0) << "an empty table resets the selection";
    EXPECT_EQ(texts().size(), 4u) << "and changes nothing on the screen";
    // Unit #2 was selected before the empty table and is present again, yet the selection stays at
    // 0.
    send({demo, unit2});
    EXPECT_EQ(panel->currentScanner(), 0) << "nothing was remembered after the empty table";

    select(1);
    // Without its scanner the panel falls back to the first one and its first button, so no index
    // can point past the shorter table.
    send({demo});
    EXPECT_EQ(panel->currentScanner(), 0) << "the current scanner vanished";
    EXPECT_EQ(panel->currentButton(), 0u);
}

// ---------------------------------------------------------------- VirtualReScan

// The VirtualReScan bridge with the engine's information object (its stand-in, which knows the demo
// scanner and journals its calls), and with the enhancement component installed as well when asked.
class VirtualReScanPanel : public KeyfoldPanelTest {
protected:
    void SetUp() override
    {
        module.configureLog(TrayLogSettings{true, 2'097'152, logFile});
        fs::create_directories(engineFolder / "bin/profiles");
        kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "StandIns/VRSInfo.ini",
                                   "[VRSInfo]\nJournal=" + journal.string() + "\nInstallFolder=" + engineFolder.string() +
                                       "\n[Scanner Keyfold Virtual Scanner]\nSetting1=10\n");
    }
    void TearDown() override
    {
        // The panel goes first, while the components it uses are still registered.
        KeyfoldPanelTest::TearDown();
        for (const char* file : m_registered) EXPECT_EQ(kf::com::runRegistrar({"-u", file}), 0) << file;
        // The application data folder is shared by the tests of the program, so this file must not
        // stay behind for the next one.
        fs::remove(kf::core::folderPath(kf::core::Folder::CommonAppData) / "StandIns/VRSInfo.ini");
    }
    void install(bool withEnhancement)
    {
        // The enhancement stand-in brings a bridge of its own: the real one is registered after it.
        if (withEnhancement) registerModule(KF_TEST_ENHANCEMENT);
        registerModule(KF_VRSBRIDGE_MODULE);
        registerModule(KF_VRSINFO_MODULE);
    }
    void registerModule(const char* file)
    {
        // A failing ASSERT leaves this helper and not the test that called it; the module is then
        // not noted, and TearDown does not try to unregister it.
        ASSERT_EQ(kf::com::runRegistrar({file}), 0) << file;
        // Inserted at the front, which gives TearDown the newest module first.
        m_registered.insert(m_registered.begin(), file);
    }
    // A log that was not written yet reads as empty text, so tests can search it without checking
    // for the file.
    std::string log() const { return fs::exists(logFile) ? kf::core::readFile(logFile) : std::string(); }
    std::size_t selections(const std::string& name) const
    {
        const std::string text = fs::exists(journal) ? kf::core::readFile(journal) : std::string();
        // The line feed after the name closes the entry, so "Six Button" does not also count a
        // call for "Six Button #1".
        const std::string call = "CALL SelectScanner\nname=" + name + "\n";
        std::size_t count = 0;
        for (auto at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) ++count;
        return count;
    }

    fs::path logFile = kf::core::keyfoldRoot() / "TrayWatch.log";
    fs::path journal = kf::core::keyfoldRoot() / "vrsinfo.journal";
    fs::path engineFolder = kf::core::keyfoldRoot() / "VRS";
    static constexpr const char* kCalling = "CKeyfoldPanel::SetCurrentScanner() calling SetDefaultScanner()\r\n";

private:
    std::vector<const char*> m_registered;
};

TEST_F(VirtualReScanPanel, TheEngineTakesTheCurrentScannerAndAFailingDeviceKeepsTheFlag)
{
    install(false);
    open({record(kDemo, "Keyfold Virtual Scanner", "Virtual Scanner"), record(kFailing, "Failing", "Failing"),
          record(kSix, "Six Button", "Six Button")});
    ASSERT_EQ(panel->view(), CKeyfoldPanel::PANEL_VIEW_SCANNERS);
    EXPECT_NE(log().find(kCalling), std::string::npos);
    // At least one call is asked for, since opening the panel may set the current scanner more
    // than once; the later selection of "Six Button" is counted exactly.
    EXPECT_GE(selections("Keyfold Virtual Scanner"), 1u) << "the engine is told the scanner's name";
    EXPECT_EQ(module.defaultScannerName(), "Keyfold Virtual Scanner");
    EXPECT_TRUE(panel->isVirtualReScanAvailable());

    // The failing device has no information block: the flag keeps its value, whichever it is.
    select(1);
    ASSERT_EQ(panel->currentScanner(), 1);
    EXPECT_TRUE(panel->isVirtualReScanAvailable());
    // The settings file has no section for this scanner, so the engine's answer turns the flag to
    // false. The second visit to the failing device then starts from the other value, and both
    // directions of "keeps its value" are covered.
    select(2);
    EXPECT_EQ(selections("Six Button"), 1u);
    EXPECT_FALSE(panel->isVirtualReScanAvailable()) << "the engine does not know this scanner";
    select(1);
    EXPECT_FALSE(panel->isVirtualReScanAvailable());
}

TEST_F(VirtualReScanPanel, WithTheEnhancementActiveNoDeviceIsAsked)
{
    install(true);
    // Both components are confirmed first. Otherwise the missing calls below could come from an
    // engine that was not found, and the test would pass for the wrong reason.
    ASSERT_TRUE(IsLucentaActive()) << "fixture: the enhancement component is active";
    ASSERT_TRUE(TrayWatch::IsVRS_Active("VRS")) << "fixture: VirtualReScan is active too";
    open({record(kDemo, "Keyfold Virtual Scanner", "Virtual Scanner"), record(kSix, "Six Button", "Six Button")});
    // Two changes of scanner, since a call could be made at opening or at a later selection;
    // neither may reach the engine.
    select(1);
    select(0);
    EXPECT_EQ(log().find(kCalling), std::string::npos);
    EXPECT_EQ(selections("Keyfold Virtual Scanner"), 0u) << "the engine is not told of any scanner";
    EXPECT_FALSE(panel->isVirtualReScanAvailable());
}

// ---------------------------------------------------------------- pictures and busy marks

TEST_F(KeyfoldPanelTest, AScannerWithoutAnObjectOrPicturesStillTakesItsTwoImages)
{
    // The failing device stands first on purpose: if it took no place in the image list, the
    // pictures of the scanners after it would shift.
    open({record(kFailing, "Failing", "Failing"), record(kDemo, "Keyfold Virtual Scanner", "Virtual Scanner"),
          record(kUnits, "Front Office #500", "Front Desk", 0)});
    EXPECT_EQ(panel->scannerImages().count(), 3 * 2 + 2) << "two pictures per scanner, then the two overlays";
    EXPECT_EQ(panel->scannerImages().overlayImage(1), 6);
    // Scanner i owns the images 2i and 2i + 1. Item 1 shows its first, 2, and item 2 its second, 2
    // x 2 + 1 = 5; the overlays follow at 6, after three pairs.
    EXPECT_EQ(list().getItemImage(1), 2);
    EXPECT_EQ(list().getItemImage(2), 5) << "a network unit takes its second picture";
    EXPECT_EQ(list().getItemText(2, 0), "FrontDesk");
    select(2);
    EXPECT_EQ(panel->item(CKeyfoldPanel::kName).text(), "Front Desk") << "a network unit shows the name it reports";
    const auto shot = kf::ui::testing::saveScreenshot(panel->window(), "panel-scanners");
    EXPECT_TRUE(fs::exists(shot));
}

TEST_F(KeyfoldPanelTest, BusyMarksFollowTheLocksOfTheFirstFiveScanners)
{
    HardwareTable table = sevenScanners();
    // One locked scanner lies within the first five and one beyond them. At opening both are
    // marked from their flags; the refresh then treats them differently.
    table[1].flags |= kHardwareLocked;
    table[6].flags |= kHardwareLocked;
    open(table);
    // Reads just the overlay bits, so selection and focus do not disturb the comparison.
    const auto busy = [&](int position) { return list().getItemState(position, kf::ui::LVIS_OVERLAYMASK) == kf::ui::INDEXTOOVERLAYMASK(1); };
    EXPECT_TRUE(busy(1)) << "a locked scanner is marked from the start";
    EXPECT_TRUE(busy(6));

    desktop.held.insert("Six Button #3");
    CHALMutex other("Six Button #4");
    ASSERT_TRUE(other.Create());
    std::promise<void> locked, release;
    // The two promises fix the order: the refresh runs after the thread has tried its lock, and
    // the lock is held until the test lets go. The mutex object lives in the thread that locks and
    // releases it.
    std::thread holder([&] {
        CHALMutex mutex("Six Button #4");
        mutex.Create();
        mutex.Lock(1000);
        locked.set_value();
        release.get_future().wait();
        mutex.ReleaseAll();
    });
    locked.get_future().wait();
    ASSERT_TRUE(kf::ui::testing::fireTimer(*panel, CKeyfoldPanel::TIMER_BUSY_REFRESH));
    // The tray program's own holds are looked up directly and show within the same tick. The
    // others are probed in the background, hence the wait below.
    EXPECT_TRUE(busy(3)) << "held by the tray program: marked at once";
    // Nobody holds the mutex of scanner 1; its mark came from the record's flag, and the probe
    // takes it away.
    EXPECT_TRUE(kf::ui::testing::waitUntil([&] { return busy(4) && !busy(1); })) << "the probe answers";
    EXPECT_TRUE(busy(6)) << "positions past 4 are left alone";

    release.set_value();
    holder.join();
    EXPECT_TRUE(kf::ui::testing::waitUntil([&] {
        // Fires the timer in each round because one probe may have run before the release took
        // effect; a later one then sees the free device.
        kf::ui::testing::fireTimer(*panel, CKeyfoldPanel::TIMER_BUSY_REFRESH);
        kf::ui::testing::processEvents(std::chrono::milliseconds(20));
        return !busy(4);
    })) << "the holder released the device";
    const auto shot = kf::ui::testing::saveScreenshot(panel->window(), "panel-busy");
    EXPECT_TRUE(fs::exists(shot));
}

TEST_F(KeyfoldPanelTest, ABusyMarkFollowsAnotherProcessHoldingTheDeviceUntilItEnds)
{
    open(sevenScanners());
    const auto busy = [&](int position) { return list().getItemState(position, kf::ui::LVIS_OVERLAYMASK) == kf::ui::INDEXTOOVERLAYMASK(1); };
    // These two signals order the processes: the child reports that it holds the lock, and the
    // parent tells it when to end.
    kf::kobj::testing::Notice held;
    kf::kobj::testing::Notice go;
    kf::kobj::testing::ChildProcess child([&] {
        CHALMutex mutex("Six Button #2");
        // A failure here ends the child without its signal, so the ASSERT on the received text
        // fails before the marks are examined.
        if (!mutex.Create() || !mutex.Lock(1000)) return 1;
        held.post();
        (void)go.receive();
        return 0;   // ends holding the mutex: the lock is abandoned
    });
    ASSERT_EQ(held.receive(), std::optional<std::string>("ready")) << "the child holds the device";
    EXPECT_TRUE(kf::ui::testing::waitUntil([&] {
        kf::ui::testing::fireTimer(*panel, CKeyfoldPanel::TIMER_BUSY_REFRESH);
        kf::ui::testing::processEvents(std::chrono::milliseconds(20));
        return busy(2);
    })) << "another process's lock marks the scanner";
    // The mark belongs to the scanner whose name was locked, not to its neighbours of the same
    // class.
    EXPECT_FALSE(busy(1));
    go.post();
    // The process has ended before the marks are checked again. Its mutex was not released, so the
    // probe has to treat an abandoned lock as free.
    ASSERT_EQ(child.wait(), 0);
    EXPECT_TRUE(kf::ui::testing::waitUntil([&] {
        kf::ui::testing::fireTimer(*panel, CKeyfoldPanel::TIMER_BUSY_REFRESH);
        kf::ui::testing::processEvents(std::chrono::milliseconds(20));
        return !busy(2);
    })) << "the holder ended: the device is free";
}

TEST_F(KeyfoldPanelTest, LabelsDrawTheirTextInTheLabelColour)
{
    open({record(kDemo, "Keyfold Virtual Scanner", "Virtual Scanner")});
    const kf::ui::Image label = kf::ui::testing::grab(panel->item(CKeyfoldPanel::kName));
    ASSERT_FALSE(label.isNull());
    // Antialiased glyph edges blend with the background; stroke cores keep the colour within this much per
    // channel.
    constexpr int kTolerance = 24;
    // Compares channel by channel: 200 against 180 is near, with a difference of 20, while 200
    // against 170 is not. One channel out of range is enough to reject the pixel.
    const auto near = [](kf::ui::COLORREF a, kf::ui::COLORREF b) {
        using kf::ui::GetBValue;
        using kf::ui::GetGValue;
        using kf::ui::GetRValue;
        return std::abs(int(GetRValue(a)) - int(GetRValue(b))) <= kTolerance && std::abs(int(GetGValue(a)) - int(GetGValue(b))) <= kTolerance &&
               std::abs(int(GetBValue(a)) - int(GetBValue(b))) <= kTolerance;
    };
    // Counts matching pixels over the whole label instead of testing one place, since the position
    // of the strokes depends on the font.
    int inColour = 0;
    for (int y = 0; y < label.height(); ++y)
        for (int x = 0; x < label.width(); ++x) inColour += near(label.pixel(x, y), CKeyfoldPanel::kLabelColour) ? 1 : 0;
    EXPECT_GT(inColour, 10) << "the scanner's name is drawn in the label colour";
}

TEST_F(KeyfoldPanelTest, TheLedFontIsAddedOnceAndAMissingFileFallsBack)
{
    const fs::path installed = defaultPanelEnvironment(nullptr).ledFontFile;
    if (!fs::exists(installed)) GTEST_SKIP() << "needs fonts-dseg and python3-fonttools when configuring";
    // The three openings build on each other and need a process in which the face is still
    // unknown; a font already present would make the panel skip the file in the first two.
    ASSERT_FALSE(kf::ui::hasFontFamily(kLedFontFamily)) << "the face must not be installed for the system";
    const HardwareRecord multi = record(kSix, "Six Button", "Six Button", kHardwarePresent | kHardwareMultiFunction);
    desktop.ledFontFile = fs::path(kf::core::keyfoldRoot()) / "missing" / "KeyfoldLED.ttf";
    open({multi});
    EXPECT_FALSE(panel->addedLedFontFile());
    EXPECT_EQ(panel->ledFont().face, "") << "the default font";
    EXPECT_EQ(panel->ledFont().pixelHeight, 11);
    EXPECT_EQ(panel->ledFont().averageWidth, 7);
    panel->destroyWindow();

    // Without a path of its own the Desktop leaves the installation's file in the environment, so
    // the second panel finds it.
    desktop.ledFontFile.reset();
    open({multi});
    EXPECT_TRUE(panel->addedLedFontFile());
    EXPECT_EQ(panel->ledFont().face, kLedFontFamily);
    EXPECT_TRUE(kf::ui::hasFontFamily(kLedFontFamily));
    panel->destroyWindow();

    // The face added by the second panel outlives that panel, so the third uses it without adding
    // the file again.
    open({multi});
    EXPECT_FALSE(panel->addedLedFontFile()) << "a present face adds no file";
    EXPECT_EQ(panel->ledFont().face, kLedFontFamily);
}

TEST_F(KeyfoldPanelTest, ASecondPanelHooksAgainAndLabelsDrawInTheirColours)
{
    open({record(kDemo, "Keyfold Virtual Scanner", "Virtual Scanner")});
    EXPECT_TRUE(panel->hasMouseHook());
    // Two pixels in from the left and the bottom, a corner that neither icon nor label reaches, so
    // the list's own background is read.
    EXPECT_EQ(kf::ui::testing::pixel(list(), {2, list().clientRect().height() - 2}), CKeyfoldPanel::kListColour);
    const auto shot = kf::ui::testing::saveScreenshot(panel->window(), "panel-buttons");
    EXPECT_TRUE(fs::exists(shot));
    panel->destroyWindow();
    open({record(kOne, "One Button", "One Button")});
    // Taken again by a second panel in the same process, which needs the first one to have given
    // its hook back.
    EXPECT_TRUE(panel->hasMouseHook()) << "the first panel's end removed its hook";
    const auto one = kf::ui::testing::saveScreenshot(panel->window(), "panel-one-button");
    EXPECT_TRUE(fs::exists(one));
    const auto problems = kf::ui::testing::layoutProblems(panel->window());
    EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems.front());
}

} // namespace

// ---------------------------------------------------------------- the shipped profiles

namespace {

// Ends with a backslash, so a scanner's key is appended directly.
const std::string kProducts = "Software\\Trevalon\\Keyfold 4.0\\";

// A scanner of the shipped templates: its key (the template's name), its events in the template's order
// with the names the default generation stored for them, and a virtual scanner whose buttons are those
// events' keys.
struct ShippedScanner {
    std::string hardware;
    std::vector<std::string> keys;
    // Runs parallel to the keys: names[i] is what the store holds for keys[i].
    std::vector<std::string> names;
    std::string clsid;
};

// The event keys of a template, in its order: the last key name of each "[%ROOT%\EventProfiles\<key>]" line.
std::vector<std::string> templateEventKeys(const fs::path& file)
{
    // A line reading "[%ROOT%\EventProfiles\Scan]" gives "Scan".
    const std::string marker = "[%ROOT%\\EventProfiles\\";
    std::vector<std::string> keys;
    std::istringstream lines(kf::settings::readProfileTemplate(file));
    for (std::string line; std::getline(lines, line);) {
        // The search is tied to position 0, so a marker further along a line does not count.
        if (line.rfind(marker, 0) != 0) continue;
        // Cutting at the bracket also drops whatever follows it; a line without one is passed
        // over.
        const auto end = line.find(']');
        if (end != std::string::npos) keys.push_back(line.substr(marker.size(), end - marker.size()));
    }
    return keys;
}

// The panel over the store as the tray program makes it from the templates it ships.
class ShippedPanel : public KeyfoldPanelTest {
protected:
    // Generates the store from the templates, reads back what was stored, and describes a virtual
    // scanner for each template. The registry module has to be registered and the folder set
    // before the generation, and the scanner module is registered after the last device file has
    // been written.
    void SetUp() override
    {
        ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE}), 0);
        module.setProfilesFolder(KF_SHIPPED_PROFILES);
        module.GenerateDefaults(false, false);
        std::vector<fs::path> templates;
        for (const auto& entry : fs::directory_iterator(KF_SHIPPED_PROFILES))
            if (entry.path().extension() == ".kf") templates.push_back(entry.path());
        // A directory is listed in no fixed order. Sorting gives each template the same number,
        // and with it the same class id and device file, in each run.
        std::sort(templates.begin(), templates.end());
        for (const fs::path& file : templates) {
            // The template's file name without its extension is also the scanner's key in the
            // store.
            ShippedScanner scanner{file.stem().string(), templateEventKeys(file), {}, {}};
            ASSERT_FALSE(scanner.keys.empty()) << file << " has no events";
            for (const std::string& key : scanner.keys) {
                const auto event = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, kProducts + scanner.hardware + "\\EventProfiles\\" + key);
                ASSERT_TRUE(event) << scanner.hardware << ": the generation stored no event " << key;
                scanner.names.push_back(event->readString("Name").value_or(""));
            }
            char clsid[40];
            // The number fills the last place of the class id as one hexadecimal digit: template 0
            // gives D0 and template 10 gives DA. There is room for sixteen; one more would need a
            // second digit and make the id too long.
            std::snprintf(clsid, sizeof clsid, "{C0000000-0000-0000-0000-0000000000D%zX}", scanners.size());
            scanner.clsid = clsid;
            std::string buttons;
            // The event keys become the button names of the device, in the template's order, so
            // button i of the scanner is event i.
            for (const std::string& key : scanner.keys) buttons += (buttons.empty() ? "" : ",") + key;
            kf::tray::testing::writeVirtualScanner("Shipped" + std::to_string(scanners.size()) + ".ini", scanner.clsid,
                                                   "Shipped " + std::to_string(scanners.size()), "Shipped", buttons);
            scanners.push_back(scanner);
        }
        ASSERT_FALSE(scanners.empty());
        ASSERT_EQ(kf::com::runRegistrar({VIRTUAL_SCANNER_MODULE}), 0);
    }

    // Every item of the list shows its label whole with its icon in line with the others: its cell holds
    // the icon and the lines its label wraps to, lies inside the list's viewport, and the list inside the
    // panel; the icons' top edges, found in the drawn picture, are level.
    void expectLabelsWhole(const std::string& view)
    {
        SCOPED_TRACE(view);
        // Lets pending layout and painting finish, since positions are read and the list is drawn
        // below.
        ui::testing::processEvents();
        const QWidget* listWidget = ui::testing::widgetOf(list());
        ASSERT_NE(listWidget, nullptr);
        // Uses the font the list really draws with, so the measured wrapping matches the picture.
        const QFontMetrics metrics(listWidget->font());
        const Rect viewport = list().clientRect();
        const Rect listRect = list().windowRect();
        const Rect panelRect = panel->window().windowRect();
        const Rect client = panel->window().clientRect();
        // The list's rectangle is in screen coordinates, so the client area's corner is converted
        // to them before the two are compared.
        const Point panelTopLeft = panel->window().clientToScreen({0, 0});
        EXPECT_TRUE(listRect.left >= panelTopLeft.x && listRect.top >= panelTopLeft.y &&
                    listRect.right <= panelTopLeft.x + client.width() && listRect.bottom <= panelTopLeft.y + client.height())
            << "the list lies inside the panel; panel " << panelRect.width() << "x" << panelRect.height();
        const kf::ui::Image drawn = ui::testing::grab(list());
        ASSERT_FALSE(drawn.isNull());
        const LONG iconHeight = panel->buttonImages().imageSize().cy;
        std::optional<int> iconTop;
        for (int i = 0; i < list().getItemCount(); ++i) {
            const std::string text = list().getItemText(i, 0);
            SCOPED_TRACE(text);
            const Rect item = list().getItemRect(i);
            if (item.left >= viewport.right) continue;   // paged out of view, right of the arrows' strip
            // Wraps the text to the item's width as a label under an icon. The height of 1000 sets
            // no limit, so the result is the height the full text needs.
            const QRect label = metrics.boundingRect(QRect(0, 0, item.width(), 1000), Qt::AlignHCenter | Qt::TextWordWrap,
                                                     QString::fromStdString(text));
            EXPECT_GE(item.height(), iconHeight + label.height()) << "the cell holds the icon and every line of the label";
            EXPECT_TRUE(item.top >= viewport.top && item.bottom <= viewport.bottom && item.left >= viewport.left)
                << "item " << item.left << "," << item.top << " " << item.width() << "x" << item.height() << " in a list of "
                << viewport.width() << "x" << viewport.height();
            // The icon's top edge: the first row, down the item's middle, that is not the list's colour.
            const int x = static_cast<int>(item.left + item.width() / 2) * drawn.width() / std::max<int>(1, viewport.width());
            int top = -1;
            for (int y = 0; y < drawn.height() && top < 0; ++y)
                if (drawn.pixel(x, y) != CKeyfoldPanel::kListColour) top = y;
            ASSERT_GE(top, 0) << "no icon drawn";
            // The first visible item sets the level, so the test depends on no fixed icon
            // position.
            if (!iconTop) iconTop = top;
            EXPECT_EQ(top, *iconTop) << "the icon is level with the first item's";
        }
    }

    std::vector<ShippedScanner> scanners;
};

TEST_F(ShippedPanel, EveryShippedButtonAndScannerShowsItsNameWholeWithItsIconInLine)
{
    // Collects the scanners on the way, so that after the single panels one panel can show them
    // together.
    HardwareTable all;
    for (const ShippedScanner& scanner : scanners) {
        SCOPED_TRACE(scanner.hardware);
        const HardwareRecord device = record(scanner.clsid, scanner.hardware, scanner.hardware);
        all.push_back(device);
        open({device});
        slideIn();
        // A scanner with one event opens at its button and has no list of buttons to check.
        if (scanner.keys.size() > 1) {
            ASSERT_EQ(panel->view(), CKeyfoldPanel::PANEL_VIEW_BUTTONS);
            EXPECT_EQ(texts(), scanner.names) << "the panel shows the names the store holds";
            expectLabelsWhole("buttons");
        }
        for (std::size_t button = 0; button < scanner.keys.size(); ++button) {
            // Code 0 selects the button without queuing a job. The view may stay at the button
            // list, in which case the next line drills down; a one-button scanner is already
            // there.
            panel->sendMessage(WM_EVENTCONFIG, button, 0);
            if (panel->view() != CKeyfoldPanel::PANEL_VIEW_BUTTON) panel->DrillDown();
            ASSERT_EQ(panel->view(), CKeyfoldPanel::PANEL_VIEW_BUTTON);
            EXPECT_EQ(texts(), std::vector<std::string>{scanner.names[button]});
            expectLabelsWhole("one button " + scanner.names[button]);
            // Returns to the button list for the next round; with a single button this would lead
            // to the scanners instead.
            if (scanner.keys.size() > 1) panel->GoUp();
        }
        panel->destroyWindow();
        // The panel has deleted itself; a failing check before the next open() would otherwise
        // leave TearDown with a stale pointer.
        panel = nullptr;
    }
    open(all);
    ASSERT_EQ(panel->view(), CKeyfoldPanel::PANEL_VIEW_SCANNERS);
    expectLabelsWhole("scanners");
    const auto shot = kf::ui::testing::saveScreenshot(panel->window(), "panel-shipped-scanners");
    EXPECT_TRUE(fs::exists(shot));
}

} // namespace
