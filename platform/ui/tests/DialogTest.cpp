// The demo dialog: every control kind made from a template and driven by id.
#include "platform/ui/tests/DemoDialog.h"

#include "platform/core/HResult.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <QAbstractScrollArea>
#include <QGroupBox>
#include <QImage>
#include <QRegion>
#include <QScrollBar>
#include <QTreeWidget>
#include <QWidget>

#include <gtest/gtest.h>

using namespace kf::ui;
using namespace kf::ui::demo;
using namespace kf::ui::testing;

namespace {

class DialogTest : public DemoDialogTest {};

// Takes each control's rectangle on the screen, shifts it into the dialog's client area and
// compares it with the template's rectangle converted by mapDialogRect.
TEST_F(DialogTest, PlacesEveryControlWhereItsTemplateSaysInDialogUnits)
{
    EXPECT_EQ(dialog.initCount, 1);
    const DialogUnits units = dialog.dialogUnits();
    // With a base of 0 the expected rectangles would shrink to nothing and the comparisons below
    // would say little.
    ASSERT_GT(units.baseX(), 0);
    // 260 by 200 are the template's cx and cy: they measure the client area, so the caption comes
    // on top of them.
    EXPECT_EQ(dialog.window().clientRect(), (Rect{0, 0, units.toPixelsX(260), units.toPixelsY(200)}));
    for (const ControlTemplate& t : dialog.dialogTemplate().controls) {
        SCOPED_TRACE(t.id);
        const Window control = dialog.item(t.id);
        ASSERT_TRUE(control.isWindow());
        EXPECT_EQ(control.id(), t.id);
        const Rect expected = dialog.mapDialogRect(t.rect);
        // windowRect answers screen coordinates while the template counts from the client area's
        // corner, so that corner's screen position is subtracted.
        const Point origin = dialog.window().clientToScreen({0, 0});
        const Rect actual = control.windowRect().translated(-origin.x, -origin.y);
        EXPECT_EQ(actual.left, expected.left);
        EXPECT_EQ(actual.top, expected.top);
        EXPECT_EQ(actual.width(), expected.width());
        if (t.kind != ControlKind::ComboBox) {
            EXPECT_EQ(actual.height(), expected.height()); // a closed drop-down is one line high
        }
    }
    // No control has the id 4711. item answers an empty Window for it, but the typed getters
    // throw, for a missing control as for one of the wrong kind.
    EXPECT_EQ(dialog.item(4711), Window());
    EXPECT_THROW(dialog.edit(kChooser), kf::core::HResultError) << "a combo box is not an edit";
    EXPECT_THROW(dialog.listBox(4711), kf::core::HResultError);
}

// Makes its own dialog rather than using the fixture, whose SetUp would already have shown it.
TEST(HiddenDialog, AListMovedBeforeTheDialogIsShownHasTheClientAreaOfItsNewSize)
{
    // As a dialog lays its lists out while it sets itself up, before anything is shown.
    kf::testing::TempRoot root;
    DemoDialog hidden;
    ASSERT_TRUE(hidden.create());
    ListBox& names = hidden.listBox(kNames);
    // Kept for the failure message alone, to tell a size that did not change from one that came
    // out wrong.
    const Rect before = names.clientRect();
    // move takes the dialog's client coordinates, so the list's corner is converted from the
    // screen first; the list then stays in place and changes its size alone.
    const Point origin = hidden.window().screenToClient({names.windowRect().left, names.windowRect().top});
    // Smaller than the template made it, so that it stays clear of its neighbours.
    names.move(Rect::fromSize(origin.x, origin.y, 120, 70));
    // The border takes one pixel on each side: 120 - 2 = 118 and 70 - 2 = 68.
    EXPECT_EQ(names.clientRect(), (Rect{0, 0, 118, 68})) << "inside the 1-pixel border; it was " << before.right << " x " << before.bottom;
    hidden.window().show(SW_SHOW);
    processEvents();
    EXPECT_EQ(names.clientRect(), (Rect{0, 0, 118, 68})) << "the same once shown";
}

TEST_F(DialogTest, AMoveSizesATopLevelDialogThatTheUserCannotResize)
{
    // The program lays its dialog out for its content; the user still cannot drag its size.
    dialog.window().move(Rect::fromSize(40, 30, 300, 250));
    // The 300 by 250 given to move come back as the client area, not as the size with the caption.
    EXPECT_EQ(dialog.window().clientRect(), (Rect{0, 0, 300, 250}));
    // Qt holds a window at a fixed size by equal minimum and maximum sizes. The move has to shift
    // both limits, or the old ones would keep the dialog from its new size.
    EXPECT_EQ(widgetOf(dialog.window())->minimumSize(), widgetOf(dialog.window())->maximumSize());
}

TEST_F(DialogTest, EditsLimitSelectAndShowBalloonTips)
{
    Edit& name = dialog.edit(kName);
    name.limitText(5);
    typeText(name, "Scanner");
    EXPECT_EQ(name.text(), "Scann") << "typing stops at the limit";
    // The end is exclusive: 1 to 3 covers "ca" in "Scann", so the replacement below leaves "S",
    // "X" and "nn".
    name.setSel(1, 3);
    EXPECT_EQ(name.getSel(), std::make_pair(1, 3));
    name.replaceSel("X");
    EXPECT_EQ(name.text(), "SXnn");

    EXPECT_TRUE(name.showBalloonTip("Invalid entry ..", "Unnamed Config", TTI_ERROR));
    EXPECT_TRUE(name.isBalloonTipShown());
    EXPECT_EQ(name.balloonTipText(), "Unnamed Config");
    EXPECT_TRUE(name.hideBalloonTip());
    EXPECT_FALSE(name.isBalloonTipShown());
    // Hiding the edit changes what both balloon calls answer: nothing can be shown, so there is
    // nothing to hide either.
    name.show(SW_HIDE);
    EXPECT_FALSE(name.showBalloonTip("t", "x")) << "a hidden edit cannot show a balloon tip";
    EXPECT_FALSE(name.hideBalloonTip());

    // Selections count characters: an accented letter and a character beyond the BMP count one each.
    name.limitText(0);
    // Three characters, but four UTF-16 units, because the second needs a surrogate pair. If
    // positions counted units, selecting 1 to 2 below would take half of the pair and the
    // replacement would leave a broken character.
    name.setText("\xC3\xA4\xF0\x9F\x93\x84z");
    name.setSel(3, 3);
    EXPECT_EQ(name.getSel(), std::make_pair(3, 3)) << "the caret after the third character";
    name.setSel(1, 2);
    name.replaceSel("-");
    EXPECT_EQ(name.text(), "\xC3\xA4-z");

    Edit& count = dialog.edit(kCount);
    // The letter is dropped without ending the input: the 2 after it still arrives.
    typeText(count, "4a2");
    EXPECT_EQ(count.text(), "42") << "a digits-only edit takes digits only";
}

TEST_F(DialogTest, ComboAndListBoxesKeepSortedStringsAndItemData)
{
    ComboBox& chooser = dialog.comboBox(kChooser);
    // Added out of order and in mixed case. The sort ignores case; by character code the order
    // would be Beta, Zeta, alpha.
    for (const char* s : {"Zeta", "alpha", "Beta"}) chooser.addString(s);
    EXPECT_EQ(chooser.getLBText(0), "alpha");
    EXPECT_EQ(chooser.getLBText(1), "Beta");
    EXPECT_EQ(chooser.getLBText(2), "Zeta");
    // -1 starts the search at the first item, and case does not matter.
    EXPECT_EQ(chooser.findStringExact(-1, "BETA"), 1);
    // The search begins after item 1, looks at 2, then 0, and comes to 1 last.
    EXPECT_EQ(chooser.findStringExact(1, "beta"), 1) << "the search wraps round to the start";
    // A match needs the whole string, so the beginning of "Beta" finds nothing.
    EXPECT_EQ(chooser.findStringExact(-1, "Bet"), CB_ERR);
    EXPECT_TRUE(chooser.setItemData(2, 0x1234));
    EXPECT_EQ(chooser.getItemData(2), 0x1234);
    EXPECT_EQ(chooser.getItemData(7), CB_ERR);
    EXPECT_EQ(chooser.getCurSel(), CB_ERR);
    EXPECT_EQ(chooser.setCurSel(2), 2);
    EXPECT_EQ(chooser.text(), "Zeta");
    // Answers how many strings are left: three less one.
    EXPECT_EQ(chooser.deleteString(0), 2);

    ListBox& names = dialog.listBox(kNames);
    for (const char* s : {"delta", "Alpha", "charlie"}) names.addString(s);
    EXPECT_EQ(names.getText(0), "Alpha");
    EXPECT_EQ(names.getText(2), "delta");
    EXPECT_EQ(names.findStringExact(-1, "CHARLIE"), 1);
    EXPECT_EQ(names.setCurSel(1), 1);
    EXPECT_EQ(names.getCurSel(), 1);
    // -1 clears the selection. As in Win32 the answer is LB_ERR although the call did its work, so
    // it cannot be taken for a failure.
    EXPECT_EQ(names.setCurSel(-1), LB_ERR);
    EXPECT_EQ(names.getCurSel(), LB_ERR);
}

TEST_F(DialogTest, OwnerDrawnListWithoutStringsMeasuresDrawsAndFindsItemsByPoint)
{
    ListBox& values = dialog.listBox(kValues);
    // The list has no strings, so these values are all that an item holds; onMeasureItem turns
    // them into heights of 12, 18, 24 and 12 pixels.
    for (LPARAM v : {0, 1, 2, 0xFF}) values.addItem(v);
    ASSERT_EQ(values.getCount(), 4);
    EXPECT_EQ(values.getItemHeight(0), 12);
    EXPECT_EQ(values.getItemHeight(1), 18);
    EXPECT_EQ(values.getItemHeight(2), 24) << "each item keeps the height the dialog measured for it";
    EXPECT_EQ(values.getItemData(3), 0xFF);
    EXPECT_EQ(values.getText(0), "") << "an item without a string has no text";

    const Rect second = values.getItemRect(1);
    // Rows of unequal height still join without a gap: the second starts where the 12 pixels of
    // the first end.
    EXPECT_EQ(second.top, values.getItemRect(0).bottom);
    EXPECT_EQ(values.itemFromPoint({second.left + 2, second.top + 2}), std::make_pair(1, false));
    const Rect last = values.getItemRect(3);
    // The second value of the pair says that the point lies outside the items; the index is then
    // the nearest item, not a hit.
    EXPECT_EQ(values.itemFromPoint({2, last.bottom + 3}), std::make_pair(3, true)) << "below every item: the last, outside";

    // Paints from before the selection would not show item 2 as selected, so the record starts
    // afresh.
    dialog.drawn.clear();
    values.setCurSel(2);
    values.redraw();
    processEvents();
    bool drewSelected = false;
    // One paint of item 2 with the selected state is enough; other items and repeated paints do
    // not matter.
    for (const DrawItem& item : dialog.drawn)
        if (item.controlId == kValues && item.itemId == 2 && item.itemData == 2 && (item.state & ODS_SELECTED)) drewSelected = true;
    EXPECT_TRUE(drewSelected);
    const Rect third = values.getItemRect(2);
    // The owner drew the selected item in navy; the point lies inside the list's client area.
    const Point inList = values.clientToScreen({third.left + 1, third.top + 1});
    // The pixel is read from the dialog's picture, so the point goes from the list to the screen
    // and from there to the dialog.
    const Point inDialog = dialog.window().screenToClient(inList);
    EXPECT_EQ(pixel(dialog.window(), inDialog), RGB(0, 0, 128));
}

TEST_F(DialogTest, AnOwnerDrawnListNeverScrollsSideways)
{
    ListBox& values = dialog.listBox(kValues);
    // Taken while the list is empty and has no scroll bar, as the measure for the comparison at
    // the end.
    const Rect client = values.clientRect();
    // More rows than the list shows: the vertical scroll bar narrows the rows' room.
    for (LPARAM v = 0; v < 12; ++v) values.addItem(v);
    // The twelve rows need 4 * (12 + 18 + 24) = 216 pixels.
    values.setCurSel(11);
    processEvents();
    // The kit does not tell about scroll bars, so the Qt widget is asked. The cast gives null for
    // a widget of another class, hence the assertion before its use.
    auto* view = qobject_cast<QAbstractScrollArea*>(widgetOf(values));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->verticalScrollBar()->isVisible()) << "fixture: the rows overflow the list";
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
    // Only the bottom edge is compared: the vertical scroll bar rightly moves the right edge,
    // whereas a horizontal one would take height.
    EXPECT_EQ(values.clientRect().bottom, client.bottom) << "no height is taken from the rows";
}

