// The rules by which controls report to their dialog; dialog code depends on each of them.
#include "platform/ui/tests/DemoDialog.h"

#include "platform/ui/Keyboard.h"

#include "platform/core/testing/TempRoot.h"
#include "platform/ui/testing/UiDriver.h"

#include <QApplication>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

using namespace kf::ui;
using namespace kf::ui::demo;
using namespace kf::ui::testing;

namespace {

// Drives the controls of the demo dialog and pins down which notifications reach it, in which
// order and with what state. Tests act in two ways: by calling a control's methods, as dialog code
// does, and by simulated mouse and keyboard input. The dialog records what arrives, and a test may
// set its commandHook to look at a control at the very moment a notification is delivered. Because
// the record keeps growing, tests clear it between steps whose reports must be told apart.
class NotificationRules : public DemoDialogTest {};

TEST_F(NotificationRules, EditReportsUpdateThenChangeForTypingAndForSetText)
{
    // The focus is put elsewhere first, so that typing has to move it and EN_SETFOCUS shows up
    // ahead of the text notifications. The record is cleared afterwards to drop the reports of
    // this step.
    dialog.item(IDOK).setFocus();
    dialog.reports.clear();
    typeText(dialog.item(kName), "ab");
    // Each of the two typed characters brings its own pair of EN_UPDATE and EN_CHANGE. The
    // setText() below replaces the whole text in one go and brings a single pair.
    EXPECT_EQ(dialog.codesOf(kName, WM_COMMAND), (std::vector<int>{EN_SETFOCUS, EN_UPDATE, EN_CHANGE, EN_UPDATE, EN_CHANGE}));
    dialog.reports.clear();
    dialog.edit(kName).setText("Unnamed");
    EXPECT_EQ(dialog.codesOf(kName, WM_COMMAND), (std::vector<int>{EN_UPDATE, EN_CHANGE}));
}

TEST_F(NotificationRules, ButtonsReportClicksAndSpaceButNeverSetCheck)
{
    Button& autoBox = dialog.button(kAutoBox);
    Button& manualBox = dialog.button(kManualBox);
    std::vector<int> stateAtClick;
    // The state is read inside the handler, since a look after the click could not show whether
    // the box toggled before or after BN_CLICKED.
    dialog.commandHook = [&](int id, int code) {
        if (code == BN_CLICKED && (id == kAutoBox || id == kManualBox)) stateAtClick.push_back(dialog.button(id).getCheck());
    };

    autoBox.setCheck(BST_CHECKED);
    manualBox.setCheck(BST_CHECKED);
    EXPECT_TRUE(dialog.codesOf(kAutoBox, WM_COMMAND).empty()) << "setCheck sends nothing";

    click(autoBox);
    EXPECT_EQ(stateAtClick, (std::vector<int>{BST_UNCHECKED})) << "an AutoCheck box has toggled when BN_CLICKED arrives";
    click(manualBox);
    EXPECT_EQ(stateAtClick.back(), BST_CHECKED) << "a plain check box leaves its state to the dialog";
    EXPECT_EQ(manualBox.getCheck(), BST_CHECKED);
    // The first click left this box clear, so Space has to tick it.
    pressKey(autoBox, VK_SPACE);
    EXPECT_EQ(stateAtClick.back(), BST_CHECKED) << "Space clicks the focused box";

    bool controlHeld = false;
    // This replaces the first hook, so stateAtClick gets no further entries.
    dialog.commandHook = [&](int id, int code) {
        if (id == kAutoBox && code == BN_CLICKED) controlHeld = isKeyDown(VK_CONTROL);
    };
    click(autoBox, std::nullopt, kCtrl);
    EXPECT_TRUE(controlHeld) << "the handler of a Ctrl+click sees Ctrl held";
    click(autoBox);
    EXPECT_FALSE(controlHeld);
    // The four are the plain click, Space, the Ctrl+click and the last click. The two setCheck()
    // calls at the start added none.
    EXPECT_EQ(dialog.codesOf(kAutoBox, WM_COMMAND), (std::vector<int>{BN_CLICKED, BN_CLICKED, BN_CLICKED, BN_CLICKED}));
}

TEST_F(NotificationRules, AutoRadiosClearTheirGroupButProgrammaticChecksAreIndependent)
{
    Button& bitonal = dialog.button(kBitonal);
    Button& grey = dialog.button(kGrey);
    Button& colour = dialog.button(kColour);
    bitonal.setCheck(BST_CHECKED);
    colour.setCheck(BST_CHECKED);
    // BST_CHECKED is 1 and BST_UNCHECKED 0, so the sum counts the checked buttons.
    EXPECT_EQ(bitonal.getCheck() + colour.getCheck(), 2) << "code may check two buttons of one group";
    bitonal.setCheck(BST_UNCHECKED);
    colour.setCheck(BST_UNCHECKED);
    EXPECT_EQ(bitonal.getCheck() + grey.getCheck() + colour.getCheck(), 0) << "and clear them all";

    colour.setCheck(BST_CHECKED);
    // This box is checked beforehand to show that the click on a radio button clears no further
    // than its own group.
    dialog.button(kAutoBox).setCheck(BST_CHECKED);
    std::vector<int> atClick;
    // All three states are copied when BN_CLICKED arrives, which proves that the group is already
    // consistent when the dialog's handler runs.
    dialog.commandHook = [&](int id, int code) {
        if (id == kGrey && code == BN_CLICKED) atClick = {bitonal.getCheck(), grey.getCheck(), colour.getCheck()};
    };
    click(grey);
    EXPECT_EQ(atClick, (std::vector<int>{BST_UNCHECKED, BST_CHECKED, BST_UNCHECKED}))
        << "the clicked radio checked itself and cleared its group before BN_CLICKED";
    EXPECT_EQ(dialog.button(kAutoBox).getCheck(), BST_CHECKED) << "a control of the next group is left alone";
    click(grey);
    EXPECT_EQ(grey.getCheck(), BST_CHECKED) << "clicking a checked radio keeps it checked";
    EXPECT_EQ(dialog.codesOf(kGrey, WM_COMMAND), (std::vector<int>{BN_CLICKED, BN_CLICKED}));
}

TEST_F(NotificationRules, ListAndComboSelectionReportOnlyTheUsersChoice)
{
    ListBox& names = dialog.listBox(kNames);
    for (const char* s : {"a", "b", "c"}) names.addString(s);
    names.setCurSel(0);
    EXPECT_TRUE(dialog.codesOf(kNames, WM_COMMAND).empty()) << "setCurSel sends nothing";
    selectRow(names, 2);
    EXPECT_EQ(names.getCurSel(), 2);
    // The click first brings the focus to the list and then moves the selection, hence two codes.
    // The Up key below finds the focus already there and yields LBN_SELCHANGE alone, moving from
    // row 2 to row 1.
    EXPECT_EQ(dialog.codesOf(kNames, WM_COMMAND), (std::vector<int>{LBN_SETFOCUS, LBN_SELCHANGE}));
    dialog.reports.clear();
    pressKey(names, VK_UP);
    EXPECT_EQ(names.getCurSel(), 1);
    EXPECT_EQ(dialog.codesOf(kNames, WM_COMMAND), (std::vector<int>{LBN_SELCHANGE})) << "a key that moves the selection";
    // The point lies 3 pixels inside the top left corner of row 1, so the double click hits the
    // row that is already selected.
    doubleClick(names, Point{names.getItemRect(1).left + 3, names.getItemRect(1).top + 3});
    EXPECT_EQ(dialog.codesOf(kNames, WM_COMMAND).back(), LBN_DBLCLK);

    ComboBox& chooser = dialog.comboBox(kChooser);
    for (const char* s : {"x", "y", "z"}) chooser.addString(s);
    chooser.setCurSel(1);
    EXPECT_TRUE(dialog.codesOf(kChooser, WM_COMMAND).empty());
    selectItem(chooser, 2);
    EXPECT_EQ(chooser.getCurSel(), 2);
    std::vector<int> codes = dialog.codesOf(kChooser, WM_COMMAND);
    // Focus reports are taken out, so the comparison fixes just the order of the list's opening,
    // choice, selection change and closing.
    std::erase_if(codes, [](int c) { return c == CBN_SETFOCUS; });
    EXPECT_EQ(codes, (std::vector<int>{CBN_DROPDOWN, CBN_SELENDOK, CBN_SELCHANGE, CBN_CLOSEUP}))
        << "the dropped list does not take the focus from its combo box";
}

TEST_F(NotificationRules, ListAndTreeViewsReportProgrammaticSelectionToo)
{
    ListView& icons = dialog.listView(kIcons);
    icons.insertItem(0, "one", -1, 10);
    icons.insertItem(1, "two", -1, 20);
    // The second argument is the mask, so both bits change in one call and give one report. As
    // that is the only report recorded, the two insertions before it sent none.
    icons.setItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    auto notes = dialog.reportsOf(kIcons);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].code, LVN_ITEMCHANGED);
    EXPECT_EQ(notes[0].info.item, 0);
    EXPECT_EQ(notes[0].info.oldState, 0u);
    EXPECT_EQ(notes[0].info.newState, LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_EQ(notes[0].info.itemData, 10);

    dialog.reports.clear();
    selectRow(icons, 1);
    notes.clear();
    // A click brings other notifications as well, so the state changes are picked out first. Row 0
    // gives up selection and focus in one report, then row 1 gains both in another; NM_CLICK
    // follows as the last.
    for (const Report& r : dialog.reportsOf(kIcons))
        if (r.code == LVN_ITEMCHANGED) notes.push_back(r);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].info.item, 0) << "the item that loses its state comes first";
    EXPECT_EQ(notes[0].info.newState, 0u);
    EXPECT_EQ(notes[1].info.item, 1);
    EXPECT_EQ(notes[1].info.newState, LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_EQ(dialog.reportsOf(kIcons).back().code, NM_CLICK);
    EXPECT_EQ(dialog.reportsOf(kIcons).back().info.item, 1);

    TreeView& tree = dialog.treeView(kTree);
    const TreeItem first = tree.insertItem(TreeView::kRoot, "first", -1, -1, 5);
    const TreeItem second = tree.insertItem(TreeView::kRoot, "second", -1, -1, 6);
    tree.selectItem(first);
    // Selecting the first item reports too. Clearing here leaves the single change from first to
    // second, which carries both items and the data 6 of the new one.
    dialog.reports.clear();
    tree.selectItem(second);
    const auto treeNotes = dialog.reportsOf(kTree);
    ASSERT_EQ(treeNotes.size(), 1u);
    EXPECT_EQ(treeNotes[0].code, TVN_SELCHANGED);
    EXPECT_EQ(treeNotes[0].info.treeItem, second);
    EXPECT_EQ(treeNotes[0].info.oldTreeItem, first);
    EXPECT_EQ(treeNotes[0].info.itemData, 6);
}

