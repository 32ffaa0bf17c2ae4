// The device service as a program on the private bus: DeviceService -StandAlone after -RegComServer, the
// virtual scanners of data/ as devices, and the recording tray as TrayHandler.
#include "interfaces/UserNoticeNames.h"
#include "interfaces/IHardwareStatus.h"
#include "outside/devicekit/ButtonEvents.h"
#include "platform/com/Activation.h"
#include "platform/core/Files.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/LaunchRecord.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/net/Address.h"
#include "platform/registry/Registry.h"
#include "platform/service/Runner.h"
#include "platform/service/UserUnit.h"
#include "platform/service/testing/ForegroundService.h"
#include "platform/service/testing/LogindStandIn.h"
#include "service/HardwareRow.h"
#include "service/ServiceModule.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The ids must agree with those in the copied .ini files, since rows and event names are compared
// with them. All three begin with {5E1A0C11-7B2D, which the first test uses to look for leftover
// objects.
const std::string kPlain = "{5E1A0C11-7B2D-4E3F-9A41-0B1C2D3E4F01}";
const std::string kChannel = "{5E1A0C11-7B2D-4E3F-9A41-0B1C2D3E4F02}";
const std::string kMany = "{5E1A0C11-7B2D-4E3F-9A41-0B1C2D3E4F03}";

int run(std::vector<std::string> arguments) { return kf::testing::runProgram(arguments); }

// Gives each test its own root folder with three scanner files and with scanner module, tray and
// service registered, but starts no service: a test may first write registry values or set the
// environment, which a running service might not notice.
class DeviceServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here keeps the test body from running, but TearDown still follows, with m_service
        // at 0.
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        setenv("QT_QPA_PLATFORM", "offscreen", 1);  // the tray's display
        // The folder lies under the temporary root, because m_root is a member and so is
        // constructed before SetUp runs.
        const fs::path scanners = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
        fs::create_directories(scanners);
        for (const char* name : {"OneButton.ini", "Channels.ini", "ManyButtons.ini"})
            fs::copy_file(fs::path(std::getenv("KF_TEST_DATA")) / name, scanners / name);
        // The registrations have to be in place before any service starts, since the tray is found
        // and started through its class registration.
        ASSERT_EQ(run({KF_REGSVR, VIRTUAL_SCANNER_MODULE}), 0);
        ASSERT_EQ(run({RECORDING_TRAY, "-RegServer"}), 0);
        ASSERT_EQ(run({DEVICE_SERVICE, "-RegComServer"}), 0);
        registerHardwareStatusRemoting();
    }
    void TearDown() override
    {
        // Ends a service that the test left running, also after a failed assertion. A test that
        // saw the service end has set m_service to 0.
        kf::service::testing::endForegroundService(m_service);
    }

    void startService()
    {
        m_service = kf::service::testing::startForegroundService({DEVICE_SERVICE, "-StandAlone"}, "keyfold4-monitor.service");
        ASSERT_GT(m_service, 0) << "the service did not come up";
    }
    // Returns the exit status, so that a caller can tell an orderly end from a failure. Clearing
    // m_service keeps TearDown from signalling a process that has already been waited for.
    int stopService()
    {
        kill(m_service, SIGTERM);
        const int status = kf::testing::waitProgram(m_service);
        m_service = 0;
        return status;
    }
    // Each call makes a new connection to the service; a test may ask for a second one to see that
    // the service still answers others.
    ComPtr<IHardwareStatus> client()
    {
        ComPtr<IHardwareStatus> status;
        // The running service answers; activation would start it otherwise.
        EXPECT_EQ(CoCreateInstance(CLSID_HardwareStatus, nullptr, CLSCTX_LOCAL_SERVER, IID_IHardwareStatus, status.putVoid()), S_OK);
        return status;
    }
    // Empty until a tray has written its first line. Its size serves the tests as a mark: text
    // searched from there on can only come from later events.
    std::string trayLog() const
    {
        const fs::path file = kf::core::keyfoldRoot() / "recording-tray.log";
        std::error_code error;
        return fs::exists(file, error) ? kf::core::readFile(file) : std::string();
    }
    // Waits until the tray has recorded a line holding text; the line, or empty after the time given.
    std::string waitForTray(const std::string& text, std::size_t after = 0, std::chrono::seconds within = 20s) const
    {
        // The steady clock keeps the time limit right when the system time is changed during the
        // test.
        const auto deadline = std::chrono::steady_clock::now() + within;
        do {
            const std::string log = trayLog();
            const auto at = log.find(text, std::min(after, log.size()));
            if (at != std::string::npos) {
                const auto start = log.rfind('\n', at);
                // Cuts out the whole line around the match. In "12 Initialize 5\n12
                // RefreshHardware 5\n" the second name is found at 19, the newline before it at
                // 15, so 20 characters from 16 on are returned. On the first line no newline
                // precedes and the cut begins at 0.
                return log.substr(start == std::string::npos ? 0 : start + 1, log.find('\n', at) - (start == std::string::npos ? 0 : start + 1));
            }
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return {};
    }
    // The result tells only that the scanner tool ran: it also exits with 0 when nobody monitors
    // the button. Delivery has to be checked in the tray's log.
    static int press(const std::string& device, const std::string& button, bool configure = false)
    {
        std::vector<std::string> arguments{KFSCANNER, "press", device, button};
        if (configure) arguments.push_back("--configure");
        return run(arguments);
    }

    kf::testing::TempRoot m_root;
    // Process id of the running service, 0 when there is none to end.
    int m_service = 0;
};

