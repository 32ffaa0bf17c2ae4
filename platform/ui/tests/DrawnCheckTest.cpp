// The check of what a window draws, on small windows that break one rule each, and icon views paged by their
// owner, which show one row of whole labels.
#include "platform/ui/Dialog.h"
#include "platform/ui/ImageList.h"

#include "platform/core/testing/TempRoot.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/ShownWindowCheck.h"
#include "platform/ui/testing/UiDriver.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QListView>
#include <QTreeView>
#include <QSizeGrip>
#include <QVBoxLayout>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace kf::ui;
using namespace kf::ui::testing;

namespace {

constexpr int kList = 10;
constexpr int kText = 11;
constexpr int kOwnerList = 12;
constexpr int kTree = 13;

// A window of one control, with what the case needs: items in a list, a colour for its text, an empty picture
// drawn in an owner-drawn list.
class OneControl : public Dialog {
public:
    // The window is 160 wide and 60 high, and the cases place their control against these numbers:
    // one at x 140 with width 60 ends at 200, past the right edge.
    explicit OneControl(ControlTemplate control) : Dialog(DialogTemplate{710, "Check", 160, 60, kCaption, {}, {std::move(control)}}) {}
    // Left unset, static text keeps its default colour. It is read when the control asks for its
    // colours, so a case sets it before the window is shown.
    std::optional<COLORREF> textColour;

protected:
    // Returning false leaves the colours untouched. With a colour set, the background is made
    // transparent too, so the text stands on the window's own grey.
    bool onCtlColorStatic(int, StaticColours& colours) override
    {
        if (!textColour) return false;
        colours.text = textColour;
        colours.transparent = true;
        return true;
    }
    void onDrawItem(DrawItem& item) override
    {
        // A new Image that nothing fills is the empty picture the check should find. The test on
        // the item id skips a draw call that stands for no row, as Windows makes for an empty
        // list.
        if (item.painter && item.itemId >= 0) item.painter->drawImage(Image(16, 16), Point{item.rect.left + 2, item.rect.top});
    }
};

// The icons are filled with a solid colour so that they do not count as empty pictures themselves,
// and the cases that use them fail only for their layout.
ImageList icons(int count)
{
    ImageList list(36, 36);
    Image icon(36, 36);
    icon.fill(RGB(40, 60, 140));
    for (int i = 0; i < count; ++i) list.addIcon(icon);
    return list;
}

// Icons in rows the list flows itself, as a list its owner does not page.
void flowingIcons(OneControl& dialog, const std::vector<const char*>& labels)
{
    ListView& list = dialog.listView(kList);
    list.setImageList(icons(static_cast<int>(labels.size())), LVSIL_NORMAL);
    list.setIconSpacing(58, 40);
    // The index serves as position, picture and item data at once, so the image list above must
    // hold at least as many icons as there are labels.
    for (std::size_t i = 0; i < labels.size(); ++i) list.insertItem(static_cast<int>(i), labels[i], static_cast<int>(i), static_cast<LPARAM>(i));
    list.arrange(LVA_DEFAULT);
}

// The fill step is a plain function pointer, so its lambdas cannot capture anything and must reach
// their controls through the dialog they are given.
struct RuleCase {
    const char* why;
    ControlTemplate control;
    void (*fill)(OneControl&);
    std::string rule;   // a word of the problem the check must report
};

TEST(DrawnCheck, NamesTheControlAndTheRuleOfEachFault)
{
    kf::testing::TempRoot root;
    // Has to outlive the loop: while it exists, showing a window does not report its problems as
    // failures of this test, which would otherwise fail on the very faults it sets up.
    const UncheckedWindows brokenOnPurpose("each window breaks one rule, and the test reads the problems itself");
    const RuleCase cases[] = {
        {"icons wrapping into a second row scroll", {kList, ControlKind::ListView, "", {0, 0, 160, 30}},
         [](OneControl& d) { flowingIcons(d, {"Scanner", "Scanner", "Scanner", "Scanner", "Scanner", "Scanner", "Scanner", "Scanner"}); },
         "scroll bar"},
        {"light grey text on the window's grey", {kText, ControlKind::Static, "Faint words", {4, 4, 100, 10}},
         [](OneControl& d) { d.textColour = RGB(200, 200, 200); }, "contrast"},
        {"a control past the window's right edge", {kText, ControlKind::Static, "Outside", {140, 4, 60, 10}},
         [](OneControl& d) { d.textColour = RGB(200, 200, 200); }, "outside"},
        {"an owner-drawn row with an empty picture", {kOwnerList, ControlKind::ListBox, "", {4, 4, 100, 40}, kOwnerDraw},
         [](OneControl& d) { d.listBox(kOwnerList).addString("Row"); }, "empty picture"},
        {"an open tree's child wider than the tree, its column held to the tree's width", {kTree, ControlKind::TreeView, "", {4, 4, 90, 40}, kHasButtons | kBorder},
         [](OneControl& d) {
             TreeView& tree = d.treeView(kTree);
             const TreeItem scanner = tree.insertItem(TreeView::kRoot, "Scanner");
             tree.insertItem(scanner, "Optical Resolution: 600 x 600 dpi");
             // The child must be open to be drawn, as a row inside a closed branch has nothing to
             // clip.
             tree.expand(scanner, true);
             // The tree's widget is itself the QTreeView, while the list's QListView is looked up
             // as a child of its widget. The static cast is not checked, so it holds only as long
             // as the tree keeps that class.
             auto* view = static_cast<QTreeView*>(widgetOf(tree));
             // Interactive stops the column from following its contents, and stretching the last
             // section ties it to the view's width. The long child text then cannot widen the
             // column or bring up a scroll bar, and is cut instead.
             view->header()->setSectionResizeMode(0, QHeaderView::Interactive);
             view->header()->setStretchLastSection(true);
         },
         "clipped"},
        {"a two-line icon label cut by the bottom of a list that cannot scroll", {kList, ControlKind::ListView, "", {0, 0, 160, 28}, kNoScroll},
         [](OneControl& d) { flowingIcons(d, {"Scan to folder"}); }, "outside the viewport at its bottom"},
        {"two icons placed one over the other", {kList, ControlKind::ListView, "", {0, 0, 160, 50}},
         [](OneControl& d) {
             flowingIcons(d, {"One", "Two"});
             // Without a grid, a negative spacing lays each icon over the one before it.
             auto* view = widgetOf(d.listView(kList))->findChild<QListView*>();
             // QListView ignores its spacing while it has a grid size, so the grid is cleared
             // first.
             view->setGridSize(QSize());
             view->setSpacing(-30);
         },
         "overlaps"},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.why);
        OneControl dialog(c.control);
        ASSERT_TRUE(dialog.create());
        // Filling comes after create, because the controls must exist, and before show, so that
        // the first drawing already has the fault.
        c.fill(dialog);
        dialog.window().show(SW_SHOW);
        processEvents();
        const auto problems = drawingProblems(dialog.window());
        // Searches all problems instead of expecting exactly one, since a window may break a
        // second rule: the control past the right edge also has faint text.
        const auto found = std::find_if(problems.begin(), problems.end(), [&](const std::string& p) { return p.find(c.rule) != std::string::npos; });
        if (found == problems.end()) {
            ADD_FAILURE() << "no \"" << c.rule << "\" among " << problems.size() << " problems" << (problems.empty() ? "" : ": " + problems.front());
            // Nothing was found, so the iterator must not be read below; the remaining cases still
            // run.
            continue;
        }
        // This is a plain substring match, so "control 1" would also match "control 10". The ids
        // here all have two digits, which keeps them apart.
        EXPECT_NE(found->find("control " + std::to_string(c.control.id)), std::string::npos) << "names the control: " << *found;
    }
}