TEST_F(NotificationRules, TrackBarReportsUserActionsEachEndedByEndTrack)
{
    TrackBar& slider = dialog.trackBar(kSlider);
    slider.setRange(0, 10);
    slider.setPos(5);
    EXPECT_TRUE(dialog.reportsOf(kSlider).empty()) << "setPos sends nothing";

    // Key down moves the thumb and reports the step; key up ends the action with TB_ENDTRACK. From
    // 5 in the range 0 to 10, Right gives 6 and Home gives 0, and the end report repeats the
    // position reached.
    keyDown(slider, VK_RIGHT);
    keyUp(slider, VK_RIGHT);
    keyDown(slider, VK_HOME);
    keyUp(slider, VK_HOME);
    std::vector<std::pair<int, int>> seen;
    for (const Report& r : dialog.reportsOf(kSlider)) {
        EXPECT_EQ(r.message, WM_HSCROLL);
        seen.emplace_back(r.code, r.position);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{TB_LINEDOWN, 6}, {TB_ENDTRACK, 6}, {TB_TOP, 0}, {TB_ENDTRACK, 0}}));

    // The mouse: a click beside the thumb pages; a drag of the thumb tracks, then ends at its position.
    dialog.reports.clear();
    // The test needs the Qt widget behind the control for its size and style, and relies on it
    // being a QSlider.
    auto* qslider = static_cast<QSlider*>(widgetOf(slider));
    // The thumb stands at 0 after Home, so a point 4 pixels from the right end lies beyond it and
    // pages towards higher values.
    click(slider, Point{qslider->width() - 4, qslider->height() / 2});
    std::vector<int> codes;
    for (const Report& r : dialog.reportsOf(kSlider)) codes.push_back(r.code);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), TB_PAGEDOWN);
    EXPECT_EQ(codes.back(), TB_ENDTRACK);

    // With the thumb back at the left end, a drag to the right by half the width has room and must
    // end above 0.
    slider.setPos(0);
    dialog.reports.clear();
    // QSlider's own function for filling this option is protected, so the fields are set by hand.
    // The style needs them to compute where the thumb is drawn; a wrong range or position would
    // make the press miss it.
    QStyleOptionSlider option;
    option.initFrom(qslider);
    option.orientation = qslider->orientation();
    option.minimum = qslider->minimum();
    option.maximum = qslider->maximum();
    option.sliderPosition = qslider->sliderPosition();
    option.sliderValue = qslider->value();
    const QRect handle = qslider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, qslider);
    QTest::mousePress(qslider, Qt::LeftButton, Qt::NoModifier, handle.center());
    QTest::mouseMove(qslider, handle.center() + QPoint(qslider->width() / 2, 0));
    QTest::mouseRelease(qslider, Qt::LeftButton, Qt::NoModifier, handle.center() + QPoint(qslider->width() / 2, 0));
    codes.clear();
    for (const Report& r : dialog.reportsOf(kSlider)) codes.push_back(r.code);
    // How many TB_THUMBTRACK reports a drag makes is left open. Required are at least one at the
    // start, then TB_THUMBPOSITION and TB_ENDTRACK as the last two.
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(codes.front(), TB_THUMBTRACK);
    EXPECT_EQ(codes[codes.size() - 2], TB_THUMBPOSITION);
    EXPECT_EQ(codes.back(), TB_ENDTRACK);
    EXPECT_GT(dialog.reportsOf(kSlider).back().position, 0);
}

