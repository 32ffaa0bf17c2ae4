/*
 * Exercises sendDatagram over real sockets: a Listener receives what was sent, so the bytes can be
 * compared, and a count of the process's open descriptors before and after shows whether the send
 * left a socket behind. The listener holds a descriptor itself, so it has to exist before the
 * first count is taken.
 */
#include "platform/net/Address.h"
#include "platform/net/Udp.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace {

struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    explicit Listener(std::uint32_t bindTo = htonl(INADDR_LOOPBACK))
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = bindTo;
        socklen_t length = sizeof address;
        // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back.
        // If either call fails, port stays 0, and the tests assert on that.
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~Listener() { close(fd); }
    // One datagram, or an empty vector after timeoutMs.
    std::vector<std::uint8_t> receive(int timeoutMs)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return {};
        std::vector<std::uint8_t> data(2048);
        const auto got = recv(fd, data.data(), data.size(), 0);
        data.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return data;
    }
};

int openDescriptors()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

TEST(Udp, SendsTheExactBytesAndClosesItsSocket)
{
    Listener listener;
    ASSERT_NE(listener.port, 0) << "fixture: a loopback listener";
    const std::array<std::uint8_t, 5> data{0x02, 0x40, 0x00, 0x0F, 0xFF};
    const int before = openDescriptors();
    EXPECT_EQ(kf::net::sendDatagram(*kf::net::parseIPv4("127.0.0.1"), listener.port, data), kf::net::UdpSendResult::Sent);
    EXPECT_EQ(openDescriptors(), before) << "the socket is closed after the send";
    EXPECT_EQ(listener.receive(2000), std::vector<std::uint8_t>(data.begin(), data.end()));
}

TEST(Udp, BroadcastAddressIsSentAsABroadcast)
{
    Listener listener(htonl(INADDR_ANY));
    ASSERT_NE(listener.port, 0);
    const std::array<std::uint8_t, 3> data{1, 2, 3};
    const auto result = kf::net::sendDatagram(kf::net::kBroadcastAddress, listener.port, data);
    // A failure with a local address available is not skipped; it falls through to the assertion
    // below.
    if (result == kf::net::UdpSendResult::Failed && !kf::net::localAddressTowards())
        GTEST_SKIP() << "no network interface to broadcast on";
    // Without SO_BROADCAST the kernel refuses the send (EACCES), which would answer Failed.
    ASSERT_EQ(result, kf::net::UdpSendResult::Sent);
    EXPECT_EQ(listener.receive(2000), std::vector<std::uint8_t>(data.begin(), data.end()));
}

TEST(Udp, FailuresAreReportedAndLeaveNoSocketOpen)
{
    const int before = openDescriptors();
    // A datagram larger than UDP allows fails in the send itself.
    const std::vector<std::uint8_t> oversized(70000, 0);
    // IPv4 leaves at most 65535 - 20 - 8 = 65507 bytes for the payload, so 70000 cannot go out
    // whatever listens on the port.
    EXPECT_EQ(kf::net::sendDatagram(*kf::net::parseIPv4("127.0.0.1"), 9, oversized), kf::net::UdpSendResult::Failed);
    EXPECT_EQ(openDescriptors(), before);
}

} // namespace
