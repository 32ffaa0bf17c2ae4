#pragma once
// This machine's IPv4 address as peers on other machines reach it, and IPv4 address texts.
//
// Addresses are 32-bit values in network byte order (the first octet in the lowest-addressed byte), as
// records and datagrams carry them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kf::net {

// "a.b.c.d" in network byte order; nothing for any other text.
std::optional<std::uint32_t> parseIPv4(std::string_view text);
std::string formatIPv4(std::uint32_t address);
bool isLoopback(std::uint32_t address);

// The address by which a peer reaches this machine: the first non-loopback IPv4 address of the interface
// that routes to peer (or, without a peer, to the default route). Nothing when no such interface or
// address exists, for example on a machine without a network. The resolver's answer for the machine's
// own name is never used: it often is a loopback alias that no other machine can reach.
std::optional<std::uint32_t> localAddressTowards(std::optional<std::uint32_t> peer = std::nullopt);

// The host address rule: configured (an address text that an administrator set) when it is a valid
// address, else localAddressTowards(peer). A configured text that is not an address is ignored with a
// warning in the log.
std::optional<std::uint32_t> hostAddress(std::optional<std::string_view> configured,
                                         std::optional<std::uint32_t> peer = std::nullopt);

} // namespace kf::net