TEST_F(NotificationRules, ContextMenuComesFromRightClicksAndFromTheKeyboardWithoutAPoint)
{
    rightClick(dialog.item(kNames), Point{5, 5});
    auto menus = dialog.reportsOf(kNames);
    ASSERT_EQ(menus.size() > 0, true);
    // The last report is taken, since a right click may bring others before the menu request.
    const Report click = menus.back();
    EXPECT_EQ(click.message, WM_CONTEXTMENU);
    EXPECT_EQ(click.point, dialog.listBox(kNames).clientToScreen({5, 5}));

    dialog.reports.clear();
    pressKey(dialog.item(kName), VK_F10, kShift);
    pressKey(dialog.item(kName), VK_APPS);
    std::vector<Report> fromKeys;
    // The search covers the reports of all controls, so a request sent by the wrong control would
    // be found and fail the id check below. The point (-1, -1) marks a request that came from the
    // keyboard.
    for (const Report& r : dialog.reports)
        if (r.message == WM_CONTEXTMENU) fromKeys.push_back(r);
    ASSERT_EQ(fromKeys.size(), 2u);
    for (const Report& r : fromKeys) {
        EXPECT_EQ(r.id, kName) << "the focused control";
        EXPECT_EQ(r.point, (Point{-1, -1}));
    }
}

