// From a remote host's lock of this host's device to that host's connection being taken: the bench calls
// HardwareLock through the handler's proxy of a TrayWatch started by activation on the private bus (its
// host address 127.0.0.2, the device's), which starts the serving job's listener on port 4443; the bench
// then connects from 127.0.0.3 until the connection is taken, and ends the job with a record that is no
// hello. Two anchors, each round in the same run:
// - what such a start cannot do without: a method call on the same TrayWatch served on its handler's
//   thread (GetCount, through the same proxy), a thread of the bench's own started after its answer that
//   listens on a port of 127.0.0.2, and a connect from 127.0.0.3 until that listener takes it. Target:
//   our median at most 2.0 times this floor's (the job also takes its thread's id and sets up its queue
//   before it listens), every round started.
// - for scale only, an empty round trip answered by the bus library on its own thread
//   (org.freedesktop.DBus.Peer.Ping) plus a plain connect to a listener already up. A start needs two
//   more thread hand-overs than that (to the handler's thread, to the job's new thread), and on a loaded
//   machine each hand-over waits for a processor, so the ratio against it measures the machine's load
//   rather than the start: 6 to 11 on a loaded 8-core machine, while the floor's ratio stays near 1.
#include "interfaces/IHardwareStatus.h"
#include "interfaces/ITrayHandler.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/net/Address.h"
#include "platform/net/Tcp.h"
#include "tray/channel/KeyfoldSocket.h"
#include "tray/tests/TrayTestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 100;
constexpr double kTargetRatio = 2.0;
constexpr std::uint16_t kPort = kf::tray::kRemoteScanPort;
const std::uint32_t kDeviceHost = *kf::net::parseIPv4("127.0.0.2");
const std::uint32_t kRequester = *kf::net::parseIPv4("127.0.0.3");
const std::string kClass = "{B0000000-0000-0000-0000-0000000000A7}";
const std::string kDeviceText = "devicehost\\" + kClass;

struct Figures {
    double medianMs = 0;
    double p95Ms = 0;
};

Figures figuresOf(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 95 / 100]};
}

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Connects from the requesting host to port until a listener takes the connection (or 10 s pass).
bool connectWhenListening(kf::net::TcpSocket& socket, std::uint16_t port)
{
    const auto giveUp = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < giveUp) {
        if (socket.create() != 0 || socket.bind(kRequester, 0) != 0) return false;
        if (socket.connect(kDeviceHost, port, kf::net::deadlineAfter(std::chrono::seconds(5))) == 0) return true;
        socket.close();
        std::this_thread::yield();
    }
    return false;
}

// One served job: lock, connect once the listener is up, end the job with a record that is no hello.
bool oursOnce(ITrayHandler& handler, double& ms)
{
    kf::net::TcpSocket requester;
    const auto start = Clock::now();
    if (FAILED(handler.HardwareLock(kDeviceText, "bench", 0, static_cast<LONG>(kRequester)))) return false;
    const bool connected = connectWhenListening(requester, kPort);
    ms = msSince(start);
    if (!connected) return false;
    const std::uint8_t notHello[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    requester.sendAll(notHello, kf::net::deadlineAfter(std::chrono::seconds(5)));
    // The job closes its channel as it ends; then the device is released for the next round.
    requester.drainUntilClosed(kf::net::deadlineAfter(std::chrono::seconds(10)));
    return SUCCEEDED(handler.HardwareRelease(kDeviceText));
}

bool anchorOnce(const QDBusMessage& ping, kf::net::TcpSocket& listener, std::uint16_t port, double& ms)
{
    const auto start = Clock::now();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(ping);
    if (reply.type() != QDBusMessage::ReplyMessage) return false;
    kf::net::TcpSocket client;
    if (!connectWhenListening(client, port)) return false;
    const std::uint8_t bytes[8] = {};
    if (client.sendAll(bytes, kf::net::deadlineAfter(std::chrono::seconds(5))) != 0) return false;
    client.close();
    ms = msSince(start);
    kf::net::TcpSocket accepted;
    std::uint32_t from = 0;
    return listener.accept(accepted, from, kf::net::deadlineAfter(std::chrono::seconds(5))) == 0;
}

// The floor of a start: a call served on the handler's thread, then a new thread that listens on port,
// and a connect that waits until it does.
bool floorOnce(ITrayHandler& handler, std::uint16_t port, double& ms)
{
    kf::net::TcpSocket requester;
    const auto start = Clock::now();
    LONG count = 0;
    if (FAILED(handler.GetCount(&count))) return false;
    bool served = false;
    std::thread listening([port, &served] {
        kf::net::TcpSocket listener;
        if (listener.create() != 0 || listener.setReuseAddress() != 0 || listener.bind(kDeviceHost, port) != 0 ||
            listener.listen(4) != 0)
            return;
        kf::net::TcpSocket accepted;
        std::uint32_t from = 0;
        served = listener.accept(accepted, from, kf::net::deadlineAfter(std::chrono::seconds(10))) == 0;
    });
    const bool connected = connectWhenListening(requester, port);
    ms = msSince(start);
    listening.join();
    return connected && served;
}

// A port of 127.0.0.2 that nobody listens on now, for the floor's listener.
std::uint16_t freePort()
{
    kf::net::TcpSocket probe;
    if (probe.create() != 0 || probe.setReuseAddress() != 0 || probe.bind(kDeviceHost, 0) != 0) return 0;
    return probe.localPort();
}

} // namespace

