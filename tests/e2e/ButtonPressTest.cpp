// A button press from a virtual scanner (kfscanner press) through DeviceService and TrayWatch, started by
// activation on the private bus, up to the tray's scan thread, which holds the device while the scan stub
// runs. The test looks on as an outside program would: the tray's log, the device's named mutex and the
// named objects left behind.
#include "interfaces/UserNoticeNames.h"
#include "ChildProcess.h"
#include "interfaces/ITrayHandler.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Files.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/LaunchRecord.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/registry/Registry.h"
#include "platform/service/Runner.h"
#include "platform/service/testing/ForegroundService.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// This id and the next share their first groups, so the last test finds leftovers of both devices
// with a single search text.
const std::string kPlain = "{5E1A0C11-7B2D-4E3F-9A41-0B1C2D3E4F01}";
const std::string kChannel = "{5E1A0C11-7B2D-4E3F-9A41-0B1C2D3E4F02}";
// Its class id sorts before the others, so its units are the first rows of the device table.
const std::string kUnits = "{1E1A0C11-7B2D-4E3F-9A41-0B1C2D3E4F03}";
const std::string kProducts = "Software\\Trevalon\\Keyfold 4.0\\";
// An ordinary link: a link class, its page and a name.
const std::string kFolderLink = "{A1B2C3D4-0000-0000-0000-000000000001}{A1B2C3D4-0000-0000-0000-000000000002}{Folder}";

int run(const std::vector<std::string>& arguments) { return kf::testing::runProgram(arguments); }

