// The panel's commands offscreen: button and device frames through the real page host (its calls
// recorded by a decorator) with probe pages registered under the pages' ProgIDs, the link list from a
// real link cache, and button presses that take the device's lock and hand the job to the tray window.
#include "config/ConfigureCtrl.h"
#include "config/ConfigureState.h"
#include "interfaces/TrayMessages.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComObject.h"
#include "platform/com/Registrar.h"
#include "platform/com/Storage.h"
#include "platform/core/Files.h"
#include "platform/core/Locale.h"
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
#include "tray/PanelSummary.h"
#include "tray/ScanJobs.h"
#include "tray/TrayHandler.h"
#include "tray/tests/PanelWorld.h"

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
const std::string kTwo = "{C0000000-0000-0000-0000-0000000000C2}";
const std::string kNine = "{C0000000-0000-0000-0000-0000000000C9}";
const std::string kTwelve = "{C0000000-0000-0000-0000-0000000000CC}";
// A link signature is a row of brace groups, and the last one holds the name a user sees. This
// link sends to an application, so its buttons can show that application's own icon.
const std::string kStaLink = "{9C1B5A50-0000-0000-0000-0000000000B0}{4481AF30-BB1B-4B7D-ABF2-ABE43741BEDB}{Send To Application}";
const std::string kFolderLink = "{9C1B5A50-0000-0000-0000-0000000000B0}{A0000000-0000-0000-0000-0000000000F0}{Folder}";
// Every registry path in these tests starts here: a device's EventProfiles and ScanProfiles, the
// LinkProfiles and the broker's key.
const std::string kProducts = "Software\\Trevalon\\Keyfold 4.0\\";

// Runs once before the first test. The registrations are shared by all tests, so a test that
// removes one has to put it back.
class Registered final : public ::testing::Environment {
public:
    void SetUp() override
    {
        using kf::tray::testing::writeVirtualScanner;
        // The last text lists the buttons, and its length is what the tests rely on: one button
        // opens straight on that button, several give a list, and nine against twelve decides
        // between one and two digits in the button pictures.
        writeVirtualScanner("Six.ini", kSix, "Six Button", "Six", "One,Two,Three,Four,Five,Six");
        writeVirtualScanner("One.ini", kOne, "One Button", "One", "Scan");
        writeVirtualScanner("Two.ini", kTwo, "Two Button", "Two", "Scan,Copy");
        writeVirtualScanner("Nine.ini", kNine, "Nine", "Nine", "A,B,C,D,E,F,G,H,I");
        writeVirtualScanner("Twelve.ini", kTwelve, "Twelve", "Twelve", "A,B,C,D,E,F,G,H,I,J,K,L");
        ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, VIRTUAL_SCANNER_MODULE, KF_PROBE_PAGES}), 0);
    }
};
// Set up while the program's globals are initialised, before the tests run. GoogleTest owns the
// object and deletes it.
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new Registered);

using kf::tray::testing::deviceRecord;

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
    // Passed on without a record, so the expected call lists hold only calls that change the host.
    HRESULT GetActiveHardware(BSTR* name) override { return m_real->GetActiveHardware(name); }

    std::vector<std::string> calls;
    // Compared with the start of the recorded text, so "DefinePage" matches that call for every
    // page number. Empty lets every call through.
    std::string failing;   // the first word of the call that fails

private:
    template <typename F> HRESULT pass(const std::string& call, F&& real)
    {
        // Recorded before the failure is decided: a failing call is in the list too, but the real
        // host never sees it.
        calls.push_back(call);
        if (!failing.empty() && call.rfind(failing, 0) == 0) return E_FAIL;
        return real();
    }
    ComPtr<kf::config::CConfigureCtrl> m_real = kf::config::CConfigureCtrl::make();
};