int main()
{
    if (!kf::testing::hasPrivateBus()) {
        std::printf("remote-scan-start   skipped: needs the dbus_session fixture (run through ctest)\n");
        return 0;
    }
    kf::testing::TempRoot root;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    {
        kf::net::TcpSocket probe;
        // With address reuse, as the serving job binds: an earlier run's closing connections do not count.
        if (probe.create() != 0 || probe.setReuseAddress() != 0 || probe.bind(kDeviceHost, kPort) != 0) {
            std::printf("remote-scan-start   skipped: port %u on 127.0.0.2 is taken by another program\n", kPort);
            return 0;
        }
    }
    registerTrayHandlerRemoting();
    registerHardwareStatusRemoting();
    if (kf::testing::runProgram({TRAYWATCH_PATH, "-RegServer"}) != 0 || !kf::testing::registerHardwareServer()) {
        std::fprintf(stderr, "remote-scan-start: TrayWatch or the device table server cannot be registered\n");
        return 2;
    }
    kf::testing::writeHardwareRows({kClass + "|devicehost|Bench Desk|Bench|" +
                                    std::to_string(static_cast<LONG>(kDeviceHost)) + "|9"});
    ComPtr<ITrayHandler> handler;
    if (FAILED(CoCreateInstance(CLSID_TrayHandler, nullptr, CLSCTX_LOCAL_SERVER, ITrayHandler::iid, handler.putVoid())) ||
        FAILED(handler->Initialize(static_cast<LONG>(kDeviceHost))) || FAILED(handler->RefreshHardware(2))) {
        std::fprintf(stderr, "remote-scan-start: TrayWatch cannot be started\n");
        return 2;
    }

    kf::net::TcpSocket listener;
    if (listener.create() != 0 || listener.bind(kDeviceHost, 0) != 0 || listener.listen(16) != 0) return 2;
    const std::uint16_t anchorPort = listener.localPort();
    const QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("com.trevalon.Keyfold4.TrayWatch"), QStringLiteral("/"),
                                                             QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    const std::uint16_t floorPort = freePort();
    if (floorPort == 0) return 2;
    std::vector<double> oursMs, anchorMs, floorMs;
    int started = 0;
    for (int round = 0; round < kRounds; ++round) {
        double ms = 0;
        if (oursOnce(*handler, ms)) {
            ++started;
            oursMs.push_back(ms);
        }
        if (!anchorOnce(ping, listener, anchorPort, ms)) {
            std::fprintf(stderr, "remote-scan-start: the anchor's round trip failed\n");
            return 2;
        }
        anchorMs.push_back(ms);
        if (!floorOnce(*handler, floorPort, ms)) {
            std::fprintf(stderr, "remote-scan-start: the floor's call or listener failed\n");
            return 2;
        }
        floorMs.push_back(ms);
    }
    handler->UnInitialize();
    handler = nullptr;
    if (oursMs.empty()) {
        std::printf("remote-scan-start   x%d   no job started   MISSED\n", kRounds);
        return 1;
    }
    const Figures ours = figuresOf(oursMs);
    const Figures anchor = figuresOf(anchorMs);
    const Figures floor = figuresOf(floorMs);
    const double ratio = ours.medianMs / floor.medianMs;
    const bool met = ratio <= kTargetRatio && started == kRounds;
    std::printf("remote-scan-start   x%d   ours median %.3f ms p95 %.3f ms (%d of %d started)   call + new listener + connect median"
                " %.3f ms p95 %.3f ms   ratio ours/anchor %.2f, lower is better (target <= %.1f, every round) %s\n",
                kRounds, ours.medianMs, ours.p95Ms, started, kRounds, floor.medianMs, floor.p95Ms, ratio, kTargetRatio,
                met ? "met" : "MISSED");
    std::printf("remote-scan-start   for scale: Peer.Ping + connect median %.3f ms p95 %.3f ms, ours/that %.2f\n", anchor.medianMs,
                anchor.p95Ms, ours.medianMs / anchor.medianMs);
    return met ? 0 : 1;
}
