// Button channels across the real processes: the device service in the foreground (DeviceService
// -StandAlone) starts TrayWatch on the private bus; a press made with kfscanner reaches the tray's button
// sink, which signals the service's channel objects, and the service hands the event back to the tray.
#include "platform/core/Files.h"
#include "platform/com/Registrar.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/ipc/LaunchRecord.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/registry/Registry.h"
#include "platform/service/Runner.h"
#include "platform/service/testing/ForegroundService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kf::registry::Key;

const std::string kDesk = "{D0000000-0000-0000-0000-0000000000C1}";  // a channel unit: MULTISCANNER
const std::string kFlat = "{D0000000-0000-0000-0000-0000000000C2}";  // a channel device without units
const std::string kProduct = "Software\\Trevalon\\Keyfold 4.0\\";

class ChannelProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const fs::path scanners = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
        fs::create_directories(scanners);
        const std::string channels = "Capabilities=CHANNELID,KFTLCDBUTTONS\nButtons=SIMPLEX:DUPLEX:F1,F2,F3,F4,F5\n";
        kf::core::writeFileAtomically(scanners / "Desk.ini",
                                      "[Device]\nClassId=" + kDesk + "\nName=Channel Desk\nUnits=1\n" + channels);
        kf::core::writeFileAtomically(scanners / "Flat.ini", "[Device]\nClassId=" + kFlat + "\nName=Flat Channel\n" + channels);
        ASSERT_EQ(kf::com::runRegistrar({VIRTUAL_SCANNER_MODULE, KF_REGISTRY_MODULE}), 0);
        ASSERT_EQ(kf::testing::runProgram({TRAYWATCH_PATH, "-RegServer"}), 0);
        ASSERT_EQ(kf::testing::runProgram({DEVICE_SERVICE, "-RegComServer"}), 0);
        auto log = Key::create(HKEY_LOCAL_MACHINE, "software\\trevalon\\keyfold 4.0\\TrayWatch");
        log.writeDword("LogEnabled", 1);
        log.writeString("LogFile", m_log.string());
        // The desk shows profile 3; the event of key F4 belongs to the STI client, whose event exists.
        Key::create(HKEY_CURRENT_USER, kProduct + "Channel Desk #1").writeDword("LastPressedNumber", 3);
        auto profile = Key::create(HKEY_CURRENT_USER, kProduct + "Channel Desk #1\\EventProfiles\\F4");
        profile.writeString("Name", "Fourth");
        profile.writeString("Link", "KEYFOLD4_INTERNAL:STICLIENT");
        m_stiEvent = CreateEvent(nullptr, FALSE, FALSE, ("Local\\" + kDesk + "KeyfoldEvent").c_str());
        ASSERT_NE(m_stiEvent, 0u);
    }
    void TearDown() override
    {
        if (m_stiEvent) CloseHandle(m_stiEvent);
        kf::service::testing::endForegroundService(m_service);
    }

    void startService()
    {
        m_service = kf::service::testing::startForegroundService({DEVICE_SERVICE, "-StandAlone"}, "keyfold4-monitor.service");
        ASSERT_GT(m_service, 0) << "the service did not come up";
    }
    std::string trayLog() const
    {
        std::error_code error;
        return fs::exists(m_log, error) ? kf::core::readFile(m_log) : std::string();
    }
    // Waits until the tray's log holds text after position from; its position, or npos after 30 s.
    std::size_t waitForLog(const std::string& text, std::size_t from = 0) const
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        do {
            const std::string log = trayLog();
            if (const auto at = log.find(text, std::min(from, log.size())); at != std::string::npos) return at;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return std::string::npos;
    }
    static int press(const std::string& device, const std::string& button, bool configure = false)
    {
        std::vector<std::string> arguments{KFSCANNER, "press", device, button};
        if (configure) arguments.push_back("--configure");
        return kf::testing::runProgram(arguments);
    }

    fs::path m_log = kf::core::keyfoldRoot() / "TrayWatch.log";
    HANDLE m_stiEvent = 0;
    int m_service = 0;
};

TEST_F(ChannelProcessTest, PressesTravelFromTheTraysSinkThroughTheServiceBackToTheTray)
{
    startService();
    const auto attached = waitForLog("CExeModule::AddDevice Channel Desk #1: button sink registered, profile 3 of 5");
    ASSERT_NE(attached, std::string::npos) << trayLog();
    ASSERT_NE(waitForLog("CExeModule::AddDevice Flat Channel: button sink registered"), std::string::npos);

    // SIMPLEX at profile 3: the service reads profile 4 from the semaphore and the tray routes key F4.
    ASSERT_EQ(press("Channel Desk #1", "SIMPLEX"), 0);
    const auto simplex = waitForLog("Event string: " + kDesk + "!Channel Desk #1!SIMPLEX:F4!4, Handled = 0x0", attached);
    ASSERT_NE(simplex, std::string::npos) << trayLog();
    EXPECT_EQ(WaitForSingleObject(m_stiEvent, 20000), WAIT_OBJECT_0) << "the profile of key F4 was found and routed";
    EXPECT_NE(waitForLog("- Event FIRED", simplex), std::string::npos);

    // DUPLEX asking for its configuration: the tray sets Configure, the service answers with 0x7777.
    ASSERT_EQ(press("Channel Desk #1", "DUPLEX", true), 0);
    const auto configure = waitForLog("- Setting configure Event: Local\\" + kDesk + "!Channel Desk #1!Configure", simplex);
    ASSERT_NE(configure, std::string::npos) << trayLog();
    const auto duplex = waitForLog("Event string: " + kDesk + "!Channel Desk #1!DUPLEX:F4!4, Handled = 0x7777", configure);
    ASSERT_NE(duplex, std::string::npos) << trayLog();
    EXPECT_NE(waitForLog("posting WM_TRAY_INTERACTION + WM_LBUTTONDOWN", duplex), std::string::npos);

    // A device whose objects the service names without the device name: the tray finds no semaphore.
    ASSERT_EQ(press("Flat Channel", "SIMPLEX"), 0);
    const auto missing = waitForLog("OpenSemaphore Local\\" + kFlat + "!Flat Channel!CHANNELMUX Error: 00000002", duplex);
    ASSERT_NE(missing, std::string::npos) << trayLog();
    // The next press on the desk arrives; nothing of the flat device came before it.
    ASSERT_EQ(press("Channel Desk #1", "SIMPLEX"), 0);
    const auto next = waitForLog("Event string: " + kDesk + "!Channel Desk #1!SIMPLEX:F4!4", missing);
    ASSERT_NE(next, std::string::npos);
    EXPECT_EQ(trayLog().substr(0, next).find("Event string: " + kFlat), std::string::npos);
}

} // namespace