TEST_F(DialogTest, ListViewShowsIconsWithOverlaysAndHitTests)
{
    ListView& icons = dialog.listView(kIcons);
    ImageList images(32, 32);
    Image red(32, 32), badge(32, 32);
    // The badge is painted in its top-left 8 by 8 pixels alone; the rest stays unset, so that the
    // red icon shows beside it.
    red.fill(RGB(255, 0, 0));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) badge.setPixel(x, y, RGB(0, 0, 255));
    ASSERT_EQ(images.addIcon(red), 0);
    ASSERT_EQ(images.addIcon(badge), 1);
    // Makes image 1 overlay number 1. An item's state carries the overlay number, not the index of
    // the image, which is why INDEXTOOVERLAYMASK is used below.
    ASSERT_TRUE(images.setOverlayImage(1, 1));
    icons.setImageList(images, LVSIL_NORMAL);
    icons.setIconSpacing(60, 56);
    EXPECT_EQ(icons.insertItem(0, "Scanner", 0, 7), 0);
    EXPECT_EQ(icons.insertItem(1, "Other", 0, 8), 1);
    EXPECT_TRUE(icons.setItemState(0, INDEXTOOVERLAYMASK(1), LVIS_OVERLAYMASK));
    EXPECT_EQ(icons.getItemState(0, LVIS_OVERLAYMASK), INDEXTOOVERLAYMASK(1));
    // Item data is separate from the index: item 1 was inserted with 8.
    EXPECT_EQ(icons.getItemData(1), 8);
    processEvents();

    const Rect item = icons.getItemRect(0);
    ASSERT_FALSE(item.isEmpty());
    // 12 pixels below the item's top lies within the 32-pixel icon; 3 pixels above its bottom, as
    // used below, lies in the label.
    const auto onIcon = icons.hitTest({item.left + item.width() / 2, item.top + 12});
    EXPECT_EQ(onIcon.item, 0);
    EXPECT_EQ(onIcon.flags, LVHT_ONITEMICON);
    const auto onLabel = icons.hitTest({item.left + item.width() / 2, item.bottom - 3});
    EXPECT_EQ(onLabel.item, 0);
    EXPECT_EQ(onLabel.flags, LVHT_ONITEMLABEL);
    // The far corner of the client area belongs to no item, and -1 says so.
    EXPECT_EQ(icons.hitTest({icons.clientRect().right - 3, icons.clientRect().bottom - 3}).item, -1);

    // The overlay sits on the icon's top-left corner; the icon's other corner stays red.
    const Image drawn = grab(icons);
    // The icon is centred across the item: in an item 60 pixels wide it would begin (60 - 32) / 2
    // = 14 pixels from the left.
    const int iconLeft = item.left + (item.width() - 32) / 2;
    // Offset 2, 3 falls inside the 8-pixel badge, offset 28, 28 well outside it.
    EXPECT_EQ(drawn.pixel(iconLeft + 2, item.top + 3), RGB(0, 0, 255));
    EXPECT_EQ(drawn.pixel(iconLeft + 28, item.top + 28), RGB(255, 0, 0));
}

