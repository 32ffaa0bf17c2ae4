// The panel's commands offscreen: button and device frames through the real page host (its calls
// recorded by a decorator) with probe pages registered under the pages' ProgIDs, the link list from a
// real link cache, and button presses that take the device's lock and hand the job to the tray window.
#include "config/ConfigureCtrl.h"
#include "config/ConfigureState.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComObject.h"
#include "platform/com/Storage.h"
#include "platform/core/Files.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/msg/Message.h"
#include "platform/registry/Registry.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/HALMutex.h"
#include "tray/KeyfoldPanel.h"
#include "tray/ScanJobs.h"
#include "tray/TrayHandler.h"
#include "tray/TrayMessages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <thread>

using namespace kf::tray;
namespace fs = std::filesystem;
namespace ui = kf::ui;

namespace {

const std::string kSix = "{C0000000-0000-0000-0000-0000000000C6}";
const std::string kOne = "{C0000000-0000-0000-0000-0000000000C1}";
const std::string kProducts = "Software\\Trevalon\\Keyfold 4.0\\";

class Registered final : public ::testing::Environment {
public:
    void SetUp() override
    {
        const fs::path scanners = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
        fs::create_directories(scanners);
        kf::core::writeFileAtomically(scanners / "Six.ini", "[Device]\nClassId=" + kSix +
                                                                "\nName=Six Button\nShortName=Six\nButtons=One,Two,Three,Four,Five,Six\n");
        kf::core::writeFileAtomically(scanners / "One.ini",
                                      "[Device]\nClassId=" + kOne + "\nName=One Button\nShortName=One\nButtons=Scan\n");
        ASSERT_EQ(kf::testing::runProgram({KF_REGSVR, KF_REGISTRY_MODULE, VIRTUAL_SCANNER_MODULE, KF_PROBE_PAGES}), 0);
    }
};
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new Registered);

HardwareRecord record(const std::string& clsid, const std::string& name, const std::string& shortName, DWORD flags = kHardwarePresent)
{
    HardwareRecord r{};
    r.clsid = *GUID::parse(clsid);
    kf::core::copyToField(r.name, name);
    kf::core::copyToField(r.shortName, shortName);
    r.address = 0x7777;
    r.flags = flags;
    return r;
}

// The real page host with every call written down; a named method can be made to fail.
class RecordingHost final : public kf::com::ComObject<RecordingHost, IConfigureCtrl> {
public:
    HRESULT DefinePage(DWORD page, const BSTR& name) override
    {
        return pass("DefinePage " + std::to_string(page) + " " + name, [&] { return m_real->DefinePage(page, name); });
    }
    HRESULT ResetPages() override { return pass("ResetPages", [&] { return m_real->ResetPages(); }); }
    HRESULT SetActiveHardware(const BSTR& clsid, const BSTR& name) override
    {
        return pass("SetActiveHardware " + clsid + " " + name, [&] { return m_real->SetActiveHardware(clsid, name); });
    }
    HRESULT SetActiveChannel(LONG channel) override
    {
        return pass("SetActiveChannel " + std::to_string(channel), [&] { return m_real->SetActiveChannel(channel); });
    }
    HRESULT GetActiveHardware(BSTR* name) override { return m_real->GetActiveHardware(name); }

    std::vector<std::string> calls;
    std::string failing;   // the first word of the call that fails

private:
    template <typename F> HRESULT pass(const std::string& call, F&& real)
    {
        calls.push_back(call);
        if (!failing.empty() && call.rfind(failing, 0) == 0) return E_FAIL;
        return real();
    }
    ComPtr<kf::config::CConfigureCtrl> m_real = kf::config::CConfigureCtrl::make();
};

CLSID probe(const char* progId)
{
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << progId;
    return clsid;
}

class PanelCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kf::shared::SetResourceModule("TrayWatch");
        kf::config::configureState().resetForTests();
        TwainInterfaceShown() = false;
        module.setMainThreadId(kf::core::currentThreadId());
        trayWindow = kf::msg::createWindow([this](HWND, std::uint32_t message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == WM_MANUALBUTTONPRESS)
                if (auto job = kf::msg::takePayload<ScanJobRecord>(lParam)) jobs.emplace_back(wParam, *job);
            return 0;
        });
        ASSERT_NE(trayWindow, nullptr);
        module.trayWindow = trayWindow;
        module.hostAddress = 0x1234;
        handler = CTrayHandler::make();
    }
    void TearDown() override
    {
        if (panel && panel->isWindow()) panel->destroyWindow();
        ui::testing::processEvents();
        for (auto& [name, mutex] : locks) mutex->ReleaseAll();
        if (trayWindow) DestroyWindow(trayWindow);
    }

    PanelEnvironment environment()
    {
        PanelEnvironment env = defaultPanelEnvironment(handler.get());
        env.workArea = [] { return std::optional<ui::Rect>(ui::Rect{0, 0, 1280, 1000}); };
        env.taskbar = [] { return std::optional<ui::Rect>(ui::Rect{0, 1000, 1280, 1040}); };
        env.holdsDevice = [this](const std::string& name) { return locks.count(name) != 0; };
        env.deviceMutex = [this](const std::string& name, bool* created) {
            auto found = locks.find(name);
            *created = found == locks.end();
            if (*created) found = locks.emplace(name, std::make_unique<CHALMutex>(name)).first;
            return found->second.get();
        };
        env.releaseDevice = [this](const std::string& name) {
            if (auto found = locks.find(name); found != locks.end()) {
                found->second->ReleaseAll();
                locks.erase(found);
            }
        };
        env.createHost = [this]() -> ComPtr<IConfigureCtrl> { return hostAvailable ? ComPtr<IConfigureCtrl>(host.get()) : ComPtr<IConfigureCtrl>(); };
        env.showFrame = [this](const ui::PropertyFrameParams& params) {
            frames.push_back(params);
            CLSID first{};
            handler->MapPropertyToPage(0, &first);
            firstPages.push_back(first);
            if (duringFrame) duringFrame();
            return S_OK;
        };
        return env;
    }
    CKeyfoldPanel& open(HardwareTable table, std::optional<PanelEnvironment> env = std::nullopt)
    {
        panel = new CKeyfoldPanel(std::make_shared<const HardwareTable>(std::move(table)), handler.get(),
                                  env ? std::move(*env) : environment());
        EXPECT_TRUE(panel->Show({}));
        while (ui::testing::fireTimer(*panel, CKeyfoldPanel::TIMER_SLIDE_IN)) {}
        return *panel;
    }
    static void writeEvent(const std::string& device, const std::string& key, const std::string& link)
    {
        auto event = kf::registry::Key::create(HKEY_CURRENT_USER, kProducts + device + "\\EventProfiles\\" + key);
        event.writeString("Name", key);
        event.writeString("Link", link);
        event.writeDword("Flags", 0);
    }
    std::vector<std::string> statusTexts()
    {
        std::vector<std::string> texts;
        for (const auto& message : module.statusQueue().messages()) texts.push_back(message.text);
        return texts;
    }

    CExeModule module;
    HWND trayWindow = nullptr;
    ComPtr<CTrayHandler> handler;
    ComPtr<RecordingHost> host = RecordingHost::make();
    bool hostAvailable = true;
    std::vector<ui::PropertyFrameParams> frames;
    std::vector<CLSID> firstPages;
    std::function<void()> duringFrame;
    std::map<std::string, std::unique_ptr<CHALMutex>> locks;
    std::vector<std::pair<WPARAM, ScanJobRecord>> jobs;
    CKeyfoldPanel* panel = nullptr;
};

// ---------------------------------------------------------------- button frame