// Follows one service from start to end: the table seen by a client, the objects made for each
// device, plain, configure and channel presses, and what is left after SIGTERM.
TEST_F(DeviceServiceTest, ListsDevicesStartsTheTrayDeliversPressesAndEndsOnSigterm)
{
    startService();
    const auto status = client();
    ASSERT_TRUE(status);
    LONG count = 0;
    ASSERT_EQ(status->Count(&count), S_OK);
    ASSERT_EQ(count, 5) << "one plain device, two channel units, the 130-button device and the installation's demo device";
    struct Row { std::string hw, name, shortName; LONG flags; };
    std::vector<Row> rows;
    for (LONG i = 0; i < count; ++i) {
        BSTR hw, host, name, shortName;
        LONG address = 0, flags = 0;
        ASSERT_EQ(status->RetrieveHardwareInfo(i, &hw, &host, &name, &shortName, &address, &flags), S_OK);
        EXPECT_EQ(host, kf::core::computerName());
        rows.push_back({hw, name, shortName, flags});
    }
    // Valid indexes are 0 to count - 1, so count itself is the first one refused.
    EXPECT_EQ(status->RetrieveHardwareInfo(count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), E_FAIL);
    // Asked through a new client, because a lock still held after the failed call would block this
    // one.
    EXPECT_EQ(client()->Count(&count), S_OK) << "the table lock was released after the failure";
    const auto row = [&](const std::string& name) {
        return *std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.name == name; });
    };
    EXPECT_EQ(row("Plain One").hw, kPlain);
    EXPECT_EQ(row("Plain One").flags, 0x9);
    EXPECT_EQ(row("Channel Desk #2").shortName, "Channel #2");
    // The channel unit has the plain device's 0x9 and three more bits, 0x199 together.
    EXPECT_EQ(row("Channel Desk #2").flags, 0x9 | 0x10 | 0x80 | 0x100);

    // The tray records the address as a decimal number; when this machine has none, 0 is expected.
    const auto address = kf::net::localAddressTowards();
    EXPECT_NE(waitForTray("Initialize " + std::to_string(address.value_or(0))), "");
    EXPECT_NE(waitForTray("RefreshHardware 5"), "");

    // The objects every device shares with the tray, one set per unit of the channel device, all in the
    // user's own namespace (listed without a keyword).
    const auto objects = kf::kobj::listObjects();
    const auto exists = [&](const std::string& name) {
        return std::any_of(objects.begin(), objects.end(), [&](const kf::kobj::ObjectInfo& o) { return o.name == name; });
    };
    for (const char* unit : {"Channel Desk #1", "Channel Desk #2"}) {
        const std::string id = kChannel + "!" + unit;
        EXPECT_TRUE(exists(id + "!SIMPLEX:CHANNELID!0")) << unit;
        EXPECT_TRUE(exists(id + "!CHANNELMUX")) << unit;
        EXPECT_TRUE(exists(id + "!Configure")) << unit;
    }

    ASSERT_EQ(press("Plain One", "Scan"), 0);
    EXPECT_NE(waitForTray("EventNotification " + kPlain + "!Scan!0 0x0"), "");
    ASSERT_EQ(press("Plain One", "Scan", true), 0);
    // The event string is the same as for a plain press; only the code differs, 0x7777 in place of
    // 0x0.
    EXPECT_NE(waitForTray("EventNotification " + kPlain + "!Scan!0 0x7777"), "");
    const HANDLE configure = OpenEvent(EVENT_ALL_ACCESS, FALSE, ("Local\\" + kPlain + "!Configure").c_str());
    EXPECT_EQ(WaitForSingleObject(configure, 0), WAIT_TIMEOUT) << "Configure is left reset";
    CloseHandle(configure);
    ASSERT_EQ(press("Many Buttons", "B130"), 0);
    // Indexes start at 0, so B130 carries 129. The number is well above the 64 handles that one
    // Win32 WaitForMultipleObjects call accepts, so the last button shows that the wait reaches
    // past that limit.
    EXPECT_NE(waitForTray("EventNotification " + kMany + "!B130!129 0x0"), "") << "the 130th button";

    // The tray's side of a channel press on unit 1: the channel index, then the channel's event.
    const std::string unit1 = kChannel + "!Channel Desk #1";
    const HANDLE mux = OpenSemaphore(SEMAPHORE_ALL_ACCESS, FALSE, ("Local\\" + unit1 + "!CHANNELMUX").c_str());
    ASSERT_NE(mux, 0u);
    // The count must be there before the event is set: the service reads the semaphore as soon as
    // the event wakes it. Four releases give channel 4, written F4 with one digit.
    ASSERT_TRUE(ReleaseSemaphore(mux, 4, nullptr));
    ASSERT_TRUE(kf::devicekit::setNamedEvent("Local\\" + unit1 + "!SIMPLEX:CHANNELID!0"));
    EXPECT_NE(waitForTray("EventNotification " + unit1 + "!SIMPLEX:F4!4 0x0"), "");
    CloseHandle(mux);

    // The logs and the object list are read only after the process has ended, so nothing can still
    // be added to them or removed.
    EXPECT_EQ(stopService(), 0);
    EXPECT_NE(waitForTray("UnInitialize"), "") << "the tray was told before the service ended";
    // The service's log names each scanner with its buttons, and warns of nothing that is absent by design
    // (the desktop helper this system does not ship, calibration files of scanners never calibrated here).
    const std::string log = kf::core::readFile(kf::core::folderPath(kf::core::Folder::Logs) / "DeviceService.log");
    // The newline after "Scan" belongs to the check: it proves that the list of buttons ends
    // there.
    EXPECT_NE(log.find("scanner found: Plain One, buttons: Scan\n"), std::string::npos) << log;
    EXPECT_NE(log.find("scanner found: Channel Desk #2, buttons: "), std::string::npos) << log;
    EXPECT_NE(log.find("scanner found: Many Buttons, buttons: B1,B2,"), std::string::npos) << log;
    for (const char* absent : {"KF_DT", "calibration files of", "does not exist"})
        EXPECT_EQ(log.find(absent), std::string::npos) << absent << " in\n" << log;
    // A named object lives as long as somebody holds a handle to it. The test has closed its own
    // handles above, so a name found here would be a leftover of the service.
    for (const auto& o : kf::kobj::listObjects()) {
        EXPECT_EQ(o.name.find("{5E1A0C11-7B2D"), std::string::npos) << o.name;
        for (const char* own : {"PostCalibrationEvent", "MSIStopRequest", "KF4NetDeviceStatusChanged"})
            EXPECT_EQ(o.name.find(own), std::string::npos) << o.name;
    }
}

