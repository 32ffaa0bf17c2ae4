#pragma once
// The world of a button press on the private bus, shared by the press tests: a temporary root, a virtual
// scanner described by the test, the tray program's log, the two desktop broadcasts that end a job and the
// device service run in the foreground. The test registers its programs and writes its profiles; this
// base starts the service, presses and watches.
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/registry/Registry.h"
#include "platform/service/testing/ForegroundService.h"
#include "scan/tests/TestLinkBrokerClass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kf::scan::testing {

inline const std::string kPressProducts = "Software\\Trevalon\\Keyfold 4.0\\";

class PressWorld : public ::testing::Test {
protected:
    // Which broadcast ended a job.
    enum JobEnd { kNoEnd = -1, kComplete = 0, kError = 1 };

    // Skips without the private bus; else turns on the tray program's log and the desktop broadcasts and
    // opens the two events that end a job.
    void SetUp() override
    {
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        auto tray = kf::registry::Key::create(HKEY_LOCAL_MACHINE, kPressProducts + "TrayWatch");
        tray.writeDword("LogEnabled", 1);
        tray.writeString("LogFile", m_trayLog.string());
        kf::registry::Key::create(HKEY_LOCAL_MACHINE, kPressProducts + "Global\\BroadcastMessage").writeDword("Enabled", 1);
        for (int i = 0; i < 2; ++i) {
            m_ends[i] = CreateEvent(nullptr, TRUE, FALSE, i == 0 ? "Global\\KF_DT_EVENT_SCAN_COMPLETE" : "Global\\KF_DT_EVENT_SCAN_ERROR");
            ASSERT_NE(m_ends[i], HANDLE{0});
        }
    }
    void TearDown() override
    {
        if (m_service) kf::service::testing::endForegroundService(m_service);
        for (HANDLE event : m_ends)
            if (event) CloseHandle(event);
    }

    static int run(const std::vector<std::string>& arguments) { return kf::testing::runProgram(arguments); }
    // Registers what every press needs (the registry, shared settings, the virtual scanner, the conversion
    // component, the scan process, the tray program, the device service and the test broker) and the test's
    // own modules. The paths are those the test program is compiled with.
    static void registerPressPrograms(const std::vector<std::string>& modules)
    {
        std::vector<std::string> arguments{KF_REGSVR, KF_REGISTRY_MODULE, KF_SHARED_SETTINGS_MODULE, KF_VIRTUAL_SCANNER_MODULE,
                                           KF_CONVERSION_MODULE};
        arguments.insert(arguments.end(), modules.begin(), modules.end());
        ASSERT_EQ(run(arguments), 0);
        for (const char* program : {KF_JOB_RUNNER, KF_TRAYWATCH}) ASSERT_EQ(run({program, "-RegServer"}), 0);
        ASSERT_EQ(run({KF_DEVICE_SERVICE, "-RegComServer"}), 0);
        ASSERT_TRUE(registerTestBroker());
    }
    // A profile key of a device: kind "ScanProfiles" or "EventProfiles"; its Name value is written.
    static kf::registry::Key profileKey(const std::string& device, const std::string& kind, const std::string& name)
    {
        auto key = kf::registry::Key::create(HKEY_CURRENT_USER, kPressProducts + device + "\\" + kind + "\\" + name);
        key.writeString("Name", name);
        return key;
    }
    static void writeDwords(kf::registry::Key& key, const std::vector<std::pair<const char*, DWORD>>& values)
    {
        for (const auto& [name, value] : values) key.writeDword(name, value);
    }
    // Writes the virtual scanner's description file of that name.
    static void describeScanner(const std::string& fileName, const std::string& description)
    {
        const std::filesystem::path scanners = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
        std::filesystem::create_directories(scanners);
        kf::core::writeFileAtomically(scanners / fileName, description);
    }
    // Starts the device service, which starts the tray program; waits until the tray knows its hardware.
    void startService(const std::string& program)
    {
        m_service = kf::service::testing::startForegroundService({program, "-StandAlone"}, "keyfold4-monitor.service");
        ASSERT_GT(m_service, 0) << "the service did not come up";
        ASSERT_TRUE(waitForTrayLog("CTrayHandler::RefreshHardware FINISHED")) << "the tray did not start";
    }
    std::string trayLog() const
    {
        std::error_code error;
        return std::filesystem::exists(m_trayLog, error) ? kf::core::readFile(m_trayLog) : std::string();
    }
    // Waits for a line of the tray's log, looking from a position on.
    bool waitForTrayLog(const std::string& text, std::size_t from = 0) const
    {
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (true) {
            const std::string log = trayLog();
            if (log.find(text, std::min(from, log.size())) != std::string::npos) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
    }
    // Loads the feeder with that many sheets, presses the button and waits for the broadcast that ends
    // the job.
    JobEnd pressAndWait(const std::string& kfscanner, const std::string& device, const std::string& button, int sheets)
    {
        EXPECT_EQ(run({kfscanner, "load", device, std::to_string(sheets)}), 0);
        ResetEvent(m_ends[0]);
        ResetEvent(m_ends[1]);
        EXPECT_EQ(run({kfscanner, "press", device, button}), 0);
        return waitForJobEnd(180000);
    }
    JobEnd waitForJobEnd(DWORD milliseconds)
    {
        const DWORD ended = WaitForMultipleObjects(2, m_ends, FALSE, milliseconds);
        return ended == WAIT_TIMEOUT ? kNoEnd : static_cast<JobEnd>(ended - WAIT_OBJECT_0);
    }
    // Files below the root's temporary folder that a finished job must not leave.
    static std::vector<std::filesystem::path> leftovers(const std::function<bool(const std::filesystem::path&)>& isLeftover)
    {
        std::vector<std::filesystem::path> found;
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(kf::core::keyfoldRoot() / "tmp", ec))
            if (isLeftover(entry.path())) found.push_back(entry.path());
        return found;
    }

    kf::testing::TempRoot m_root;
    std::filesystem::path m_trayLog = kf::core::keyfoldRoot() / "TrayWatch.log";
    HANDLE m_ends[2] = {0, 0};
    int m_service = 0;
};

} // namespace kf::scan::testing
