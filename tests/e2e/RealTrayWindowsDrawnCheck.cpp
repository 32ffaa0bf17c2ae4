// The tray program's windows as a user meets them in the demo's world, judged by the drawn check: the panel
// in its three views, the About box and the hardware page. Each is made by the tray program's own classes the
// way the tray makes it (tray/TrayWindows.cpp, CTrayHandler::OpenConfigurationFrame), over a tray handler of
// this process that reads the world's device service as the tray's own handler does.
#include "DrawnCheckReport.h"

#include "interfaces/IHardwareStatus.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Process.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/KeyfoldAbout.h"
#include "tray/KeyfoldPanel.h"
#include "tray/TrayHandler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace kf::tray;
using namespace kf::ui;
using namespace kf::ui::testing;
using kf::e2e::reportDrawnProblems;

bool inDemoWorld() { return std::getenv("KEYFOLD_STAGE") != nullptr; }

const char* viewName(DWORD view)
{
    switch (view) {
    case CKeyfoldPanel::PANEL_VIEW_SCANNERS: return "scanners view";
    case CKeyfoldPanel::PANEL_VIEW_BUTTONS: return "buttons view";
    case CKeyfoldPanel::PANEL_VIEW_BUTTON: return "one-button view";
    default: return "unknown view";
    }
}

// Clicks the middle of one of the panel's arrows, where the user clicks it: the panel takes the click on
// its own window and finds the arrow under it.
void clickArrow(CKeyfoldPanel& panel, int arrow)
{
    const Rect onScreen = panel.item(arrow).windowRect();
    const Point topLeft = panel.window().screenToClient({onScreen.left, onScreen.top});
    click(panel.window(), Point{topLeft.x + onScreen.width() / 2, topLeft.y + onScreen.height() / 2});
    processEvents();
}

class TrayWindowsDrawnCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!inDemoWorld()) GTEST_SKIP() << "runs inside the demo's world: .ci/gallery-real";
        kf::shared::SetResourceModule("TrayWatch");
        registerHardwareStatusRemoting();
        m_module.setMainThreadId(kf::core::currentThreadId());
        // A handler's first reading of the device table finds the scanner new and runs the tray's upgrade of the
        // default profiles, as the tray's own handler did when the world started; stored events stay as they are.
        m_handler = CTrayHandler::make();
        // The device service's notices of devices that come and go are the tray program's; none here.
        m_handler->setNotifierFactory([] { return ComPtr<IDeviceActivity>(); });
    }

    CExeModule m_module;
    ComPtr<CTrayHandler> m_handler;
};

TEST_F(TrayWindowsDrawnCheck, ThePanelIsDrawnWholeInEachOfItsThreeViews)
{
    // The device table as the tray's handler reads it from the device service, without telling the windows.
    ASSERT_EQ(m_handler->RefreshHardware(-1), S_OK);
    const HardwareSnapshot table = m_handler->hardwareTable();
    ASSERT_FALSE(table->empty()) << "the device service reports the demo's scanner";
    // As the tray's panel maker makes it; the panel deletes itself when its window is gone.
    auto* panel = new CKeyfoldPanel(table, m_handler.get(), defaultPanelEnvironment(m_handler.get()));
    ASSERT_TRUE(panel->Show(Window())) << "the panel's window can be made";
    for (int ticks = 0; ticks < 1000 && fireTimer(*panel, CKeyfoldPanel::TIMER_SLIDE_IN); ++ticks) {}
    EXPECT_TRUE(waitUntil([&] { return !panel->linkEntries().empty(); })) << "the panel read the world's link cache";
    processEvents();

    // The view it opens on, then the arrows as the user takes them: down to one button, up to the buttons,
    // up to the scanners.
    std::vector<DWORD> judged;
    const auto judge = [&] {
        judged.push_back(panel->view());
        reportDrawnProblems(std::string("tray panel, ") + viewName(panel->view()), panel->window());
    };
    judge();
    clickArrow(*panel, CKeyfoldPanel::kDown);
    judge();
    clickArrow(*panel, CKeyfoldPanel::kUp);
    judge();
    clickArrow(*panel, CKeyfoldPanel::kUp);
    judge();
    EXPECT_EQ(judged, (std::vector<DWORD>{CKeyfoldPanel::PANEL_VIEW_BUTTONS, CKeyfoldPanel::PANEL_VIEW_BUTTON,
                                          CKeyfoldPanel::PANEL_VIEW_BUTTONS, CKeyfoldPanel::PANEL_VIEW_SCANNERS}))
        << "the arrows took the panel through its three views";
    if (panel->isWindow()) panel->destroyWindow();
    processEvents();
}

TEST_F(TrayWindowsDrawnCheck, TheAboutBoxIsDrawnWhole)
{
    // As the tray's About command runs it: a modal box with the system's own facts.
    CKeyfoldAbout box;
    bool judged = false;
    scripted().modal.onNextRun([&](ModalSession& session) {
        processEvents();
        reportDrawnProblems("About box", session.window());
        judged = true;
        click(session.window().child(IDOK));
        if (!session.isEnded()) session.runEventLoop();
    });
    box.doModal(Window());
    EXPECT_TRUE(judged) << "the About box ran";
}

TEST_F(TrayWindowsDrawnCheck, TheHardwarePageIsDrawnWhole)
{
    // The tray's "Show Hardware..." command: the handler reads the device table afresh and opens the frame.
    int tabsJudged = 0;
    scripted().modal.onNextRun([&](ModalSession& session) {
        tabsJudged = kf::e2e::reportDrawnProblemsOfEveryTab(session.frame()->caption(), *session.frame());
    });
    EXPECT_TRUE(m_handler->OpenConfigurationFrame(false));
    EXPECT_EQ(tabsJudged, 1) << "the hardware page";
}

} // namespace