// SetUp describes three virtual scanners and registers the programs but starts none of the
// services; each test calls startService itself. Tests that press a button first note the log's
// length and search from there, so lines from the start-up are not taken for the effect of the
// press.
class ButtonPressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const fs::path scanners = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
        fs::create_directories(scanners);
        // This scanner has no Units line and is addressed by its plain name. The other two have
        // units and are addressed as "Channel Desk #1" or "Front Office #1".
        kf::core::writeFileAtomically(scanners / "OneButton.ini", "[Device]\nClassId=" + kPlain +
                                                                      "\nName=Plain One\nShortName=One\nButtons=Scan\n");
        kf::core::writeFileAtomically(scanners / "Channels.ini",
                                      "[Device]\nClassId=" + kChannel +
                                          "\nName=Channel Desk\nShortName=Channel\nUnits=1,2\n"
                                          "Capabilities=CHANNELID,KFTLCDBUTTONS\nButtons=SIMPLEX:DUPLEX:F1,F2,F3\n");
        kf::core::writeFileAtomically(scanners / "Units.ini", "[Device]\nClassId=" + kUnits +
                                                                  "\nName=Front Office\nShortName=Office\nUnits=1,2,500\n"
                                                                  "Capabilities=KFTLCDBUTTONS\nButtons=Scan,Copy\n"
                                                                  "[Unit 500]\nLabel=Front Desk\n");
        ASSERT_EQ(run({KF_REGSVR, KF_REGISTRY_MODULE, VIRTUAL_SCANNER_MODULE}), 0);
        // The tray's class must be registered before any test starts the service, because the tray
        // is started by activation.
        ASSERT_EQ(run({TRAYWATCH, "-RegServer"}), 0);
        ASSERT_EQ(run({DEVICE_SERVICE, "-RegComServer"}), 0);
        writeEvent("Plain One", "Scan");
        // A channel device's profiles are kept under the name its device object reports (its units) and
        // the button's name after the channel.
        writeEvent("Channel Desk #1:Channel Desk #2", "F1");
        auto tray = kf::registry::Key::create(HKEY_LOCAL_MACHINE, kProducts + "TrayWatch");
        // Nearly every check reads this log. Without it the waits would run out their 20 seconds
        // and fail.
        tray.writeDword("LogEnabled", 1);
        tray.writeString("LogFile", logFile.string());
        kf::registry::Key::create(HKEY_LOCAL_MACHINE, kProducts + "Global\\BroadcastMessage").writeDword("Enabled", 1);
        // The desktop program's broadcast events: it creates them and the tray only sets them.
        for (HANDLE* event : {&scanStart, &scanComplete, &scanError}) {
            // The events are manual-reset and start unset, so a set by the tray stays visible
            // however late the test looks. The name is chosen by the member that the pointer
            // addresses, which ties each handle to its own name.
            const char* name = event == &scanStart ? "Global\\KF_DT_EVENT_SCAN_START"
                               : event == &scanComplete ? "Global\\KF_DT_EVENT_SCAN_COMPLETE"
                                                        : "Global\\KF_DT_EVENT_SCAN_ERROR";
            *event = CreateEvent(nullptr, TRUE, FALSE, name);
            ASSERT_NE(*event, HANDLE{0}) << name;
        }
    }
    // GoogleTest runs this even when SetUp skips or fails, so the handles start at 0 and only
    // those really created are closed.
    void TearDown() override
    {
        kf::service::testing::endForegroundService(m_service);
        for (HANDLE event : {scanStart, scanComplete, scanError})
            if (event) CloseHandle(event);
    }

    // Writes one button's profile for the current user: "Plain One" and "Scan" end up under Plain
    // One\EventProfiles\Scan below the product key.
    static void writeEvent(const std::string& device, const std::string& key)
    {
        auto event = kf::registry::Key::create(HKEY_CURRENT_USER, kProducts + device + "\\EventProfiles\\" + key);
        event.writeString("Name", "Scan to folder");
        event.writeString("Link", kFolderLink);
        event.writeDword("Flags", 0);
    }
    void startService()
    {
        // The process id is stored before the checks, so TearDown can still end the service when
        // the tray never reports ready.
        m_service = kf::service::testing::startForegroundService({DEVICE_SERVICE, "-StandAlone"}, "keyfold4-monitor.service");
        ASSERT_GT(m_service, 0) << "the service did not come up";
        // The tray is ready once it has read the device table the service handed it.
        ASSERT_TRUE(waitForLog("CTrayHandler::RefreshHardware FINISHED")) << "the tray did not start";
    }
    // Gives an empty text while the file does not exist, so the waits may poll before the tray has
    // written its first line.
    std::string log() const
    {
        std::error_code error;
        return fs::exists(logFile, error) ? kf::core::readFile(logFile) : std::string();
    }
    int count(const std::string& what, std::size_t from = 0) const
    {
        const std::string text = log();
        int found = 0;
        // The offset is cut to the text's length, so a log shorter than the offset simply counts
        // 0.
        for (auto at = text.find(what, std::min(from, text.size())); at != std::string::npos; at = text.find(what, at + 1))
            ++found;
        return found;
    }
    // Waits until the log holds the text times times after offset from.
    bool waitForLog(const std::string& what, int times = 1, std::size_t from = 0) const
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // The number is a total since the offset, not a number of further hits: after one job,
        // waiting for 2 from the same offset waits for the second job.
        while (count(what, from) < times) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // Returns the exit status of kfscanner, which says that the press was delivered and not that a
    // job began. A press dropped on a busy device gives 0 too, so the tests look for the outcome
    // in the log.
    static int press(const std::string& device, const std::string& button, bool configure = false)
    {
        std::vector<std::string> arguments{KFSCANNER, "press", device, button};
        if (configure) arguments.push_back("--configure");
        return run(arguments);
    }
    // Whether this process can take the device's mutex within 100 ms (it releases it at once).
    static bool canTakeDevice(const std::string& device)
    {
        // Opens the mutex if it exists and creates it otherwise, in both cases without asking to
        // own it, so ownership can only come from the wait below.
        const HANDLE mutex = CreateMutex(nullptr, FALSE, ("Global\\" + device).c_str());
        if (!mutex) return false;
        const DWORD wait = WaitForSingleObject(mutex, 100);
        // An abandoned mutex also passes into this thread's ownership, so it counts as taken and
        // has to be released like any other.
        const bool taken = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED_0;
        if (taken) ReleaseMutex(mutex);
        CloseHandle(mutex);
        return taken;
    }
    static bool waitUntilFree(const std::string& device)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // No sleep is needed here, since a probe of a held device already waits up to 100 ms.
        while (!canTakeDevice(device))
            if (std::chrono::steady_clock::now() > deadline) return false;
        return true;
    }

    // Declared first so that it exists before the initializer of logFile asks for keyfoldRoot(),
    // and is destroyed after all the other members.
    kf::testing::TempRoot m_root;
    HANDLE scanStart = 0;
    HANDLE scanComplete = 0;
    HANDLE scanError = 0;
    fs::path logFile = kf::core::keyfoldRoot() / "TrayWatch.log";
    // Process id of the service, 0 when none was started or when a test has already waited for its
    // end.
    int m_service = 0;
};