TEST_F(NotificationRules, F1ReachesTranslateAcceleratorFirstThenAsksForHelpOnTheFocusedControl)
{
    pressKey(dialog.item(kName), VK_F1);
    ASSERT_FALSE(dialog.keys.empty());
    EXPECT_EQ(dialog.keys.front().message, WM_KEYDOWN);
    EXPECT_EQ(dialog.keys.front().key, VK_F1);
    std::vector<int> helped;
    for (const Report& r : dialog.reports)
        if (r.message == WM_HELP) helped.push_back(r.id);
    EXPECT_EQ(helped, (std::vector<int>{kName}));

    // From here on the dialog claims each key it is offered, so the same F1 must no longer turn
    // into a help request.
    dialog.consumeKeys = true;
    dialog.reports.clear();
    pressKey(dialog.item(kName), VK_F1);
    for (const Report& r : dialog.reports) EXPECT_NE(r.message, WM_HELP) << "a consumed key goes no further";
}

TEST_F(NotificationRules, StaticTextsFollowMnemonicRules)
{
    EXPECT_EQ(dialog.staticControl(kModeLabel).shownText(), "Black&White") << "&& shows one &";
    EXPECT_EQ(dialog.staticControl(kModeLabel).text(), "Black&&White") << "the text keeps what was set";
    EXPECT_EQ(dialog.staticControl(kNameLabel).shownText(), "Name:") << "a single & marks the mnemonic";
    // The focus starts on the OK button, so the field can have it afterwards only through the
    // mnemonic. The label itself cannot take the focus and passes it on.
    dialog.button(IDOK).setFocus();
    pressKey(dialog.item(IDOK), 'N', kAlt);
    EXPECT_TRUE(dialog.item(kName).hasFocus()) << "Alt+N moves to the control after the label";
}

} // namespace
