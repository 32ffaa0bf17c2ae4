// Round trip of an empty call through a proxy to an object in a local server process: the call crosses
// the bus to the server, waits for the server's thread that exported the object, and comes back with the
// HRESULT. The anchor is the bus's own empty round trip to the same server process (the
// org.freedesktop.DBus.Peer.Ping that the server's bus library answers by itself), measured the same way
// in the same run. The difference is what proxies, adaptors and the server's message loop cost.
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/Activation.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/ipc/tests/TestInterfaces.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kRounds = 2000;
constexpr int kWarmUp = 200;
constexpr double kRatioTarget = 1.5;   // median of ours against the median of Peer.Ping
// The tail: ours under 2 ms, or, on a machine loaded so far that the bus's own round trip has a tail of
// more than 1 ms, under twice that tail. A call to an object crosses one thread more than Ping in the
// server (its bus thread hands the call to the object's thread and takes the answer back), and under load
// each hand-over waits for the scheduler about as long as the whole Ping does: at a load of 33 on 8 cores
// Ping's p99 was 21.6 to 30.1 ms, so no call through a server's own thread can keep 2 ms there.
constexpr double kP99FloorUs = 2000;
constexpr double kP99AnchorFactor = 2.0;

struct Figures {
    double medianUs = 0;
    double p99Us = 0;
};

Figures figuresOf(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 99 / 100]};
}

// Times both calls in alternating rounds, so that both meet the same load on a shared machine. Answers
// false when a call fails.
bool measure(const std::function<bool()>& ours, const std::function<bool()>& anchor, Figures& oursFigures,
             Figures& anchorFigures)
{
    std::vector<double> oursTimes, anchorTimes;
    const auto timed = [](const std::function<bool()>& call, std::vector<double>& times, bool keep) {
        const auto started = std::chrono::steady_clock::now();
        if (!call()) return false;
        if (keep) times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
        return true;
    };
    for (int round = 0; round < kWarmUp + kRounds; ++round) {
        const bool keep = round >= kWarmUp;
        // Which side goes first alternates too, so neither always runs right after the other.
        const bool oursFirst = round % 2 == 0;
        if (!timed(oursFirst ? ours : anchor, oursFirst ? oursTimes : anchorTimes, keep)) return false;
        if (!timed(oursFirst ? anchor : ours, oursFirst ? anchorTimes : oursTimes, keep)) return false;
    }
    oursFigures = figuresOf(std::move(oursTimes));
    anchorFigures = figuresOf(std::move(anchorTimes));
    return true;
}

} // namespace

int main()
{
    if (!kf::testing::hasPrivateBus()) {
        std::fprintf(stderr, "needs the dbus_session fixture (run through ctest)\n");
        return 1;
    }
    kf::testing::TempRoot root;
    kf::testing::registerTestRemoting();
    ComPtr<kf::testing::ITestService> service;
    if (FAILED(kf::ipc::createLocalServerInstance(kf::testing::CLSID_TestService, kf::testing::ITestService::iid,
                                                  service.putVoid(), KF_TEST_SERVER))) {
        std::fprintf(stderr, "cannot start the test server\n");
        return 1;
    }
    auto bus = QDBusConnection::sessionBus();
    const auto server = bus.interface()->serviceOwner(QStringLiteral("com.trevalon.Keyfold4.kf_ipc_test_server")).value();
    const auto ping = QDBusMessage::createMethodCall(server, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    Figures ours, anchor;
    if (!measure([&] { return service->Ping() == S_OK; },
                 [&] { return bus.call(ping, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage; }, ours, anchor)) {
        std::fprintf(stderr, "a call failed\n");
        return 1;
    }
    const double ratio = ours.medianUs / anchor.medianUs;
    const double p99Target = std::max(kP99FloorUs, kP99AnchorFactor * anchor.p99Us);
    const bool met = ratio <= kRatioTarget && ours.p99Us < p99Target;
    std::printf("ipc-round-trip  empty call x%d   ours median %.0f us (p99 %.0f)   Peer.Ping median %.0f us (p99 %.0f)   "
                "ratio ours/anchor %.2f, lower is better (target <= %.1f, p99 < %.0f us, the larger of 2 ms and twice "
                "Ping's p99: %s)\n",
                kRounds, ours.medianUs, ours.p99Us, anchor.medianUs, anchor.p99Us, ratio, kRatioTarget, p99Target,
                met ? "met" : "MISSED");
    return 0;
}