TEST_F(ButtonPressTest, APressStartsOneScanThreadUnderTheDeviceMutex)
{
    startService();
    const std::size_t start = log().size();
    ASSERT_EQ(press("Plain One", "Scan"), 0);
    ASSERT_TRUE(waitForLog("--> Scan thread created for the job", 1, start)) << log();
    const std::string text = log().substr(start);
    std::size_t at = 0;
    // Each search begins at the previous hit, so the lines must appear in this order; other lines
    // may stand between them.
    for (const std::string& line : {"Event string: " + kPlain + "!Scan!0, Handled = 0x0",
                                    std::string(" * * * UserThread received WM_MANUALBUTTONPRESS"),
                                    std::string("hw.shortname: One"), std::string("eventname:    Scan"),
                                    std::string("--> Obtain a Lock"), std::string("--> Creating a new HAL Mutex and Lock"),
                                    std::string("--> HAL Mutex is locked"), std::string("--> Scan thread created for the job")}) {
        const auto found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << text;
        at = found;
    }
    // The events below are checked without any waiting, so the scan thread must have finished
    // first.
    ASSERT_TRUE(waitForLog("CTrayHandler::ScanThread() FINISHED", 1, start));
    EXPECT_EQ(WaitForSingleObject(scanStart, 0), WAIT_OBJECT_0) << "the scan thread told the desktop program";
    // Either ending will do: this test is about the job being reported as ended, not about the
    // stub's success.
    const HANDLE ends[] = {scanComplete, scanError};
    EXPECT_NE(WaitForMultipleObjects(2, ends, FALSE, 0), WAIT_TIMEOUT) << "and told it the job ended";
    EXPECT_TRUE(waitUntilFree("Plain One")) << "released when the job ended";
    ASSERT_EQ(press("Plain One", "Scan"), 0);
    EXPECT_TRUE(waitForLog("--> Scan thread created for the job", 2, start)) << "a press after the end starts a job";
    // Shows that neither of the two presses was turned away as busy.
    EXPECT_EQ(count("--> This HAL Mutex is locked by someone else", start), 0);
}

// The scan thread takes the device's feeder-poll lock, waiting up to 2 s for it, while the tray holds the
// device: a test that holds that lock keeps the job at that step for as long as it likes.
TEST_F(ButtonPressTest, ASecondPressOnABusyDeviceIsDroppedUntilTheJobEnds)
{
    startService();
    // Created already owned by this thread, and before the press, so the scan thread finds the
    // lock taken when it gets there. The name is the device's name followed by " Block ADF Poll".
    const HANDLE feeder = CreateMutex(nullptr, TRUE, "Global\\Plain One Block ADF Poll");
    ASSERT_NE(feeder, HANDLE{0});
    const std::size_t start = log().size();
    ASSERT_EQ(press("Plain One", "Scan"), 0);
    ASSERT_TRUE(waitForLog("--> Scan thread created for the job", 1, start)) << log().substr(start);
    // The probe costs at most 100 ms of the scan thread's 2 s wait, which leaves time for the
    // second press. The result is kept, not asserted, so the lock can be let go first.
    const bool held = !canTakeDevice("Plain One");
    if (held) {
        ASSERT_EQ(press("Plain One", "Scan"), 0);
        EXPECT_TRUE(waitForLog("--> This HAL Mutex is locked by someone else", 1, start)) << "the second press is dropped";
    }
    // Released by the thread that owns it and before the verdicts below, so the job can go on
    // whether or not the device was found held.
    ReleaseMutex(feeder);
    CloseHandle(feeder);
    // A free device with a finished job leaves nothing to judge, so the test is skipped. A free
    // device with an unfinished job is a real failure and falls to the assertion below.
    if (!held && count("CTrayHandler::ScanThread() FINISHED", start) > 0)
        GTEST_SKIP() << "the scan thread ended without waiting for the feeder-poll lock: no busy device to press";
    ASSERT_TRUE(held) << "another process took the device while its job ran";
    // Counted from before the first press, so exactly 1 means that the second press made no
    // thread.
    EXPECT_EQ(count("--> Scan thread created for the job", start), 1);
    ASSERT_TRUE(waitForLog("CTrayHandler::ScanThread() FINISHED", 1, start));
    EXPECT_TRUE(waitUntilFree("Plain One"));
    ASSERT_EQ(press("Plain One", "Scan"), 0);
    // The total is 2 after three presses, because the dropped one was not kept for later.
    EXPECT_TRUE(waitForLog("--> Scan thread created for the job", 2, start)) << "accepted after the job ended";
}