// The outcome of a lock request stands in the result, not in the HRESULT: in use, not in use and
// not found all come back with S_OK.
TEST_F(DeviceServiceTest, LocalLocksAnswerAsTheTableSaysAndReachTheTray)
{
    startService();
    const auto status = client();
    ASSERT_TRUE(status);
    HWLOCKSTATUS result{};
    ASSERT_EQ(status->LockLocalHardware(kPlain, "alice", &result), S_OK);
    EXPECT_EQ(result, HARDWARE_LOCK_OK);
    // The lock belongs to alice until it is released, so bob is refused and the tray is expected
    // to hear of alice.
    ASSERT_EQ(status->LockLocalHardware(kPlain, "bob", &result), S_OK);
    EXPECT_EQ(result, HARDWARE_LOCK_INUSE);
    EXPECT_NE(waitForTray("LocalHardwareLock " + kPlain + " | alice on " + kf::core::computerName()), "");
    LONG flags = 0;
    // Out pointers may be null for values the caller does not want; here only the flags are asked
    // for.
    ASSERT_EQ(status->RetrieveHardwareInfo(0, nullptr, nullptr, nullptr, nullptr, nullptr, &flags), S_OK);
    // A release names the device but no user. The second one finds no lock and says so instead of
    // failing.
    ASSERT_EQ(status->ReleaseLocalHardware(kPlain, &result), S_OK);
    EXPECT_EQ(result, HARDWARE_LOCK_OK);
    ASSERT_EQ(status->ReleaseLocalHardware(kPlain, &result), S_OK);
    EXPECT_EQ(result, HARDWARE_LOCK_NOTINUSE);
    EXPECT_NE(waitForTray("LocalHardwareRelease " + kPlain), "");
    ASSERT_EQ(status->LockLocalHardware("{00000000-0000-0000-0000-000000000001}", "alice", &result), S_OK);
    EXPECT_EQ(result, HARDWARE_LOCK_NOTFOUND);
    BSTR sid;
    ASSERT_EQ(status->GetInteractiveUserSID(&sid), S_OK);
    EXPECT_EQ(sid, kf::core::userSidText()) << "forwarded from the tray's handler";
}

// A listener on the lock port; nothing when another program holds the port.
struct LockPortListener {
    // Made by the member initializer, so the socket exists before the constructor's body binds it;
    // the destructor closes it whether or not the bind succeeded.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool bound = false;
    LockPortListener()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(4444);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~LockPortListener() { close(fd); }
    // An empty result means that nothing came in time or that reading failed. The 512 bytes are
    // far more than the 96 of a lock datagram, so one that is too long would show up as a wrong
    // size.
    std::vector<std::uint8_t> receive(int timeoutMs)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return {};
        std::vector<std::uint8_t> data(512);
        const auto got = recv(fd, data.data(), data.size(), 0);
        data.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return data;
    }
};

