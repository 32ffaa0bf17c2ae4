/*
 * Converts between device table rows and what clients and the network see of them: fixed-width row
 * fields are written and read as strings, a client's "host\{class}" text is taken apart, and a
 * lock request is laid out byte by byte. Nothing here takes a lock or keeps state, so a caller
 * working on a row of a shared table holds that table's lock or passes a copy.
 */
#include "service/HardwareRow.h"

#include "platform/core/Text.h"

#include <cstring>

namespace kf::deviceservice {

void HardwareRow::setName(std::string_view text) { kf::core::copyToFieldTruncated(name, sizeof name, text); }
void HardwareRow::setShortName(std::string_view text) { kf::core::copyToFieldTruncated(shortName, sizeof shortName, text); }
void HardwareRow::setHost(std::string_view text) { kf::core::copyToFieldTruncated(host, sizeof host, text); }
std::string HardwareRow::nameText() const { return kf::core::fieldText(name); }
std::string HardwareRow::shortNameText() const { return kf::core::fieldText(shortName); }
std::string HardwareRow::hostText() const { return kf::core::fieldText(host); }

// Host, address, flags and device object are left out, so rows that differ only there still count
// as one unit.
bool HardwareRow::isSameUnit(const HardwareRow& other) const
{
    return deviceClass == other.deviceClass && nameText() == other.nameText();
}

long unitNumberOf(std::string_view name)
{
    const auto hash = name.find('#');
    if (hash == std::string_view::npos) return 0;
    // Only the digits directly after the first "#" are taken: "Scan #12b" gives 12, while "Scan
    // #b" leaves no digits and gives 0.
    std::size_t end = hash + 1;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    return static_cast<long>(kf::core::parseInteger(name.substr(hash + 1, end - hash - 1)).value_or(0));
}

std::string displayShortName(const HardwareRow& row)
{
    const long unit = unitNumberOf(row.nameText());
    return unit != 0 ? row.shortNameText() + " #" + std::to_string(unit) : row.shortNameText();
}

std::optional<NetworkHardware> parseNetworkHardware(std::string_view hw)
{
    constexpr std::size_t kLongest = 247;
    if (hw.size() > kLongest) return std::nullopt;
    // The first backslash splits the text, so everything after it, further backslashes included,
    // has to parse as the class id.
    const auto slash = hw.find('\\');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto deviceClass = GUID::parse(hw.substr(slash + 1));
    if (!deviceClass) return std::nullopt;
    return NetworkHardware{std::string(hw.substr(0, slash)), *deviceClass};
}

namespace {

void putLittleEndian(std::uint8_t* at, std::uint32_t value, int bytes)
{
    // Shifting the lowest byte out first makes the result independent of the machine's byte order:
    // 0x0100 in 2 bytes becomes 00 01.
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

std::array<std::uint8_t, kLockRequestSize> lockRequestPacket(const CLSID& deviceClass, std::string_view user,
                                                             std::string_view host, std::uint32_t address, std::uint32_t cookie)
{
    // Bytes 6 and 7 are not written below, so this zero fill is what sets them.
    std::array<std::uint8_t, kLockRequestSize> packet{};
    putLittleEndian(&packet[0], kLockRequestType, 4);
    putLittleEndian(&packet[4], 0x0100, 2);
    putLittleEndian(&packet[8], deviceClass.Data1, 4);
    putLittleEndian(&packet[12], deviceClass.Data2, 2);
    putLittleEndian(&packet[14], deviceClass.Data3, 2);
    std::memcpy(&packet[16], deviceClass.Data4.data(), 8);
    kf::core::copyToFieldTruncated(reinterpret_cast<char*>(&packet[24]), 32, user);
    kf::core::copyToFieldTruncated(reinterpret_cast<char*>(&packet[56]), 32, host);
    std::memcpy(&packet[88], &address, 4);  // already in network order
    putLittleEndian(&packet[92], cookie, 4);
    return packet;
}

} // namespace kf::deviceservice
