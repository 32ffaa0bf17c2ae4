#pragma once
// The device table: one row per device unit found, shared by the main thread, the user thread and the
// calls of HardwareStatus clients, behind one lock.
#include "service/HardwareRow.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kf::deviceservice {

// This machine as rows name it.
struct HostIdentity {
    std::string name;      // host name
    LONG address = 0;      // IPv4, network byte order
};

// The device units present now, one row each (no device object held): every class of CATID_KFTDevice,
// each unit of a multi-unit device, skipping classes that cannot be created and absent units. found is
// told the name of each unit.
std::vector<HardwareRow> findDevices(const HostIdentity& host, const std::function<void(const std::string& name)>& found);

class DeviceTable {
public:
    // The table lock; held by whoever reads or changes rows.
    std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(m_mutex); }

    // With the lock held:
    std::vector<HardwareRow>& rows() { return m_rows; }
    const std::vector<HardwareRow>& rows() const { return m_rows; }
    // The first row of deviceClass, or null.
    HardwareRow* findByClass(const CLSID& deviceClass);

    struct MergeResult {
        bool changed = false;
        std::vector<HardwareRow> removed;  // copies of the rows that went (their device objects dropped)
        std::vector<HardwareRow> added;    // copies of the rows that came
    };
    // Makes the table the found units: rows without a unit in found go (their held device object gets
    // the drop command and is released); units not in the table are appended with their device object
    // created, their unit selected and told that monitoring starts (argument: the local device count).
    MergeResult merge(std::vector<HardwareRow> found);
    // Tells every held device object that the service stops, releases them and empties the table.
    void clear();

private:
    mutable std::recursive_mutex m_mutex;
    std::vector<HardwareRow> m_rows;
};

// Sends a device command with an argument in the record's Value; answers the device's status, or -1
// when the call itself failed.
LONG sendDeviceCommand(IKFTDevice* device, DWORD code, LONG value);
// Creates the device object of a class in process; null when it cannot be created.
ComPtr<IKFTDevice> createDevice(const CLSID& deviceClass);

} // namespace kf::deviceservice