// The test takes the network device's place on the lock port: names that match no row must send
// nothing, and a good one exactly one known datagram.
TEST_F(DeviceServiceTest, NegotiateLockSendsTheLockDatagramAndRefusesMalformedNames)
{
    // Bound before the service starts, so no datagram can be sent while nobody listens.
    LockPortListener listener;
    if (!listener.bound) GTEST_SKIP() << "UDP port 4444 is taken by another program";
    // The configured host address puts the rows, and so the datagram, on the loopback interface.
    kf::registry::Key::create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Trevalon\\Keyfold 4.0").writeString("HostAddress", "127.0.0.1");
    startService();
    const auto status = client();
    ASSERT_TRUE(status);
    const std::string host = kf::core::computerName();
    HWLOCKSTATUS result{};
    // In turn: no host part, the device's display name in place of its id, a host that is not in
    // the table, and a device part of 240 characters.
    for (const std::string& bad : {kPlain, host + "\\Plain One", "otherhost\\" + kPlain, host + "\\" + std::string(240, 'x')}) {
        SCOPED_TRACE(bad);
        ASSERT_EQ(status->NegotiateLock("alice", bad, 1, &result), S_OK);
        EXPECT_EQ(result, HARDWARE_LOCK_NOTFOUND);
    }
    // Checked before the good request, while any datagram could only stem from the four bad names.
    EXPECT_TRUE(listener.receive(200).empty()) << "nothing is sent for names that match no row";

    ASSERT_EQ(status->NegotiateLock("alice", kf::core::toUpper(host) + "\\" + kPlain, 0x01020304, &result), S_OK);
    EXPECT_EQ(result, HARDWARE_LOCK_PENDING) << "the host matches in any case";
    // Written out byte by byte; the host name is this machine's.
    std::vector<std::uint8_t> expected = {0x02, 0x40, 0x00, 0x0F, 0x00, 0x01, 0x00, 0x00,
                                          0x11, 0x0C, 0x1A, 0x5E, 0x2D, 0x7B, 0x3F, 0x4E, 0x9A, 0x41, 0x0B, 0x1C, 0x2D, 0x3E, 0x4F, 0x01};
    // The datagram has 96 bytes: 8 of header, 16 of device id, 32 each for user and host, 4 each
    // for address and the request's number. In the id the first three groups are little-endian, so
    // 5E1A0C11 became 11 0C 1A 5E, and the last eight bytes keep their order.
    expected.resize(96, 0);
    std::memcpy(&expected[24], "alice", 5);
    // At most 31 bytes are copied, so the 32-byte field ends with a zero even for a long host
    // name.
    std::memcpy(&expected[56], host.data(), std::min<std::size_t>(host.size(), 31));
    // The address is in network order, while the number 0x01020304 goes out with its lowest byte
    // first.
    const std::uint8_t tail[] = {127, 0, 0, 1, 0x04, 0x03, 0x02, 0x01};
    std::memcpy(&expected[88], tail, sizeof tail);
    EXPECT_EQ(listener.receive(5000), expected);
}

TEST_F(DeviceServiceTest, KilledTrayIsMadeAgainForTheNextPress)
{
    startService();
    ASSERT_NE(waitForTray("RefreshHardware 5"), "");
    const auto servers = kf::ipc::runningLaunchedServers();
    // Exactly one launched server is needed, since servers[0] is taken to be the tray and killed.
    ASSERT_EQ(servers.size(), 1u) << "fixture: the tray was started by activation";
    // SIGKILL leaves the tray no chance to sign off, so the service learns of its end only from a
    // call that fails.
    kill(servers[0].pid, SIGKILL);
    while (kf::core::isProcessAlive(servers[0].pid, servers[0].startTime)) std::this_thread::sleep_for(10ms);
    // Taken once the old process is gone, so everything after this mark was written by a new tray.
    const std::size_t before = trayLog().size();
    ASSERT_EQ(press("Plain One", "Scan"), 0);
    const std::string line = waitForTray("EventNotification " + kPlain + "!Scan!0 0x0", before);
    ASSERT_NE(line, "") << "the press reaches a new tray";
    // Each line starts with the writer's process id and a space. rfind with position 0 tests only
    // the beginning of the line, and any result but 0 means another process.
    EXPECT_NE(line.rfind(std::to_string(servers[0].pid) + " ", 0), 0u) << "from another process";
    const std::string after = trayLog().substr(before);
    EXPECT_NE(after.find("Initialize"), std::string::npos) << after;
    // The new tray must know the devices before it is handed a press on one of them.
    EXPECT_LT(after.find("RefreshHardware 5"), after.find("EventNotification")) << after;
}

