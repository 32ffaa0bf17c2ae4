// The demo scanner's button frame as a user meets it, judged as the dialog tests judge their windows: run
// inside the world of `scripts/demo --hold` (.ci/gallery-real brings it up and runs this program in its
// environment, at scale 1 and 2), it opens the frame with the real configuration pages over the world's
// shipped profiles and links, shows each tab in turn and fails with every drawing problem of each, naming
// the tab, the control and the rule. The program prints the problems it found, one a line.
#include "interfaces/IConfigureCtrl.h"
#include "interfaces/ITrayHandler.h"
#include "interfaces/LinkBrokerRemoting.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace kf::ui;
using namespace kf::ui::testing;

const std::string kDevice = "Keyfold Virtual Scanner";
const std::string kDeviceClass = "{11D1D604-C43F-49BD-8C7A-1A0E869347BD}";
const std::vector<std::string> kButtons = {"Scan", "Copy", "Email"};

CLSID pageOf(const std::string& progId)
{
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << progId;
    return clsid;
}

TEST(RealSheetDrawnCheck, EveryTabOfTheDemoScannersButtonFrameIsDrawnWhole)
{
    if (!std::getenv("KEYFOLD_STAGE")) GTEST_SKIP() << "runs inside the demo's world: .ci/gallery-real";
    registerTrayHandlerRemoting();
    kf::link::registerLinkBrokerRemoting();
    ComPtr<ITrayHandler> tray;
    ASSERT_EQ(CoCreateInstance(CLSID_TrayHandler, nullptr, CLSCTX_LOCAL_SERVER, ITrayHandler::iid, tray.putVoid()), S_OK);
    ComPtr<IConfigureCtrl> host;
    ASSERT_EQ(CoCreateInstance(CLSID_ConfigureCtrl, nullptr, CLSCTX_ALL, IConfigureCtrl::iid, host.putVoid()), S_OK);
    PropertyFrameParams params;
    params.objects.push_back(ComPtr<IUnknown>(static_cast<IUnknown*>(tray.get())));
    ComPtr<IUnknown> hostObject;
    ASSERT_EQ(host->QueryInterface(IUnknown::iid, hostObject.putVoid()), S_OK);
    params.objects.push_back(hostObject);
    ASSERT_EQ(host->ResetPages(), S_OK);
    ASSERT_EQ(host->SetActiveHardware(kDeviceClass, kDevice), S_OK);
    for (std::size_t i = 0; i < kButtons.size(); ++i) {
        ASSERT_EQ(host->DefinePage(static_cast<DWORD>(i), kButtons[i]), S_OK);
        params.pages.push_back(pageOf("TrvKF4.KeyfoldEvent" + std::to_string(i)));
    }
    params.pages.push_back(pageOf("TrvKF4.KeyfoldProps"));
    params.caption = "<:::" + kDevice + ":::>";
    params.locale = 0x400;
    int tabsJudged = 0;
    scripted().modal.onNextRun([&](ModalSession& session) {
        PropertyFrame& frame = *session.frame();
        for (int tab = 0; tab < frame.pageCount(); ++tab) {
            frame.selectPage(tab);
            processEvents();
            for (const std::string& problem : drawingProblems(frame.window())) {
                std::printf("drawn check: tab \"%s\": %s\n", frame.tabTitle(tab).c_str(), problem.c_str());
                ADD_FAILURE() << "tab \"" << frame.tabTitle(tab) << "\": " << problem;
            }
            ++tabsJudged;
        }
        frame.pressCancel();
    });
    ASSERT_EQ(showPropertyFrame(params), S_OK);
    EXPECT_EQ(tabsJudged, static_cast<int>(kButtons.size()) + 1) << "a page for each button and the options";
}

} // namespace
