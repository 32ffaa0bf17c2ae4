#pragma once
// The named kernel objects through which scanner buttons reach the service: one event per button (or per
// channel), one passive "Configure" event per device and one channel semaphore per channel device; and
// what a signalled event tells the tray program.
#include "platform/kobj/KernelObjects.h"
#include "service/HardwareRow.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kf::deviceservice {

// What the device object says of a device's buttons.
struct DeviceButtons {
    std::string deviceId;    // the class text in braces, with "!" and the unit name for a multi-unit device
    std::string buttonText;  // names separated by ","; channel groups ending in ":" first
    int buttonCount = 0;
    bool hasChannels = false;
    std::string capabilities;
};

struct EventEntry {
    bool passive = false;  // "Configure": manual-reset, not waited on
    int id = 0;            // non-passive events count up from 0 over all devices: their index in the wait
    HANDLE handle = 0;
    std::string name;      // without the keyword of the user's namespace
};
struct SemaphoreEntry {
    HANDLE handle = 0;
    int buttonCount = 0;
    std::string name;      // "Local\<device id>!CHANNELMUX"
};

// The device id of a row: its class text, and "!" with its name for a multi-unit device.
std::string deviceIdOf(const HardwareRow& row);

// Appends the objects of one device (handles 0) to events and semaphores; nextId is the id of the next
// non-passive event and is advanced. Passive events carry the id that the next button event will have.
void planDeviceObjects(const DeviceButtons& device, int& nextId, std::vector<EventEntry>& events,
                       std::vector<SemaphoreEntry>& semaphores);

// An event string for the tray and its in/out code (0x7777: a configure request).
struct ButtonNotice {
    std::string text;
    LONG code = 0;
};
constexpr LONG kConfigureCode = 0x7777;

class ButtonObjects {
public:
    ButtonObjects() = default;
    ~ButtonObjects() { close(); }
    ButtonObjects(const ButtonObjects&) = delete;
    ButtonObjects& operator=(const ButtonObjects&) = delete;

    // Closes the previous objects and creates those of devices; log receives a line per object made.
    void build(const std::vector<DeviceButtons>& devices, const std::function<void(const std::string&)>& log);
    void close();

    const std::vector<EventEntry>& events() const { return m_events; }
    const std::vector<SemaphoreEntry>& semaphores() const { return m_semaphores; }
    // The handles of the non-passive events in list order: the start of the wait array.
    std::vector<HANDLE> waitHandles() const;

    // What the signalled non-passive event index tells the tray: its name, or for a channel its group
    // with the channel the semaphore carried; the code is 0x7777 when the pressed device's own "Configure"
    // event was set (it is reset). Nothing when a channel event finds no semaphore or the semaphore cannot
    // be released.
    std::optional<ButtonNotice> noticeFor(int index);

private:
    std::vector<EventEntry> m_events;
    std::vector<SemaphoreEntry> m_semaphores;
};

// The button description of each row, read from its device object (rows without buttons are left out).
std::vector<DeviceButtons> readDeviceButtons(const std::vector<HardwareRow>& rows);

} // namespace kf::deviceservice