// Turns a ProgID into its class id through the registry, as frames list pages by class id. An
// unknown ProgID fails the test and gives a zero id.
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
        // The page host writes to state shared by the whole process, so pages defined by an
        // earlier test have to be cleared.
        kf::config::configureState().resetForTests();
        // Also shared by the process; the device frame test leaves it true.
        TwainInterfaceShown() = false;
        module.setMainThreadId(kf::core::currentThreadId());
        // Plays the tray window: it keeps each button press message with its wParam and a copy of
        // the job. A message whose payload cannot be taken is ignored.
        trayWindow = kf::msg::createWindow([this](HWND, std::uint32_t message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == WM_MANUALBUTTONPRESS)
                if (auto job = kf::msg::takePayload<ScanJobRecord>(lParam)) jobs.emplace_back(wParam, *job);
            return 0;
        });
        ASSERT_NE(trayWindow, nullptr);
        module.trayWindow = trayWindow;
        // The address the press test expects to find again in the job, both as peer and as device.
        module.hostAddress = 0x1234;
        handler = CTrayHandler::make();
    }
    void TearDown() override
    {
        // Destroying the window deletes the panel. A test that does so itself must open another
        // one or set the pointer to null before it ends, or this line touches a deleted object.
        if (panel && panel->isWindow()) panel->destroyWindow();
        // Lets pending events run while the handler, the locks and the tray window are still
        // there.
        ui::testing::processEvents();
        for (auto& [name, mutex] : locks) mutex->ReleaseAll();
        if (trayWindow) DestroyWindow(trayWindow);
    }

    // Starts from the real environment and replaces what a test has to watch or steer: the device
    // locks, the page host and the frame. The functions capture the fixture, so a panel must not
    // outlive it.
    PanelEnvironment environment()
    {
        PanelEnvironment env = kf::tray::testing::onFixedDesktop(defaultPanelEnvironment(handler.get()));
        env.holdsDevice = [this](const std::string& name) { return locks.count(name) != 0; };
        // Hands out one mutex per device name and reports whether it is new. The first request for
        // "One Button" sets created to true and adds an entry; the next returns the same mutex
        // with created false.
        env.deviceMutex = [this](const std::string& name, bool* created) {
            auto found = locks.find(name);
            *created = found == locks.end();
            if (*created) found = locks.emplace(name, std::make_unique<CHALMutex>(name)).first;
            // The map keeps ownership; the pointer is good until releaseDevice erases the entry.
            return found->second.get();
        };
        env.releaseDevice = [this](const std::string& name) {
            if (auto found = locks.find(name); found != locks.end()) {
                // Released first, as the erase destroys the mutex. A name without an entry is
                // ignored.
                found->second->ReleaseAll();
                locks.erase(found);
            }
        };
        // The flag is read at each request, so a test can take the host away while a panel is
        // open.
        env.createHost = [this]() -> ComPtr<IConfigureCtrl> { return hostAvailable ? ComPtr<IConfigureCtrl>(host.get()) : ComPtr<IConfigureCtrl>(); };
        // Records the frame instead of showing it. The first page is asked from the handler here,
        // as a real frame would do while it opens, so firstPages[i] belongs to frames[i].
        env.showFrame = [this](const ui::PropertyFrameParams& params) {
            frames.push_back(params);
            // Stays a zero id if the handler names no page.
            CLSID first{};
            handler->MapPropertyToPage(0, &first);
            firstPages.push_back(first);
            // Runs while the panel still believes its frame is open, which lets a test try things
            // at that moment.
            if (duringFrame) duringFrame();
            return S_OK;
        };
        return env;
    }
    // Opens a panel on the given devices and finishes its slide-in, so that tests start with a
    // panel that accepts clicks. Without an environment of its own a test gets the recording one.
    CKeyfoldPanel& open(HardwareTable table, std::optional<PanelEnvironment> env = std::nullopt)
    {
        panel = new CKeyfoldPanel(std::make_shared<const HardwareTable>(std::move(table)), handler.get(),
                                  env ? std::move(*env) : environment());
        EXPECT_TRUE(kf::tray::testing::showSlidIn(*panel));
        return *panel;
    }
    // The smallest event profile a press needs: name, link and flags, without a scan
    // configuration. writeButton writes a full one.
    static void writeEvent(const std::string& device, const std::string& key, const std::string& link)
    {
        auto event = kf::registry::Key::create(HKEY_CURRENT_USER, kProducts + device + "\\EventProfiles\\" + key);
        event.writeString("Name", key);
        event.writeString("Link", link);
        event.writeDword("Flags", 0);
    }
    // The texts in queue order, so the last element is the newest message.
    std::vector<std::string> statusTexts()
    {
        std::vector<std::string> texts;
        for (const auto& message : module.statusQueue().messages()) texts.push_back(message.text);
        return texts;
    }

    CExeModule module;
    HWND trayWindow = nullptr;
    ComPtr<CTrayHandler> handler;
    // One host for the whole test: its call list grows over all frames the test opens.
    ComPtr<RecordingHost> host = RecordingHost::make();
    bool hostAvailable = true;
    std::vector<ui::PropertyFrameParams> frames;
    // Parallel to frames, one entry for each.
    std::vector<CLSID> firstPages;
    std::function<void()> duringFrame;
    // Keyed by device name. An entry means that this process holds or has asked for the device,
    // and holdsDevice answers from it.
    std::map<std::string, std::unique_ptr<CHALMutex>> locks;
    std::vector<std::pair<WPARAM, ScanJobRecord>> jobs;
    // Not owned here: the panel deletes itself with its window.
    CKeyfoldPanel* panel = nullptr;
};

// ---------------------------------------------------------------- button frame

TEST_F(PanelCommandsTest, ButtonFrameDefinesEveryButtonPageAndOpensOnTheCurrentOne)
{
    CKeyfoldPanel& p = open({deviceRecord(kSix, "Six Button", "Six")});
    ASSERT_EQ(p.buttonEntries().size(), 6u) << "fixture: six buttons";
    // Makes button 3, counted from 0, the current one.
    p.sendMessage(WM_EVENTCONFIG, 3, 0);
    ASSERT_EQ(p.currentButton(), 3u);
    // Tries both ways to open a second frame while the first is up. If the panel let one through,
    // the fake frame would call this again, and frames would hold more than one entry.
    duringFrame = [&] {
        EXPECT_TRUE(p.isConfiguring());
        p.ConfigureButton();   // a second frame while one is open: nothing
        p.sendMessage(WM_CONFIGUREBUTTON);
    };
    p.ConfigureButton();

    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(p.isConfiguring());
    // The order matters: old pages are cleared first, then the device is set, then the pages are
    // numbered from 0 in button order.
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
    // Eight pages in all. The list ends its button pages at the device's button count, although
    // more button pages may be registered.
    EXPECT_EQ(frame.pages, pages) << "six button pages (no seventh button), options, calibration";
    EXPECT_EQ(firstPages[0], pages[3]) << "the current button's page first";
    // Shows that the recorded calls also reached the real host.
    EXPECT_EQ(kf::config::configureState().pageName(3), "Four");
}

TEST_F(PanelCommandsTest, AMissingButtonPageRenumbersTheLaterOnes)
{
    // The first button's page is not installed.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        if (auto classes = kf::registry::Key::tryOpen(root, "Software\\Classes", KEY_ALL_ACCESS)) classes->deleteTree("TrvKF4.KeyfoldEvent0");
    CLSID gone{};
    // Checks the preparation itself: if the ProgID were still found, the numbers below would be
    // right for the wrong reason.
    ASSERT_NE(CLSIDFromProgID("TrvKF4.KeyfoldEvent0", &gone), S_OK) << "fixture: the ProgID is gone";

    CKeyfoldPanel& p = open({deviceRecord(kSix, "Six Button", "Six", 0)});   // a network unit: no calibration page
    p.ConfigureButton();
    ASSERT_EQ(frames.size(), 1u);
    // Entries 0 and 1 are ResetPages and SetActiveHardware, so the first page is entry 2. Numbers
    // run without a gap: buttons 1 to 5 become pages 0 to 4.
    EXPECT_EQ(host->calls[2], "DefinePage 0 Two") << "button 1 takes page number 0";
    EXPECT_EQ(host->calls.back(), "DefinePage 4 Six");
    EXPECT_EQ(frames[0].pages.size(), 6u) << "five button pages and the options page";
    // Button 0 is current but its page was left out, so there is no page to match.
    EXPECT_EQ(firstPages[0], frames[0].pages[0]) << "the current button has no page: the first opens";
    // Registers the pages again, because the tests that follow look up the first button's page.
    ASSERT_EQ(kf::com::runRegistrar({KF_PROBE_PAGES}), 0);
}

