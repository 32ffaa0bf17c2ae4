// The upgrade thread with the handler of this process: its hardware table from the device table test
// server over the private bus, two virtual scanners that show profiles, the real settings store, and
// recording windows for the panel.
#include "interfaces/IHardwareStatus.h"
#include "interfaces/TrayMessages.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry/Registry.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/TrayHandler.h"
#include "tray/TrayWindow.h"
#include "tray/tests/TrayTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace kf::tray;
namespace fs = std::filesystem;

namespace {

// Both ids are used twice, as the ClassId in a scanner's ini file and as the first field of its
// hardware row, so the two places have to agree.
const std::string kFirst = "{B0000000-0000-0000-0000-0000000000F1}";
const std::string kSecond = "{B0000000-0000-0000-0000-0000000000F2}";
const std::string kProducts = "Software\\Trevalon\\Keyfold 4.0\\";

// Runs the scanner tool's "state" command for the device and reads the counter out of its text.
// The result is -1 when the output has no counter, so a missing line can't pass for zero writes.
int profileListWrites(const std::string& device)
{
    int status = -1;
    const std::string out = kf::testing::programOutput({KFSCANNER, "state", device}, &status);
    // An EXPECT, because the ASSERT macros return without a value and can't be used in a function
    // that returns an int.
    EXPECT_EQ(status, 0) << out;
    const auto at = out.find("profile-list-writes ");
    // 20 is the length of "profile-list-writes " with its blank, so stoi starts at the first digit
    // and stops after the last one.
    return at == std::string::npos ? -1 : std::stoi(out.substr(at + 20));
}

class UpgradeThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp and the test body isn't run, but TearDown still is, with
        // panel and handler null.
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        kf::shared::SetResourceModule("TrayWatch");
        registerHardwareStatusRemoting();
        ASSERT_TRUE(kf::testing::registerHardwareServer());
        const fs::path scanners = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
        fs::create_directories(scanners);
        // Each scanner has the buttons P1 and P2, so its list is complete only with an event
        // profile for both.
        for (const auto& [clsid, name] : {std::pair(kFirst, "Lcd A"), std::pair(kSecond, "Lcd B")})
            kf::core::writeFileAtomically(scanners / (std::string(name) + ".ini"),
                                          "[Device]\nClassId=" + clsid + "\nName=" + name +
                                              "\nCapabilities=LCDPROFILES\nButtons=P1,P2\n");
        ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, VIRTUAL_SCANNER_MODULE}), 0);
        module.setMainThreadId(kf::core::currentThreadId());
        // Records only WM_EVENTCONFIG, and does so on the test's thread, when that thread
        // dispatches its messages.
        panel = kf::msg::createWindow([this](HWND, std::uint32_t message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == WM_EVENTCONFIG) eventConfig.emplace_back(wParam, lParam);
            return 0;
        });
        ASSERT_NE(panel, nullptr);
        handler = CTrayHandler::make();
        handler->setNotifierFactory([] { return ComPtr<IDeviceActivity>(); });
    }
    void TearDown() override
    {
        // Cleared first, so the module no longer holds the handle of a window that is about to be
        // destroyed. The checks below cover a SetUp that ended early.
        module.panelWindow = nullptr;
        if (handler) handler->UnInitialize();
        handler = nullptr;
        if (panel) DestroyWindow(panel);
    }
    // Creates one event profile in the user's registry; the key's last part is the button, as in
    // "Lcd A\EventProfiles\P1".
    static void writeEvent(const std::string& device, const std::string& key)
    {
        auto event = kf::registry::Key::create(HKEY_CURRENT_USER, kProducts + device + "\\EventProfiles\\" + key);
        event.writeString("Name", device + " " + key);
        event.writeString("Link", "<UNDEFINED>");
    }
    // Looks the device up again on each call, so it sees flags set since the last one. An unknown
    // name fails the test and gives 0, which alone would look like a device without flags.
    DWORD flagsOf(const std::string& name) const
    {
        for (const auto& record : *handler->hardwareTable())
            if (kf::core::fieldText(record.name) == name) return record.flags;
        ADD_FAILURE() << name << " is not in the table";
        return 0;
    }

    // Declared before the handler, so it is built earlier and destroyed later.
    CExeModule module;
    HWND panel = nullptr;
    std::vector<std::pair<WPARAM, LPARAM>> eventConfig;
    ComPtr<CTrayHandler> handler;
};

TEST_F(UpgradeThreadTest, WritesOnlyTheListsStillMissingAndTellsThePanelAndTheWatchTimer)
{
    // The first device has an event profile for each button; the second lacks one, so the refresh
    // (and the upgrade it starts for the new devices) cannot write its list.
    writeEvent("Lcd A", "P1");
    writeEvent("Lcd A", "P2");
    writeEvent("Lcd B", "P1");
    // The number 16777343 is 0x0100007F in decimal, the same value that Initialize gets below;
    // change them together.
    kf::testing::writeHardwareRows({kFirst + "|pc|Lcd A|Lcd A|16777343|29", kSecond + "|pc|Lcd B|Lcd B|16777343|29"});
    ASSERT_EQ(handler->Initialize(0x0100007F), S_OK);
    ASSERT_EQ(handler->RefreshHardware(-3), S_OK);
    // These checks prove the starting point: one list written, one not. Without them the final
    // counts could be right for the wrong reason.
    ASSERT_TRUE(flagsOf("Lcd A") & kHardwareProfilesWritten) << "fixture: the first list is written";
    ASSERT_FALSE(flagsOf("Lcd B") & kHardwareProfilesWritten) << "fixture: the second is not";
    ASSERT_EQ(profileListWrites("Lcd A"), 1);
    ASSERT_EQ(profileListWrites("Lcd B"), 0);
    // The tray window isn't necessarily there when Initialize returns, so the test polls for it,
    // for 30 seconds at most.
    const auto waitForWindow = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!handler->trayWindow() && std::chrono::steady_clock::now() < waitForWindow)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const HWND tray = handler->trayWindow();
    ASSERT_NE(tray, nullptr);
    // Removed here so that a timer found at the end must have been started in between.
    KillTimer(tray, kWatchTimer);

    // With P2 the second device has both its profiles, so its list can now be written. The panel
    // is set only now, to keep the earlier refresh out of eventConfig.
    writeEvent("Lcd B", "P2");
    module.panelWindow = panel;
    std::thread upgrade(UpgradeThread, handler.get());
    // After the join the thread's work is complete, and flags and counters can be read without a
    // race against it.
    upgrade.join();

    EXPECT_TRUE(flagsOf("Lcd B") & kHardwareProfilesWritten);
    EXPECT_EQ(profileListWrites("Lcd B"), 1);
    EXPECT_EQ(profileListWrites("Lcd A"), 1) << "a written list is not written again";
    // Messages posted to the panel wait in this thread's queue, and nothing is recorded until this
    // loop dispatches them.
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    // Compares the whole vector, so a second message would fail the test just as a missing one
    // does.
    EXPECT_EQ(eventConfig, (std::vector<std::pair<WPARAM, LPARAM>>{{0xFFFE, 2}})) << "every event changed";
    // KillTimer succeeds only for a timer that exists, so its result shows the restart, and the
    // call also stops the timer again.
    EXPECT_TRUE(KillTimer(tray, kWatchTimer)) << "the watch timer runs again";
}

} // namespace