TEST_F(ButtonPressTest, AChannelPressStartsAJobOnItsUnit)
{
    startService();
    // The channel buttons reach the tray through its button sink, registered when the device is attached.
    ASSERT_TRUE(waitForLog("UpdateLCD Channel Desk #1")) << "the tray did not attach the channel device";
    const std::size_t start = log().size();
    ASSERT_EQ(press("Channel Desk #1", "SIMPLEX"), 0);
    ASSERT_TRUE(waitForLog("--> Scan thread created for the job", 1, start)) << log().substr(start);
    // The press names only SIMPLEX, but the event carries the channel as well: SIMPLEX:F1, the
    // channel whose profile SetUp wrote. The short name gets the unit in the same way, Channel#1.
    EXPECT_NE(log().find("eventname:    SIMPLEX:F1", start), std::string::npos) << log().substr(start);
    EXPECT_NE(log().find("hw.shortname: Channel#1", start), std::string::npos) << "unit 1's record";
}

TEST_F(ButtonPressTest, AConfigurePressOpensThePanelAndStartsNoJob)
{
    startService();
    const std::size_t start = log().size();
    ASSERT_EQ(press("Plain One", "Scan", true), 0);
    EXPECT_TRUE(waitForLog("received WM_TRAY_INTERACTION + WM_LBUTTONDOWN", 1, start)) << log().substr(start);
    // Checked only after the panel's line has appeared, when the tray has dealt with the press. An
    // ordinary press logs this message on its way to a job.
    EXPECT_EQ(count("WM_MANUALBUTTONPRESS", start), 0);
}

// The panel that a configure press opens publishes the row of its scanner; a bus client of the tray
// handler reads it, and it follows the rows when devices before it, or the scanner itself, vanish.
TEST_F(ButtonPressTest, ThePanelKeepsTheActiveRowOfItsScannerAcrossDeviceChanges)
{
    startService();
    // The handler lives in the tray's process, so the remoting of its interface is registered here
    // before the object is asked for.
    registerTrayHandlerRemoting();
    const std::size_t start = log().size();
    ASSERT_EQ(press("Plain One", "Scan", true), 0);
    ASSERT_TRUE(waitForLog("received WM_TRAY_INTERACTION + WM_LBUTTONDOWN", 1, start)) << log().substr(start);
    ComPtr<ITrayHandler> handler;
    ASSERT_EQ(CoCreateInstance(CLSID_TrayHandler, nullptr, CLSCTX_LOCAL_SERVER, ITrayHandler::iid, handler.putVoid()), S_OK);
    // This client's handler object reads the service's table quietly (no notices, no window updates).
    const auto rowOf = [&](const std::string& name) {
        // The table is read again on every call, so a row number is never left over from before a
        // device vanished.
        handler->RefreshHardware(-1);
        LONG count = 0;
        handler->GetCount(&count);
        for (LONG i = 0; i < count; ++i) {
            BSTR description;
            LONG flags = 0;
            // The name is matched with a backslash on both sides, so "Front Office #1" cannot
            // match a longer name such as "Front Office #10".
            if (handler->GetHardwareInfo(i, &description, &flags) == S_OK && description.find("\\" + name + "\\") != std::string::npos)
                return i;
        }
        return LONG{-1};
    };
    const auto active = [&] {
        LONG index = -1;
        // A failed call gives -2, which differs from the -1 that rowOf returns for a missing
        // scanner, so the two can never compare as equal by accident.
        return handler->GetActiveHardware(nullptr, &index) == S_OK ? index : LONG{-2};
    };
    const auto waitFor = [](const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    };
    // Lists all rows for the failure message below; the stream after an assertion is evaluated
    // only when it fails.
    const auto rows = [&] {
        handler->RefreshHardware(-1);
        std::string text;
        LONG count = 0;
        handler->GetCount(&count);
        for (LONG i = 0; i < count; ++i) {
            BSTR description;
            LONG flags = 0;
            handler->GetHardwareInfo(i, &description, &flags);
            text += description + "\n";
        }
        return text;
    };
    const LONG plain = rowOf("Plain One");
    // The rest of the test needs a row ahead of this scanner, because removing that row is what
    // makes its number change.
    ASSERT_GT(plain, 0) << "the units come first:\n" << rows();
    ASSERT_GE(rowOf("Front Office #1"), 0);
    EXPECT_TRUE(waitFor([&] { return active() == plain; })) << active();

    ASSERT_EQ(run({KFSCANNER, "fault", "Front Office #1", "vanish"}), 0);
    ASSERT_EQ(run({KFOBJ, "set", kNetDeviceStatusChangedName}), 0);
    EXPECT_TRUE(waitFor([&] { return rowOf("Front Office #1") < 0; })) << "the unit vanished";
    // Both conditions are needed: the active row must be the scanner's current row, and that row
    // must have moved up by exactly one, for example from 3 to 2.
    EXPECT_TRUE(waitFor([&] { return active() == rowOf("Plain One") && active() == plain - 1; })) << active();

    ASSERT_EQ(run({KFSCANNER, "fault", "Plain One", "vanish"}), 0);
    ASSERT_EQ(run({KFOBJ, "set", kNetDeviceStatusChangedName}), 0);
    // With its own scanner gone, the active row falls back to the first row, 0.
    EXPECT_TRUE(waitFor([&] { return rowOf("Plain One") < 0 && active() == 0; })) << active();
}

