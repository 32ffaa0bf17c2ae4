// One remote scan channel exchange between two loopback addresses of this process: the device's host
// listens, the requesting host connects and greets, the device's host sends the end record and both
// close. The anchor moves the same bytes in the same order over plain blocking sockets. Target: our
// median at most 1.3 times the anchor's.
#include "platform/net/Address.h"
#include "platform/net/Tcp.h"
#include "tray/channel/KeyfoldSocket.h"
#include "tray/channel/RemoteRecords.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using kf::tray::CKeyfoldSocket;

// Counts pairs of exchanges, one of each kind, so a whole run makes 320 pairs. The 20 warm-up
// rounds must succeed like the others, but their times are dropped.
constexpr int kRounds = 300;
constexpr int kWarmUp = 20;
constexpr double kTargetRatio = 1.3;
const std::uint32_t kDevice = *kf::net::parseIPv4("127.0.0.2");
const std::uint32_t kPeer = *kf::net::parseIPv4("127.0.0.3");

// Binding to port 0 lets the kernel choose an unused port, which localPort then reads back. The
// probe binds to kDevice because both listeners later bind to that same address.
std::uint16_t freePort()
{
    kf::net::TcpSocket probe;
    probe.create();
    probe.bind(kDevice, 0);
    return probe.localPort();
}

kf::tray::KeyfoldSocketOptions options(std::uint16_t port)
{
    kf::tray::KeyfoldSocketOptions o;
    o.port = port;
    return o;
}

// One exchange through CKeyfoldSocket; the connector retries until the listener is up.
bool oursOnce(std::uint16_t port)
{
    // launch::async forces a thread of its own. A deferred task would not start before
    // served.get(), and the connecting loop below would wait for a listener that never comes up.
    auto served = std::async(std::launch::async, [port] {
        CKeyfoldSocket channel(options(port));
        const bool ok = channel.Open(kf::tray::kRoleListen, static_cast<LONG>(kDevice), static_cast<LONG>(kPeer)) && channel.SendEnd();
        if (!ok) std::fprintf(stderr, "remote-channel: the listening side failed with %u\n", channel.LastError());
        return ok;
    });
    CKeyfoldSocket channel(options(port));
    bool opened = false;
    // The limit is tested between attempts, so it ends the retrying but does not cut short an Open
    // already under way.
    const auto giveUp = Clock::now() + std::chrono::seconds(10);
    while (!opened && Clock::now() < giveUp) {
        opened = channel.Open(kf::tray::kRoleConnect, static_cast<LONG>(kDevice), static_cast<LONG>(kPeer));
        // Yielding rather than sleeping gives the listening thread the processor without adding a
        // fixed pause to the measured time.
        if (!opened) std::this_thread::yield();
    }
    const bool ended = opened && channel.WaitForEnd(nullptr, GUID{});
    if (!ended) std::fprintf(stderr, "remote-channel: the connecting side failed with %u\n", channel.LastError());
    // served.get() stands first so that the listening side is waited for even when this side
    // failed; the measured time therefore covers both ends.
    return served.get() && ended;
}

// The port is converted to network order but host is stored as it comes, so it must already be in
// network order, as kDevice and kPeer are expected to be.
sockaddr_in address(std::uint32_t host, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = host;
    return a;
}