TEST(DrawnCheck, IconsPagedByTheirOwnerShowOneRowOfWholeLabels)
{
    kf::testing::TempRoot root;
    OneControl dialog({kList, ControlKind::ListView, "", {0, 0, 160, 40}, kSingleSelection | kNoScroll});
    ASSERT_TRUE(dialog.create());
    ListView& list = dialog.listView(kList);
    list.setImageList(icons(7), LVSIL_NORMAL);
    list.setIconSpacing(58, 40);
    const char* const labels[] = {"One", "FrontDesk", "Copy it", "S3", "S4", "S5", "S6"};
    for (int i = 0; i < 7; ++i) list.insertItem(i, labels[i], i, i);
    list.arrange(LVA_ALIGNLEFT);
    dialog.window().show(SW_SHOW);
    processEvents();
    // Seven icons 58 apart need 7 x 58 = 406, more than the list shows. If they all fitted, a
    // single row would prove nothing about paging.
    ASSERT_GT(list.getItemRect(6).right, list.clientRect().right) << "fixture: more icons than the list shows";
    for (int i = 1; i < 7; ++i) EXPECT_EQ(list.getItemRect(i).top, list.getItemRect(0).top) << "item " << i << " is in the first row";
    // Comparing with an empty vector makes a failure print the problems themselves.
    EXPECT_EQ(drawingProblems(dialog.window()), std::vector<std::string>{});
    saveScreenshot(dialog.window(), "icon-row");
}