// Gives the view one icon, a blue 32-pixel square, as its normal image list; false when the list refuses it.
bool showBlueIcons(ListView& icons, ImageList& images)
{
    Image blue(32, 32);
    blue.fill(RGB(0, 0, 255));
    // The callers insert their items with image 0, so the icon must get that index; it does so
    // when the list passed in is empty.
    if (images.addIcon(blue) != 0) return false;
    icons.setImageList(images, LVSIL_NORMAL);
    return true;
}

TEST_F(DialogTest, IconViewCellsHoldTheLongestLabelWithIconsAndLabelsInLine)
{
    ListView& icons = dialog.listView(kIcons);
    ImageList images(32, 32);
    ASSERT_TRUE(showBlueIcons(icons, images));
    // A spacing of 40 leaves 40 - 32 = 8 pixels under the icon, too little for the label, so the
    // cell has to grow beyond it.
    icons.setIconSpacing(60, 40);
    ASSERT_EQ(icons.insertItem(0, "Scan to folder", 0, 0), 0);
    ASSERT_EQ(icons.insertItem(1, "Copy", 0, 1), 1);
    // The cells are laid out anew here, after both labels are in, since the longest one sets the
    // height for all.
    icons.arrange(LVA_ALIGNLEFT);
    processEvents();
    const Rect first = icons.getItemRect(0);
    ASSERT_GT(first.height(), 40) << "a label of several lines makes the cells taller than the spacing";
    const Image drawn = grab(icons);
    // The first row, down an item's middle, that shows the icon.
    const auto iconTop = [&](const Rect& item) {
        for (int y = item.top; y < item.bottom; ++y)
            if (drawn.pixel(item.left + item.width() / 2, y) == RGB(0, 0, 255)) return y;
        // No icon found. The first result is asserted to be 0 or more before the two are compared;
        // otherwise two missing icons would pass as level.
        return -1;
    };
    const Rect second = icons.getItemRect(1);
    // The next lines compare the tops of two cells side by side. If both fitted in one column, the
    // second would lie lower and the comparison would mean nothing.
    ASSERT_GT(second.left, first.left) << "the fixture's list is too short for two cells in a column";
    EXPECT_EQ(second.top, first.top) << "every item takes its whole cell";
    EXPECT_EQ(second.height(), first.height());
    ASSERT_GE(iconTop(first), 0);
    EXPECT_EQ(iconTop(second), iconTop(first)) << "the icons are level";
}

