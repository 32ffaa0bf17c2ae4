// The tray's device list and button channels in this process: the virtual scanner's device object calls
// the sink, the jobs run on the test thread as on the tray's main thread, and the test makes the channel
// objects as the device service makes them.
#include "interfaces/TrayMessages.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "tray/ExeModule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace kf::tray;
namespace fs = std::filesystem;

namespace {

const std::string kPanel = "{C0000000-0000-0000-0000-0000000000A1}";
const std::string kDevice = "Panel Desk #1";
// The kernel objects of a channel are found by name alone, so this prefix must match what the tray
// builds from the class id and the device name, including the unit suffix #1.
const std::string kPrefix = "Local\\" + kPanel + "!" + kDevice + "!";

class ButtonChannelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path scanners = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
        fs::create_directories(scanners);
        kf::core::writeFileAtomically(scanners / "Panel.ini", "[Device]\nClassId=" + kPanel +
                                                                   "\nName=Panel Desk\nUnits=1\n"
                                                                   "Capabilities=CHANNELID,KFTLCDBUTTONS\n"
                                                                   "Buttons=SIMPLEX:DUPLEX:F1,F2,F3,F4,F5\n");
        ASSERT_EQ(kf::com::runRegistrar({VIRTUAL_SCANNER_MODULE}), 0);
        module.setMainThreadId(kf::core::currentThreadId());
        MSG msg;
        // Peeking without removing makes the thread's message queue exist before a job can be
        // posted to it; a thread message posted earlier could be lost.
        PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
        module.configureLog({true, 1'000'000, logFile});
    }
    void TearDown() override { kf::core::configureLogFile({}); }

    void attach(const std::string& name = kDevice)
    {
        DWORD words[4];
        const CLSID clsid = *GUID::parse(kPanel);
        // AddDevice takes the class id as four 32-bit words, so the 16 bytes of the GUID are
        // copied over unchanged.
        std::memcpy(words, &clsid, sizeof words);
        module.AddDevice(name, words[0], words[1], words[2], words[3]);
    }
    static void storeLastPressed(DWORD index)
    {
        // The value is picked up when a device is added, so a test has to store it before attach;
        // a record already in the list keeps its index.
        kf::registry::Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\" + kDevice)
            .writeDword("LastPressedNumber", index);
    }
    // Runs the main thread's jobs until one of kind has run or 10 s have passed; answers the jobs run.
    std::vector<JobItem> runJobs(std::size_t count)
    {
        std::vector<JobItem> ran;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ran.size() < count && std::chrono::steady_clock::now() < deadline) {
            MSG msg;
            // With no handles to wait for, WAIT_OBJECT_0 means that a message has arrived. The 50
            // ms limit brings the loop back to its deadline check when nothing comes.
            if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLPOSTMESSAGE) != WAIT_OBJECT_0) continue;
            while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
                if (!msg.hwnd && msg.message == WM_PROCESSJOB) {
                    // Callers use only the number of entries. The inner loop empties the queue, so
                    // the answer can hold more than count, which lets a test notice a surplus job.
                    ran.push_back(JobItem{});
                    module.ProcessJob(static_cast<DWORD>(msg.wParam));
                }
        }
        return ran;
    }
    // A log not yet written reads as empty text, so a search in it simply finds nothing.
    std::string logText() const { return fs::exists(logFile) ? kf::core::readFile(logFile) : std::string(); }

    // Members are initialized in declaration order: root has to come before logFile, whose
    // initializer asks for the Keyfold root folder.
    kf::testing::TempRoot root;
    CExeModule module;
    fs::path logFile = kf::core::keyfoldRoot() / "TrayWatch.log";
};

TEST_F(ButtonChannelsTest, AttachedDevicesStartAtTheirStoredProfileWithinRange)
{
    // Index 8 is the last one accepted, although this device has just five profiles; 9 and
    // 0xFFFFFFFF fall back to 0. The limit is thus independent of the device's own count.
    const std::pair<DWORD, LONG> cases[] = {{3, 3}, {8, 8}, {9, 0}, {0xFFFFFFFF, 0}};
    for (const auto& [stored, start] : cases) {
        SCOPED_TRACE(stored);
        storeLastPressed(stored);
        attach();
        EXPECT_EQ(module.currentProfileIndex(kDevice), start);
        module.DeviceState(kDevice, 0);
        EXPECT_FALSE(module.currentProfileIndex(kDevice)) << "state 0: the device is gone from the list";
    }
    attach();
    const auto record = module.findDevice(kDevice);
    ASSERT_TRUE(record);
    // The five profiles are the keys F1 to F5 in the Buttons line of Panel.ini.
    EXPECT_EQ(record->profileCount, 5);
    attach();
    EXPECT_EQ(module.findDevice(kDevice), record) << "a second attach keeps the first record";
    EXPECT_FALSE(module.findDevice("panel desk #1")) << "names are compared with case";

    module.DeviceState("Never Attached", 0);
    module.DeviceState("Never Attached", 1);
    EXPECT_EQ(module.deviceCount(), 1u) << "states of unknown devices change nothing";
    module.CloseDevices();
    EXPECT_EQ(module.deviceCount(), 0u);
}

