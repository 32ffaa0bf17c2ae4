// List views with check boxes: the box as part of the item's state, and the user's clicks and Space.
#include "platform/ui/tests/DemoDialog.h"

#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <vector>

using namespace kf::ui;
using namespace kf::ui::demo;
using namespace kf::ui::testing;

namespace {

// Checks how a list view with check boxes keeps each tick in the state-image bits of its item, and
// how changes reach the dialog. The fixture switches the boxes on, adds three rows and empties the
// dialog's record of reports, so that a test sees just what it causes itself. Tests then act
// through the control's own calls or through simulated clicks and keys, and compare two views of
// the result: the ticks the list returns and the box changes it reported.
constexpr unsigned kClear = INDEXTOSTATEIMAGEMASK(1);
// The macro shifts the image index into bits 12 to 15, so a clear box is 0x1000 and a ticked one
// 0x2000. Zero in these bits means that there is no box at all.
constexpr unsigned kTicked = INDEXTOSTATEIMAGEMASK(2);

class ListViewCheckBoxTest : public DemoDialogTest {
protected:
    void SetUp() override
    {
        DemoDialogTest::SetUp();
        ASSERT_EQ(formats.setExtendedStyle(LVS_EX_CHECKBOXES, LVS_EX_CHECKBOXES), 0u);
        formats.insertColumn(0, "", 150);
        for (const char* name : {"BMP", "TIF", "JPG"}) formats.insertItem(-1, name);
        processEvents();
        // Must come last, after the queued events have run, or reports caused by the setup would
        // count as the test's own.
        dialog.reports.clear();
    }
    // The box changes the list reported: item, old and new state-image bits.
    std::vector<std::tuple<int, unsigned, unsigned>> boxChanges() const
    {
        std::vector<std::tuple<int, unsigned, unsigned>> out;
        // LVN_ITEMCHANGED also arrives for selection and focus, so the old and new state are
        // compared in the box bits alone. For a tick, 0x1000 ^ 0x2000 = 0x3000 passes the mask; a
        // mere selection leaves 0 there and is dropped.
        for (const Report& r : dialog.reportsOf(kCells))
            if (r.code == LVN_ITEMCHANGED && ((r.info.oldState ^ r.info.newState) & LVIS_STATEIMAGEMASK) != 0)
                out.emplace_back(r.info.item, r.info.oldState & LVIS_STATEIMAGEMASK, r.info.newState & LVIS_STATEIMAGEMASK);
        return out;
    }
    std::vector<bool> ticks() const
    {
        std::vector<bool> out;
        for (int i = 0; i < formats.getItemCount(); ++i) out.push_back(formats.getCheckState(i));
        return out;
    }

    // Bound while the fixture is constructed, before SetUp() runs; the dialog it refers to belongs
    // to the base class and so exists already.
    ListView& formats = dialog.listView(kCells);
};

TEST_F(ListViewCheckBoxTest, BoxesStartClearAndSetCheckStateReportsEachChange)
{
    EXPECT_EQ(ticks(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(formats.getItemState(0, LVIS_STATEIMAGEMASK), kClear);
    EXPECT_TRUE(boxChanges().empty()) << "inserting an item with a clear box changes nothing";

    EXPECT_TRUE(formats.setCheckState(2, true));
    EXPECT_TRUE(formats.setCheckState(2, true)); // no change, no report
    // Index -1 addresses all items. Item 2 is the one that is ticked, so it alone reports a
    // change. Index 3 in the next line is past the last row and is refused.
    EXPECT_TRUE(formats.setCheckState(-1, false));
    EXPECT_FALSE(formats.setCheckState(3, true));
    EXPECT_EQ(boxChanges(), (std::vector<std::tuple<int, unsigned, unsigned>>{{2, kClear, kTicked}, {2, kTicked, kClear}}));
    EXPECT_EQ(formats.getExtendedStyle(), LVS_EX_CHECKBOXES);
}

TEST_F(ListViewCheckBoxTest, AClickOnTheBoxOrSpaceTogglesItAndTheListReportsIt)
{
    struct Case {
        const char* what;
        std::function<void()> act;
        std::vector<bool> after;
        std::vector<std::tuple<int, unsigned, unsigned>> changes;
    };
    // The cases share one list and depend on their order: each starts from the ticks the previous
    // one left, and Space acts on row 0 because the label click before it made that row current.
    const std::vector<Case> cases = {
        {"a click on the second box ticks it", [&] { ASSERT_TRUE(clickCheckBox(formats, 1)); }, {false, true, false}, {{1, kClear, kTicked}}},
        {"a second click clears it", [&] { ASSERT_TRUE(clickCheckBox(formats, 1)); }, {false, false, false}, {{1, kTicked, kClear}}},
        {"a click on the label selects and leaves the box", [&] { selectRow(formats, 0); }, {false, false, false}, {}},
        {"Space toggles the current item's box", [&] { pressKey(formats, VK_SPACE); }, {true, false, false}, {{0, kClear, kTicked}}},
        {"Space again clears it", [&] { pressKey(formats, VK_SPACE); }, {false, false, false}, {{0, kTicked, kClear}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialog.reports.clear();
        c.act();
        processEvents();
        EXPECT_EQ(ticks(), c.after);
        EXPECT_EQ(boxChanges(), c.changes);
    }
    EXPECT_EQ(formats.getNextItem(-1, LVNI_SELECTED), 0) << "the label click selected the row";
}

TEST_F(ListViewCheckBoxTest, WithoutTheStyleThereIsNoBoxToSetOrClick)
{
    // The first argument is the mask of styles to change and the second their new value, so this
    // removes the check boxes.
    formats.setExtendedStyle(LVS_EX_CHECKBOXES, 0);
    EXPECT_FALSE(formats.setCheckState(0, true));
    // The ticks read false for a clear box and for a missing one alike; the zero state bits tell
    // the two apart.
    EXPECT_EQ(formats.getItemState(0, LVIS_STATEIMAGEMASK), 0u);
    EXPECT_FALSE(clickCheckBox(formats, 0));
    pressKey(formats, VK_SPACE);
    EXPECT_EQ(ticks(), (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(boxChanges().empty()) << "boxes that go with the style are no change of state";
}

} // namespace