TEST_F(PanelCommandsTest, MultiFunctionScannerNamesItsFunctionAndShowsOnePage)
{
    // The multi-function flag changes the scheme: in place of a page for each button, one shared
    // page is told the function through SetActiveChannel.
    CKeyfoldPanel& p = open({deviceRecord(kSix, "Six Button", "Six", kHardwarePresent | kHardwareMultiFunction)});
    p.sendMessage(WM_EVENTCONFIG, 2, 0);
    p.ConfigureButton();
    ASSERT_EQ(frames.size(), 1u);
    // No DefinePage call at all; channel 2 is the button chosen above.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"ResetPages", "SetActiveHardware " + kSix + " Six Button", "SetActiveChannel 2"}));
    EXPECT_EQ(frames[0].pages, (std::vector<CLSID>{probe("TrvKF4.KeyfoldMFEvent"), probe("TrvKF4.KeyfoldProps"), probe("TrvKF4.Q60Calibrate")}));
    EXPECT_EQ(firstPages[0], probe("TrvKF4.KeyfoldMFEvent"));
}

TEST_F(PanelCommandsTest, AFailingHostCallOpensNoFrameAndClearsTheFlags)
{
    CKeyfoldPanel& p = open({deviceRecord(kSix, "Six Button", "Six")});
    // ResetPages and SetActiveHardware still succeed, so the failure comes halfway through the
    // preparation.
    host->failing = "DefinePage";
    p.ConfigureButton();
    EXPECT_TRUE(frames.empty()) << "the host failed before the frame";
    // If the flag stayed set after a failure, the panel would take each later request for a second
    // frame and ignore it.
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
    CKeyfoldPanel& p = open({deviceRecord(kSix, "Six Button", "Six"), deviceRecord(kOne, "One Button", "One")});
    // The same request twice, with only the flag changed between them, shows that the caption is
    // chosen anew each time.
    p.ConfigureDevice();
    TwainInterfaceShown() = true;
    p.ConfigureDevice();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].caption, "Device Configuration");
    EXPECT_EQ(frames[1].caption, "DO NOT CHECK BUSY HARDWARE");
    EXPECT_EQ(frames[0].pages, (std::vector<CLSID>{probe("TrvKF4.WorkgroupHdrw")}));
    EXPECT_EQ(frames[0].objects.size(), 1u) << "the tray handler alone";
    EXPECT_EQ(firstPages[0], probe("TrvKF4.WorkgroupHdrw"));
    // One reset for each frame and nothing more: the device frame sets neither a device nor pages
    // on the host.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"ResetPages", "ResetPages"}));
}

TEST_F(PanelCommandsTest, ARightClickOnAButtonOpensTheRealFrameOnThatButtonsPage)
{
    PanelEnvironment real = environment();
    // Puts the real property frame back in place of the recording one; frames and firstPages stay
    // empty in this test.
    real.showFrame = [](const ui::PropertyFrameParams& params) { return ui::showPropertyFrame(params); };
    open({deviceRecord(kSix, "Six Button", "Six")}, std::move(real));
    ASSERT_EQ(panel->view(), CKeyfoldPanel::PANEL_VIEW_BUTTONS);

    // Filled inside the callback and checked after it, because the session and its frame exist
    // only while the frame is open.
    int current = -1;
    std::string tab;
    std::string caption;
    std::vector<std::string> problems;
    // Has to be in place before the click, which opens a modal frame and does not return until
    // that frame ends.
    ui::testing::scripted().modal.onNextRun([&](ui::ModalSession& session) {
        ASSERT_NE(session.frame(), nullptr);
        current = session.frame()->currentPage();
        tab = session.frame()->tabTitle(current);
        caption = session.frame()->caption();
        problems = ui::testing::layoutProblems(session.frame()->window());
        ui::testing::saveScreenshot(session.frame()->window(), "panel-button-frame");
        // Ends the modal loop; without it the click below would never come back.
        session.frame()->pressCancel();
    });
    ui::ListView& list = panel->listView(CKeyfoldPanel::kList);
    const ui::Rect third = list.getItemRect(2);
    // Aimed at the middle of the item across and just below its top edge. Item 2 is the third
    // button.
    ui::testing::rightClick(list, ui::Point{(third.left + third.right) / 2, third.top + 8});
    ui::testing::processEvents();
    // Exactly one modal run: the click opened one frame, not one for the button and one for the
    // list.
    EXPECT_EQ(ui::testing::scripted().modal.runs(), 1);
    EXPECT_EQ(current, 2) << "the clicked button's page";
    EXPECT_EQ(tab, "Probe 2");
    EXPECT_EQ(caption, "Probe 2 Properties") << "the first page shown names the frame";
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    // A right click also selects: the button under the mouse becomes current before its frame
    // opens.
    EXPECT_EQ(panel->currentButton(), 2u);
    EXPECT_EQ(panel->view(), CKeyfoldPanel::PANEL_VIEW_BUTTON) << "the click drilled down to the button";
    EXPECT_FALSE(panel->isConfiguring());
}

// ---------------------------------------------------------------- link list, button images, summaries

