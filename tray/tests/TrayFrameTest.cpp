// The configuration frame that the tray menu opens, with a real frame (offscreen) over a registered page.
#include "platform/com/ClassTable.h"
#include "platform/registry/Registry.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/tests/plugin/TestPageProbe.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/TrayHandler.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace kf::tray;
using kf::ui::testing::scripted;

namespace {

// Registers the test page module in this process, as kfregsvr does.
HRESULT registerModule(const char* path)
{
    // RTLD_NOW makes a module with unresolved functions fail here, where it is answered as not
    // found, and not later in the middle of a call. RTLD_LOCAL keeps its symbols away from modules
    // loaded afterwards.
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module) return CO_E_DLLNOTFOUND;
    const auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
    const HRESULT hr = registerServer ? registerServer() : E_NOINTERFACE;
    // The module may be unloaded only after its registration function has returned. What that
    // function registered stays behind, and the tests rely on it.
    dlclose(module);
    return hr;
}

TEST(TrayConfigurationFrame, OpensOneFrameAndASecondOpenReturnsAtOnce)
{
    CExeModule module;
    kf::shared::SetResourceModule("TrayWatch");
    ASSERT_EQ(registerModule(KF_TEST_PAGES), S_OK);
    // The device page's ProgID names the test page; the updates page stays unregistered.
    kf::registry::Key::create(HKEY_LOCAL_MACHINE, "Software\\Classes\\TrvKF4.WorkgroupHdrw\\CLSID")
        .writeString("", CLSID_KfUiTestPage.toString());
    auto handler = CTrayHandler::make();

    bool openWhileShown = false;
    bool secondAnswer = false;
    int pagesShown = 0;
    // The callback runs inside OpenConfigurationFrame while the frame is up, so it has to be set
    // before the open. The second open is therefore nested in the first on the same thread, and
    // its answer is kept for the checks below.
    scripted().modal.onNextRun([&](kf::ui::ModalSession& session) {
        ASSERT_NE(session.frame(), nullptr);
        pagesShown = session.frame()->pageCount();
        openWhileShown = handler->isFrameOpen();
        secondAnswer = handler->OpenConfigurationFrame(true);
        // Cancel ends the modal run; until then the outer open does not return.
        session.frame()->pressCancel();
    });
    EXPECT_TRUE(handler->OpenConfigurationFrame(true));
    EXPECT_EQ(scripted().modal.runs(), 1) << "the second open showed no frame of its own";
    EXPECT_TRUE(openWhileShown);
    EXPECT_TRUE(secondAnswer);
    EXPECT_EQ(pagesShown, 1) << "the unregistered updates page is left out";
    // Once the outer call is back, both the handler's flag and the module's window entry are
    // cleared, so the frame can be opened again.
    EXPECT_FALSE(handler->isFrameOpen());
    EXPECT_EQ(module.configurationWindow.load(), nullptr);
    CLSID first{};
    // The page list can still be asked after the frame has closed.
    EXPECT_EQ(handler->MapPropertyToPage(0, &first), S_OK);
    EXPECT_EQ(first, CLSID_KfUiTestPage) << "the frame opens on the first page of the list";
    EXPECT_EQ(handler->MapPropertyToPage(0, nullptr), E_POINTER);
}

TEST(TrayConfigurationFrame, OpensOnOnlineUpdatesWithTheUpdatesModuleRegistered)
{
    CExeModule module;
    kf::shared::SetResourceModule("TrayWatch");
    ASSERT_EQ(registerModule(KF_TEST_PAGES), S_OK);
    ASSERT_EQ(registerModule(KF_UPDATES_MODULE), S_OK);
    kf::registry::Key::create(HKEY_LOCAL_MACHINE, "Software\\Classes\\TrvKF4.WorkgroupHdrw\\CLSID")
        .writeString("", CLSID_KfUiTestPage.toString());
    // The class is looked up through its ProgID, so the comparison below follows whatever the
    // updates module registered.
    CLSID updates{};
    ASSERT_EQ(CLSIDFromProgID("TrvKF4.UserUpdates", &updates), S_OK);
    auto handler = CTrayHandler::make();

    int pagesShown = 0;
    int shownPage = -1;
    std::string shownTitle;
    scripted().modal.onNextRun([&](kf::ui::ModalSession& session) {
        ASSERT_NE(session.frame(), nullptr);
        pagesShown = session.frame()->pageCount();
        // The page and its title are read inside the callback because the frame exists only during
        // the modal run.
        shownPage = session.frame()->currentPage();
        shownTitle = session.frame()->tabTitle(shownPage);
        session.frame()->pressCancel();
    });
    EXPECT_TRUE(handler->OpenConfigurationFrame(true));
    EXPECT_EQ(scripted().modal.runs(), 1);
    EXPECT_EQ(pagesShown, 2) << "the updates page and the device page";
    // Index 0 and the title together show that the updates page is in front and also selected,
    // although the device page was registered first.
    EXPECT_EQ(shownPage, 0);
    EXPECT_EQ(shownTitle, "Online &Updates");
    CLSID first{};
    EXPECT_EQ(handler->MapPropertyToPage(0, &first), S_OK);
    EXPECT_EQ(first, updates) << "the updates page leads the list";
    EXPECT_FALSE(handler->isFrameOpen());
}

} // namespace
