/*
 * Opens the demo scanner's property frame modally and hands it to a callback. describeFrame
 * gathers the objects and page classes, and showPropertyFrame then blocks while a callback queued
 * beforehand acts on the open frame. The configuration sheet nests the same pattern: its callback
 * is queued from inside the frame's callback, before the click that opens the sheet. Whoever
 * supplies the callback must close the frame, or the modal run does not end.
 */
#include "config/testing/DemoButtonFrame.h"

#include "config/KeyfoldEvent.h"
#include "interfaces/IConfigureCtrl.h"
#include "interfaces/ITrayHandler.h"
#include "interfaces/LinkBrokerRemoting.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

namespace kf::config::testing {

using namespace kf::ui;
using namespace kf::ui::testing;

namespace {

CLSID pageOf(const std::string& progId)
{
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << progId;
    return clsid;
}

// The frame's objects and pages as the panel gives them; the objects stay alive as long as params.
void describeFrame(const ButtonFrameLayout& layout, PropertyFrameParams& params)
{
    registerTrayHandlerRemoting();
    kf::link::registerLinkBrokerRemoting();
    ComPtr<ITrayHandler> tray;
    ASSERT_EQ(CoCreateInstance(CLSID_TrayHandler, nullptr, CLSCTX_LOCAL_SERVER, ITrayHandler::iid, tray.putVoid()), S_OK);
    ComPtr<IConfigureCtrl> host;
    ASSERT_EQ(CoCreateInstance(CLSID_ConfigureCtrl, nullptr, CLSCTX_ALL, IConfigureCtrl::iid, host.putVoid()), S_OK);
    // The tray handler goes in first, the page host second.
    params.objects.push_back(ComPtr<IUnknown>(static_cast<IUnknown*>(tray.get())));
    ComPtr<IUnknown> hostObject;
    ASSERT_EQ(host->QueryInterface(IUnknown::iid, hostObject.putVoid()), S_OK);
    params.objects.push_back(hostObject);
    ASSERT_EQ(host->ResetPages(), S_OK);
    ASSERT_EQ(host->SetActiveHardware(kDemoDeviceClass, kDemoDevice), S_OK);
    for (std::size_t i = 0; i < kDemoButtons.size(); ++i) {
        // The index ties the name to the page class: "Copy" is defined as page 1 and shown by
        // TrvKF4.KeyfoldEvent1.
        ASSERT_EQ(host->DefinePage(static_cast<DWORD>(i), kDemoButtons[i]), S_OK);
        params.pages.push_back(pageOf("TrvKF4.KeyfoldEvent" + std::to_string(i)));
    }
    if (layout.optionsPage) params.pages.push_back(pageOf("TrvKF4.KeyfoldProps"));
    if (layout.offscreen) params.position = {-500, -500};
    params.caption = "<:::" + kDemoDevice + ":::>";
    params.locale = 0x400;
}

} // namespace

void runDemoButtonFrame(const std::function<void(PropertyFrame& frame)>& inside, ButtonFrameLayout layout)
{
    PropertyFrameParams params;
    // A fatal assertion returns only from the function it stands in, so without this check a
    // half-filled params would still be shown.
    ASSERT_NO_FATAL_FAILURE(describeFrame(layout, params));
    bool ran = false;
    // Queued before the frame is shown, because showPropertyFrame returns only after the modal
    // run. The captured locals outlive the callback for the same reason.
    scripted().modal.onNextRun([&](ModalSession& session) {
        inside(*session.frame());
        ran = true;
    });
    ASSERT_EQ(showPropertyFrame(params), S_OK);
    ASSERT_TRUE(ran) << "the button frame ran";
}

void editScanButtonConfiguration(const std::function<void(PropertyFrame& sheet)>& edit, ButtonFrameLayout layout)
{
    bool sheetRan = false;
    runDemoButtonFrame(
        [&](PropertyFrame& frame) {
            EXPECT_EQ(frame.tabTitle(frame.currentPage()), "Scan") << "the frame opens on the first button's page";
            // Must be queued before the click below, or the sheet would open with no callback to
            // edit and close it.
            scripted().modal.onNextRun([&](ModalSession& sheetSession) {
                PropertyFrame& sheet = *sheetSession.frame();
                edit(sheet);
                sheet.pressOk();
                sheetRan = true;
            });
            click(shownPage(frame).child(IDC_EDIT_CONFIG));
            processEvents();
            frame.pressOk();
        },
        layout);
    // A callback still queued here means that a modal run it waited for did not come.
    EXPECT_TRUE(scripted().modal.allRun());
    ASSERT_TRUE(sheetRan) << "Edit... opened the configuration sheet";
}

} // namespace kf::config::testing