TEST_F(DeviceServiceTest, AbsentUnitLeavesTheTableWhenNetworkDevicesChange)
{
    startService();
    ASSERT_NE(waitForTray("RefreshHardware 5"), "");
    const std::size_t before = trayLog().size();
    ASSERT_EQ(run({KFSCANNER, "fault", "Channel Desk #2", "vanish"}), 0);
    // The vanished unit alone triggers nothing in this test; setting this event is what makes the
    // service look through its devices again, and the table goes from 5 rows to 4.
    ASSERT_TRUE(kf::devicekit::setNamedEvent(kNetDeviceStatusChangedName));
    EXPECT_NE(waitForTray("RefreshHardware 4", before), "");
    LONG count = 0;
    ASSERT_EQ(client()->Count(&count), S_OK);
    EXPECT_EQ(count, 4);
}

// Everything the service wrote to its diagnostic log (tracing on).
std::string diagnosticLog()
{
    std::string text;
    std::error_code error;
    // Reads each file in the log folder, in no particular order. If the folder does not exist, the
    // error code ends the loop and the text stays empty.
    for (const auto& entry : fs::directory_iterator(kf::core::folderPath(kf::core::Folder::Logs), error))
        text += kf::core::readFile(entry.path());
    return text;
}

// An exception that escaped during the start would abort the process; the test demands exit status
// 1 and a logged reason instead.
TEST_F(DeviceServiceTest, AStartThatCannotReadItsStoreEndsWithALoggedFailureNotAnAbort)
{
    // The user's store damaged: the start cannot read the service's registration.
    const fs::path store = kf::core::folderPath(kf::core::Folder::UserAppData) / "registry.db";
    // SQLite keeps recent changes in these side files. Left in place, they could bring good pages
    // back over the damaged store.
    for (const char* journal : {"-wal", "-shm"}) fs::remove(store.string() + journal);
    kf::testing::writeTestFile(store, std::string(4096, 'x'));
    // Started directly rather than with startService, which expects the service to come up. The
    // process is not kept in m_service, so the test waits for it and reaps it itself.
    const int pid = kf::testing::startProgram({DEVICE_SERVICE, "-StandAlone"});
    ASSERT_GT(pid, 0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;  // a guard against a hang only
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "the service neither served nor ended within 60 s";
        }
        std::this_thread::sleep_for(20ms);
    }
    // An abort ends a process by signal, which makes WIFEXITED false; the message then names the
    // signal.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string log = diagnosticLog();
    EXPECT_NE(log.find("DeviceService start failed"), std::string::npos) << log;
    EXPECT_NE(log.find("registry.db"), std::string::npos) << "the reason names the store: " << log;
}

// The stand-in system bus of the test's login manager, for the service through its environment.
struct SystemBus {
    // The service inherits the environment when it is started, so this object must exist before
    // startService. Its destructor takes the variable away again for the tests that follow.
    explicit SystemBus(const std::string& address) { setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1); }
    ~SystemBus() { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
};

// How often the service's diagnostic log holds text.
std::size_t countInLog(const std::string& text)
{
    const std::string log = diagnosticLog();
    std::size_t count = 0;
    // Goes on behind each match, so overlapping occurrences are not counted twice.
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
}

TEST_F(DeviceServiceTest, LetsTheTrayGoAtLogoutAndShutdownAndComesBackWithTheUser)
{
    const std::string bus = kf::service::testing::logindBusAddress();
    if (bus.empty()) GTEST_SKIP() << "needs the logind_bus fixture (run through ctest)";
    const SystemBus systemBus(bus);
    // Turns the diagnostic log on before the start; the lock and unlock notes at the end are
    // looked up there.
    kf::registry::Key::create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Trevalon\\Keyfold 4.0").writeDword("DeviceServiceLog", 1);
    kf::service::testing::LogindStandIn logind;
    // The user's session has to be there and in front before the service starts, or no tray would
    // come up.
    logind.addSession({"1", ::getuid(), "user", true});
    startService();
    ASSERT_NE(waitForTray("RefreshHardware 5"), "");

    // Each return of the tray comes after the ten seconds a new session is given to settle: its wait is
    // the usual one for the tray on top of those.
    constexpr auto kSettledTray = 30s;
    // A new mark is taken before each change. Otherwise the "RefreshHardware 5" of an earlier tray
    // would pass for the return of the next one.
    std::size_t mark = trayLog().size();
    logind.prepareForShutdown(true);
    EXPECT_NE(waitForTray("UnInitialize", mark), "") << "the system goes down: the tray is let go";
    mark = trayLog().size();
    logind.prepareForShutdown(false);
    EXPECT_NE(waitForTray("RefreshHardware 5", mark, kSettledTray), "") << "the shutdown did not happen: the tray is back";

    mark = trayLog().size();
    logind.removeSession("1");
    EXPECT_NE(waitForTray("UnInitialize", mark), "") << "the user logged out";
    mark = trayLog().size();
    // Same user, new session id: the tray's return must depend on who logged in, not on the
    // session known before.
    logind.addSession({"2", ::getuid(), "user", true});
    EXPECT_NE(waitForTray("RefreshHardware 5", mark, kSettledTray), "") << "the user logged in again";
    ASSERT_EQ(press("Plain One", "Scan"), 0);
    EXPECT_NE(waitForTray("EventNotification " + kPlain + "!Scan!0 0x0", mark), "") << "presses reach the new tray";

    // A locked screen changes nothing for the buttons; the service notes it.
    logind.lock("2");
    logind.unlock("2");
    // Waits for the unlock, the later of the two notes, so that the lock should be in the log as
    // well by the time it is read.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (diagnosticLog().find("WTS_SESSION_UNLOCK") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    const std::string log = diagnosticLog();
    EXPECT_NE(log.find("WTS_SESSION_LOCK"), std::string::npos) << log;
    EXPECT_NE(log.find("WTS_SESSION_UNLOCK"), std::string::npos) << log;
}

