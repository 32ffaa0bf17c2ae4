#pragma once
// The tray program's hardware table: one record per device, in the order the device service reports
// them. The table is published as immutable snapshots: readers take a snapshot and read it without a
// lock while a refresh or a lock change builds the next one, so no reader ever sees a table freed or
// half-built under it.
#include "platform/core/Guid.h"
#include "platform/core/Types.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::tray {

struct HardwareRecord {
    GUID clsid;           // device class parsed from the service's device text
    char name[32];        // device name; a unit number follows a "#" in it
    char shortName[16];   // short device name
    char host[32];        // host that owns the device
    LONG address;         // network address of that host, as the service reports it
    DWORD flags;          // the service's flags with the tray's own bit 0x40
    char user[80];        // who holds the lock; "Unknown User" when not locked
};
static_assert(sizeof(HardwareRecord) == 184);
static_assert(offsetof(HardwareRecord, name) == 16);
static_assert(offsetof(HardwareRecord, shortName) == 48);
static_assert(offsetof(HardwareRecord, host) == 64);
static_assert(offsetof(HardwareRecord, address) == 96);
static_assert(offsetof(HardwareRecord, flags) == 100);
static_assert(offsetof(HardwareRecord, user) == 104);

// Flag bits the tray reads or sets.
constexpr DWORD kHardwarePresent = 0x1;         // cleared for units of 500 and more; always reported set
constexpr DWORD kHardwareLocked = 0x4;
constexpr DWORD kHardwareMultiFunction = 0x10;   // numbered functions instead of named buttons
constexpr DWORD kHardwareLcdProfiles = 0x20;     // the device shows event profiles on its LCD
constexpr DWORD kHardwareProfilesWritten = 0x40; // set by the tray once the LCD profile list is written
constexpr DWORD kHardwareLcdButtons = 0x100;     // the device has LCD buttons and needs a device-attach job

using HardwareTable = std::vector<HardwareRecord>;

// The text GetHardwareInfo gives of a record: "host\{class}\name\short name\user".
std::string hardwareInfoText(const HardwareRecord& record);
using HardwareSnapshot = std::shared_ptr<const HardwareTable>;

// The live table. Any thread.
class HardwareTableStore {
public:
    // The table now; never null (empty until the first publish).
    HardwareSnapshot snapshot() const;
    void publish(HardwareTable table);
    // Builds the next table from the current one under the writers' lock, so two changes never undo each
    // other. change answers false to publish nothing.
    bool update(const std::function<bool(HardwareTable&)>& change);

private:
    mutable std::mutex m_mutex;   // held only to swap or copy the pointer
    std::mutex m_writers;         // one change at a time
    HardwareSnapshot m_table = std::make_shared<const HardwareTable>();
};

// Whether two records are of the same class (byte for byte) and name (without regard to case).
bool isSameDevice(const HardwareRecord& a, const HardwareRecord& b);
// The number after the first "#" of a name; 0 without "#" or number.
int unitNumber(std::string_view name);
// The short name a record keeps for its unit: unit 0 removes every space; units 1 to 499 add "#<unit>"
// when there is no "#", then remove every space. The result fits the 16-byte field: a longer one is cut at
// a character boundary before its "#<unit>", which is always kept.
std::string shortNameForUnit(std::string_view shortName, int unit);

// A device text of the lock methods: "{class}" (this computer) or "host\{class}" (the class is the text
// after the last "\").
struct DeviceText {
    std::optional<std::string> host;
    GUID clsid{};
};
std::optional<DeviceText> parseDeviceText(std::string_view hw);
// The index of the first record that the device text names; nothing when none does.
std::optional<std::size_t> findLockRecord(const HardwareTable& table, const DeviceText& device);

} // namespace kf::tray
