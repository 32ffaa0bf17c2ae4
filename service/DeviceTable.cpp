/*
 * Turns the registered device classes into rows, one per present unit, and keeps the shared table
 * in step with them. findDevices asks a temporary device object of each class for names and state,
 * and its rows carry no object. merge compares such rows with the table, creates a lasting object
 * for each new unit and releases those of units that went. merge and clear take the recursive
 * table lock themselves, so a thread that already holds it may call them.
 */
#include "service/DeviceTable.h"

#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"

#include <algorithm>

namespace kf::deviceservice {

// A null device and a failed call both give -1, so the result of createDevice may be passed on
// unchecked.
LONG sendDeviceCommand(IKFTDevice* device, DWORD code, LONG value)
{
    if (!device) return -1;
    _KFSCANINFO info{};
    info.Value = value;
    LONG status = 0;
    return SUCCEEDED(device->QueryValue(code, &info, nullptr, &status)) ? status : -1;
}

ComPtr<IKFTDevice> createDevice(const CLSID& deviceClass)
{
    ComPtr<IKFTDevice> device;
    const HRESULT hr = CoCreateInstance(deviceClass, nullptr, CLSCTX_INPROC_SERVER, IID_IKFTDevice, device.putVoid());
    if (FAILED(hr)) {
        kf::core::logWarning("device " + deviceClass.toString() + " skipped: it cannot be created (" + kf::core::nameForHResult(hr) + ")");
        return nullptr;
    }
    return device;
}

namespace {

// A plain substring search: case matters, and a word inside a longer one counts as found.
bool has(const std::string& capabilities, std::string_view word) { return capabilities.find(word) != std::string::npos; }

} // namespace

std::vector<HardwareRow> findDevices(const HostIdentity& host, const std::function<void(const std::string&)>& found)
{
    std::vector<HardwareRow> rows;
    std::vector<CLSID> classes;
    try {
        classes = kf::com::classesImplementingCategory(CATID_KFTDevice);
    } catch (const std::exception& error) {
        kf::core::logError(std::string("the device classes cannot be read: ") + error.what());
        return rows;
    }
    for (const CLSID& deviceClass : classes) {
        const auto device = createDevice(deviceClass);
        if (!device) continue;
        BSTR capabilities, nameText, shortName;
        device->GetCapabilities(&capabilities);
        const bool multiUnit = has(capabilities, kf::device::Capability::MultiScanner);
        // Must precede GetDeviceName, whose text is split into units below.
        if (multiUnit) sendDeviceCommand(device.get(), kf::device::MultiUnitQuery, kf::device::kMultiUnitMarker);
        device->GetDeviceName(&nameText);
        LONG channels = 0;
        device->GetUnitNumber(&channels);
        auto items = kf::core::split(nameText, ':');
        // "A:B" gives rows for A and B on a multi-unit device, but for A alone on any other.
        if (!multiUnit && items.size() > 1) items.resize(1);
        for (const auto& item : items) {
            const long unit = unitNumberOf(item);
            // One object serves all units of the class, so the unit is selected before its
            // presence and model are asked for.
            if (multiUnit) sendDeviceCommand(device.get(), kf::device::SelectUnit, static_cast<LONG>(unit));
            LONG present = 0;
            if (FAILED(device->GetPresence(&present)) || present != 1) continue;
            // Shared by all passes: without the clearing, a failed GetModelName could leave the
            // previous unit's text in this row.
            shortName.clear();
            device->GetModelName(&shortName);
            HardwareRow row;
            row.deviceClass = deviceClass;
            row.flags = RowFlag::Always;
            if (channels != 0) row.flags |= RowFlag::Channels;
            // Units numbered 500 or above go without this flag even when the capabilities name it.
            if (has(capabilities, kf::device::Capability::LcdProfiles) && unit < 500) row.flags |= RowFlag::LcdProfiles;
            if (has(capabilities, kf::device::Capability::LcdButtons)) row.flags |= RowFlag::LcdButtons;
            if (multiUnit) row.flags |= RowFlag::MultiUnit;
            row.address = host.address;
            row.setHost(host.name);
            row.setName(item);
            row.setShortName(shortName);
            found(item);
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// The pointer leads into m_rows, so it holds only under the lock and until rows are added or
// removed. Units of one multi-unit device share a class; the first one wins.
HardwareRow* DeviceTable::findByClass(const CLSID& deviceClass)
{
    const auto it = std::find_if(m_rows.begin(), m_rows.end(), [&](const HardwareRow& r) { return r.deviceClass == deviceClass; });
    return it == m_rows.end() ? nullptr : &*it;
}

DeviceTable::MergeResult DeviceTable::merge(std::vector<HardwareRow> found)
{
    auto held = lock();
    MergeResult result;
    // Fixed before the loops, so stopping and starting devices hear the same number. With A and B
    // in the table and B and C found, A is told 2 and goes, B is left alone, and C is told 2 and
    // appended.
    const auto localCount = static_cast<LONG>(found.size());
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        const bool stays = std::any_of(found.begin(), found.end(), [&](const HardwareRow& f) { return f.isSameUnit(*it); });
        if (stays) {
            ++it;
            continue;
        }
        if (it->device) sendDeviceCommand(it->device.get(), kf::device::MonitoringStops, localCount);
        // Released before the copy, so that result.removed holds no device object.
        it->device.reset();
        result.removed.push_back(*it);
        it = m_rows.erase(it);
    }
    for (auto& row : found) {
        // Searches the table as it grows, so a unit listed twice in found is added once.
        if (std::any_of(m_rows.begin(), m_rows.end(), [&](const HardwareRow& r) { return r.isSameUnit(row); })) continue;
        // The row is added even when this gives null; users of a row must check its device.
        row.device = createDevice(row.deviceClass);
        if (row.device && (row.flags & RowFlag::MultiUnit))
            sendDeviceCommand(row.device.get(), kf::device::SelectUnit, static_cast<LONG>(unitNumberOf(row.nameText())));
        if (row.device) sendDeviceCommand(row.device.get(), kf::device::MonitoringStarts, localCount);
        // The copy has to come before the move below, which gives up the contents of row.
        result.added.push_back(row);
        m_rows.push_back(std::move(row));
    }
    result.changed = !result.removed.empty() || !result.added.empty();
    return result;
}

void DeviceTable::clear()
{
    auto held = lock();
    // Rows are erased only after the loop, so each device is told the full count.
    for (auto& row : m_rows) {
        if (row.device) sendDeviceCommand(row.device.get(), kf::device::MonitoringStops, static_cast<LONG>(m_rows.size()));
        row.device.reset();
    }
    m_rows.clear();
}

} // namespace kf::deviceservice
