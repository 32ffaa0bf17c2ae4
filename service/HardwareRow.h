#pragma once
// One row of the device service's device table, what clients read of it, and the lock-request datagram
// sent for a network device.
#include "interfaces/IKFTDevice.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Guid.h"
#include "platform/core/Types.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kf::deviceservice {

// Flag bits of a row.
namespace RowFlag {
constexpr DWORD Always = 0x1 | 0x8;  // set on every row
constexpr DWORD Locked = 0x4;
constexpr DWORD Channels = 0x10;     // the device's channel count is not 0
constexpr DWORD LcdProfiles = 0x20;  // "LCDPROFILES" and a unit number below 500
constexpr DWORD MultiUnit = 0x80;    // "MULTISCANNER"
constexpr DWORD LcdButtons = 0x100;  // "KFTLCDBUTTONS"
} // namespace RowFlag

// One device unit. Texts are zero-terminated in their widths, cut at a whole character.
struct HardwareRow {
    CLSID deviceClass{};
    char name[32]{};
    char shortName[16]{};
    char host[32]{};
    LONG address = 0;  // IPv4 in network byte order; -1 broadcast
    DWORD flags = 0;
    ComPtr<IKFTDevice> device;  // the device object held for the unit, or none

    void setName(std::string_view text);
    void setShortName(std::string_view text);
    void setHost(std::string_view text);
    std::string nameText() const;
    std::string shortNameText() const;
    std::string hostText() const;
    // The same unit: same class and same name.
    bool isSameUnit(const HardwareRow& other) const;
};

// The row's short name as clients see it: with " #<n>" when the name carries "#" and a unit n other than 0.
std::string displayShortName(const HardwareRow& row);
// The unit number after the first "#" of a name; 0 without one.
long unitNumberOf(std::string_view name);

// A network device named "host\{class}": nothing when the text has no "\", no class id after it, or is
// longer than 247 characters.
struct NetworkHardware {
    std::string host;
    CLSID deviceClass{};
};
std::optional<NetworkHardware> parseNetworkHardware(std::string_view hw);

constexpr std::uint32_t kLockRequestType = 0x0F004002;
constexpr std::uint32_t kLockGrantedType = 0x0F004003;
constexpr std::size_t kLockRequestSize = 96;
constexpr std::uint16_t kLockRequestPort = 4444;

// The lock request for the row's device, field by field: type and 0x0100 (little-endian), the class in
// its record layout, user and host (each at most 31 bytes and zero-terminated), the address as given
// (network order), the cookie (little-endian). Every other byte is zero.
std::array<std::uint8_t, kLockRequestSize> lockRequestPacket(const CLSID& deviceClass, std::string_view user,
                                                             std::string_view host, std::uint32_t address, std::uint32_t cookie);

} // namespace kf::deviceservice