TEST_F(ButtonChannelsTest, TheSinkQueuesOnlyTheFourChannelNames)
{
    attach();
    const auto record = module.findDevice(kDevice);
    ASSERT_TRUE(record);
    // Names match exactly, in case and length, and an ignored name still answers S_OK, so the
    // calling device sees no failure.
    for (const char* ignored : {"simplex", "Duplex", "SIMPLEX ", "F4", ""}) EXPECT_EQ(record->ButtonPressed(ignored, 0, 0), S_OK);
    EXPECT_EQ(module.DiscardJobs(), 0u) << "nothing queued for other names";
    for (const char* name : {"SIMPLEX", "DUPLEX", "UP", "DOWN"}) EXPECT_EQ(record->ButtonPressed(name, 1, 0), S_OK);
    EXPECT_EQ(record->DeviceState(1), S_OK);
    // Four presses and one state change make five jobs. No message is pumped in this test, so they
    // are all still queued when they are discarded.
    EXPECT_EQ(module.DiscardJobs(), 5u);
}

TEST_F(ButtonChannelsTest, APressOnTheDeviceReleasesTheChannelByTheProfileAndSetsItsEvent)
{
    // The objects are created before the press because the tray opens them by name while it runs
    // the job. The channel events reset themselves when a wait succeeds; Configure is a
    // manual-reset event and stays set until ResetEvent.
    const HANDLE mux = CreateSemaphore(nullptr, 0, 6, (kPrefix + "CHANNELMUX").c_str());
    const HANDLE simplex = CreateEvent(nullptr, FALSE, FALSE, (kPrefix + "SIMPLEX:CHANNELID!0").c_str());
    const HANDLE duplex = CreateEvent(nullptr, FALSE, FALSE, (kPrefix + "DUPLEX:CHANNELID!1").c_str());
    const HANDLE configure = CreateEvent(nullptr, TRUE, FALSE, (kPrefix + "Configure").c_str());
    ASSERT_TRUE(mux && simplex && duplex && configure);
    storeLastPressed(3);
    attach();

    ASSERT_EQ(kf::testing::runProgram({KFSCANNER, "press", kDevice, "SIMPLEX"}), 0);
    ASSERT_EQ(runJobs(1).size(), 1u) << "the device called the sink, which queued the press";
    EXPECT_EQ(WaitForSingleObject(simplex, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(configure, 0), WAIT_TIMEOUT) << "value 0: no configure request";
    LONG count = 0;
    // Releasing one more reports the count before it, here the 4 that the tray released, and
    // leaves 5.
    ASSERT_TRUE(ReleaseSemaphore(mux, 1, &count));
    EXPECT_EQ(count, 4) << "released by the profile index 3 + 1";
    // Takes the count back to 0 for the second press. Left at 5, a release of 4 more would pass
    // the maximum of 6 and fail as a whole.
    while (WaitForSingleObject(mux, 0) == WAIT_OBJECT_0) {}

    ASSERT_EQ(kf::testing::runProgram({KFSCANNER, "press", kDevice, "DUPLEX", "--configure"}), 0);
    ResetEvent(configure);  // the tool sets it for the device service; the tray must set it again
    ASSERT_EQ(runJobs(1).size(), 1u);
    EXPECT_EQ(WaitForSingleObject(configure, 0), WAIT_OBJECT_0) << "value 1: the configure request";
    EXPECT_EQ(WaitForSingleObject(duplex, 0), WAIT_OBJECT_0);
    // The wait after the first press consumed the SIMPLEX event, so a signal here could only come
    // from the DUPLEX press.
    EXPECT_EQ(WaitForSingleObject(simplex, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(ReleaseSemaphore(mux, 1, &count));
    EXPECT_EQ(count, 4);
    for (const HANDLE handle : {mux, simplex, duplex, configure}) CloseHandle(handle);
}

TEST_F(ButtonChannelsTest, WithoutTheChannelSemaphoreThePressIsLoggedAndNoEventSet)
{
    const HANDLE simplex = CreateEvent(nullptr, FALSE, FALSE, (kPrefix + "SIMPLEX:CHANNELID!0").c_str());
    ASSERT_NE(simplex, 0u);
    attach();
    // Called directly, the job runs to its end on this thread, so the waits below need no
    // time-out.
    module.ButtonJob(kDevice, kChannelSimplex, 0);
    EXPECT_EQ(WaitForSingleObject(simplex, 0), WAIT_TIMEOUT);
    EXPECT_NE(logText().find("OpenSemaphore " + kPrefix + "CHANNELMUX Error: 00000002\r\n"), std::string::npos);
    CloseHandle(simplex);

    // A semaphore that cannot take the count would hand the service another profile: no event either.
    const HANDLE full = CreateSemaphore(nullptr, 0, 1, (kPrefix + "CHANNELMUX").c_str());
    const HANDLE again = CreateEvent(nullptr, FALSE, FALSE, (kPrefix + "SIMPLEX:CHANNELID!0").c_str());
    // Index 2 asks for a release of 3, above the maximum of 1. Such a release adds nothing at all,
    // so the count stays 0.
    storeLastPressed(2);
    // The device must leave the list first: a second attach would keep the old record and its
    // index, and the new stored value would not be read.
    module.DeviceState(kDevice, 0);
    attach();
    module.ButtonJob(kDevice, kChannelSimplex, 0);
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(full, 0), WAIT_TIMEOUT) << "the semaphore is unchanged";
    CloseHandle(full);
    CloseHandle(again);
}

} // namespace