// A link cache as the broker leaves it: the engine's key names the file; icon i is filled with colours[i].
void writeLinkCache(const std::vector<std::string>& signatures, const std::vector<ui::COLORREF>& colours, std::size_t extraBytes = 0)
{
    const fs::path path = kf::core::ensureFolder(kf::core::Folder::UserAppData) / "LinkCache.KF4";
    ui::ImageList icons(32, 32, ui::ILC_COLOR32 | ui::ILC_MASK, 4, 1);
    std::string links;
    for (std::size_t i = 0; i < signatures.size(); ++i) {
        // Zeroed first, so the unused rest of each text field is the same in every record.
        LinkCacheRecord r{};
        // The name is what follows the last "{" of the signature, while LkID keeps the signature
        // whole.
        kf::core::copyToField(r.Name, signatures[i].substr(signatures[i].rfind('{') + 1));
        kf::core::copyToField(r.LkID, signatures[i]);
        // The stream is nothing but these records one after the other, with no count or header, so
        // a reader has to work out the number from the length.
        links.append(reinterpret_cast<const char*>(&r), sizeof r);
    }
    // Adds a tail shorter than a record, to check that it is not read as one more link.
    links.append(extraBytes, 'x');
    for (const ui::COLORREF colour : colours) {
        ui::Image icon(32, 32);
        icon.fill(colour);
        icons.addIcon(icon);
    }
    const std::string iconBytes = icons.write();
    ComPtr<IStorage> storage;
    ASSERT_EQ(StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, storage.put()), S_OK);
    // The cast gives both pairs the same type, which a braced list in a range-for requires:
    // iconBytes is const and links is not.
    for (const auto& [name, bytes] : {std::pair{"ICONS", &iconBytes}, std::pair{"LINKS", static_cast<const std::string*>(&links)}}) {
        ComPtr<IStream> stream;
        ASSERT_EQ(storage->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.put()), S_OK);
        // The stream is created even without bytes, so an empty link list differs from a cache
        // that has no LINKS stream.
        if (!bytes->empty()) {
            ASSERT_EQ(stream->Write(bytes->data(), static_cast<ULONG>(bytes->size()), nullptr), S_OK);
        }
    }
    // Writes the streams to the file. The exclusive storage closes when the function returns, and
    // only then can a panel open the cache.
    ASSERT_EQ(storage->Commit(0), S_OK);
    auto key = kf::registry::Key::create(HKEY_CURRENT_USER, kProducts + "LinkBroker 4.0");
    // The unnamed default value marks the key as the link engine's; LinkCache then gives the path
    // of the file.
    key.writeString("", "LINKENGINE");
    key.writeString("LinkCache", path.string());
}

// Writes a scan configuration that buttons refer to by its key, while name is the text shown. The
// values are those of the expected summary: colour, 300 dpi, brightness 50 and contrast 60.
void writeConfig(const std::string& device, const std::string& key, const std::string& name, const std::string& linkConfig = "")
{
    auto config = kf::registry::Key::create(HKEY_CURRENT_USER, kProducts + device + "\\ScanProfiles\\" + key);
    config.writeString("Name", name);
    config.writeDword("DataType", KFCNFGMODE_COLOR);
    config.writeDword("Xresolution", 300);
    config.writeDword("Yresolution", 300);
    // Page sizes are in thousandths of an inch: 8500 shows as 8.50", or as 216 mm, since 8.5 *
    // 25.4 is 215.9.
    config.writeDword("PageWidth", 8500);
    config.writeDword("PageHeight", 11000);
    config.writeDword("Intensity", 50);
    config.writeDword("Contrast", 60);
    config.writeDword("Crop", 1);
    config.writeDword("Deskew", 1);
    // Names a key under LinkProfiles with settings for the destination, such as the application to
    // start.
    config.writeString("LinkInfo", linkConfig);
}

void writeButton(const std::string& device, const std::string& key, const std::string& link, const std::string& config,
                 DWORD transfer = KFTRANSFER_PDF)
{
    auto event = kf::registry::Key::create(HKEY_CURRENT_USER, kProducts + device + "\\EventProfiles\\" + key);
    // Differs from the key on purpose, so a test can tell whether a shown name came from the
    // profile or from the device's button list.
    event.writeString("Name", key + " button");
    event.writeString("Link", link);
    event.writeString("ScanConfig", config);
    event.writeDword("Flags", 0);
    event.writeDword("Transfer", transfer);
}

// Keeps only the image number and signature of each entry, so a whole list can be compared at
// once.
std::vector<std::pair<DWORD, std::string>> entriesOf(const CKeyfoldPanel& p)
{
    std::vector<std::pair<DWORD, std::string>> entries;
    for (const PanelLinkEntry& e : p.linkEntries()) entries.emplace_back(e.image, e.record.LkID);
    return entries;
}

TEST_F(PanelCommandsTest, LinkListFollowsTheCacheWithTheTwoOwnDestinationsLast)
{
    // Written before the panel opens, because the panel loads the link list while it opens.
    writeLinkCache({}, {});
    CKeyfoldPanel& p = open({deviceRecord(kOne, "One Button", "One")});
    using Entries = std::vector<std::pair<DWORD, std::string>>;
    EXPECT_EQ(entriesOf(p), (Entries{{0, kStiClientSignature}, {1, kNoDestinationSignature}})) << "an empty LINKS stream";
    EXPECT_EQ(p.linkImages().count(), 2);

    // Three links with three different colours, so that a picture under the wrong number shows up
    // as the wrong colour.
    writeLinkCache({kFolderLink, kStaLink, "{9C1B5A50-0000-0000-0000-0000000000B0}{C}{Mail}"},
                   {ui::RGB(200, 0, 0), ui::RGB(0, 200, 0), ui::RGB(0, 0, 200)}, 100);
    p.sendMessage(WM_EVENTCONFIG, 0xFFFF, 2);   // reload without a rebuild
    const Entries three{{0, kFolderLink}, {1, kStaLink}, {2, "{9C1B5A50-0000-0000-0000-0000000000B0}{C}{Mail}"},
                        {3, kStiClientSignature}, {4, kNoDestinationSignature}};
    EXPECT_EQ(entriesOf(p), three) << "three links; 100 bytes after them are no link";
    // Three icons from the cache and one for each of the two own destinations, which move from 0
    // and 1 to 3 and 4.
    ASSERT_EQ(p.linkImages().count(), 5);
    EXPECT_EQ(p.linkImages().image(1).pixel(16, 16), ui::RGB(0, 200, 0));

    // A cache without its streams leaves the list as it was.
    const fs::path broken = kf::core::ensureFolder(kf::core::Folder::UserAppData) / "Broken.KF4";
    // A valid storage file, so opening it works and the load fails only when the streams are
    // looked for.
    ComPtr<IStorage> empty;
    ASSERT_EQ(StgCreateDocfile(broken.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, empty.put()), S_OK);
    ASSERT_EQ(empty->Commit(0), S_OK);
    kf::registry::Key::create(HKEY_CURRENT_USER, kProducts + "LinkBroker 4.0").writeString("LinkCache", broken.string());
    p.sendMessage(WM_EVENTCONFIG, 0xFFFF, 2);
    // Shows that the old list is replaced only after a new one has been read; clearing it first
    // would leave the panel without destinations.
    EXPECT_EQ(entriesOf(p), three);
}