TEST(DrawnCheck, ASizeGripOverTheCornerOfItsWindowsButtonsIsNoOverlap)
{
    // As Qt's own folder chooser lays out its buttons, with its size grip over their corner.
    QDialog dialog;
    dialog.setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(&dialog);
    // Without margins the buttons reach the dialog's bottom right corner, where the grip sits.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical, &dialog);
    layout->addWidget(buttons, 0, Qt::AlignRight | Qt::AlignBottom);
    dialog.show();
    processEvents();
    const auto* grip = dialog.findChild<QSizeGrip*>();
    ASSERT_NE(grip, nullptr);
    // Both widgets are children of the dialog, so their geometries share one coordinate system and
    // can be compared directly.
    ASSERT_TRUE(grip->isVisible() && grip->geometry().intersects(buttons->geometry())) << "fixture: the grip lies over the buttons";
    EXPECT_EQ(drawingProblems(windowOf(&dialog)), std::vector<std::string>{});
}

// The failures of the running test that a step reports.
std::vector<std::string> failuresOf(const std::function<void()>& step)
{
    ::testing::TestPartResultArray results;
    {
        // While this object lives, failures on this thread go into the results and do not fail the
        // running test. The inner block ends it before the results are read, so later assertions
        // count as usual.
        const ::testing::ScopedFakeTestPartResultReporter reporter(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        step();
    }
    std::vector<std::string> failures;
    for (int i = 0; i < results.size(); ++i) failures.emplace_back(results.GetTestPartResult(i).message());
    return failures;
}

struct OpenCase {
    const char* why;
    std::function<void(OneControl&)> open;   // opens the window as a test would, and closes a modal one
    std::size_t failures;                    // 1: the faint text, once
};

TEST(DrawnCheck, EveryWindowATestOpensIsCheckedOnceAsItIsShown)
{
    kf::testing::TempRoot root;
    const auto show = [](OneControl& dialog) {
        ASSERT_TRUE(dialog.create());
        dialog.window().show(SW_SHOW);
        processEvents();
    };
    const OpenCase cases[] = {
        {"a modeless window, once the event loop runs", show, 1},
        {"a modal window, before its script ends it at once",
         [](OneControl& dialog) {
             // Queued before doModal, which does not return until the dialog ends.
             scripted().modal.onNextRun([](ModalSession& session) { session.dialog()->endDialog(IDCANCEL); });
             dialog.doModal();
         },
         1},
        {"a window checked again for its picture: the same fault is not reported twice",
         [&](OneControl& dialog) {
             show(dialog);
             reportDrawingProblems(widgetOf(dialog.window()), "picture");
         },
         1},
        {"a window shown again is checked again, but its known fault is reported once",
         [&](OneControl& dialog) {
             show(dialog);
             dialog.window().show(SW_HIDE);
             dialog.window().show(SW_SHOW);
             processEvents();
         },
         1},
        {"a window driven by its timer before the event loop ever runs",
         [](OneControl& dialog) {
             ASSERT_TRUE(dialog.create());
             dialog.window().show(SW_SHOW);
             // The long interval keeps the timer from firing by itself; fireTimer does it, and no
             // processEvents is called in this case.
             dialog.setTimer(1, 60000);
             fireTimer(dialog, 1);
             dialog.killTimer(1);
         },
         1},
        {"no window is checked while a test of the check says why",
         [&](OneControl& dialog) {
             // Must stay alive until show has run its events, as the check happens in there.
             const UncheckedWindows unchecked("this case shows a broken window on purpose");
             show(dialog);
         },
         0},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.why);
        auto dialog = std::make_unique<OneControl>(ControlTemplate{kText, ControlKind::Static, "Faint words", {4, 4, 100, 10}});
        dialog->textColour = RGB(200, 200, 200);
        const auto failures = failuresOf([&] { c.open(*dialog); });
        // Closed outside failuresOf, so only what is reported while the window opens is counted.
        // Both this and the forgetting come before the assertion, so that each case starts from
        // nothing known.
        dialog.reset();
        forgetShownWindows();
        // Stops the test on a wrong count, which also guarantees that front() below has an element
        // once the zero case has been skipped.
        ASSERT_EQ(failures.size(), c.failures) << (failures.empty() ? std::string() : failures.front());
        if (c.failures == 0) continue;
        EXPECT_NE(failures.front().find("\"Check\""), std::string::npos) << "names the window: " << failures.front();
        EXPECT_NE(failures.front().find("control 11"), std::string::npos) << "names the control: " << failures.front();
        EXPECT_NE(failures.front().find("contrast"), std::string::npos) << "names the rule: " << failures.front();
    }
}

} // namespace