// Another person's session is in front of the seat: the user's service keeps its device table but makes no
// button objects and starts no tray, whether it starts then or the user logs in once more from elsewhere;
// the buttons are the user's while one of the user's sessions is in front, and only then.
TEST_F(DeviceServiceTest, ServesTheButtonsOnlyWhileASessionOfTheUserIsInFront)
{
    const std::string bus = kf::service::testing::logindBusAddress();
    if (bus.empty()) GTEST_SKIP() << "needs the logind_bus fixture (run through ctest)";
    const SystemBus systemBus(bus);
    kf::registry::Key::create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Trevalon\\Keyfold 4.0").writeDword("DeviceServiceLog", 1);
    kf::service::testing::LogindStandIn logind;
    // Only has to differ from the user's own id; no such account need exist.
    const unsigned other = ::getuid() + 1;
    logind.addSession({"1", other, "user", true});
    logind.addSession({"2", ::getuid(), "user", false});
    const std::string button = "Local\\" + kPlain + "!Scan!0";
    // The scanner tool exits with 0 in both cases, so its output decides: "set" and the event's
    // name when the service waits on it, "not monitored:" when no such event exists. Any other
    // output fails the test.
    const auto pressIsServed = [&] {
        const auto pressed = kf::testing::runProgramCapturing({KFSCANNER, "press", "Plain One", "Scan"});
        EXPECT_EQ(pressed.status, 0);
        if (pressed.out.find("set " + button + "\n") != std::string::npos) return true;
        EXPECT_NE(pressed.out.find("not monitored: " + button + "\n"), std::string::npos) << pressed.out;
        return false;
    };
    // Counts over the whole log, so the second call must ask for 2: the refusal at the start is
    // still in there.
    const auto waitForRefusals = [&](std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (countInLog("the buttons are not served") < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        return countInLog("the buttons are not served") >= count;
    };

    startService();
    ASSERT_TRUE(waitForRefusals(1)) << "the service started while another session is in front";
    LONG count = 0;
    ASSERT_EQ(client()->Count(&count), S_OK);
    EXPECT_EQ(count, 5) << "the device table is kept";
    // Pressed only after the refusal was logged, so that a missing event reflects the service's
    // decision and not a start still under way.
    EXPECT_FALSE(pressIsServed()) << "another person's press";
    logind.addSession({"3", ::getuid(), "user", false});
    ASSERT_TRUE(waitForRefusals(2)) << "a second login of the user, not in front";
    EXPECT_FALSE(pressIsServed()) << "a login from elsewhere does not bring the buttons";
    EXPECT_EQ(trayLog(), "") << "no tray was started";

    // Each return of the tray comes after the ten seconds a session that comes to the front is given.
    logind.setActive("1", false);
    // The other session has left the front just before, so at no time do two sessions count as
    // active.
    logind.setActive("2", true);
    ASSERT_NE(waitForTray("RefreshHardware 5", 0, 30s), "") << "the user's session came to the front";
    EXPECT_TRUE(pressIsServed());
    EXPECT_NE(waitForTray("EventNotification " + kPlain + "!Scan!0 0x0"), "");

    const std::size_t mark = trayLog().size();
    logind.setActive("2", false);
    logind.setActive("1", true);
    // Waiting for the tray's UnInitialize first makes sure that the service has reacted before the
    // last press is tried.
    ASSERT_NE(waitForTray("UnInitialize", mark), "") << "the other person's session came to the front";
    EXPECT_FALSE(pressIsServed());
}

TEST_F(DeviceServiceTest, RestartOfTheAcquisitionServiceSeesScannersPluggedOutAndIn)
{
    startService();
    ASSERT_NE(waitForTray("RefreshHardware 5"), "");
    const auto status = client();
    ASSERT_TRUE(status);
    // No device notice comes for these changes: only the restart makes the service look again.
    for (const auto& [change, rows] : {std::pair{"vanish", 4}, std::pair{"clear", 5}}) {
        SCOPED_TRACE(change);
        // Needed in each round: "clear" expects 5 rows, and the log already holds a
        // "RefreshHardware 5" from the start.
        const std::size_t mark = trayLog().size();
        if (std::string(change) == "vanish") ASSERT_EQ(run({KFSCANNER, "fault", "Channel Desk #2", "vanish"}), 0);
        else ASSERT_EQ(run({KFSCANNER, "clear", "Channel Desk #2"}), 0);
        // The call may return before the restart is done, so the count is read only after the tray
        // has been told the new number.
        ASSERT_EQ(status->RestartWIAAsync(), S_OK);
        EXPECT_NE(waitForTray("RefreshHardware " + std::to_string(rows), mark), "");
        LONG count = 0;
        ASSERT_EQ(status->Count(&count), S_OK);
        EXPECT_EQ(count, rows);
    }
}

} // namespace