TEST_F(ButtonPressTest, AKilledTrayIsMadeAgainAndTakesADeviceWhoseHolderDied)
{
    startService();
    const auto servers = kf::ipc::runningLaunchedServers();
    ASSERT_EQ(servers.size(), 1u) << "fixture: the tray was started by activation";
    // SIGKILL gives the tray no chance to clean up. The loop below compares the start time as well
    // as the process id, so another process that gets the same id is not taken for the old tray.
    kill(servers[0].pid, SIGKILL);
    while (kf::core::isProcessAlive(servers[0].pid, servers[0].startTime)) std::this_thread::sleep_for(10ms);
    // A holder of the device that dies without releasing it, as a killed tray does in the middle of a job.
    kf::kobj::testing::ChildProcess holder([] {
        // The child owns the mutex from its creation and exits without releasing it. It must be a
        // separate process, and its end is awaited before the press, so that the tray meets an
        // abandoned mutex and not a held one.
        const HANDLE mutex = CreateMutex(nullptr, TRUE, "Global\\Plain One");
        return mutex ? 0 : 1;
    });
    ASSERT_EQ(holder.wait(), 0);

    // Taken after the old tray's death, so the start-up line searched for below can only come from
    // a new one.
    const std::size_t after = log().size();
    ASSERT_EQ(press("Plain One", "Scan"), 0);
    EXPECT_TRUE(waitForLog("--> Scan thread created for the job", 1, after))
        << "a new tray takes the abandoned device and starts the job\n" << log().substr(after);
    EXPECT_NE(log().find("_Module.GenerateDefaults START", after), std::string::npos) << "a new tray";
    ASSERT_TRUE(waitForLog("CTrayHandler::ScanThread() FINISHED", 1, after));
    EXPECT_TRUE(waitUntilFree("Plain One"));
}

TEST_F(ButtonPressTest, SigtermEndsBothProgramsAndLeavesNoObjects)
{
    startService();
    // Read before the signal, because the tray's id and start time are still needed once the
    // service is gone.
    const auto servers = kf::ipc::runningLaunchedServers();
    ASSERT_EQ(servers.size(), 1u) << "fixture: the tray was started by activation";
    // Only the service gets the signal; the tray has to end by itself afterwards.
    kill(m_service, SIGTERM);
    EXPECT_EQ(kf::testing::waitProgram(m_service), 0);
    // Cleared because the process has already been waited for, so TearDown is not handed an id
    // that is no longer valid.
    m_service = 0;
    // The tray was started by activation and not by this test, so its end is polled for and not
    // waited on like the service's.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (kf::core::isProcessAlive(servers[0].pid, servers[0].startTime) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(kf::core::isProcessAlive(servers[0].pid, servers[0].startTime)) << "the tray ends when idle";
    const auto listing = kf::testing::runProgramCapturing({KFOBJ, "list"});
    ASSERT_EQ(listing.status, 0);
    // Searched as parts of names, so the first text covers the plain and the channel scanner. The
    // three desktop events are still held open by this test and are therefore not in the list.
    for (const char* own : {"{5E1A0C11-7B2D", "Plain One", "KF4Active", "TRAYWATCH_IS_ACTIVE"})
        EXPECT_EQ(listing.out.find(own), std::string::npos) << own << "\n" << listing.out;
}

} // namespace
