/*
 * Checks the parsing of IPv4 texts and the choice of the address this host offers to others.
 * Parsing is tested against a fixed table, the choice against the machine the test runs on, so its
 * expected values come from the kernel's interface list or from a second call of the tested
 * library. Addresses are 32-bit values in network byte order throughout, which allows them to be
 * compared directly with those in a sockaddr_in.
 */
#include "platform/net/Address.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using kf::net::formatIPv4;
using kf::net::parseIPv4;

// Every IPv4 address this machine's interfaces hold, from the kernel's own list.
std::vector<std::uint32_t> interfaceAddresses()
{
    std::vector<std::uint32_t> addresses;
    ifaddrs* list = nullptr;
    // On failure the list is empty, so the search for a routed address in it fails rather than
    // passes.
    if (getifaddrs(&list) != 0) return addresses;
    for (const ifaddrs* e = list; e; e = e->ifa_next)
        if (e->ifa_addr && e->ifa_addr->sa_family == AF_INET)
            addresses.push_back(reinterpret_cast<const sockaddr_in*>(e->ifa_addr)->sin_addr.s_addr);
    freeifaddrs(list);
    return addresses;
}

struct TextCase { const char* why; const char* text; bool valid; };
constexpr TextCase kTexts[] = {
    {"plain address", "192.168.10.20", true},
    {"broadcast", "255.255.255.255", true},
    {"octet too large", "192.168.10.256", false},
    {"three parts (inet_aton would take it)", "10.1.2", false},
    {"host name", "scanhost", false},
    {"trailing blank", "10.0.0.1 ", false},
    {"empty", "", false},
};

TEST(HostAddress, ParsesOnlyDottedQuadsAndKeepsNetworkOrder)
{
    for (const auto& c : kTexts) {
        SCOPED_TRACE(c.why);
        const auto address = parseIPv4(c.text);
        ASSERT_EQ(address.has_value(), c.valid);
        if (address) {
            EXPECT_EQ(formatIPv4(*address), c.text);
        }
    }
    const auto address = parseIPv4("192.168.10.20");
    // Looks at the bytes in memory, because the numeric value of the same address differs between
    // little-endian and big-endian machines.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&*address);
    EXPECT_EQ(bytes[0], 192) << "the first octet comes first in memory";
    EXPECT_EQ(bytes[3], 20);
}

TEST(HostAddress, ConfiguredAddressWinsAndABadOneFallsBackToTheRoute)
{
    // A configured address is taken as it stands and need not belong to this machine. The two
    // fallbacks are compared with a direct call, so they hold without a default route as well,
    // when both sides are empty.
    EXPECT_EQ(kf::net::hostAddress("10.9.8.7"), parseIPv4("10.9.8.7"));
    EXPECT_EQ(kf::net::hostAddress("not-an-address"), kf::net::localAddressTowards());
    EXPECT_EQ(kf::net::hostAddress(std::nullopt), kf::net::localAddressTowards());
}

TEST(HostAddress, RoutedAddressIsANonLoopbackAddressOfThisMachine)
{
    const auto addresses = interfaceAddresses();
    // Towards a loopback peer the route runs over the loopback interface, which has nothing to offer.
    EXPECT_FALSE(kf::net::localAddressTowards(parseIPv4("127.0.0.1")).has_value());
    EXPECT_FALSE(kf::net::localAddressTowards(parseIPv4("127.0.1.1")).has_value()) << "the resolver's alias of the own name";
    const auto routed = kf::net::localAddressTowards();
    // The loopback checks come before this, so they run even on a machine without a route.
    if (!routed) GTEST_SKIP() << "this machine has no default route";
    EXPECT_FALSE(kf::net::isLoopback(*routed)) << formatIPv4(*routed);
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), *routed), addresses.end()) << formatIPv4(*routed);
    // A peer on the machine's own network is reached through the same interface.
    EXPECT_EQ(kf::net::localAddressTowards(*routed), routed);
}

} // namespace
