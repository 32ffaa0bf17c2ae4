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

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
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

// The pids of the scan processes started so far, one line each in the order they started.
std::vector<int> scanProcessStarts()
{
    std::vector<int> pids;
    if (!std::filesystem::exists(rootFile("scan-process-starts"))) return pids;
    std::istringstream lines(kf::core::readFile(rootFile("scan-process-starts")));
    for (int pid = 0; lines >> pid;) pids.push_back(pid);
    return pids;
}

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

TEST_F(TrayScanProcessTest, AJobRunsWhenTheProcessKeptReadyForItHasGone)
{
    kf::scan::testing::writeScript("Plain", "pidfile " + rootFile("job.pid") + "\nresult 0 0\n");
    ComPtr<ITrayHandler> handler;
    ASSERT_EQ(CoCreateInstance(CLSID_TrayHandler, nullptr, CLSCTX_LOCAL_SERVER, ITrayHandler::iid, handler.putVoid()),
              S_OK);
    ASSERT_EQ(handler->Initialize(kHost), S_OK);
    ASSERT_EQ(handler->RefreshHardware(2), S_OK);
    ASSERT_TRUE(waitUntil([] { return !scanProcessStarts().empty(); }, 20s)) << "the tray keeps a scan process ready";
    const int ready = scanProcessStarts().front();
    // Killed once it serves its class: the tray then holds an object whose process has gone.
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(::kill(ready, SIGKILL), 0);
    ASSERT_TRUE(kf::scan::testing::waitForProcessEnd(ready, 20s));

    ASSERT_EQ(handler->HardwareLock(kClassB, "ben", 0, kHost), S_OK);
    ASSERT_TRUE(waitUntil([&] { return occurrences(log(), "CTrayHandler::ScanThread() FINISHED") >= 1; })) << log();
    EXPECT_TRUE(hasOneStatusLine(log(), "'Plain' scanning done")) << log();
    EXPECT_NE(pidIn("job.pid"), ready);
    handler->UnInitialize();
    handler = nullptr;
}

TEST_F(TrayScanProcessTest, EveryJobStartsExactlyOneScanProcess)
{
    // Jobs handed in back to back, each as soon as the one before has finished, as presses of a button come.
    constexpr int kJobs = 200;
    kf::scan::testing::writeScript("Plain", "pidfile " + rootFile("job.pid") + "\nresult 0 0\n");
    ComPtr<ITrayHandler> handler;
    ASSERT_EQ(CoCreateInstance(CLSID_TrayHandler, nullptr, CLSCTX_LOCAL_SERVER, ITrayHandler::iid, handler.putVoid()),
              S_OK);
    ASSERT_EQ(handler->Initialize(kHost), S_OK);
    ASSERT_EQ(handler->RefreshHardware(2), S_OK);

    std::set<int> jobProcesses;
    for (int job = 1; job <= kJobs; ++job) {
        // The tray starts the process of the next job when it starts and after each job, before the press.
        ASSERT_TRUE(waitUntil([&] { return scanProcessStarts().size() >= static_cast<std::size_t>(job); }, 20s))
            << "no scan process ready before job " << job;
        const auto ready = scanProcessStarts();
        ASSERT_EQ(handler->HardwareLock(kClassB, "ben", 0, kHost), S_OK);
        ASSERT_TRUE(waitUntil([&] { return occurrences(log(), "CTrayHandler::ScanThread() FINISHED") >= job; }))
            << "job " << job << "\n" << log();
        const int pid = pidIn("job.pid");
        EXPECT_NE(std::find(ready.begin(), ready.end(), pid), ready.end()) << "job " << job << " waited for a process start";
        jobProcesses.insert(pid);
        ASSERT_EQ(handler->HardwareRelease(kClassB), S_OK);
    }
    EXPECT_EQ(occurrences(log(), "'Plain' scanning done"), kJobs) << "every job succeeded";
    EXPECT_EQ(jobProcesses.size(), static_cast<std::size_t>(kJobs)) << "each job ran in a scan process of its own";
    // Every start served a job, except the one the tray keeps ready for the next press.
    const auto starts = scanProcessStarts();
    EXPECT_GE(starts.size(), static_cast<std::size_t>(kJobs));
    EXPECT_LE(starts.size(), static_cast<std::size_t>(kJobs) + 1);
    std::set<int> idle(starts.begin(), starts.end());
    for (int pid : jobProcesses) idle.erase(pid);
    EXPECT_LE(idle.size(), 1u) << "scan processes started without a job";

    handler->UnInitialize();
    handler = nullptr;
}

} // namespace