TEST_F(PanelCommandsTest, ButtonImagesCarryTheLinkIconAndTheFunctionNumber)
{
    writeLinkCache({kFolderLink}, {ui::RGB(200, 0, 0)});
    // Whether a green digit sits on grey in the top right corner, and how wide the grey box is.
    const auto numberBox = [](const ui::Image& image) {
        // Counts grey pixels along row 1 from x = 20 to 41 as the width of the box, and looks for
        // green below it. No box gives 0 and false.
        int grey = 0;
        bool green = false;
        for (int x = 20; x < 42; ++x) {
            if (image.pixel(x, 1) == ui::RGB(0x78, 0x78, 0x78)) ++grey;
            // The LED face is drawn smoothed: a digit's pixel is green, not necessarily full green.
            for (int y = 1; y < 20; ++y) {
                const auto colour = image.pixel(x, y);
                green = green || (ui::GetGValue(colour) >= 0x80 && ui::GetRValue(colour) < 0x40 && ui::GetBValue(colour) < 0x40);
            }
        }
        return std::pair{grey, green};
    };

    CKeyfoldPanel& twelve = open({deviceRecord(kTwelve, "Twelve", "Twelve", kHardwarePresent | kHardwareMultiFunction)});
    ASSERT_EQ(twelve.buttonEntries().size(), 12u) << "fixture: twelve functions";
    // The first argument is the link's picture, the second the button's number from 0, so button
    // 11 carries "12".
    ASSERT_TRUE(twelve.ComposeButtonIcon(0, 0));
    ASSERT_TRUE(twelve.ComposeButtonIcon(0, 11));
    const ui::Image first = twelve.buttonImages().image(0);
    // The 32 by 32 icon starts at (2, 2), so pixel (18, 18) is the icon's own (16, 16), well away
    // from the number box.
    EXPECT_EQ(first.pixel(18, 18), ui::RGB(200, 0, 0)) << "the link's icon at (2, 2)";
    const auto [twoDigits, greenTwelve] = numberBox(first);
    EXPECT_TRUE(greenTwelve);
    // With twelve functions the first is written "01": the digit count follows the highest number,
    // which keeps all boxes the same width.
    EXPECT_EQ(numberBox(twelve.buttonImages().image(11)).first, twoDigits) << "\"12\" is as wide as \"01\"";
    EXPECT_FALSE(twelve.ComposeButtonIcon(9, 0)) << "no such link";
    // A button past the image list's end grows the list up to it.
    ASSERT_GE(twelve.buttonImages().count(), 12);
    // Button 20 needs pictures 0 to 20, which makes 21.
    ASSERT_TRUE(twelve.ComposeButtonIcon(0, 20));
    EXPECT_EQ(twelve.buttonImages().count(), 21);
    EXPECT_EQ(twelve.buttonImages().image(20).pixel(18, 18), ui::RGB(200, 0, 0));
    // This deletes the panel, so nothing it owned may be used after this; the widths compared
    // later are plain numbers.
    panel->destroyWindow();
    ui::testing::processEvents();

    CKeyfoldPanel& nine = open({deviceRecord(kNine, "Nine", "Nine", kHardwarePresent | kHardwareMultiFunction)});
    // Button 8 of nine is the ninth, and with fewer than ten functions its number has a single
    // digit.
    ASSERT_TRUE(nine.ComposeButtonIcon(0, 8));
    const auto [oneDigit, greenNine] = numberBox(nine.buttonImages().image(8));
    EXPECT_TRUE(greenNine);
    EXPECT_LT(oneDigit, twoDigits) << "\"9\" alone";
    panel->destroyWindow();
    ui::testing::processEvents();

    CKeyfoldPanel& plain = open({deviceRecord(kTwo, "Two Button", "Two")});
    ASSERT_TRUE(plain.ComposeButtonIcon(0, 1));
    // The same picture position as before, but the device lacks the multi-function flag, so there
    // is neither box nor digit.
    EXPECT_EQ(numberBox(plain.buttonImages().image(1)), std::pair(0, false)) << "a plain scanner's buttons carry no number";
}

