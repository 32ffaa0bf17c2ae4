/*
 * Sends a single datagram through a short-lived socket and reduces the outcome to a UdpSendResult.
 * Success means the kernel accepted the data, not that anyone received it.
 */
#include "platform/net/Udp.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kf::net {

UdpSendResult sendDatagram(std::uint32_t address, std::uint16_t port, std::span<const std::uint8_t> data)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return UdpSendResult::SocketFailed;
    const auto finish = [fd](UdpSendResult result) {
        ::close(fd);
        return result;
    };
    // Without SO_BROADCAST the kernel refuses a send to the broadcast address.
    if (address == kBroadcastAddress) {
        const int on = 1;
        if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return finish(UdpSendResult::BroadcastRefused);
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = address;
    ssize_t sent = -1;
    do sent = ::sendto(fd, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    while (sent < 0 && errno == EINTR);
    // errno is read while the argument is worked out, before finish closes the socket and could
    // change it.
    if (sent < 0) return finish(errno == ETIMEDOUT ? UdpSendResult::TimedOut : UdpSendResult::Failed);
    return finish(static_cast<std::size_t>(sent) == data.size() ? UdpSendResult::Sent : UdpSendResult::Failed);
}

} // namespace kf::net
