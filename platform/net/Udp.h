#pragma once
// One UDP datagram to an IPv4 address.
#include <cstdint>
#include <span>

namespace kf::net {

enum class UdpSendResult {
    Sent,
    SocketFailed,      // no socket could be opened
    BroadcastRefused,  // the socket may not send to the broadcast address
    TimedOut,          // the send timed out (ETIMEDOUT)
    Failed,            // any other send error
};

// The broadcast address (255.255.255.255; -1 as a signed 32-bit value).
constexpr std::uint32_t kBroadcastAddress = 0xFFFFFFFFu;

// Sends data to address (network byte order) and port from a socket of its own, closed again on every
// path. Broadcast is asked for only when address is kBroadcastAddress.
UdpSendResult sendDatagram(std::uint32_t address, std::uint16_t port, std::span<const std::uint8_t> data);

} // namespace kf::net
