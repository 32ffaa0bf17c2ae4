/*
 * Sorts print queues into fax devices and printers and records the ones to offer in the registry.
 * discoverDevices asks isFaxDevice for the kind and isSkippedDevice for exclusions, then creates a
 * key named by deviceSubkey for each queue that remains. Trouble with one queue is logged, and the
 * others still get their turn.
 */
#include "links/devices/DeviceList.h"

#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"

#include <array>
#include <string_view>

namespace kf::links::devices {
namespace {

// These are searched for in upper-cased driver text, so entries must be in upper case: "Adobe PDF
// Converter" is caught by "ADOBE PDF".
constexpr std::array kSkippedDrivers = {"KEYFOLD", "RAREVEZOV", "DOCUCOM PDF", "RURIDIDI", "ADOBE PDF"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

} // namespace

bool isFaxDevice(const kf::print::PrintQueue& queue)
{
    using kf::core::toUpper;
    return queue.isFax || contains(toUpper(queue.deviceUri), "FAX") || contains(toUpper(queue.name), "FAX") ||
           contains(toUpper(queue.makeAndModel), "FAX");
}

bool isSkippedDevice(const kf::print::PrintQueue& queue)
{
    const std::string driver = kf::core::toUpper(queue.makeAndModel);
    for (const char* name : kSkippedDrivers)
        if (contains(driver, name)) return true;
    return contains(kf::core::toUpper(queue.name), "RAREVEZOV");
}

std::string deviceSubkey(const std::string& printerName)
{
    // A backslash separates keys in a registry path and cannot be part of a key name:
    // "\\server\Laser" gives "LASER".
    const auto slash = printerName.rfind('\\');
    return kf::core::toUpper(slash == std::string::npos ? printerName : printerName.substr(slash + 1));
}

std::vector<DeviceRecord> discoverDevices(const std::vector<kf::print::PrintQueue>& queues, bool fax,
                                          const std::string& container)
{
    using kf::registry::Key;
    // Made outside the try below: without this key no device can be recorded, so its failure ends
    // the whole call.
    Key devicesKey = Key::create(HKEY_CURRENT_USER, container + (fax ? "\\Fax Devices" : "\\Print Devices"));
    std::vector<DeviceRecord> devices;
    for (const auto& queue : queues) {
        // The same test serves both lists, so a queue belongs to one of them or, when skipped, to
        // neither.
        if (isFaxDevice(queue) != fax || isSkippedDevice(queue)) continue;
        if (queue.name.size() > kMaxDeviceName || queue.deviceUri.size() > kMaxDeviceName ||
            queue.makeAndModel.size() > kMaxDeviceName) {
            kf::core::logWarning("Devices: \"" + queue.name.substr(0, 40) +
                                 "...\" not offered: its name, port or driver is longer than 127 bytes");
            continue;
        }
        try {
            Key deviceKey = Key::create(devicesKey.handle(), deviceSubkey(queue.name));
            devices.push_back({queue.name, queue.deviceUri, queue.makeAndModel});
            deviceKey.writeString("Port", queue.deviceUri);
            deviceKey.writeString("Driver", queue.makeAndModel);
        } catch (const std::exception& e) {
            kf::core::logWarning("Devices: \"" + queue.name + "\" not offered: " + e.what());
        }
    }
    return devices;
}

} // namespace kf::links::devices