TEST_F(DialogTest, IconViewCellsFollowTheirLabelsTheFontAndTheIcons)
{
    // Label heights are kept from one fit to the next: whatever changes a label's height must be measured
    // again.
    ListView& icons = dialog.listView(kIcons);
    ImageList images(32, 32);
    ASSERT_TRUE(showBlueIcons(icons, images));
    const auto cellHeight = [&](const char* label) {
        // Starts from an empty view, so the height comes from this label alone and not from a
        // longer one left from the call before.
        icons.deleteAllItems();
        icons.insertItem(0, label, 0, 0);
        icons.setIconSpacing(60, 40);
        icons.arrange(LVA_ALIGNLEFT);
        processEvents();
        return icons.getItemRect(0).height();
    };
    const int oneLine = cellHeight("Copy");
    const int threeLines = cellHeight("Scan to my folder");
    EXPECT_GT(threeLines, oneLine) << "a longer label makes a taller cell";
    // Also shows that a height kept for the long label is not used for the short one.
    EXPECT_EQ(cellHeight("Copy"), oneLine) << "and the short one alone a short cell again";
    // Renames the item in place instead of calling cellHeight, which would insert a new item and
    // so hide a height kept for the old text.
    ASSERT_TRUE(icons.setItemText(0, 0, "Scan to my folder"));
    icons.arrange(LVA_ALIGNLEFT);
    processEvents();
    EXPECT_EQ(icons.getItemRect(0).height(), threeLines) << "a renamed label";
    QFont larger = widgetOf(icons)->font();
    larger.setPointSizeF(larger.pointSizeF() * 2);
    // Set on the Qt widget itself, so the view has to notice the font change by itself.
    widgetOf(icons)->setFont(larger);
    EXPECT_GT(cellHeight("Scan to my folder"), threeLines) << "a larger font";
    ImageList bigger(64, 64);
    Image big(64, 64);
    big.fill(RGB(0, 0, 255));
    ASSERT_EQ(bigger.addIcon(big), 0);
    // Measured again because the font is still the doubled one; against oneLine the larger font
    // alone would make the check below pass.
    const int before = cellHeight("Copy");
    icons.setImageList(bigger, LVSIL_NORMAL);
    EXPECT_GT(cellHeight("Copy"), before) << "larger icons";
}

TEST_F(DialogTest, ReportListViewEditsCellLabels)
{
    ListView& cells = dialog.listView(kCells);
    EXPECT_EQ(cells.insertColumn(0, "Side", 60), 0);
    EXPECT_EQ(cells.insertColumn(1, "Left", 50), 1);
    ASSERT_EQ(cells.insertItem(0, "Front"), 0);
    EXPECT_TRUE(cells.setItemText(0, 1, "0.50"));
    EXPECT_EQ(cells.getItemText(0, 1), "0.50");
    EXPECT_EQ(cells.getColumnWidth(1), 50);
    // The columns join: the second cell starts where the first one, 60 pixels wide, ends.
    EXPECT_EQ(cells.getSubItemRect(0, 1).left, cells.getSubItemRect(0, 0).right);
    // A column sized to its widest text shows it whole.
    ASSERT_EQ(cells.insertItem(1, "Back"), 1);
    EXPECT_TRUE(cells.setItemText(1, 1, "0.50 inches from the left edge of the sheet"));
    // LVSCW_AUTOSIZE stands in place of a width and asks for the room the column's widest text
    // needs.
    EXPECT_TRUE(cells.setColumnWidth(1, LVSCW_AUTOSIZE));
    EXPECT_GT(cells.getColumnWidth(1), 50);
    // Looks for clipped text alone; other problems that drawingProblems may find in the dialog do
    // not count here.
    for (const std::string& problem : drawingProblems(dialog.window())) EXPECT_EQ(problem.find("text clipped"), std::string::npos) << problem;
    // Removes the helper row again, so that the label edits below work on a list with the one
    // item.
    EXPECT_TRUE(cells.deleteItem(1));

    Edit* editor = cells.editLabel(0);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(cells.getEditControl(), editor);
    EXPECT_EQ(editor->text(), "Front");
    // Cleared after the editor has opened, so the reports that follow come from the typing.
    dialog.reports.clear();
    typeText(*editor, "Back");
    // Four letters, each with an EN_UPDATE and an EN_CHANGE. The first letter replaces "Front" as
    // a whole, as the editor opens with its text selected; otherwise the label would end up longer
    // than "Back".
    EXPECT_EQ(dialog.codesOf(kCells, WM_COMMAND), (std::vector<int>{EN_UPDATE, EN_CHANGE, EN_UPDATE, EN_CHANGE, EN_UPDATE, EN_CHANGE,
                                                                     EN_UPDATE, EN_CHANGE}))
        << "the editor reports with the list view's id";
    // Return ends the edit and closes the editor, so the editor pointer is not used after this
    // line; later steps ask getEditControl again.
    pressKey(*editor, VK_RETURN);
    EXPECT_EQ(cells.getEditControl(), nullptr);
    // Keeps the last end of an edit, as later matches overwrite earlier ones. It searches anew at
    // each call, because the reports go on growing.
    const auto endOf = [&] {
        std::optional<Report> end;
        for (const Report& r : dialog.reportsOf(kCells))
            if (r.code == LVN_ENDLABELEDIT) end = r;
        return end;
    };
    ASSERT_TRUE(endOf());
    EXPECT_EQ(endOf()->info.text, std::optional<std::string>("Back"));
    EXPECT_EQ(cells.getItemText(0, 0), "Back") << "the dialog answered non-zero: the label takes the text";

    ASSERT_NE(cells.editLabel(0), nullptr);
    pressKey(*cells.getEditControl(), VK_ESCAPE);
    // A cancelled edit is reported too, but without a text; an empty string would instead mean
    // that the user cleared the label.
    EXPECT_EQ(endOf()->info.text, std::nullopt) << "Escape cancels the edit";

    // This comes from the second edit: the first one began with "Front", and the label had become
    // "Back" by then.
    EXPECT_EQ(dialog.editorTextAtBegin, std::optional<std::string>("Back")) << "the editor exists at LVN_BEGINLABELEDIT";
    // onNotify puts this text into the editor while it answers LVN_BEGINLABELEDIT, before
    // editLabel returns.
    dialog.labelEditText = "1.25";
    ASSERT_NE(cells.editLabel(0), nullptr);
    EXPECT_EQ(cells.getEditControl()->text(), "1.25") << "the dialog filled the editor at the start";
    pressKey(*cells.getEditControl(), VK_ESCAPE);

    dialog.refuseLabelEdit = true;
    EXPECT_EQ(cells.editLabel(0), nullptr) << "the dialog refused LVN_BEGINLABELEDIT";
    EXPECT_EQ(cells.getEditControl(), nullptr) << "a refused edit leaves no editor";
}