TEST_F(PanelCommandsTest, ButtonFrameDefinesEveryButtonPageAndOpensOnTheCurrentOne)
{
    CKeyfoldPanel& p = open({record(kSix, "Six Button", "Six")});
    ASSERT_EQ(p.buttonEntries().size(), 6u) << "fixture: six buttons";
    p.sendMessage(WM_EVENTCONFIG, 3, 0);
    ASSERT_EQ(p.currentButton(), 3u);
    duringFrame = [&] {
        EXPECT_TRUE(p.isConfiguring());
        p.ConfigureButton();   // a second frame while one is open: nothing
        p.sendMessage(WM_CONFIGUREBUTTON);
    };
    p.ConfigureButton();

    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(p.isConfiguring());
    const std::vector<std::string> expected{"ResetPages", "SetActiveHardware " + kSix + " Six Button", "DefinePage 0 One",
                                            "DefinePage 1 Two", "DefinePage 2 Three", "DefinePage 3 Four",
                                            "DefinePage 4 Five", "DefinePage 5 Six"};
    EXPECT_EQ(host->calls, expected);
    const ui::PropertyFrameParams& frame = frames[0];
    EXPECT_EQ(frame.caption, "<:::Six Button:::>");
    EXPECT_EQ(frame.position.x, -500);
    EXPECT_EQ(frame.position.y, -500);
    EXPECT_EQ(frame.locale, 0x400u);
    EXPECT_EQ(frame.objects.size(), 2u) << "the tray handler, then the host";
    const std::vector<CLSID> pages{probe("TrvKF4.KeyfoldEvent0"), probe("TrvKF4.KeyfoldEvent1"), probe("TrvKF4.KeyfoldEvent2"),
                                   probe("TrvKF4.KeyfoldEvent3"), probe("TrvKF4.KeyfoldEvent4"), probe("TrvKF4.KeyfoldEvent5"),
                                   probe("TrvKF4.KeyfoldProps"),  probe("TrvKF4.Q60Calibrate")};
    EXPECT_EQ(frame.pages, pages) << "six button pages (no seventh button), options, calibration";
    EXPECT_EQ(firstPages[0], pages[3]) << "the current button's page first";
    EXPECT_EQ(kf::config::configureState().pageName(3), "Four");
}

TEST_F(PanelCommandsTest, AMissingButtonPageRenumbersTheLaterOnes)
{
    // The first button's page is not installed.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        if (auto classes = kf::registry::Key::tryOpen(root, "Software\\Classes", KEY_ALL_ACCESS)) classes->deleteTree("TrvKF4.KeyfoldEvent0");
    CLSID gone{};
    ASSERT_NE(CLSIDFromProgID("TrvKF4.KeyfoldEvent0", &gone), S_OK) << "fixture: the ProgID is gone";

    CKeyfoldPanel& p = open({record(kSix, "Six Button", "Six", 0)});   // a network unit: no calibration page
    p.ConfigureButton();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(host->calls[2], "DefinePage 0 Two") << "button 1 takes page number 0";
    EXPECT_EQ(host->calls.back(), "DefinePage 4 Six");
    EXPECT_EQ(frames[0].pages.size(), 6u) << "five button pages and the options page";
    EXPECT_EQ(firstPages[0], frames[0].pages[0]) << "the current button has no page: the first opens";
    ASSERT_EQ(kf::testing::runProgram({KF_REGSVR, KF_PROBE_PAGES}), 0);
}

TEST_F(PanelCommandsTest, MultiFunctionScannerNamesItsFunctionAndShowsOnePage)
{
    CKeyfoldPanel& p = open({record(kSix, "Six Button", "Six", kHardwarePresent | kHardwareMultiFunction)});
    p.sendMessage(WM_EVENTCONFIG, 2, 0);
    p.ConfigureButton();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(host->calls, (std::vector<std::string>{"ResetPages", "SetActiveHardware " + kSix + " Six Button", "SetActiveChannel 2"}));
    EXPECT_EQ(frames[0].pages, (std::vector<CLSID>{probe("TrvKF4.KeyfoldMFEvent"), probe("TrvKF4.KeyfoldProps"), probe("TrvKF4.Q60Calibrate")}));
    EXPECT_EQ(firstPages[0], probe("TrvKF4.KeyfoldMFEvent"));
}

