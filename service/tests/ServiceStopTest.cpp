// The device service's stop while its tray program does not answer: DeviceService -StandAlone with one
// virtual scanner, and the recording tray told to hang in one of its calls. Run under the sanitizers, where
// a user thread left running past the service's end would touch the freed service objects.
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry/Registry.h"
#include "platform/service/testing/ForegroundService.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readAll(const fs::path& folder)
{
    std::string text;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.is_regular_file()) text += kf::core::readFile(entry.path());
    return text;
}

std::string trayLog()
{
    const fs::path file = kf::core::keyfoldRoot() / "recording-tray.log";
    std::error_code error;
    return fs::exists(file, error) ? kf::core::readFile(file) : std::string();
}

bool waitForTray(const std::string& text)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (trayLog().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The exit status of pid once it has ended (as waitProgram answers it), or nothing when it still runs at the deadline.
std::optional<int> exitWithin(int pid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

struct HangCase {
    const char* why;
    const char* call;   // the tray's call that never returns
    bool pressFirst;    // a button press starts the call
};
constexpr HangCase kHangs[] = {
    {"the tray hangs in its first call", "Initialize", false},
    {"the tray hangs in a press", "EventNotification", true},
};

TEST(DeviceServiceStop, EndsCleanlyWithinTheStopTimeWhileTheTrayDoesNotAnswer)
{
    if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
    for (const auto& c : kHangs) {
        SCOPED_TRACE(c.why);
        kf::testing::TempRoot root;
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const fs::path scanners = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
        fs::create_directories(scanners);
        fs::copy_file(fs::path(std::getenv("KF_TEST_DATA")) / "OneButton.ini", scanners / "OneButton.ini");
        ASSERT_EQ(kf::testing::runProgram({KF_REGSVR, VIRTUAL_SCANNER_MODULE}), 0);
        ASSERT_EQ(kf::testing::runProgram({RECORDING_TRAY, "-RegServer"}), 0);
        ASSERT_EQ(kf::testing::runProgram({DEVICE_SERVICE, "-RegComServer"}), 0);
        kf::registry::Key::create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Trevalon\\Keyfold 4.0").writeDword("DeviceServiceLog", 1);
        setenv("RECORDING_TRAY_HANGS_IN", c.call, 1);  // the tray inherits it through the service

        const int service = kf::service::testing::startForegroundService({DEVICE_SERVICE, "-StandAlone"}, "keyfold4-monitor.service");
        unsetenv("RECORDING_TRAY_HANGS_IN");
        ASSERT_GT(service, 0) << "the service did not come up";
        if (c.pressFirst) {
            ASSERT_TRUE(waitForTray("RefreshHardware"));
            ASSERT_EQ(kf::testing::runProgram({KFSCANNER, "press", "Plain One", "Scan"}), 0);
        }
        ASSERT_TRUE(waitForTray(c.call)) << "fixture: the tray is in the call that never returns";

        ASSERT_EQ(::kill(service, SIGTERM), 0);
        const auto status = exitWithin(service, 20s);
        if (!status) kf::service::testing::endForegroundService(service);
        kf::service::testing::endForegroundService(0);  // the hung tray
        ASSERT_TRUE(status) << "the service still ran 20 s after SIGTERM";
        EXPECT_EQ(*status, 0) << "a sanitizer report ends the program with another status";
        const std::string log = readAll(kf::core::folderPath(kf::core::Folder::Logs));
        EXPECT_NE(log.find("UserThread FINISHED"), std::string::npos) << "the user thread ended before the service did\n" << log;
    }
}

} // namespace