namespace {

TEST_F(DeviceServiceTest, SecondInstanceEndsAndTheFirstKeepsServing)
{
    startService();
    // run waits for the second process, so a second service that kept running would hang here
    // instead of returning 0.
    EXPECT_EQ(run({DEVICE_SERVICE, "-StandAlone"}), 0) << "a second instance ends by itself, with success";
    const auto running = kf::service::runningService("keyfold4-monitor.service");
    ASSERT_TRUE(running);
    // The recorded process is still the first one: the second instance must not have put its own
    // id in its place.
    EXPECT_EQ(running->pid, m_service);
    LONG count = 0;
    EXPECT_EQ(client()->Count(&count), S_OK);
}

// Waits until the file exists with the mode; false after 20 s.
bool waitForMode(const fs::path& file, fs::perms mode)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        std::error_code error;
        // symlink_status does not follow links, so a link at this path does not pass for the file.
        // The mode must match exactly, with no extra bits.
        const auto status = fs::symlink_status(file, error);
        if (!error && fs::is_regular_file(status) && status.permissions() == mode) return true;
        // Comes after the look at the file, so the file is examined at least once, however late
        // the call.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

TEST_F(DeviceServiceTest, SharesTheSettingsFileAtStartAndACalibrationFileOnRequest)
{
    const fs::path common = kf::core::folderPath(kf::core::Folder::CommonAppData);
    const fs::path calibration = common / "Trevalon" / "Virtual Scanner" / "calibration.dat";
    startService();
    const fs::path settings = common / "Trevalon" / "Settings" / "DeviceSettings.set";
    ASSERT_TRUE(waitForMode(settings, fs::perms(0664))) << "made empty when the user thread starts";
    EXPECT_EQ(fs::file_size(settings), 0u);
    // Besides 0775 this sets the set-group-id bit, by which new files take the folder's group, and
    // the sticky bit, by which members of the group cannot delete each other's files.
    EXPECT_EQ(fs::status(settings.parent_path()).permissions(), fs::perms(03775));

    // A calibration file written after the start is shared when somebody asks for it.
    kf::testing::writeTestFile(calibration, "calibrated");
    // Starts from a mode that shuts the group out, so 0664 below can only come from the service's
    // work.
    fs::permissions(calibration, fs::perms(0600));
    ASSERT_EQ(run({KFOBJ, "set", kPostCalibrationEventName}), 0);
    EXPECT_TRUE(waitForMode(calibration, fs::perms(0664)));
    // Sharing changes the permissions and must leave the contents as they were.
    EXPECT_EQ(kf::core::readFile(calibration), "calibrated");
}

TEST_F(DeviceServiceTest, InstallerStopRequestEndsTheService)
{
    startService();
    // The service makes the request event as its installer watch starts, a moment after it runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Setting the event before the service has made it would reach nobody, so the test polls until
    // the name exists.
    while (run({KFOBJ, "exists", "MSIStopRequest"}) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(run({KFOBJ, "set", "MSIStopRequest"}), 0);
    EXPECT_EQ(kf::testing::waitProgram(m_service), 0) << "no installer runs: nothing is started, and the service ends";
    // The process has been waited for; without this TearDown would try to end it again by a
    // process id that is no longer its own.
    m_service = 0;
}

// What each switch leaves behind: class registration, AppID values, event source and user unit.
struct SwitchCase {
    const char* why;
    std::vector<const char*> switches;  // run in this order
    bool classRegistered, localService, eventSource, unitFile;
};
// Two-step rows show what a later switch takes away. After -RegServer, -RegComServer drops
// LocalService but leaves the event source; -UnregServer removes class, AppID and unit, and the
// event source stays there too.
const SwitchCase kSwitches[] = {
    {"RegServer: everything", {"-RegServer"}, true, true, true, true},
    {"RegComServer in lower case after /: no service values", {"/regcomserver"}, true, false, false, true},
    {"Service: class and service values", {"-Service"}, true, true, true, true},
    {"RegService: the unit only", {"-RegService"}, false, false, false, true},
    {"a registration removes LocalService first", {"-RegServer", "-RegComServer"}, true, false, true, true},
    {"UnregService: the unit goes, the class stays", {"-RegServer", "-UnregService"}, true, true, true, false},
    {"UnregServer: class, AppID and unit go", {"-RegServer", "-UnregServer"}, false, false, true, false},
    {"UnregService without a unit succeeds", {"-UnregService"}, false, false, false, false},
};

TEST(DeviceServiceSwitches, EachSwitchWritesWhatItNames)
{
    const std::string appId = "AppID\\{9DE4103D-89C4-44FB-839C-03B17AB33C51}";
    for (const auto& c : kSwitches) {
        SCOPED_TRACE(c.why);
        kf::testing::TempRoot root;
        // Each case has a new root. Databases still open from the one before would make this
        // process read the old store, so they are closed here and again before the root goes away.
        kf::registry::closeDatabases();
        for (const char* option : c.switches) ASSERT_EQ(run({DEVICE_SERVICE, option}), 0) << option;
        const auto progId = kf::registry::Key::tryOpen(HKEY_CLASSES_ROOT, "TrvKF4.HardwareStatus.1\\CLSID");
        EXPECT_EQ(progId.has_value(), c.classRegistered);
        const auto app = kf::registry::Key::tryOpen(HKEY_CLASSES_ROOT, appId);
        // A missing key counts as false, so one comparison covers both the absent AppID and an
        // AppID without LocalService.
        EXPECT_EQ(app && app->readString("LocalService") == std::optional<std::string>("Keyfold 4.0 Monitor"), c.localService);
        if (c.localService) {
            EXPECT_EQ(app->readString("ServiceParameters"), std::optional<std::string>("-Service"));
        }
        const auto source = kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE,
                                                       "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Keyfold 4.0 Monitor");
        // 7 is 1 + 2 + 4, the event log's types error, warning and information.
        EXPECT_EQ(source && source->readDword("TypesSupported") == std::optional<DWORD>(7), c.eventSource);
        const fs::path unit = kf::service::userUnitFolder() / "keyfold4-monitor.service";
        EXPECT_EQ(fs::exists(unit), c.unitFile);
        if (c.unitFile) {
            const std::string text = kf::core::readFile(unit);
            // The newline right after the path checks that the unit starts the program without any
            // switch.
            EXPECT_NE(text.find("ExecStart=" + fs::canonical(DEVICE_SERVICE).string() + "\n"), std::string::npos) << text;
            EXPECT_NE(text.find("Type=notify\n"), std::string::npos);
            // With this setting systemd stops only the main process, so programs the service has
            // launched are not killed along with it.
            EXPECT_NE(text.find("KillMode=process\n"), std::string::npos);
        }
        kf::registry::closeDatabases();
    }
}

} // namespace

