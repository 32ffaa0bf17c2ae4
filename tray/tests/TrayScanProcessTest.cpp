// TrayWatch running scan jobs as the device service hands them in: started by activation on the private
// bus, offscreen, each job in a scan process of its own (the scripted job body registered as KF4Scan).
#include "interfaces/IHardwareStatus.h"
#include "interfaces/ITrayHandler.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Files.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/registry/Registry.h"
#include "scan/JobEvents.h"
#include "scan/tests/ScanTestSupport.h"
#include "shared/BroadcastEvents.h"
#include "tray/tests/TrayTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr LONG kHost = 16777343;
const std::string kClassA = "{A0000000-0000-0000-0000-000000000001}";
const std::string kClassB = "{A0000000-0000-0000-0000-000000000002}";

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

int occurrences(const std::string& text, const std::string& what)
{
    int count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// Whether the log holds the status line "-- Status...: <number> : '<text>'" exactly once.
bool hasOneStatusLine(const std::string& log, const std::string& text)
{
    const std::string tail = " : '" + text + "'\r\n";
    const auto at = log.find(tail);
    if (at == std::string::npos || log.find(tail, at + 1) != std::string::npos) return false;
    const auto lineStart = log.rfind('\n', at);
    return log.compare(lineStart == std::string::npos ? 0 : lineStart + 1, 9, "-- Status") == 0;
}

std::string rootFile(const std::string& name) { return (kf::core::keyfoldRoot() / name).string(); }

int pidIn(const std::string& name) { return std::atoi(kf::core::readFile(rootFile(name)).c_str()); }

class TrayScanProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        registerTrayHandlerRemoting();
        registerHardwareStatusRemoting();
        ASSERT_EQ(kf::testing::runProgram({TRAYWATCH_PATH, "-RegServer"}), 0);
        ASSERT_TRUE(kf::testing::registerHardwareServer());
        ASSERT_TRUE(kf::scan::testing::registerScriptedRunner());
        kf::testing::writeHardwareRows({kClassA + "|pc|Scanner #2|Fast Scan|" + std::to_string(kHost) + "|9",
                                        kClassB + "|pc|Plain|Plain|" + std::to_string(kHost) + "|9"});
        auto key = kf::registry::Key::create(HKEY_LOCAL_MACHINE, "Software\\Trevalon\\Keyfold 4.0\\TrayWatch");
        key.writeDword("LogEnabled", 1);
        key.writeString("LogFile", rootFile("tray.log"));
    }
    std::string log() const
    {
        return std::filesystem::exists(rootFile("tray.log")) ? kf::core::readFile(rootFile("tray.log")) : std::string();
    }
};

TEST_F(TrayScanProcessTest, TwoDevicesScanAtOnceInTwoScanProcesses)
{
    // Each job waits until the other one runs, so both scan processes live at the same time. A job the tray
    // starts for a device lock has no event name: the scripted body runs the script of its short name.
    const auto script = [](const char* self, const char* other, const char* label) {
        return std::string("pidfile ") + rootFile(std::string(self) + ".pid") + "\n" +
               "touch " + rootFile(std::string(self) + ".running") + "\n" +
               "waitfile " + rootFile(std::string(other) + ".running") + "\n" +
               "status 0x33330000 4 3043 " + label + " 1\n" +
               "result 0 0\n";
    };
    kf::scan::testing::writeScript("FastScan#2", script("a", "b", "DeviceA"));
    kf::scan::testing::writeScript("Plain", script("b", "a", "DeviceB"));
    const HANDLE complete = CreateEvent(nullptr, TRUE, FALSE, kf::shared::kBroadcastScanComplete);
    kf::registry::Key::create(HKEY_LOCAL_MACHINE, "Software\\Trevalon\\Keyfold 4.0\\Global\\BroadcastMessage")
        .writeDword("Enabled", 1);

    ComPtr<ITrayHandler> handler;
    ASSERT_EQ(CoCreateInstance(CLSID_TrayHandler, nullptr, CLSCTX_LOCAL_SERVER, ITrayHandler::iid, handler.putVoid()),
              S_OK);
    ASSERT_EQ(handler->Initialize(kHost), S_OK);
    ASSERT_EQ(handler->RefreshHardware(2), S_OK);
    ASSERT_EQ(handler->HardwareLock(kClassA, "anna", 0, kHost), S_OK);
    ASSERT_EQ(handler->HardwareLock(kClassB, "ben", 0, kHost), S_OK);

    ASSERT_TRUE(waitUntil([&] { return occurrences(log(), "CTrayHandler::ScanThread() FINISHED") >= 2; })) << log();
    const int a = pidIn("a.pid");
    const int b = pidIn("b.pid");
    EXPECT_GT(a, 0);
    EXPECT_GT(b, 0);
    EXPECT_NE(a, b) << "one scan process per job";
    const std::string text = log();
    for (const char* line : {"'DeviceA' Scanning Page 1 ...", "'DeviceB' Scanning Page 1 ...",
                             "'FastScan#2' scanning done", "'Plain' scanning done"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(hasOneStatusLine(text, line)) << text;
    }
    EXPECT_EQ(WaitForSingleObject(complete, 0), WAIT_OBJECT_0) << "set by the tray, in another process";
    CloseHandle(complete);

    LONG count = 0;
    EXPECT_EQ(handler->GetCount(&count), S_OK) << "the tray is still serving";
    EXPECT_TRUE(kf::scan::testing::waitForProcessEnd(a, 20s));
    EXPECT_TRUE(kf::scan::testing::waitForProcessEnd(b, 20s));
    handler->UnInitialize();
    handler = nullptr;
}

} // namespace
