// One screenshot per kind of top-level window, and the layout checks a user would make by eye.
#include "platform/ui/MessageBox.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/PropertyPageBase.h"
#include "platform/ui/tests/DemoDialog.h"

#include "platform/core/testing/TempRoot.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/ShownWindowCheck.h"
#include "platform/ui/testing/UiDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kf::ui;
using namespace kf::ui::testing;

namespace {

// Two pages as a scan configuration frame shows them.
DialogTemplate settingsPage()
{
    DialogTemplate t;
    t.id = 126;
    t.cx = 252;
    t.cy = 160;
    t.style = kChild;
    // The -1 ids belong to texts and frames that no code here looks up. kGroup on 601 opens the
    // run of radio buttons, and kGroup on the track bar 224 opens the next group. The rectangles
    // are x, y, width, height: the name field (90+155), the Resolution box (124+121) and the Image
    // box (7+238) share the right edge 245, which leaves 7 of the 252 units as margin, the same as
    // on the left.
    t.controls = {
        {-1, ControlKind::Static, "Configuration &name:", {7, 9, 80, 8}},
        {223, ControlKind::Edit, "Color Document", {90, 7, 155, 12}, kTabStop | kBorder},
        {-1, ControlKind::GroupBox, "Mode", {7, 26, 110, 58}},
        {601, ControlKind::RadioButton, "Black&&White", {14, 38, 95, 10}, kAutoCheck | kGroup | kTabStop},
        {602, ControlKind::RadioButton, "Grayscale", {14, 52, 95, 10}, kAutoCheck},
        {600, ControlKind::RadioButton, "Color", {14, 66, 95, 10}, kAutoCheck},
        {-1, ControlKind::GroupBox, "Resolution", {124, 26, 121, 58}},
        {224, ControlKind::TrackBar, "", {130, 38, 109, 16}, kAutoTicks | kTabStop | kGroup},
        {230, ControlKind::Static, "75", {130, 56, 20, 8}},
        {231, ControlKind::Static, "600", {219, 56, 20, 8}, kRightText},
        {234, ControlKind::Static, "300 dpi", {150, 68, 69, 8}, kCentreText},
        {-1, ControlKind::GroupBox, "Image", {7, 90, 238, 62}},
        {-1, ControlKind::Static, "Brightness:", {14, 104, 50, 8}},
        {225, ControlKind::TrackBar, "", {66, 102, 140, 16}, kAutoTicks | kTabStop},
        {235, ControlKind::Static, "50 %", {210, 104, 30, 8}},
        {-1, ControlKind::Static, "Contrast:", {14, 128, 50, 8}},
        {226, ControlKind::TrackBar, "", {66, 126, 140, 16}, kAutoTicks | kTabStop},
        {236, ControlKind::Static, "60 %", {210, 128, 30, 8}},
    };
    return t;
}

DialogTemplate optionsPage()
{
    DialogTemplate t;
    t.id = 127;
    t.cx = 240;
    t.cy = 150;
    t.style = kChild;
    // Some edges meet exactly here, so small changes of size can produce an overlap. The Pages
    // field ends at 162+30=192, where the up-down control begins, and the last button ends at
    // 160+80=240, the full page width. The combo box's height of 60 counts its dropped list, as
    // usual in dialog templates; the closed box is lower, so the button at y 106 does not collide
    // with it.
    t.controls = {
        {-1, ControlKind::Static, "Destinations shown for this button:", {7, 7, 200, 8}},
        {260, ControlKind::ListBox, "", {7, 18, 110, 60}, kNotify | kTabStop | kBorder},
        {-1, ControlKind::GroupBox, "Job separation", {124, 14, 116, 64}},
        {261, ControlKind::CheckBox, "Separate by page count", {130, 26, 105, 10}, kAutoCheck | kTabStop},
        {262, ControlKind::CheckBox, "Skip blank pages", {130, 40, 105, 10}, kAutoCheck | kTabStop},
        {-1, ControlKind::Static, "Pages:", {130, 58, 30, 8}},
        {263, ControlKind::Edit, "1", {162, 56, 30, 12}, kDigitsOnly | kTabStop | kBorder},
        {264, ControlKind::UpDown, "", {192, 56, 10, 12}, kSetBuddyInt},
        {-1, ControlKind::Static, "File &naming:", {7, 88, 60, 8}},
        {265, ControlKind::ComboBox, "", {70, 86, 170, 60}, kTabStop},
        {266, ControlKind::PushButton, "Na&ming Options...", {160, 106, 80, 14}, kTabStop},
    };
    return t;
}

// One class serves both sample pages. The template passed in decides which controls exist, and
// onInitDialog() looks at the template's id to fill the matching ones.
class SamplePage final : public PropertyPageBase<SamplePage> {
public:
    // The 1 in PageResources is the string id for which pageString() returns the title; other ids
    // get an empty string.
    SamplePage(DialogTemplate t, std::string title) : PropertyPageBase(std::move(t), PageResources{1, 0, 0, 0}), m_title(std::move(title)) {}

protected:
    std::string pageString(unsigned id) const override { return id == 1 ? m_title : std::string(); }
    bool onInitDialog() override
    {
        // The two templates share no control ids, so each branch may touch just the controls of
        // its own page. A third template would need its own branch, because everything other than
        // 126 is filled as the options page.
        if (dialogTemplate().id == 126) {
            button(600).setCheck(BST_CHECKED);
            // Track bar 224 gets seven steps, 0 to 6, and the two others 0 to 100. The positions
            // set below match the fixed texts of the template: 50 and 60 stand beside "50 %" and
            // "60 %", and 3 is the middle step above the centred "300 dpi".
            for (int id : {224, 225, 226}) trackBar(id).setRange(0, id == 224 ? 6 : 100);
            trackBar(224).setPos(3);
            trackBar(225).setPos(50);
            trackBar(226).setPos(60);
        } else {
            for (const char* name : {"Folder", "E-mail", "Printer", "FTP server"}) listBox(260).addString(name);
            listBox(260).setCurSel(0);
            button(262).setCheck(BST_CHECKED);
            comboBox(265).addString("Date and time");
            comboBox(265).setCurSel(0);
        }
        return true;
    }

private:
    std::string m_title;
};

TEST(Layout, SamplePropertyFrameLooksLikeADesktopDialog)
{
    kf::testing::TempRoot root;
    PropertyFrameParams params;
    params.caption = "Scan Configuration Properties";
    // The class ids are made up for this test and need no registration, since the factory passed
    // to the frame resolves them. Their first eight digits are hexadecimal, so the first id has
    // Data1 0x126, which is 294 and not the decimal template id 126.
    params.pages = {makeGuid("00000126-0000-0000-0000-000000000000"), makeGuid("00000127-0000-0000-0000-000000000000")};
    // The frame calls this once it needs a page for a class id. Any id other than the first yields
    // the options page, so the order of params.pages decides which tab is which.
    PropertyFrame frame(params, [](const CLSID& clsid, ComPtr<IPropertyPage>& page) {
        page = clsid.Data1 == 0x126 ? SamplePage::make(settingsPage(), std::string("Scan Settings"))
                                    : SamplePage::make(optionsPage(), std::string("Options"));
        return S_OK;
    });
    ASSERT_EQ(frame.create(), S_OK);
    frame.setContextHelp(true);
    frame.window().show(SW_SHOW);
    // Showing a window only queues part of the work. The events have to run before the layout is
    // measured or the picture taken.
    processEvents();
    ASSERT_EQ(frame.pageCount(), 2);
    EXPECT_EQ(layoutProblems(frame.window()), std::vector<std::string>{});
    const auto file = saveScreenshot(frame.window(), "property-frame");
    EXPECT_TRUE(std::filesystem::exists(file));
    std::cout << "screenshot: " << file.string() << "\n";

    // Index 1 is the second page. The layout check runs again after the switch because the first
    // run looked at the frame while the settings page was in front.
    frame.selectPage(1);
    processEvents();
    EXPECT_EQ(layoutProblems(frame.window()), std::vector<std::string>{});
    saveScreenshot(frame.window(), "property-frame-options");
}

TEST(Layout, DemoDialogWithEveryControlKind)
{
    kf::testing::TempRoot root;
    demo::DemoDialog dialog;
    ASSERT_TRUE(dialog.create());
    // The entry is added and selected so that the closed combo box has a text to show in the
    // picture.
    dialog.comboBox(demo::kChooser).addString("Sorted choice");
    dialog.comboBox(demo::kChooser).setCurSel(0);
    dialog.window().show(SW_SHOW);
    processEvents();
    EXPECT_EQ(layoutProblems(dialog.window()), std::vector<std::string>{});
    saveScreenshot(dialog.window(), "demo-dialog");
}

TEST(Layout, TheLayoutCheckFindsOverlapsAndTextsThatDoNotFit)
{
    kf::testing::TempRoot root;
    class Cramped : public Dialog {
    public:
        // Each control breaks one rule. The button has 30 units for a text that needs far more. It
        // also spans x 5 to 35 and y 5 to 19, while the static text starts at x 20, y 8, so the
        // two share 15 units of width.
        Cramped()
            : Dialog(DialogTemplate{700, "Cramped", 100, 40, kCaption, {}, {
                  {1, ControlKind::PushButton, "A much too long button text", {5, 5, 30, 14}},
                  {2, ControlKind::Static, "Overlapping", {20, 8, 40, 8}},
              }}) {}
    } dialog;
    const UncheckedWindows brokenOnPurpose("the window breaks the layout rules on purpose, and the test reads the problems itself");
    ASSERT_TRUE(dialog.create());
    dialog.window().show(SW_SHOW);
    processEvents();
    const auto problems = layoutProblems(dialog.window());
    // The count is asserted, not merely expected, because the next lines index the list. They also
    // fix the order: the text that does not fit is reported before the overlap.
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_NE(problems[0].find("wider than its button"), std::string::npos) << problems[0];
    EXPECT_NE(problems[1].find("overlaps"), std::string::npos) << problems[1];
}

TEST(Layout, MultiLineCheckBoxesAndRadioButtonsWrapTheirText)
{
    kf::testing::TempRoot root;
    const std::string text = "Share the scanning hardware attached to this machine with other users of the workgroup";
    class Wrapped : public Dialog {
    public:
        // The three controls carry the same text at the same width and differ in height: 30 units
        // leave room for several lines, 10 for one. They lie at y 5 to 35, 40 to 70 and 75 to 85,
        // so no overlap adds a second problem to the one expected.
        explicit Wrapped(const std::string& text)
            : Dialog(DialogTemplate{701, "Wrapped", 140, 90, kCaption, {}, {
                  {1, ControlKind::CheckBox, text, {5, 5, 120, 30}, kAutoCheck | kMultiLine | kTabStop},
                  {2, ControlKind::RadioButton, text, {5, 40, 120, 30}, kAutoCheck | kMultiLine},
                  {3, ControlKind::CheckBox, text, {5, 75, 120, 10}, kMultiLine},
              }}) {}
    } dialog(text);
    const UncheckedWindows brokenOnPurpose("the window breaks the layout rules on purpose, and the test reads the problems itself");
    ASSERT_TRUE(dialog.create());
    dialog.window().show(SW_SHOW);
    processEvents();
    const auto problems = layoutProblems(dialog.window());
    ASSERT_EQ(problems.size(), 1u) << "only the box of one line is too small";
    EXPECT_NE(problems[0].find("wrapped lines"), std::string::npos) << problems[0];
    EXPECT_EQ(dialog.button(1).text(), text) << "the text stays whole";

    // The wrapped text is drawn: the lowest third of the box has text pixels, which one line would leave empty.
    const Image drawn = grab(dialog.item(1));
    // The bottom right pixel serves as the background colour, and the first pixel that differs
    // ends both loops. The left quarter is skipped because the tick box is drawn there. For an
    // image of 200 by 60 the search covers x 50 to 199 and y 40 to 59.
    bool inked = false;
    for (int y = drawn.height() * 2 / 3; y < drawn.height() && !inked; ++y)
        for (int x = drawn.width() / 4; x < drawn.width() && !inked; ++x)
            inked = drawn.pixel(x, y) != drawn.pixel(drawn.width() - 1, drawn.height() - 1);
    EXPECT_TRUE(inked);
    click(dialog.item(1));
    EXPECT_EQ(dialog.button(1).getCheck(), BST_CHECKED) << "a click on the text still ticks the box";
}

TEST(Layout, RealMessageBox)
{
    // Without a presenter the call below opens a real QMessageBox, which the timer's function then
    // finds as the active modal widget.
    setMessageBoxPresenter(nullptr);
    // The timer must be set before messageBox(), which does not return until the box is answered.
    // It fires from the event loop that the box itself runs, takes the picture and presses Retry,
    // which lets the call return.
    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        saveScreenshot(windowOf(box), "message-box");
        box->button(QMessageBox::Retry)->click();
    });
    const int answer = messageBox({}, "The current configuration is Locked.\nTo apply your modifications, you have to unlock it.",
                                  "Scan Configuration is locked.", MB_RETRYCANCEL | MB_ICONEXCLAMATION);
    // The scripted presenter goes back in before the result is checked, so that later tests in
    // this process do not open real boxes.
    setMessageBoxPresenter(&kf::ui::testing::scripted().messageBoxes);
    EXPECT_EQ(answer, IDRETRY);
}

} // namespace

TEST(Layout, APathLabelGivesUpItsMiddleInsteadOfOverflowing)
{
    kf::testing::TempRoot root;
    const std::string path = "/home/someone/Documents/Keyfold Docs/Invoices/2026/December/Scans/";
    struct Row {
        ControlStyle style;
        bool fits;
    };
    const UncheckedWindows brokenOnPurpose("one window's label overflows on purpose, and the test reads the problems itself");
    // Both rows use the same path and the same 110 units of width, so kPathEllipsis alone makes
    // the difference. The dialog is built anew in each round, and the first window is gone before
    // the second is created.
    for (const Row row : {Row{kSunken | kPathEllipsis, true}, Row{kSunken, false}}) {
        Dialog dialog(DialogTemplate{702, "Path", 120, 30, kCaption, {}, {{1, ControlKind::Static, path, {5, 5, 110, 11}, row.style}}});
        ASSERT_TRUE(dialog.create());
        dialog.window().show(SW_SHOW);
        processEvents();
        EXPECT_EQ(layoutProblems(dialog.window()).empty(), row.fits) << "style " << static_cast<std::uint64_t>(row.style);
        EXPECT_EQ(dialog.staticControl(1).text(), path) << "the text stays whole";
    }
}
