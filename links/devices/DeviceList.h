#pragma once
// Which print queues the printer and fax links offer, and the registry record of each offered device.
#include "platform/print/Printers.h"

#include <string>
#include <vector>

namespace kf::links::devices {

// One offered device, its names as the print system reports them.
struct DeviceRecord {
    std::string PrinterName;
    std::string PortName;
    std::string DriverName;
};

// The longest name a device record keeps is 127 bytes; a device with a longer name is not offered (a cut
// name would never match the queue again).
constexpr std::size_t kMaxDeviceName = 127;

// A fax device: "FAX" in any case in its name, port or driver, or the print system's own fax mark.
bool isFaxDevice(const kf::print::PrintQueue& queue);
// Devices no link is offered for: our own and other PDF writers.
bool isSkippedDevice(const kf::print::PrintQueue& queue);
// The registry subkey of a device: its name after the last "\", in upper case.
std::string deviceSubkey(const std::string& printerName);

// Picks the fax devices (fax true) or the other printers from queues, writes each one's "Port" and
// "Driver" below container + "\Print Devices" or "\Fax Devices" (HKEY_CURRENT_USER) and answers the
// devices whose subkey could be written. Throws HResultError when the devices key cannot be created.
std::vector<DeviceRecord> discoverDevices(const std::vector<kf::print::PrintQueue>& queues, bool fax,
                                          const std::string& container);

} // namespace kf::links::devices