// TCP may deliver a record in pieces: if 3 of 8 bytes arrive first, the next recv asks for 5 at
// offset 3. A close before size bytes counts as failure, as an error does.
bool readExactly(int fd, std::uint8_t* bytes, std::size_t size)
{
    for (std::size_t got = 0; got < size;) {
        const ssize_t n = ::recv(fd, bytes + got, size - got, 0);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Discards what still arrives until the peer shuts down its sending side, which recv reports as 0.
bool readToEnd(int fd)
{
    std::uint8_t scratch[64];
    for (;;) {
        const ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
        if (n == 0) return true;
        if (n < 0) return false;
    }
}

// The same bytes over plain blocking sockets.
bool anchorOnce(std::uint16_t port)
{
    const auto hello = kf::tray::makeRecord(kf::tray::kRecordHello);
    const auto end = kf::tray::makeRecord(kf::tray::kRecordEnd);
    // Capturing by reference is sound because served.get() waits for this thread before the
    // records and port go out of scope.
    auto served = std::async(std::launch::async, [&] {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in local = address(kDevice, port);
        bool ok = ::bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 && ::listen(listener, 1) == 0;
        const int fd = ok ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        ::close(listener);
        std::uint8_t got[8];
        // After sending the end record this side waits for the peer's shutdown before its own, so
        // the connecting side closes first.
        ok = fd >= 0 && readExactly(fd, got, sizeof got) && ::send(fd, end.data(), end.size(), MSG_NOSIGNAL) == 8 &&
             readToEnd(fd);
        if (fd >= 0) {
            ::shutdown(fd, SHUT_WR);
            ::close(fd);
        }
        return ok;
    });
    int fd = -1;
    const auto giveUp = Clock::now() + std::chrono::seconds(10);
    while (fd < 0 && Clock::now() < giveUp) {
        // Each attempt takes a new socket, since the state of one whose connect failed is
        // unspecified.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in local = address(kPeer, 0);
        const sockaddr_in remote = address(kDevice, port);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
            ::close(fd);
            fd = -1;
            std::this_thread::yield();
        }
    }
    std::uint8_t got[8];
    // Shutting down only the sending half lets the listener see the end of the stream while this
    // side can still read the listener's own close.
    const bool ok = fd >= 0 && ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) == 8 && readExactly(fd, got, sizeof got) &&
                    ::shutdown(fd, SHUT_WR) == 0 && readToEnd(fd);
    if (fd >= 0) ::close(fd);
    return served.get() && ok;
}

struct Figures {
    double medianMs = 0;
    double p95Ms = 0;
};

// Takes a copy to sort and needs at least one time. With 300 times the median is index 150, the
// upper of the two middle values, and p95 is index 285, with 14 values after it.
Figures figuresOf(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 95 / 100]};
}

// Rounds of ours and the anchor alternate, so that both see the same load of a shared machine.
bool measure(Figures& ours, Figures& anchor)
{
    std::vector<double> oursMs, anchorMs;
    for (int round = 0; round < kWarmUp + kRounds; ++round) {
        for (const bool isOurs : {true, false}) {
            // A new port for each exchange, chosen before the clock starts, keeps the probe out of
            // the time.
            const std::uint16_t port = freePort();
            const auto start = Clock::now();
            if (!(isOurs ? oursOnce(port) : anchorOnce(port))) {
                std::fprintf(stderr, "remote-channel: %s exchange failed\n", isOurs ? "a channel" : "a plain socket");
                // One failed exchange, warm-up included, ends the run without figures.
                return false;
            }
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (round >= kWarmUp) (isOurs ? oursMs : anchorMs).push_back(ms);
        }
    }
    ours = figuresOf(std::move(oursMs));
    anchor = figuresOf(std::move(anchorMs));
    return true;
}

} // namespace

// Exits with 0 when the target is met, 1 when it is missed and 2 when an exchange failed. Medians
// of 0.25 ms and 0.20 ms give 1.25, which meets 1.3.
int main()
{
    Figures ours, anchor;
    if (!measure(ours, anchor)) return 2;
    const double ratio = ours.medianMs / anchor.medianMs;
    const bool met = ratio <= kTargetRatio;
    std::printf("remote-channel  x%d   ours median %.3f ms p95 %.3f ms   plain sockets median %.3f ms p95 %.3f ms"
                "   ratio ours/anchor %.2f, lower is better (target <= %.1f) %s\n",
                kRounds, ours.medianMs, ours.p95Ms, anchor.medianMs, anchor.p95Ms, ratio, kTargetRatio, met ? "met" : "MISSED");
    return met ? 0 : 1;
}