TEST_F(DialogTest, TreeShowsItsBackgroundAndOpensTheWayToAnItem)
{
    TreeView& tree = dialog.treeView(kTree);
    // The third argument is the picture's index and the last one the item's data; neither needs an
    // image list, so index 9 below is kept although none is set.
    const TreeItem host = tree.insertItem(TreeView::kRoot, "Host", 0, -1, -1);
    const TreeItem scanner = tree.insertItem(host, "Scanner", 1, -1, 0);
    const TreeItem lock = tree.insertItem(scanner, "user using Twain", 9, -1, 0);
    const TreeItem plain = tree.insertItem(host, "No picture", -1, -1, 1);
    EXPECT_FALSE(tree.isExpanded(host));
    EXPECT_FALSE(tree.isExpanded(scanner));
    // Both ancestors are closed at this point, so the call has two levels to open.
    ASSERT_TRUE(tree.ensureVisible(lock));
    EXPECT_TRUE(tree.isExpanded(host)) << "every ancestor of the item opens";
    EXPECT_TRUE(tree.isExpanded(scanner));
    EXPECT_FALSE(tree.isExpanded(lock)) << "the item itself stays as it was";
    // Handles are plain numbers; 1000 above the last one belongs to no item of this small tree.
    EXPECT_FALSE(tree.ensureVisible(lock + 1000)) << "an unknown item";

    EXPECT_EQ(tree.getItemImage(scanner), 1);
    EXPECT_EQ(tree.getItemImage(lock), 9);
    // -1 stands for an item without a picture and, as the next line shows, for an unknown handle
    // as well, so it cannot tell the two apart.
    EXPECT_EQ(tree.getItemImage(plain), -1);
    EXPECT_EQ(tree.getItemImage(lock + 1000), -1);

    tree.setBkColor(0xFAF5F5);
    EXPECT_EQ(tree.getBkColor(), 0xFAF5F5u);
    dialog.window().show(SW_SHOW);
    const Rect client = tree.clientRect();
    EXPECT_EQ(pixel(tree, Point{2, client.bottom / 2}), 0xFAF5F5u) << "beside the items, left of the scroll bar";
}

TEST_F(DialogTest, TreeChangesItemPicturesAndTellsWhereOnARowAPointLies)
{
    TreeView& tree = dialog.treeView(kTree);
    ImageList images(16, 16);
    Image red(16, 16), blue(16, 16);
    red.fill(RGB(255, 0, 0));
    blue.fill(RGB(0, 0, 255));
    ASSERT_EQ(images.addIcon(red), 0);
    ASSERT_EQ(images.addIcon(blue), 1);
    tree.setImageList(images);
    const TreeItem day = tree.insertItem(TreeView::kRoot, "Day", 0);
    const TreeItem week = tree.insertItem(TreeView::kRoot, "Week", 0);
    ASSERT_TRUE(tree.setItemImage(week, 1));
    EXPECT_EQ(tree.getItemImage(week), 1);
    // The sibling had the same picture and must keep it: the change applies to the one item.
    EXPECT_EQ(tree.getItemImage(day), 0);
    EXPECT_FALSE(tree.setItemImage(week + 1000, 1)) << "an unknown item";
    dialog.window().show(SW_SHOW);
    processEvents();

    const Rect row = tree.getItemRect(week);
    // The points below are reckoned from this rectangle; an empty one would put them anywhere.
    ASSERT_FALSE(row.isEmpty());
    const int middle = (row.top + row.bottom) / 2;
    // The picture is 16 pixels wide and starts at the row's left, so an offset of 10 lies inside
    // it.
    EXPECT_EQ(pixel(tree, Point{row.left + 10, middle}), RGB(0, 0, 255)) << "the new picture is drawn";
    struct Case {
        const char* why;
        Point at;
        TreeItem item;
        unsigned flags;
    };
    // The offsets follow from the 16-pixel picture: 8 is its middle, and 16 + 12 = 28 is past it,
    // in the text. The row reaches beyond its text, so a point 4 pixels from its right end still
    // names the item. Below the rows the answer is 0, no item.
    const Case cases[] = {
        {"on the picture", {row.left + 8, middle}, week, TVHT_ONITEMICON},
        {"on the text", {row.left + 16 + 12, middle}, week, TVHT_ONITEMLABEL},
        {"right of the text", {row.right - 4, middle}, week, TVHT_ONITEMRIGHT},
        {"below the last row", {row.left + 8, tree.clientRect().bottom - 4}, 0, TVHT_NOWHERE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        unsigned flags = 0;
        // The overload with flags and the one without have to agree on the item.
        EXPECT_EQ(tree.hitTest(c.at, flags), c.item);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(tree.hitTest(c.at), c.item);
    }
}

TEST_F(DialogTest, ATreeItemOpensBeforeItsChildrenAreThereAndReportsIt)
{
    TreeView& tree = dialog.treeView(kTree);
    const TreeItem folder = tree.insertItem(TreeView::kRoot, "Folder", -1, -1, 7);
    // Gives the item its button while it has no child, so that the user can open it.
    EXPECT_TRUE(tree.setItemHasChildren(folder, true));
    EXPECT_FALSE(tree.setItemHasChildren(folder + 1000, true)) << "an unknown item";
    dialog.window().show(SW_SHOW);
    processEvents();
    dialog.reports.clear();

    // A click on the item's button opens it although it has no child: the dialog hears of it.
    auto* view = static_cast<QTreeWidget*>(widgetOf(tree));
    // The item's rectangle starts after the indentation that holds the button, so half an
    // indentation to the left of it is the button's middle.
    const QRect row = view->visualItemRect(view->topLevelItem(0));
    const int indent = view->indentation();
    // The click goes to the viewport: Qt delivers a scroll area's mouse events there, and
    // visualItemRect uses its coordinates.
    click(windowOf(view->viewport()), Point{row.left() - indent / 2, row.center().y()});
    EXPECT_TRUE(tree.isExpanded(folder));
    std::vector<Report> opened;
    // The click may bring other reports of the tree as well, so the count is made on this one
    // code.
    for (const Report& r : dialog.reportsOf(kTree))
        if (r.code == TVN_ITEMEXPANDED) opened.push_back(r);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].info.treeItem, folder);
    // The notification carries the data given to insertItem, so the dialog can tell the folder
    // without looking it up.
    EXPECT_EQ(opened[0].info.itemData, 7);
}