TEST_F(PanelCommandsTest, OneButtonViewShowsTheSummaryInBothUnitSystems)
{
    writeLinkCache({kFolderLink}, {ui::RGB(200, 0, 0)});
    writeConfig("One Button", "Color", "R&D Color");
    writeButton("One Button", "Scan", kFolderLink, "Color");
    struct Case { const char* why; kf::core::LocaleInfo locale; const char* page; const char* shot; };
    const Case cases[] = {
        {"inches", {false, '.', "English", "en"}, "- Page:  8.50\" x 11.00\" - AutoDeskew/Crop", "panel-summary-inch"},
        {"metric", {true, ',', "German", "de"}, "- Page: 216 mm x 279 mm - AutoDeskew/Crop", "panel-summary-metric"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Must be set before the panel opens, since the summary is composed then, and lasts for
        // one case only.
        kf::core::ScopedLocale locale(c.locale);
        CKeyfoldPanel& p = open({deviceRecord(kOne, "One Button", "One")});
        ASSERT_EQ(p.view(), CKeyfoldPanel::PANEL_VIEW_BUTTON);
        // A single "&" in a label would mark a shortcut letter, so the panel doubles it. "PDF"
        // comes from the transfer type that writeButton sets by default.
        EXPECT_EQ(p.item(CKeyfoldPanel::kTitle).text(), "R&&D Color (PDF)");
        // The trailing blanks are part of the text: two after the mode line in inches and one in
        // metric.
        EXPECT_EQ(p.item(CKeyfoldPanel::kSummary).text(),
                  std::string("- Mode: Color @ 300 dpi") + (c.locale.isMetric ? " " : "  ") + "\n" + c.page + "\n- Settings: Br 50 %, Cr 60 %");
        // The device itself calls this button "Scan"; the profile's name wins.
        EXPECT_EQ(p.buttonEntries()[0].name, "Scan button") << "the display name from the profile";
        EXPECT_EQ(p.buttonImages().image(0).pixel(18, 18), ui::RGB(200, 0, 0)) << "the button shows its destination";
        EXPECT_EQ(ui::testing::layoutProblems(p.window()), std::vector<std::string>{});
        ui::testing::saveScreenshot(p.window(), c.shot);
        panel->destroyWindow();   // deletes the panel
        // Cleared so that TearDown does not touch the deleted panel, should the next round fail to
        // open one.
        panel = nullptr;
        ui::testing::processEvents();
    }
}

TEST_F(PanelCommandsTest, ApplicationButtonsShowTheirOwnApplicationsIcon)
{
    const fs::path apps = kf::core::ensureFolder(kf::core::Folder::UserAppData) / "apps";
    fs::create_directories(apps);
    // Two applications with pictures of one colour each. Neither colour is that of the shared
    // link's icon, which is green, so one pixel tells which picture was used.
    for (const auto& [name, colour] : {std::pair{"red", ui::RGB(220, 0, 0)}, std::pair{"blue", ui::RGB(0, 0, 220)}}) {
        ui::Image icon(32, 32);
        icon.fill(colour);
        ASSERT_TRUE(icon.savePng(apps / (std::string(name) + ".png")));
        // Icon is an absolute path, so the picture is found without an icon theme.
        kf::core::writeFileAtomically(apps / (std::string(name) + ".desktop"),
                                      "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\nIcon=" +
                                          (apps / (std::string(name) + ".png")).string() + "\n");
    }
    // Sets the application of one link configuration, the key that a scan configuration names in
    // LinkInfo.
    const auto setApplication = [&](const std::string& linkConfig, const fs::path& application) {
        kf::registry::Key::create(HKEY_CURRENT_USER, kProducts + "LinkProfiles\\" + linkConfig)
            .writeString("sta_appPath", application.string(), REG_EXPAND_SZ);
    };
    writeLinkCache({kStaLink}, {ui::RGB(0, 200, 0)});
    // The path to a picture has several steps: button Scan uses configuration ToRed, whose
    // LinkInfo is RedApp, whose sta_appPath is red.desktop, which names red.png.
    writeConfig("Two Button", "ToRed", "Red", "RedApp");
    writeConfig("Two Button", "ToBlue", "Blue", "BlueApp");
    writeButton("Two Button", "Scan", kStaLink, "ToRed");
    writeButton("Two Button", "Copy", kStaLink, "ToBlue");
    setApplication("RedApp", apps / "red.desktop");
    setApplication("BlueApp", apps / "blue.desktop");

    CKeyfoldPanel& p = open({deviceRecord(kTwo, "Two Button", "Two")});
    ASSERT_EQ(p.view(), CKeyfoldPanel::PANEL_VIEW_BUTTONS);
    EXPECT_EQ(p.buttonImages().image(0).pixel(18, 18), ui::RGB(220, 0, 0)) << "the first button's application";
    EXPECT_EQ(p.buttonImages().image(1).pixel(18, 18), ui::RGB(0, 0, 220)) << "the second's, though both share one link";

    // An application path naming a folder gives the program's own application picture.
    setApplication("BlueApp", apps);
    // Reloads the settings but does not rebuild the list; going up and down again composes the
    // button pictures anew.
    p.sendMessage(WM_EVENTCONFIG, 0xFFFF, 2);
    p.GoUp();
    p.DrillDown();
    // Scaled to 32 by 32 like any link icon, so its pixel (16, 16) is compared with (18, 18) of
    // the button picture.
    const ui::Image fallback = ui::Image::resource("TrayWatch", 243).scaled(32, 32);
    ASSERT_FALSE(fallback.isNull()) << "fixture: picture 243 is staged";
    EXPECT_EQ(p.buttonImages().image(1).pixel(18, 18), fallback.pixel(16, 16));
    // Only BlueApp was changed, so the other button has to keep its picture.
    EXPECT_EQ(p.buttonImages().image(0).pixel(18, 18), ui::RGB(220, 0, 0));
}

// ---------------------------------------------------------------- presses

TEST_F(PanelCommandsTest, APressHandsALockedJobToTheTrayWindowAndASecondFindsTheDeviceInUse)
{
    writeEvent("One Button", "Scan", "{B}{C}{Folder}");
    CKeyfoldPanel& p = open({deviceRecord(kOne, "One Button", "One")});
    ASSERT_EQ(p.view(), CKeyfoldPanel::PANEL_VIEW_BUTTON) << "fixture: one button";
    p.StartButtonJob();
    ui::testing::processEvents();
    // The job arrives as a message to the tray window, so it is waited for instead of expected at
    // once.
    ASSERT_TRUE(ui::testing::waitUntil([&] { return !jobs.empty(); }));
    EXPECT_EQ(jobs[0].first, 0u) << "wParam 0: the panel holds the lock";
    EXPECT_EQ(kf::core::fieldText(jobs[0].second.hardware.name), "One Button");
    EXPECT_EQ(jobs[0].second.eventIndex, 0u);
    // Both addresses are the module's own host address set in SetUp: for a device on this computer
    // the two are the same.
    EXPECT_EQ(jobs[0].second.peerAddress, 0x1234);
    EXPECT_EQ(jobs[0].second.deviceAddress, 0x1234);
    // Checked first, because the index operator on the next line would add an empty pointer for a
    // missing name.
    ASSERT_EQ(locks.count("One Button"), 1u);
    EXPECT_NE(locks["One Button"]->ownerThread(), 0u);
    // Another holder sees the device taken.
    bool taken = false;
    // The other holder needs a thread of its own, because a mutex is owned by a thread. The join
    // makes sure that taken is written before it is read.
    std::thread([&] {
        CHALMutex other("One Button");
        taken = other.Create() && other.IsLocked();
    }).join();
    EXPECT_TRUE(taken);

    // Nobody has released the device since the first press, so this one must be turned away.
    p.StartButtonJob();
    ui::testing::processEvents();
    EXPECT_EQ(jobs.size(), 1u) << "no second job";
    const auto texts = statusTexts();
    ASSERT_FALSE(texts.empty());
    // The message shows the device's short name, not the "One Button" under which the lock is
    // kept.
    EXPECT_EQ(texts.back(), "'One' is in use ..");
}

TEST_F(PanelCommandsTest, NetworkScannersAndStillImageButtonsStartNoJob)
{
    writeEvent("One Button", "Scan", "keyfold4_internal:STICLIENT");
    // Flags of 0 mark a scanner that is not attached to this computer, so the press ends in a
    // message before any lock is taken.
    CKeyfoldPanel& p = open({deviceRecord(kOne, "One Button", "One", 0)});
    p.StartButtonJob();
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{"Start scan at the scanner"}));
    EXPECT_TRUE(locks.empty());

    // The still-image client's event is signalled, when the client made it; no lock, no job.
    const HANDLE client = CreateEvent(nullptr, TRUE, FALSE, ("Local\\" + kOne + "KeyfoldEvent").c_str());
    ASSERT_NE(client, static_cast<HANDLE>(0));
    panel->destroyWindow();
    ui::testing::processEvents();
    CKeyfoldPanel& local = open({deviceRecord(kOne, "One Button", "One")});
    local.StartButtonJob();
    ui::testing::processEvents();
    // A timeout of 0 only looks at the state: the press must already have signalled the event.
    EXPECT_EQ(WaitForSingleObject(client, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(locks.empty());
    EXPECT_TRUE(jobs.empty());
    CloseHandle(client);
}

TEST_F(PanelCommandsTest, AScannerWithoutButtonsStartsNothing)
{
    // No device object answers for this class: the scanner has no button entries.
    CKeyfoldPanel& p = open({deviceRecord("{C0000000-0000-0000-0000-00000000DEAD}", "Gone", "Gone")});
    ASSERT_TRUE(p.buttonEntries().empty()) << "fixture: no buttons";
    p.StartButtonJob();
    ui::testing::processEvents();
    // Not even a message: the press ends before the panel looks at the device's state.
    EXPECT_TRUE(statusTexts().empty());
    EXPECT_TRUE(locks.empty()) << "no lock is taken for a button that does not exist";
    EXPECT_TRUE(jobs.empty());
}

TEST_F(PanelCommandsTest, AClickOnTheSummaryDuringTheSlideInDoesNothing)
{
    // Built by hand, because open() finishes the slide-in, and this test needs the time before
    // that.
    CKeyfoldPanel* early = new CKeyfoldPanel(std::make_shared<const HardwareTable>(HardwareTable{deviceRecord(kOne, "One Button", "One")}),
                                             handler.get(), environment());
    // Lets TearDown destroy the panel even when an assertion below stops the test.
    panel = early;
    ASSERT_TRUE(early->Show({}));
    ASSERT_FALSE(early->isShown());
    const ui::Rect summary = early->item(CKeyfoldPanel::kSummary).windowRect();
    // Kept relative to the window, so the same point still hits the summary after the window has
    // moved to its final place.
    const ui::Point inside = early->window().screenToClient({summary.left + 2, summary.top + 2});
    ui::testing::click(early->window(), inside);
    // The click arrived at the right spot but the panel was not fully shown, so no frame may open.
    EXPECT_TRUE(frames.empty());
    // Each call does one step of the slide; it returns false once the timer is gone, which ends
    // the loop without any waiting.
    while (ui::testing::fireTimer(*early, CKeyfoldPanel::TIMER_SLIDE_IN)) {}
    ASSERT_TRUE(early->isShown());
    ui::testing::click(early->window(), inside);
    EXPECT_EQ(frames.size(), 1u) << "after the slide-in the click opens the button's frame";
}

} // namespace

