/*
 * Keeps the device table as a copy-on-write snapshot and supplies the name and device-text rules
 * for working with its records. A writer takes m_writers first and m_mutex second, and holds
 * m_mutex only to swap the pointer, so a reader waits no longer than that. A snapshot already
 * taken stays valid and unchanged after a swap, because its shared pointer keeps the old table
 * alive.
 */
#include "tray/HardwareTable.h"

#include "platform/core/Text.h"

#include <cstring>

namespace kf::tray {

HardwareSnapshot HardwareTableStore::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_table;
}

void HardwareTableStore::publish(HardwareTable table)
{
    auto next = std::make_shared<const HardwareTable>(std::move(table));
    // Waits for a running update; otherwise that update would finish from its older copy and
    // overwrite this table.
    std::lock_guard writers(m_writers);
    std::lock_guard lock(m_mutex);
    m_table = std::move(next);
}

bool HardwareTableStore::update(const std::function<bool(HardwareTable&)>& change)
{
    std::lock_guard writers(m_writers);
    // snapshot() locks m_mutex itself, so that mutex must not be held here. change runs with
    // m_writers held: it may read a snapshot, but calling publish or update on the same store
    // would deadlock.
    HardwareTable table = *snapshot();
    if (!change(table)) return false;
    auto next = std::make_shared<const HardwareTable>(std::move(table));
    std::lock_guard lock(m_mutex);
    m_table = std::move(next);
    return true;
}

bool isSameDevice(const HardwareRecord& a, const HardwareRecord& b)
{
    return std::memcmp(&a.clsid, &b.clsid, sizeof(GUID)) == 0 &&
           kf::core::equalsNoCase(kf::core::fieldText(a.name), kf::core::fieldText(b.name));
}

int unitNumber(std::string_view name)
{
    const auto hash = name.find('#');
    if (hash == std::string_view::npos) return 0;
    int unit = 0;
    // The bound on unit stops long digit runs before int can overflow: "#1234567" gives 123456,
    // while "A#12 B" gives 12.
    for (std::size_t i = hash + 1; i < name.size() && name[i] >= '0' && name[i] <= '9' && unit < 100000; ++i)
        unit = unit * 10 + (name[i] - '0');
    return unit;
}

namespace {

std::string withoutSpaces(std::string_view text)
{
    std::string result;
    for (char c : text)
        if (c != ' ') result += c;
    return result;
}

// The longest prefix of text of at most bytes bytes that ends at a character boundary.
std::string_view cutAtCharacter(std::string_view text, std::size_t bytes)
{
    if (text.size() <= bytes) return text;
    // text[end] is the first byte left out. While it is a UTF-8 continuation byte (10xxxxxx) the
    // cut would split a character, so it moves back to the lead byte.
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

} // namespace

std::string shortNameForUnit(std::string_view shortName, int unit)
{
    constexpr std::size_t kFit = sizeof(HardwareRecord::shortName) - 1;
    if (unit <= 0 || unit >= 500 || shortName.find('#') != std::string_view::npos)
        return std::string(cutAtCharacter(withoutSpaces(shortName), kFit));
    const std::string suffix = "#" + std::to_string(unit);
    const std::string base = withoutSpaces(shortName);
    // The longest suffix is "#499", so the subtraction cannot wrap. "Front Desk Scanner" as unit
    // 12 keeps 15 - 3 = 12 bytes of its base: "FrontDeskSca#12".
    return std::string(cutAtCharacter(base, kFit - suffix.size())) + suffix;
}

std::optional<DeviceText> parseDeviceText(std::string_view hw)
{
    DeviceText device;
    const auto slash = hw.rfind('\\');
    const std::string_view classText = slash == std::string_view::npos ? hw : hw.substr(slash + 1);
    // The size test comes first because front() and back() need a non-empty view.
    if (classText.size() < 2 || classText.front() != '{' || classText.back() != '}') return std::nullopt;
    const auto clsid = GUID::parse(classText);
    if (!clsid) return std::nullopt;
    device.clsid = *clsid;
    if (slash != std::string_view::npos) device.host = std::string(hw.substr(0, slash));
    return device;
}

std::optional<std::size_t> findLockRecord(const HardwareTable& table, const DeviceText& device)
{
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (std::memcmp(&table[i].clsid, &device.clsid, sizeof(GUID)) != 0) continue;
        // A text without a host matches on class alone, so the first record of that class wins
        // whatever its host.
        if (device.host && !kf::core::equalsNoCase(kf::core::fieldText(table[i].host), *device.host)) continue;
        return i;
    }
    return std::nullopt;
}

std::string hardwareInfoText(const HardwareRecord& record)
{
    using kf::core::fieldText;
    return fieldText(record.host) + "\\" + record.clsid.toString() + "\\" + fieldText(record.name) + "\\" +
           fieldText(record.shortName) + "\\" + fieldText(record.user);
}

} // namespace kf::tray