TEST_F(DialogTest, TreeColumnFollowsItsItemsAsTheyChange)
{
    // Item sizes are measured once and kept: whatever changes what an item shows must be measured again.
    TreeView& tree = dialog.treeView(kTree);
    auto* view = static_cast<QTreeWidget*>(widgetOf(tree));
    const TreeItem first = tree.insertItem(TreeView::kRoot, "A", -1, -1, 1);
    dialog.window().show(SW_SHOW);
    processEvents();
    // Runs the event loop before reading, so that a column fitted after the change, and not during
    // it, has its new width.
    const auto width = [&] {
        processEvents();
        return view->columnWidth(0);
    };
    const int narrow = width();
    ASSERT_TRUE(tree.setItemText(first, "A much longer name than the one before it"));
    const int wide = width();
    // The margin of 50 pixels keeps a small difference in rounding or padding from passing as a
    // new measurement.
    EXPECT_GT(wide, narrow + 50) << "a renamed item is measured again";
    // Deleting and inserting straight after one another gives the new item a chance to take the
    // old one's place in memory, where a size kept by address would be found again.
    ASSERT_TRUE(tree.deleteItem(first));
    const TreeItem second = tree.insertItem(TreeView::kRoot, "B", -1, -1, 2);
    EXPECT_LT(width(), wide - 50) << "a new item, perhaps where a deleted one lay, is measured for itself";
    // The long text is put back first, so that doubling the font widens the column by far more
    // than the margin.
    ASSERT_TRUE(tree.setItemText(second, "A much longer name than the one before it"));
    const int before = width();
    QFont larger = view->font();
    larger.setPointSizeF(larger.pointSizeF() * 2);
    view->setFont(larger);
    EXPECT_GT(width(), before + 50) << "a larger font measures every item again";
}

TEST_F(DialogTest, TreeTrackBarAndUpDownKeepTheirState)
{
    TreeView& tree = dialog.treeView(kTree);
    const TreeItem root = tree.insertItem(TreeView::kRoot, "Options", -1, -1, 1);
    const TreeItem child = tree.insertItem(root, "Folder", -1, -1, 2);
    EXPECT_EQ(tree.getChild(root), child);
    EXPECT_EQ(tree.getParent(child), root);
    EXPECT_EQ(tree.getItemData(child), 2);
    EXPECT_EQ(tree.getCount(), 2);
    // Deleting the root takes its child along; the child's handle then answers an empty text
    // instead of failing.
    EXPECT_TRUE(tree.deleteItem(root));
    EXPECT_EQ(tree.getItemText(child), "") << "a deleted item's handle finds nothing";

    TrackBar& slider = dialog.trackBar(kSlider);
    slider.setRange(0, 6);
    slider.setPos(9);
    EXPECT_EQ(slider.getPos(), 6) << "positions are held to the range";

    UpDown& spin = dialog.upDown(kSpin);
    spin.setRange(0, 9);
    // setPos answers the position held before the call, here the initial 0, not the new one.
    EXPECT_EQ(spin.setPos(3), 0);
    EXPECT_EQ(dialog.edit(kCount).text(), "3") << "the buddy shows the position";
    // Setting the position from code is not the subject here, so whatever it reported is dropped
    // before the click.
    dialog.reports.clear();
    // The arrows are child widgets with the object names "up" and "down"; their places give the
    // points to click, relative to the spin.
    auto* up = widgetOf(spin)->findChild<QWidget*>(QStringLiteral("up"));
    ASSERT_NE(up, nullptr);
    click(spin, Point{up->x() + up->width() / 2, up->y() + up->height() / 2});
    EXPECT_EQ(spin.getPos(), 4);
    EXPECT_EQ(dialog.edit(kCount).text(), "4");
    const auto spun = dialog.reportsOf(kSpin);
    // One click gives three reports in this order: the announced step of 1 as a notification, the
    // new position 4 as a scroll message and the end of scrolling.
    ASSERT_EQ(spun.size(), 3u);
    EXPECT_EQ(spun[0].code, UDN_DELTAPOS);
    EXPECT_EQ(spun[0].info.delta, 1);
    EXPECT_EQ(spun[1].code, SB_THUMBPOSITION);
    EXPECT_EQ(spun[1].position, 4);
    EXPECT_EQ(spun[2].code, SB_ENDSCROLL);
}

// A spin that wraps: a click past one end goes on at the other; one without kWrap stays at its end.
TEST(UpDownWrap, AStepPastAnEndGoesOnAtTheOtherEndOnlyWithWrap)
{
    // A dialog with a lone spin whose style the test chooses, since the demo template holds one
    // without wrapping.
    class SpinDialog final : public Dialog {
    public:
        explicit SpinDialog(ControlStyle style)
            : Dialog(DialogTemplate{.id = 1, .caption = "Spin", .cx = 60, .cy = 40, .style = kCaption, .font = {},
                                    .controls = {{7, ControlKind::UpDown, "", {7, 7, 10, 20}, style}}})
        {
        }
        std::vector<int> positions;

    protected:
        void onVScroll(int, int code, int position) override
        {
            // The scroll message that ends a click comes here as well; SB_THUMBPOSITION is the one
            // that tells a new position.
            if (code == SB_THUMBPOSITION) positions.push_back(position);
        }
    };
    const auto press = [](UpDown& spin, const char* arrow) {
        auto* button = widgetOf(spin)->findChild<QWidget*>(QString::fromLatin1(arrow));
        // A fatal failure in a lambda leaves the lambda alone; the test goes on and reports the
        // unchanged position too.
        ASSERT_NE(button, nullptr);
        click(spin, Point{button->x() + button->width() / 2, button->y() + button->height() / 2});
    };
    struct Case {
        ControlStyle style;
        std::pair<int, int> range;
        int start;
        const char* arrow;
        int after;
        // The positions the dialog is told, empty when the click changes nothing.
        std::vector<int> reported;
    };
    // With the range 0 to 11, a step up from 11 ends at 0 with kWrap and stays at 11 without it. A
    // step that ends where it began reports no position, so the list of positions is then empty.
    const Case cases[] = {
        {kWrap, {0, 11}, 11, "up", 0, {0}},
        {kWrap, {0, 11}, 0, "down", 11, {11}},
        {kWrap, {0, 11}, 4, "up", 5, {5}},
        {kNoStyle, {0, 11}, 11, "up", 11, {}},
        {kNoStyle, {0, 11}, 0, "down", 0, {}},
        {kWrap, {0, 0}, 0, "up", 0, {}},  // one position: the step lands where it started, nothing is reported
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.arrow) + " from " + std::to_string(c.start) + (c.style == kWrap ? " wrapping" : ""));
        // A new dialog for each case, so that positions recorded earlier do not count again.
        SpinDialog dialog(c.style);
        ASSERT_TRUE(dialog.create());
        dialog.window().show(SW_SHOW);
        UpDown& spin = dialog.upDown(7);
        // The range goes first, so that a start such as 11 is inside it when the position is set.
        spin.setRange(c.range.first, c.range.second);
        spin.setPos(c.start);
        press(spin, c.arrow);
        EXPECT_EQ(spin.getPos(), c.after);
        EXPECT_EQ(dialog.positions, c.reported);
        dialog.destroyWindow();
    }
}