TEST_F(PanelCommandsTest, AFailingHostCallOpensNoFrameAndClearsTheFlags)
{
    CKeyfoldPanel& p = open({record(kSix, "Six Button", "Six")});
    host->failing = "DefinePage";
    p.ConfigureButton();
    EXPECT_TRUE(frames.empty()) << "the host failed before the frame";
    EXPECT_FALSE(p.isConfiguring());
    host->failing.clear();
    p.ConfigureButton();
    EXPECT_EQ(frames.size(), 1u) << "the next request opens the frame";

    // Without a host the frame still opens, with the options and calibration pages and the handler alone.
    hostAvailable = false;
    p.ConfigureButton();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].objects.size(), 1u);
    EXPECT_EQ(frames[1].pages, (std::vector<CLSID>{probe("TrvKF4.KeyfoldProps"), probe("TrvKF4.Q60Calibrate")}));
}

TEST_F(PanelCommandsTest, DeviceFrameCaptionFollowsTheTwainInterfaceText)
{
    CKeyfoldPanel& p = open({record(kSix, "Six Button", "Six"), record(kOne, "One Button", "One")});
    p.ConfigureDevice();
    TwainInterfaceShown() = true;
    p.ConfigureDevice();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].caption, "Device Configuration");
    EXPECT_EQ(frames[1].caption, "DO NOT CHECK BUSY HARDWARE");
    EXPECT_EQ(frames[0].pages, (std::vector<CLSID>{probe("TrvKF4.WorkgroupHdrw")}));
    EXPECT_EQ(frames[0].objects.size(), 1u) << "the tray handler alone";
    EXPECT_EQ(firstPages[0], probe("TrvKF4.WorkgroupHdrw"));
    EXPECT_EQ(host->calls, (std::vector<std::string>{"ResetPages", "ResetPages"}));
}

TEST_F(PanelCommandsTest, ARightClickOnAButtonOpensTheRealFrameOnThatButtonsPage)
{
    PanelEnvironment real = environment();
    real.showFrame = [](const ui::PropertyFrameParams& params) { return ui::showPropertyFrame(params); };
    open({record(kSix, "Six Button", "Six")}, std::move(real));
    ASSERT_EQ(panel->view(), CKeyfoldPanel::PANEL_VIEW_BUTTONS);

    int current = -1;
    std::string tab;
    std::string caption;
    std::vector<std::string> problems;
    ui::testing::scripted().modal.onNextRun([&](ui::ModalSession& session) {
        ASSERT_NE(session.frame(), nullptr);
        current = session.frame()->currentPage();
        tab = session.frame()->tabTitle(current);
        caption = session.frame()->caption();
        problems = ui::testing::layoutProblems(session.frame()->window());
        ui::testing::saveScreenshot(session.frame()->window(), "panel-button-frame");
        session.frame()->pressCancel();
    });
    ui::ListView& list = panel->listView(CKeyfoldPanel::kList);
    const ui::Rect third = list.getItemRect(2);
    ui::testing::rightClick(list, ui::Point{(third.left + third.right) / 2, third.top + 8});
    ui::testing::processEvents();
    EXPECT_EQ(ui::testing::scripted().modal.runs(), 1);
    EXPECT_EQ(current, 2) << "the clicked button's page";
    EXPECT_EQ(tab, "Probe 2");
    EXPECT_EQ(caption, "Probe 2 Properties") << "the first page shown names the frame";
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    EXPECT_EQ(panel->currentButton(), 2u);
    EXPECT_EQ(panel->view(), CKeyfoldPanel::PANEL_VIEW_BUTTON) << "the click drilled down to the button";
    EXPECT_FALSE(panel->isConfiguring());
}

