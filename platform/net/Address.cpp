/*
 * Works out which IPv4 address of this machine a peer should be given, and converts addresses
 * between text and 32-bit values. hostAddress() prefers a valid configured text and otherwise
 * calls localAddressTowards(), which gets the route's source address from the kernel, finds the
 * interface holding it and picks an address of that interface. No result is kept between calls, so
 * a changed route or interface shows at the next call.
 */
#include "platform/net/Address.h"

#include "platform/core/Log.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace kf::net {
namespace {

// Any address outside this machine: connecting a UDP socket to it sends nothing, it only picks a route.
constexpr std::uint32_t kDefaultRouteProbe = 0x08080808;  // 8.8.8.8, the same in both byte orders
constexpr std::uint16_t kProbePort = 9;                   // discard

// Owns the descriptor, so every return of routeSource() closes it.
struct Socket {
    int fd;
    ~Socket()
    {
        if (fd >= 0) ::close(fd);
    }
};

// The local address that the kernel picks for traffic to peer.
std::optional<std::uint32_t> routeSource(std::uint32_t peer)
{
    Socket socket{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (socket.fd < 0) return std::nullopt;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(kProbePort);
    target.sin_addr.s_addr = peer;
    if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) return std::nullopt;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(socket.fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_addr.s_addr == 0)
        return std::nullopt;
    return local.sin_addr.s_addr;
}

} // namespace

std::optional<std::uint32_t> parseIPv4(std::string_view text)
{
    if (text.empty() || text.size() > 15) return std::nullopt;
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    in_addr address{};
    // inet_pton accepts only the four-part dotted decimal form, unlike inet_aton.
    if (::inet_pton(AF_INET, copy.c_str(), &address) != 1) return std::nullopt;
    return address.s_addr;
}

std::string formatIPv4(std::uint32_t address)
{
    in_addr value{};
    value.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

bool isLoopback(std::uint32_t address) { return (ntohl(address) >> 24) == 127; }

std::optional<std::uint32_t> localAddressTowards(std::optional<std::uint32_t> peer)
{
    const auto source = routeSource(peer.value_or(kDefaultRouteProbe));
    if (!source) return std::nullopt;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
    // The interface that holds the route's source address ...
    std::string interfaceName;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, and the cast below is valid only
        // for AF_INET entries.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == *source) {
            interfaceName = entry->ifa_name;
            break;
        }
    }
    if (interfaceName.empty()) return std::nullopt;
    // ... and its first address that another machine can reach.
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || interfaceName != entry->ifa_name) continue;
        if (entry->ifa_flags & IFF_LOOPBACK) continue;
        const std::uint32_t address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        if (!isLoopback(address)) return address;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> hostAddress(std::optional<std::string_view> configured, std::optional<std::uint32_t> peer)
{
    // An empty text counts as not configured and logs no warning.
    if (configured && !configured->empty()) {
        if (const auto address = parseIPv4(*configured)) return address;
        kf::core::logWarning("the configured host address \"" + std::string(*configured) + "\" is not an IPv4 address; ignored");
    }
    return localAddressTowards(peer);
}

} // namespace kf::net