// A group box looks as Qt's own group box of the same size, title, font and palette, whether all of it
// is painted or only a part of it (its framed controls repaint it below them); a new title or state
// is painted at once.
TEST_F(DialogTest, AGroupBoxPaintsAsQtsGroupBoxWhollyAndInParts)
{
    QWidget* box = widgetOf(dialog.item(kModeGroup));
    ASSERT_NE(box, nullptr);
    const QRect whole = box->rect();
    // Four parts to paint: the whole box; the middle half of its width from half height down to 6
    // pixels above the bottom, clear of the frame; a strip on the left edge that holds the frame;
    // and the top third with the title.
    const QRect inner = whole.adjusted(whole.width() / 4, whole.height() / 2, -whole.width() / 4, -6);
    const QRect edge = QRect(0, whole.height() / 2, 4, 10);
    const QRect title = QRect(0, 0, whole.width(), whole.height() / 3);
    const auto render = [&](QWidget* w, const QRegion& part) {
        QImage image(whole.size(), QImage::Format_ARGB32_Premultiplied);
        // A fixed colour underneath: where a box leaves pixels unpainted, it shows in both
        // pictures alike, and a part painted by one box alone makes them differ.
        image.fill(QColor(200, 210, 220));
        w->render(&image, QPoint(), part);
        return image;
    };
    struct Case {
        const char* why;
        const char* text;
        bool enabled;
    };
    for (const Case& c : {Case{"as made", "Mode", true}, Case{"a new title", "Scan mode", true}, Case{"disabled", "Scan mode", false},
                          Case{"no title", "", true}}) {
        SCOPED_TRACE(c.why);
        // Title and state change on the same live box from case to case, so anything kept from
        // painting an earlier case would show here.
        dialog.item(kModeGroup).setText(c.text);
        dialog.item(kModeGroup).enable(c.enabled);
        QGroupBox plain(QString::fromUtf8(c.text));
        // Font and palette are copied, because a box without a parent would otherwise take the
        // application's and could differ for that reason alone.
        plain.setFont(box->font());
        plain.setPalette(box->palette());
        plain.setEnabled(c.enabled);
        plain.resize(whole.size());
        // The last region consists of two separate pieces, so painting its bounding rectangle or
        // the first piece alone would not do.
        for (const QRegion& part : {QRegion(whole), QRegion(inner), QRegion(edge), QRegion(title), QRegion(inner) + QRegion(title)}) {
            // The trace gives just the corner of the part; the whole, the title and the two-piece
            // region all start at 0, 0 and look alike in a failure.
            SCOPED_TRACE(part.boundingRect().x());
            SCOPED_TRACE(part.boundingRect().y());
            EXPECT_TRUE(render(box, part) == render(&plain, part));
        }
    }
    // Gives the box back the title and state its template has.
    dialog.item(kModeGroup).setText("Mode");
    dialog.item(kModeGroup).enable(true);
}

TEST_F(DialogTest, StaticsDrawOwnerDrawnAskForColoursAndPassClicksOn)
{
    Image icon(16, 16);
    icon.fill(RGB(0, 128, 0));
    dialog.staticControl(kIcon).setIcon(icon);
    EXPECT_EQ(dialog.staticControl(kIcon).icon().width(), 16);

    // Read by onCtlColorStatic when the label next paints, hence the redraw after it.
    dialog.modeColours = StaticColours{RGB(255, 255, 255), false, RGB(0, 0, 255)};
    dialog.staticControl(kModeLabel).redraw();
    processEvents();
    // The same rectangle as kModeLabel has in demoTemplate; the check reads a pixel in its
    // bottom-right corner, away from the text.
    const Rect mode = dialog.mapDialogRect({7, 24, 60, 8});
    EXPECT_EQ(pixel(dialog.window(), {mode.right - 2, mode.bottom - 1}), RGB(0, 0, 255)) << "the dialog's background brush";
    const Rect swatch = dialog.mapDialogRect({100, 24, 20, 8});
    EXPECT_EQ(pixel(dialog.window(), {swatch.left + 3, swatch.top + 3}), RGB(255, 0, 0)) << "the dialog drew the owner-drawn static";
    // The template says "Black&&White": a doubled ampersand shows as one, whereas a single one
    // would mark the access key.
    EXPECT_EQ(dialog.staticControl(kModeLabel).shownText(), "Black&White");

    // This static has kNotify, so the click becomes a command of its own.
    click(dialog.item(kClickable));
    EXPECT_EQ(dialog.codesOf(kClickable, WM_COMMAND), (std::vector<int>{STN_CLICKED}));
    click(dialog.item(kModeLabel), Point{3, 3});
    ASSERT_EQ(dialog.clicks.size(), 1u) << "a static without kNotify lets the click through to the dialog";
    // The point is carried over from the label to the dialog: 3, 3 in the label is the label's
    // corner plus 3 in each direction.
    EXPECT_EQ(dialog.clicks[0], (Point{mode.left + 3, mode.top + 3}));
}