namespace {

// ---------------------------------------------------------------- list tooltips

TEST_F(PanelCommandsTest, ButtonTooltipsNameTheDestinationsConfigurationAndWholeModeLines)
{
    writeConfig("Six Button", "Color", "R&D Color");
    writeConfig("Six Button", "Grey16", "Deep Grey");
    // writeConfig stores colour as the mode; this overwrites that one value and keeps the rest.
    kf::registry::Key::create(HKEY_CURRENT_USER, kProducts + "Six Button\\ScanProfiles\\Grey16").writeDword("DataType", KFCNFGMODE_GREY16);
    writeConfig("Six Button", "Bitonal", "Text");
    kf::registry::Key::create(HKEY_CURRENT_USER, kProducts + "Six Button\\ScanProfiles\\Bitonal").writeDword("DataType", KFCNFGMODE_BITONAL);
    writeButton("Six Button", "One", kFolderLink, "Color");
    writeButton("Six Button", "Two", kFolderLink, "Color");
    // Opens the profile written just above and adds to it, so button Two has a first destination
    // in Link and further ones in LinkEx.
    auto multi = kf::registry::Key::create(HKEY_CURRENT_USER, kProducts + "Six Button\\EventProfiles\\Two");
    multi.writeDword("Flags", KFCNFGFLAG_MULTI_DEST);
    // Pieces end with the character 3. The first gives "Printer", the second has no brace and
    // gives nothing, and the third gives "Mail" without its closing braces.
    multi.writeString("LinkEx", "{A}{B}{Printer}\x03no brace here\x03{C}{Mail}}\x03");
    writeButton("Six Button", "Three", "KEYFOLD4_INTERNAL:UNKNOWN", "Grey16");
    // No configuration has this key, so the tip has to fall back to resource texts.
    writeButton("Six Button", "Four", kFolderLink, "Missing");
    writeButton("Six Button", "Five", kFolderLink, "Bitonal");
    // Six has no event profile of its own.

    kf::core::ScopedLocale inches({false, '.', "English", "en"});
    CKeyfoldPanel& p = open({deviceRecord(kSix, "Six Button", "Six")});
    ASSERT_EQ(p.view(), CKeyfoldPanel::PANEL_VIEW_BUTTONS);
    ASSERT_EQ(p.buttonEntries().size(), 6u);
    using kf::shared::LoadResourceString;
    // Tooltips show the same lines as the summary, but whole and with a single "&", since a tip
    // has no shortcut letters.
    const std::string colourLines = "- Mode: Color @ 300 dpi  \n- Page:  8.50\" x 11.00\" - AutoDeskew/Crop\n- Settings: Br 50 %, Cr 60 %";
    const struct {
        const char* why;
        LPARAM item;
        // No value means that no tip is expected, except for item 4, which is checked by its
        // content in the loop.
        std::optional<std::string> text;
    } rows[] = {
        {"destination, configuration with its format and single \"&\", whole mode lines", 0,
         "Folder\nR&D Color (PDF)\n" + colourLines},
        {"further destinations after the first; a piece without \"{\" adds nothing", 1,
         "Folder\nPrinter\nMail\nR&D Color (PDF)\n" + colourLines},
        {"a mode without lines shows the scanner's name; a signature without \"{\" no destination", 2,
         "Deep Grey (PDF)\nSix Button"},
        {"a configuration that cannot be read", 3,
         "Folder\n" + LoadResourceString(1010) + "\n" + SingleAmpersands(LoadResourceString(1012))},
        {"\"Black&&White\" shows as \"Black&White\"", 4, std::nullopt},
        {"no event profile: the display name", 5, p.buttonEntries()[5].name},
        {"past the entries: nothing", 6, std::nullopt},
        {"a negative item: nothing", -1, std::nullopt},
    };
    for (const auto& row : rows) {
        const std::optional<std::string> text = p.TooltipText(row.item);
        // This row is checked for parts of its text only. The continue keeps its empty expectation
        // from being compared with a real tip.
        if (row.item == 4) {
            ASSERT_TRUE(text) << row.why;
            EXPECT_NE(text->find("- Mode: Black&White @ 300 dpi"), std::string::npos) << *text;
            EXPECT_EQ(text->find("&&"), std::string::npos) << row.why;
            continue;
        }
        EXPECT_EQ(text, row.text) << row.why;
    }
    // Nothing is kept between tips: a configuration renamed by another process shows in the next one.
    ASSERT_EQ(kf::testing::runProgram({KFREG_PATH, "set", "HKCU\\" + kProducts + "Six Button\\ScanProfiles\\Color",
                                       "Name", "REG_SZ", "Renamed Color"}),
              0);
    EXPECT_EQ(p.TooltipText(0), "Folder\nRenamed Color (PDF)\n" + colourLines);
    ui::testing::processEvents();
}

TEST_F(PanelCommandsTest, ScannerTooltipsAndTheRelayedTipFollowTheItemUnderTheMouse)
{
    // The second scanner gets a full button profile, yet its tip below is only its name: in the
    // scanner view, tips do not describe buttons.
    writeConfig("Two Button", "Color", "Office Color");
    writeButton("Two Button", "Scan", kFolderLink, "Color");
    // Several devices make the panel open on the scanner list, where item numbers are positions in
    // this table.
    CKeyfoldPanel& p = open({deviceRecord(kOne, "One Button", "One"), deviceRecord(kTwo, "Two Button", "Two"),
                             deviceRecord(kNine, "Nine", "Desk 9", 0)});
    ASSERT_EQ(p.view(), CKeyfoldPanel::PANEL_VIEW_SCANNERS);
    // A scanner on this computer shows its full name, "One Button", and not the short name "One";
    // the network unit on the next line does the opposite.
    EXPECT_EQ(p.TooltipText(0), "One Button");
    EXPECT_EQ(p.TooltipText(2), "Desk 9") << "a network unit shows its own name";
    EXPECT_EQ(p.TooltipText(3), std::nullopt);

    // The mouse over the second scanner: its tool gets the text and the tip is as wide as its longest line.
    ui::ListView& list = p.listView(CKeyfoldPanel::kList);
    const ui::Rect second = list.getItemRect(1);
    // Goes through the list's real mouse handling, whereas the calls above ask the panel for a
    // text directly.
    ui::testing::mouseMove(list, {second.left + second.width() / 2, second.top + second.height() / 2});
    ui::testing::processEvents();
    EXPECT_EQ(p.tooltip().getText(list, 1), "Two Button");
    // The width is measured from the text itself, which is a single line here.
    EXPECT_EQ(p.tooltip().getMaxTipWidth(), p.tooltip().textExtent("Two Button").cx);
    // Nowhere over an item: nothing changes.
    ui::testing::mouseMove(list, {list.clientRect().right - 1, list.clientRect().bottom - 1});
    EXPECT_EQ(p.tooltip().getText(list, 1), "Two Button");
}

} // namespace
