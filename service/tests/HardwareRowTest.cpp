/*
 * Checks the fixed-width hardware row and the texts and packet built around it: how texts are cut
 * to fit, how a short name gains a unit number, which network hardware texts parse, and how a lock
 * request is laid out in bytes. Two tests walk case tables whose `why` text names the row that
 * failed. The packet test compares raw memory with a datagram assembled by hand, so a shifted
 * field shows at once.
 */
#include "service/HardwareRow.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
using namespace kf::deviceservice;

constexpr CLSID kClass = makeGuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");

struct ShortNameCase { const char* why; const char* name; const char* shortName; const char* shown; };
constexpr ShortNameCase kShortNames[] = {
    {"unit 2", "Desk #2", "Desk", "Desk #2"},
    {"unit 0 is no unit", "Desk #0", "Desk", "Desk"},
    {"no hash", "Desk", "Desk", "Desk"},
    {"number runs to the first non-digit", "Desk #12 left", "Desk", "Desk #12"},
};

TEST(HardwareRow, ShortNameCarriesTheUnitNumberOtherThanZero)
{
    for (const auto& c : kShortNames) {
        SCOPED_TRACE(c.why);
        HardwareRow row;
        row.setName(c.name);
        row.setShortName(c.shortName);
        // The number is taken from the long name: "Desk #12 left" with the short name "Desk" shows
        // as "Desk #12".
        EXPECT_EQ(displayShortName(row), c.shown);
    }
}

TEST(HardwareRow, TextsAreCutToTheirWidthsAtWholeCharacters)
{
    HardwareRow row;
    const std::string longName(40, 'n');
    row.setName(longName);
    row.setShortName("Scanner ÄÖÜäöü1");  // "Scanner " and ÄÖÜ fill 14 bytes; "ä" would end past 15
    row.setHost(std::string(31, 'h') + "X");
    EXPECT_EQ(row.nameText(), std::string(31, 'n'));
    EXPECT_EQ(row.shortNameText(), "Scanner ÄÖÜ");
    EXPECT_EQ(row.hostText(), std::string(31, 'h'));
    // The 31 bytes of text leave index 31 for the terminator.
    EXPECT_EQ(row.name[31], '\0');
}

struct HwCase { const char* why; std::string hw; bool valid; };
// The braced class takes 38 characters and the backslash one more, so a host of 208 reaches the
// longest accepted text, 247, and a host of 209 is refused.
const HwCase kHwTexts[] = {
    {"host and class", "scanhost\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", true},
    {"no backslash", "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", false},
    {"no class after it", "scanhost\\Desk", false},
    {"empty", "", false},
    {"248 characters", std::string(248 - 39, 'h') + "\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", false},
    {"247 characters", std::string(247 - 39, 'h') + "\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", true},
};

TEST(HardwareRow, NetworkHardwareTextNeedsHostBackslashAndClass)
{
    for (const auto& c : kHwTexts) {
        SCOPED_TRACE(c.why);
        const auto parsed = parseNetworkHardware(c.hw);
        ASSERT_EQ(parsed.has_value(), c.valid);
        if (parsed) {
            EXPECT_EQ(parsed->deviceClass, kClass);
        }
    }
}

TEST(HardwareRow, LockRequestPacketMatchesTheHandWrittenDatagram)
{
    // Built by hand from the datagram's layout: little-endian numbers, the class in record layout.
    std::uint8_t expected[96] = {};
    // The class starts at byte 8. Its first three groups are byte-swapped, so 0F1E2D3C becomes 3C
    // 2D 1E 0F, while the last eight bytes keep their written order.
    const std::uint8_t head[] = {0x02, 0x40, 0x00, 0x0F, 0x00, 0x01, 0x00, 0x00,
                                 0x3C, 0x2D, 0x1E, 0x0F, 0x5A, 0x4B, 0x78, 0x69, 0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};
    std::memcpy(expected, head, sizeof head);
    std::memcpy(expected + 24, "alice", 5);
    std::memcpy(expected + 56, std::string(31, 'h').data(), 31);  // cut to 31 bytes, byte 87 stays zero
    const std::uint8_t address[] = {192, 168, 1, 20};
    std::memcpy(expected + 88, address, 4);
    const std::uint8_t cookie[] = {0x78, 0x56, 0x34, 0x12};
    std::memcpy(expected + 92, cookie, 4);

    std::uint32_t networkOrder = 0;
    // Copying bytes keeps the address in network order in memory, whatever the host's own byte
    // order.
    std::memcpy(&networkOrder, address, 4);
    const auto packet = lockRequestPacket(kClass, "alice", std::string(40, 'h'), networkOrder, 0x12345678);
    EXPECT_EQ(std::memcmp(packet.data(), expected, 96), 0);
}

} // namespace