TEST_F(DialogTest, TimersAndMessagesReachTheDialog)
{
    dialog.setTimer(0x99991111u, 10);
    EXPECT_TRUE(dialog.isTimerRunning(0x99991111u));
    // The timer needs the event loop to fire, so the wait runs it until the report is there,
    // rather than sleeping for the 10 ms.
    EXPECT_TRUE(waitUntil([&] { return !dialog.reportsOf(static_cast<int>(0x99991111u)).empty(); }));
    EXPECT_TRUE(dialog.killTimer(0x99991111u));
    EXPECT_FALSE(dialog.isTimerRunning(0x99991111u));
    EXPECT_FALSE(fireTimer(dialog, 0x99991111u)) << "a stopped timer does not fire";

    // The counts below are exact. The timer is stopped by now, so clearing the list removes its
    // reports for good.
    dialog.reports.clear();
    EXPECT_EQ(dialog.sendMessage(WM_USER + 3, 40, 2), 42);
    EXPECT_TRUE(dialog.postMessage(WM_USER + 4, 1, 0));
    EXPECT_TRUE(dialog.postMessage(WM_USER + 5, 2, 0));
    // Only the send is there so far: it ran at once and answered 40 + 2 = 42.
    ASSERT_EQ(dialog.reports.size(), 1u) << "a post waits for the event loop";
    processEvents();
    ASSERT_EQ(dialog.reports.size(), 3u);
    EXPECT_EQ(dialog.reports[1].message, WM_USER + 4);
    EXPECT_EQ(dialog.reports[2].message, WM_USER + 5);

    // A copy of the handle, taken while the window exists, so that this very window can be asked
    // about after it is gone.
    const Window gone = dialog.window();
    // Posted but not yet delivered when the window is destroyed; the event loop runs only
    // afterwards and must find no one to give it to.
    dialog.postMessage(WM_USER + 6, 0, 0);
    dialog.destroyWindow();
    processEvents();
    EXPECT_FALSE(gone.isWindow());
    EXPECT_EQ(dialog.reports.size(), 3u) << "a message posted to a destroyed window is dropped";
    EXPECT_EQ(dialog.edit(kName).text(), "") << "controls of a destroyed window answer empty values";
    // The same dialog object makes a second window, and its controls have to answer for that one
    // instead of staying with the first.
    EXPECT_TRUE(dialog.create()) << "the window can be made again";
    EXPECT_TRUE(dialog.edit(kName).isWindow()) << "the control objects bind to the new window";
}

TEST(DialogModal, RunsThroughTheRunnerAndEndsWithTheButtonsCode)
{
    kf::testing::TempRoot root;
    DemoDialog dialog;
    // Set before doModal, which does not return until the dialog has ended: the script runs inside
    // that call and plays the user.
    scripted().modal.onNextRun([](ModalSession& session) {
        ASSERT_NE(session.dialog(), nullptr);
        EXPECT_TRUE(session.window().isVisible());
        EXPECT_FALSE(session.isEnded());
        // The click goes through DemoDialog::onCommand to the base class, which ends the run with
        // the button's id.
        click(session.dialog()->item(IDCANCEL));
    });
    EXPECT_EQ(dialog.doModal(), IDCANCEL);
    EXPECT_FALSE(dialog.isWindow()) << "a modal dialog's window goes when it ends";

    // The second run needs a script of its own. Enter is pressed in an edit, not on a button, so
    // it has to find its way to the dialog's default button, OK.
    scripted().modal.onNextRun([](ModalSession& session) { pressKey(session.dialog()->item(kName), VK_RETURN); });
    EXPECT_EQ(dialog.doModal(), IDOK) << "Enter presses the default button";
}

} // namespace

// A list box with multiple selection: clicks and Space toggle single items and report LBN_SELCHANGE;
// the code's setSel changes the set silently; a single-selection list refuses setSel.
TEST(MultipleSelectionList, ClicksToggleItemsAndOnlyTheUsersChangesAreReported)
{
    class PickDialog final : public Dialog {
    public:
        PickDialog()
            : Dialog(DialogTemplate{.id = 1, .caption = "Picks", .cx = 120, .cy = 90, .style = kCaption, .font = {},
                                    .controls = {{7, ControlKind::ListBox, "", {7, 7, 60, 70},
                                                  kSorted | kMultipleSel | kNotify | kTabStop | kBorder},
                                                 {8, ControlKind::ListBox, "", {70, 7, 40, 70}, kNotify | kBorder}}})
        {
        }
        // The number of selected items at the time of each report. A report sent before the change
        // would hold the old count.
        std::vector<int> changes;

    protected:
        void onCommand(int id, int code) override
        {
            if (id == 7 && code == LBN_SELCHANGE) changes.push_back(getSelCountOf(id));
        }

    private:
        int getSelCountOf(int id) { return listBox(id).getSelCount(); }
    };
    kf::testing::TempRoot root;
    PickDialog dialog;
    ASSERT_TRUE(dialog.create());
    dialog.window().show(SW_SHOW);
    processEvents();
    ListBox& picks = dialog.listBox(7);
    // The list sorts them: alpha 0, bravo 1, charlie 2, delta 3. The indexes below refer to this
    // order.
    for (const char* s : {"delta", "alpha", "charlie", "bravo"}) picks.addString(s);

    EXPECT_EQ(picks.setSel(true, 1), 0);
    EXPECT_EQ(picks.setSel(true, 3), 0);
    EXPECT_TRUE(dialog.changes.empty()) << "setSel sends nothing";
    EXPECT_EQ(picks.getSelItems(), (std::vector<int>{1, 3}));
    EXPECT_EQ(picks.getSel(1), 1);
    EXPECT_EQ(picks.getSel(0), 0);
    // Four items end at index 3, so 4 is the first index that fails, for reading as for setting.
    EXPECT_EQ(picks.getSel(4), LB_ERR);
    EXPECT_EQ(picks.setSel(true, 4), LB_ERR);

    selectRow(picks, 0);
    EXPECT_EQ(picks.getSelItems(), (std::vector<int>{0, 1, 3})) << "a click adds the item, keeping the others";
    selectRow(picks, 1);
    EXPECT_EQ(picks.getSelItems(), (std::vector<int>{0, 3})) << "a click on a selected item clears it";
    // The last click left the focus on row 1, so Space selects it again and {0, 3} becomes {0, 1,
    // 3}.
    pressKey(picks, VK_SPACE);
    EXPECT_EQ(picks.getSelCount(), 3) << "Space toggles the focused item";
    // Traced from {1, 3}: the click on row 0 makes three, the click on row 1 leaves two, and Space
    // makes three again.
    EXPECT_EQ(dialog.changes, (std::vector<int>{3, 2, 3})) << "each change reported once, after it happened";

    // The index -1 means all items at once, for clearing and, two lines on, for selecting.
    EXPECT_EQ(picks.setSel(false, -1), 0);
    EXPECT_EQ(picks.getSelCount(), 0);
    EXPECT_EQ(picks.setSel(true, -1), 0);
    EXPECT_EQ(picks.getSelItems(), (std::vector<int>{0, 1, 2, 3}));
    // Still the three changes of the user; the two calls for all items added none.
    EXPECT_EQ(dialog.changes.size(), 3u);

    ListBox& single = dialog.listBox(8);
    single.addString("one");
    // This list lacks kMultipleSel, so setSel and getSelCount answer LB_ERR even though item 0
    // exists; such a list is driven with setCurSel and getCurSel.
    EXPECT_EQ(single.setSel(true, 0), LB_ERR);
    EXPECT_EQ(single.getSelCount(), LB_ERR);
}
