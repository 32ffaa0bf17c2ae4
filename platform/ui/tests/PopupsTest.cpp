// Tooltips, the text pop-up, themed page backgrounds, mouse hooks and the tray icon seam.
#include "platform/ui/MessageHook.h"
#include "platform/ui/TextPopup.h"
#include "platform/ui/Theme.h"
#include "platform/ui/ToolTip.h"
#include "platform/ui/TrayIcon.h"
#include "platform/ui/tests/DemoDialog.h"

#include "platform/core/testing/TempRoot.h"
#include "platform/ui/testing/RecordingTrayIcon.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

using namespace kf::ui;
using namespace kf::ui::testing;

namespace {

// Drives tool tips, the text pop-up and page theming over the fixture's live dialog, and the tray
// icon through its interface. Mouse moves reach the tip by way of a hook, so each simulated move
// updates it before the next check. The pop-up closes in its own time and is waited for. The tray
// test needs no dialog and uses a recording icon.
class Popups : public demo::DemoDialogTest {};

TEST_F(Popups, ToolTipShowsTheToolUnderRelayedMouseMoves)
{
    ToolTip tip;
    // With no delay the tip can be checked straight after a move, without waiting for a timer.
    tip.setInitialDelay(0);
    const Window list = dialog.item(demo::kNames);
    ASSERT_TRUE(tip.addTool(list, 0, Rect{0, 0, 40, 10}, "first row"));
    ASSERT_TRUE(tip.addTool(list, 1, Rect{0, 10, 40, 20}, "second row"));
    EXPECT_FALSE(tip.addTool(list, 1, Rect{}, "again")) << "one tool per window and id";
    EXPECT_EQ(tip.getToolCount(), 2);

    // The mouse messages come through a hook of the GUI thread, as the panel's message hook sees them.
    const int hook = installMouseHook([&](const MouseMessage& m) {
        // The hook also hears of other windows, while both tools belong to the list.
        if (m.window == list) tip.relayEvent(m);
    });
    // The first rectangle ends at y 10, where the second begins, so y 15 picks the second tool.
    mouseMove(list, {5, 15});
    EXPECT_TRUE(tip.isShown());
    EXPECT_EQ(tip.shownText(), "second row");
    EXPECT_TRUE(tip.updateTipText(list, 1, "Scanner\nbusy"));
    EXPECT_EQ(tip.shownText(), "Scanner\nbusy");
    mouseMove(list, {5, 35});
    EXPECT_FALSE(tip.isShown()) << "no tool under the pointer";
    // The hook's lambda refers to locals of this test and must go before they do.
    removeMouseHook(hook);

    // The setter returns the previous width, and -1 means none was set.
    EXPECT_EQ(tip.setMaxTipWidth(200), -1);
    EXPECT_EQ(tip.getMaxTipWidth(), 200);
    EXPECT_TRUE(tip.delTool(list, 0));
    EXPECT_EQ(tip.getText(list, 1), "Scanner\nbusy");
    EXPECT_EQ(tip.getToolCount(), 1);
}

TEST_F(Popups, TextPopupShowsAtThePointAndClosesOnAClick)
{
    const Window popup = showTextPopup("Type the configuration's name.", {100, 80}, FontSpec{}, Rect{7, 4, 5, 5});
    ASSERT_TRUE(popup.isVisible());
    EXPECT_EQ(currentTextPopup(), popup);
    EXPECT_EQ(popup.windowRect().left, 100);
    EXPECT_EQ(popup.text(), "Type the configuration's name.");
    // The click lands on the dialog, not on the pop-up itself.
    click(dialog.item(IDCANCEL));
    EXPECT_TRUE(waitUntil([] { return !currentTextPopup().isWindow(); }));
}

TEST_F(Popups, PagesTakeTheTabBackgroundOnlyWhenThemed)
{
    ASSERT_TRUE(isThemeSupportAvailable());
    ASSERT_TRUE(isAppThemed()) << "the tests run with the Fusion style";
    class Page : public Dialog {
    public:
        Page() : Dialog(DialogTemplate{600, "", 50, 30, kChild, {}, {}}) {}
    } page;
    ASSERT_TRUE(page.create(dialog.window()));
    EXPECT_FALSE(hasThemeDialogTexture(page.window())) << "a plain dialog background at first";
    EXPECT_EQ(enableThemeDialogTexture(page.window(), ETDT_ENABLETAB), S_OK);
    EXPECT_TRUE(hasThemeDialogTexture(page.window()));
    // Disabling undoes the earlier enabling, so the page ends as it began.
    EXPECT_EQ(enableThemeDialogTexture(page.window(), ETDT_DISABLE), S_OK);
    EXPECT_FALSE(hasThemeDialogTexture(page.window()));
    EXPECT_EQ(enableThemeDialogTexture(Window(), ETDT_ENABLETAB), E_HANDLE);
}

TEST(TrayIcon, TheOffscreenDesktopHasNoNotificationAreaAndTestsUseAStandIn)
{
    EXPECT_FALSE(isSystemTrayAvailable());
    EXPECT_EQ(createSystemTrayIcon(), nullptr) << "the tray program then runs without an icon";

    RecordingTrayIcon stand;
    // Calls go through the interface, as a program makes them, and results are read from the
    // recorder.
    TrayIcon& icon = stand;
    std::vector<TrayIcon::Activation> seen;
    icon.setActivationHandler([&](TrayIcon::Activation a, Point) { seen.push_back(a); });
    icon.setToolTip("Keyfold 4.0");
    icon.show();
    stand.activate(TrayIcon::Activation::ContextMenu);
    EXPECT_EQ(seen, (std::vector<TrayIcon::Activation>{TrayIcon::Activation::ContextMenu}));
    EXPECT_TRUE(icon.isVisible());
    EXPECT_EQ(stand.toolTip, "Keyfold 4.0");
}

} // namespace