namespace {

// The module in this process, fed device notices as the udev watch gives them.
TEST_F(DeviceServiceTest, DeviceNoticesRefreshAtOnceForAnArrivalAndOneSecondAfterARemoval)
{
    kf::service::EventLog log("kf-device-notice-test");
    kf::deviceservice::ServiceModule module(log);
    module.context().setHost({"testhost", 0x0100007F});
    int exitCode = -1;
    // run blocks until requestStop, so it needs a thread of its own. exitCode is read only after
    // the join, when that thread has finished writing it.
    std::thread main([&] { exitCode = module.run(false, true); });
    const auto rowCount = [&] {
        // The module changes the table on other threads, so the rows are counted while its lock is
        // held.
        auto held = module.context().table().lock();
        return module.context().table().rows().size();
    };
    const auto waitForRows = [&](std::size_t rows) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (rowCount() != rows && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        return rowCount() == rows;
    };
    ASSERT_TRUE(waitForRows(5));

    ASSERT_EQ(run({KFSCANNER, "fault", "Channel Desk #2", "vanish"}), 0);
    module.onDeviceArrival();
    EXPECT_TRUE(waitForRows(4)) << "an arrival refreshes the list";

    // The unit is put back before the removal is reported, so the count rises from 4 to 5: the
    // notice makes the module look again, whatever kind of change took place.
    ASSERT_EQ(run({KFSCANNER, "clear", "Channel Desk #2"}), 0);
    // Taken before the notice is given, so the time measured cannot come out shorter than the
    // module's real delay.
    const auto noticed = std::chrono::steady_clock::now();
    module.onDeviceRemoval();
    EXPECT_TRUE(waitForRows(5)) << "a removal refreshes the list too";
    EXPECT_GE(std::chrono::steady_clock::now() - noticed, 1s) << "but only after the device has had a second to go";

    module.requestStop();
    // The thread must be joined before main is destroyed, since destroying a joinable std::thread
    // ends the program.
    main.join();
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(rowCount(), 0u) << "the table is emptied at the end";
}

} // namespace