// ---------------------------------------------------------------- presses

TEST_F(PanelCommandsTest, APressHandsALockedJobToTheTrayWindowAndASecondFindsTheDeviceInUse)
{
    writeEvent("One Button", "Scan", "{B}{C}{Folder}");
    CKeyfoldPanel& p = open({record(kOne, "One Button", "One")});
    ASSERT_EQ(p.view(), CKeyfoldPanel::PANEL_VIEW_BUTTON) << "fixture: one button";
    p.StartButtonJob();
    ui::testing::processEvents();
    ASSERT_TRUE(ui::testing::waitUntil([&] { return !jobs.empty(); }));
    EXPECT_EQ(jobs[0].first, 0u) << "wParam 0: the panel holds the lock";
    EXPECT_EQ(kf::core::fieldText(jobs[0].second.hardware.name), "One Button");
    EXPECT_EQ(jobs[0].second.eventIndex, 0u);
    EXPECT_EQ(jobs[0].second.peerAddress, 0x1234);
    EXPECT_EQ(jobs[0].second.deviceAddress, 0x1234);
    ASSERT_EQ(locks.count("One Button"), 1u);
    EXPECT_NE(locks["One Button"]->ownerThread(), 0u);
    // Another holder sees the device taken.
    bool taken = false;
    std::thread([&] {
        CHALMutex other("One Button");
        taken = other.Create() && other.IsLocked();
    }).join();
    EXPECT_TRUE(taken);

    p.StartButtonJob();
    ui::testing::processEvents();
    EXPECT_EQ(jobs.size(), 1u) << "no second job";
    const auto texts = statusTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "'One' is in use ..");
}

TEST_F(PanelCommandsTest, NetworkScannersAndStillImageButtonsStartNoJob)
{
    writeEvent("One Button", "Scan", "keyfold4_internal:STICLIENT");
    CKeyfoldPanel& p = open({record(kOne, "One Button", "One", 0)});
    p.StartButtonJob();
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{"Start scan at the scanner"}));
    EXPECT_TRUE(locks.empty());

    // The still-image client's event is signalled, when the client made it; no lock, no job.
    const HANDLE client = CreateEvent(nullptr, TRUE, FALSE, ("Global\\" + kOne + "KeyfoldEvent").c_str());
    ASSERT_NE(client, static_cast<HANDLE>(0));
    panel->destroyWindow();
    ui::testing::processEvents();
    CKeyfoldPanel& local = open({record(kOne, "One Button", "One")});
    local.StartButtonJob();
    ui::testing::processEvents();
    EXPECT_EQ(WaitForSingleObject(client, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(locks.empty());
    EXPECT_TRUE(jobs.empty());
    CloseHandle(client);
}

TEST_F(PanelCommandsTest, AClickOnTheSummaryDuringTheSlideInDoesNothing)
{
    CKeyfoldPanel* early = new CKeyfoldPanel(std::make_shared<const HardwareTable>(HardwareTable{record(kOne, "One Button", "One")}),
                                             handler.get(), environment());
    panel = early;
    ASSERT_TRUE(early->Show({}));
    ASSERT_FALSE(early->isShown());
    const ui::Rect summary = early->item(CKeyfoldPanel::kSummary).windowRect();
    const ui::Point inside = early->window().screenToClient({summary.left + 2, summary.top + 2});
    ui::testing::click(early->window(), inside);
    EXPECT_TRUE(frames.empty());
    while (ui::testing::fireTimer(*early, CKeyfoldPanel::TIMER_SLIDE_IN)) {}
    ASSERT_TRUE(early->isShown());
    ui::testing::click(early->window(), inside);
    EXPECT_EQ(frames.size(), 1u) << "after the slide-in the click opens the button's frame";
}

} // namespace
