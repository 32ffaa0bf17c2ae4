// press-to-scan-start: from a scanner button's named event, set as the device sets it, through the device
// service (its wait, the bus call to the tray), the tray's routing and window (the device mutex, the scan
// thread) to the scan thread's SCAN_START broadcast, watched as the desktop program watches it: no process
// starts on the way. The anchor is one call to the same tray program that its bus library answers
// (org.freedesktop.DBus.Peer.Ping) from this process's bus connection, no process start either: the bus's
// own round trip to the process a press reaches.
#include "outside/devicekit/ButtonEvents.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/LaunchRecord.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/registry/Registry.h"
#include "platform/service/Runner.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPresses = 200;
constexpr double kTargetRatio = 1.5;
constexpr DWORD kWaitMs = 20000;
const std::string kPlain = "{5E1A0C11-7B2D-4E3F-9A41-0B1C2D3E4F01}";
const std::string kProducts = "Software\\Trevalon\\Keyfold 4.0\\";
const std::string kFolderLink = "{A1B2C3D4-0000-0000-0000-000000000001}{A1B2C3D4-0000-0000-0000-000000000002}{Folder}";

struct Figures {
    double medianMs = 0;
    double p95Ms = 0;
};

Figures figures(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 95 / 100]};
}

void require(bool condition, const std::string& what)
{
    if (!condition) throw std::runtime_error(what);
}

// The device is free when this process can take its mutex at once (released again right away).
bool deviceIsFree(const std::string& device)
{
    const HANDLE mutex = CreateMutex(nullptr, FALSE, ("Global\\" + device).c_str());
    if (!mutex) return false;
    const DWORD wait = WaitForSingleObject(mutex, 0);
    const bool taken = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED_0;
    if (taken) ReleaseMutex(mutex);
    CloseHandle(mutex);
    return taken;
}

int run()
{
    kf::testing::TempRoot root;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const fs::path scanners = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
    fs::create_directories(scanners);
    kf::core::writeFileAtomically(scanners / "OneButton.ini",
                                  "[Device]\nClassId=" + kPlain + "\nName=Plain One\nShortName=One\nButtons=Scan\n");
    require(kf::testing::runProgram({KF_REGSVR, KF_REGISTRY_MODULE, VIRTUAL_SCANNER_MODULE}) == 0, "kfregsvr");
    require(kf::testing::runProgram({TRAYWATCH, "-RegServer"}) == 0, "TrayWatch -RegServer");
    require(kf::testing::runProgram({DEVICE_SERVICE, "-RegComServer"}) == 0, "DeviceService -RegComServer");
    auto event = kf::registry::Key::create(HKEY_CURRENT_USER, kProducts + "Plain One\\EventProfiles\\Scan");
    event.writeString("Name", "Scan to folder");
    event.writeString("Link", kFolderLink);
    event.writeDword("Flags", 0);
    kf::registry::Key::create(HKEY_LOCAL_MACHINE, kProducts + "Global\\BroadcastMessage").writeDword("Enabled", 1);
    const HANDLE scanStart = CreateEvent(nullptr, TRUE, FALSE, "Global\\KF_DT_EVENT_SCAN_START");
    const HANDLE ends[] = {CreateEvent(nullptr, TRUE, FALSE, "Global\\KF_DT_EVENT_SCAN_COMPLETE"),
                           CreateEvent(nullptr, TRUE, FALSE, "Global\\KF_DT_EVENT_SCAN_ERROR")};
    require(scanStart && ends[0] && ends[1], "the broadcast events");

    const int service = kf::testing::startProgram({DEVICE_SERVICE, "-StandAlone"});
    require(service > 0, "DeviceService -StandAlone");
    struct Stop {
        int pid;
        ~Stop()
        {
            kill(pid, SIGTERM);
            kf::testing::waitProgram(pid);
            for (const auto& server : kf::ipc::runningLaunchedServers()) kill(server.pid, SIGKILL);
        }
    } stop{service};
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (kf::ipc::runningLaunchedServers().empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    require(!kf::ipc::runningLaunchedServers().empty(), "the service started the tray");

    const auto buttons = kf::devicekit::buttonEvents(kf::devicekit::deviceId(*GUID::parse(kPlain), ""), "Scan", 1, 0, "");
    require(buttons.size() == 1, "the button's event");
    const std::string buttonEvent = buttons[0].name;

    // One press: the button's event set as the device sets it, timed to SCAN_START; then the job's end and
    // the device's release, so that the next press finds it free.
    auto press = [&]() -> double {
        ResetEvent(scanStart);
        ResetEvent(ends[0]);
        ResetEvent(ends[1]);
        const auto started = Clock::now();
        require(kf::devicekit::setNamedEvent(buttonEvent), "the device service monitors the button");
        require(WaitForSingleObject(scanStart, kWaitMs) == WAIT_OBJECT_0, "a press reached no scan thread");
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        require(WaitForMultipleObjects(2, ends, FALSE, kWaitMs) != WAIT_TIMEOUT, "a job did not end");
        const auto freeBy = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!deviceIsFree("Plain One")) {
            require(Clock::now() < freeBy, "the device stayed busy after its job");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return took;
    };
    auto bus = QDBusConnection::sessionBus();
    const auto pingMessage = QDBusMessage::createMethodCall(QStringLiteral("com.trevalon.Keyfold4.TrayWatch"), QStringLiteral("/"),
                                                            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    auto ping = [&]() -> double {
        const auto started = Clock::now();
        require(bus.call(pingMessage, QDBus::Block, static_cast<int>(kWaitMs)).type() == QDBusMessage::ReplyMessage, "Peer.Ping");
        return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    };

    press();  // the first press loads what every later one finds loaded
    ping();
    // Alternating, so that both sides meet the same load on a shared machine.
    std::vector<double> ours;
    std::vector<double> theirs;
    for (int i = 0; i < kPresses; ++i) {
        ours.push_back(press());
        theirs.push_back(ping());
    }
    const Figures a = figures(ours);
    const Figures b = figures(theirs);
    const double ratio = a.medianMs / b.medianMs;
    std::printf("press-to-scan-start  x%d   ours median %.2f ms p95 %.2f ms   Peer.Ping median %.2f ms p95 %.2f ms   "
                "ratio ours/anchor %.2f, lower is better (target <= %.1f: %s)   %d of %d presses reached a scan thread\n",
                kPresses, a.medianMs, a.p95Ms, b.medianMs, b.p95Ms, ratio, kTargetRatio,
                ratio <= kTargetRatio ? "met" : "MISSED", static_cast<int>(ours.size()), kPresses);
    for (HANDLE handle : {scanStart, ends[0], ends[1]}) CloseHandle(handle);
    return 0;
}

} // namespace

int main()
{
    if (!kf::testing::hasPrivateBus()) {
        std::fprintf(stderr, "needs the dbus_session fixture (run through ctest)\n");
        return 1;
    }
    try {
        return run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "press-to-scan-start: %s\n", error.what());
        return 1;
    }
}
