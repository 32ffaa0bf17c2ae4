// The tray program's device frame with the registered Configure module: the real hardware page over the
// real tray handler, which reads the device table test server over the private bus.
#include "interfaces/IHardwareStatus.h"
#include "platform/com/Registrar.h"
#include "platform/core/Process.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/TrayHandler.h"
#include "tray/tests/TrayTestSupport.h"

#include <gtest/gtest.h>

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

using namespace kf::tray;
using namespace kf::ui;
using namespace kf::ui::testing;

// Kept as text, unlike the ids in the page tests, because they go directly into the rows of the
// server's table.
const std::string kDesk = "{A6000000-0000-0000-0000-000000000001}";
const std::string kPanel = "{A6000000-0000-0000-0000-000000000002}";

// Makes one line of the table, with fields parted by "|": the panel's row reads id, "pc", "Panel
// #501", "Panel" and two numbers that are the same in every row.
std::string row(const std::string& clsid, const std::string& name, const std::string& shortName)
{
    return clsid + "|pc|" + name + "|" + shortName + "|16777343|9";
}

// The texts of a tree, depth first.
std::vector<std::string> texts(QTreeWidget* tree)
{
    std::vector<std::string> lines;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) lines.push_back((*it)->text(0).toStdString());
    return lines;
}

// Registration and the first table must be complete before the frame opens, since the page and
// handler are real and read the table then. The script does its work while OpenConfigurationFrame
// is running, so the outer variables carry its findings out for checking.
TEST(TrayDeviceFrame, ShowsTheHardwarePageThatFollowsTheTableAndEndsWithTheTray)
{
    if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
    CExeModule module;
    kf::shared::SetResourceModule("TrayWatch");
    registerHardwareStatusRemoting();
    ASSERT_TRUE(kf::testing::registerHardwareServer());
    ASSERT_EQ(kf::com::runRegistrar({CONFIGURE_MODULE}), 0);
    module.setMainThreadId(kf::core::currentThreadId());
    auto handler = CTrayHandler::make();
    // An empty pointer leaves the handler without a notifier.
    handler->setNotifierFactory([] { return ComPtr<IDeviceActivity>(); });
    kf::testing::writeHardwareRows({row(kDesk, "Desk", "Desk"), row(kPanel, "Panel #501", "Panel")});

    std::vector<std::string> shown, afterRefresh;
    std::string caption;
    bool followed = false;
    int result = -1;
    scripted().modal.onNextRun([&](ModalSession& session) {
        ASSERT_NE(session.frame(), nullptr);
        caption = session.frame()->caption();
        const std::vector<Window> pages = session.frame()->pageArea().children();
        ASSERT_EQ(pages.size(), 1u);
        // The page comes from the registered module, so there is no object to call; its tree is
        // reached through the window by control id.
        auto* tree = qobject_cast<QTreeWidget*>(widgetOf(pages[0].child(211)));
        ASSERT_NE(tree, nullptr);
        shown = texts(tree);
        // The tray's table loses a row: the page hears of it from the tray.
        kf::testing::writeHardwareRows({row(kDesk, "Desk", "Desk")});
        ASSERT_EQ(handler->RefreshHardware(1), S_OK);
        // Two items are the host and the one scanner left. The wait allows for the page updating
        // after RefreshHardware has returned.
        followed = waitUntil([&] { return texts(tree).size() == 2; });
        afterRefresh = texts(tree);
        // Ends the tray while its frame is still open, so the result has to be read here, within
        // the session.
        ASSERT_EQ(handler->UnInitialize(), S_OK);
        processEvents();
        result = session.result();
    });
    EXPECT_TRUE(handler->OpenConfigurationFrame(false));
    EXPECT_TRUE(scripted().modal.allRun());
    EXPECT_EQ(caption, "Keyfold 4.6 Hardware Properties");
    EXPECT_EQ(shown, (std::vector<std::string>{"Local Host (pc)", "Desk", "Panel"}));
    EXPECT_TRUE(followed);
    EXPECT_EQ(afterRefresh, (std::vector<std::string>{"Local Host (pc)", "Desk"}));
    EXPECT_EQ(result, 3) << "the tray's end closes the frame with 3";
    // The window pointer must be cleared, so that nothing is sent to a page that has closed.
    EXPECT_EQ(module.configurationWindow.load(), nullptr);
}

} // namespace
