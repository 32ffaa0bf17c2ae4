/*
 * Turns the buttons of the configured devices into named events and semaphores, and turns a fired
 * event back into a notice that names the button. Control runs from readDeviceButtons through
 * build, which plans and creates the objects, to waitHandles and then noticeFor, which takes the
 * position of the handle that fired. That works because button events are numbered from 0 in list
 * order across the devices, so a position in waitHandles equals an event id. A new build replaces
 * the lists, so handles and positions taken earlier no longer apply.
 */
#include "service/ButtonObjects.h"

#include "interfaces/ButtonObjectNames.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "service/DeviceTable.h"

#include <algorithm>
#include <cstdio>

namespace kf::deviceservice {
namespace {

std::vector<std::string> firstNames(std::string_view list, int count)
{
    auto names = kf::core::split(list, ',');
    // A list shorter than the count is kept as it is, so a device can get fewer events than it has
    // buttons.
    if (static_cast<int>(names.size()) > count) names.resize(static_cast<std::size_t>(std::max(count, 0)));
    return names;
}

// "A:B:x,y" gives the groups "A" and "B" (each ended by ":") and the last part "x,y".
std::vector<std::string> groupsOf(std::string_view buttonText)
{
    const auto lastColon = buttonText.rfind(':');
    if (lastColon == std::string_view::npos) return {};
    return kf::core::split(buttonText.substr(0, lastColon), ':');
}

} // namespace

std::string deviceIdOf(const HardwareRow& row)
{
    std::string id = row.deviceClass.toString();
    // Units of one class share the class id, so the unit's name keeps their object names apart.
    if (row.flags & RowFlag::MultiUnit) id += "!" + row.nameText();
    return id;
}

// Appends one device's entries without creating any object. A device without buttons gets nothing,
// not even a "Configure" event. Semaphore names are stored with the keyword prefix, event names
// without it; build adds it for events.
void planDeviceObjects(const DeviceButtons& d, int& nextId, std::vector<EventEntry>& events, std::vector<SemaphoreEntry>& semaphores)
{
    if (d.buttonCount <= 0) return;
    const auto add = [&](std::string name) { events.push_back({false, nextId++, 0, std::move(name)}); };
    const bool channelId = d.capabilities.find(kf::device::Capability::ChannelId) != std::string::npos;
    if (d.buttonCount == 1) {
        add(d.deviceId + "!" + d.buttonText + "!0");
    } else if (!d.hasChannels) {
        int j = 0;
        for (const auto& name : firstNames(d.buttonText, d.buttonCount)) add(d.deviceId + "!" + name + "!" + std::to_string(j++));
    } else if (channelId) {
        // One event stands for a whole group; which button was pressed comes from the semaphore
        // count. "A:B:x,y" gives "A:CHANNELID!0" and "B:CHANNELID!1".
        int number = 0;
        for (const auto& group : groupsOf(d.buttonText)) add(d.deviceId + "!" + group + ":CHANNELID!" + std::to_string(number++));
    } else {
        // Each group is paired with each name and the numbers run on across groups: "A:B:x,y" with
        // two buttons gives A:x!0, A:y!1, B:x!2 and B:y!3.
        const auto lastColon = d.buttonText.rfind(':');
        const auto names = firstNames(lastColon == std::string::npos ? std::string_view{} : std::string_view(d.buttonText).substr(lastColon + 1), d.buttonCount);
        int number = 0;
        for (const auto& group : groupsOf(d.buttonText))
            for (const auto& name : names) add(d.deviceId + "!" + group + ":" + name + "!" + std::to_string(number++));
    }
    if (d.hasChannels && channelId) semaphores.push_back({0, d.buttonCount, std::string(kButtonObjectKeyword) + d.deviceId + "!CHANNELMUX"});
    // The id is not advanced, because this event is not among the wait handles; advancing it would
    // shift later buttons away from their positions.
    events.push_back({true, nextId, 0, d.deviceId + "!Configure"});
}

// The callback must not be empty, as it is called for each object.
void ButtonObjects::build(const std::vector<DeviceButtons>& devices, const std::function<void(const std::string&)>& log)
{
    close();
    int nextId = 0;
    for (const auto& device : devices) {
        const std::size_t firstEvent = m_events.size();
        const std::size_t firstSemaphore = m_semaphores.size();
        planDeviceObjects(device, nextId, m_events, m_semaphores);
        for (std::size_t i = firstSemaphore; i < m_semaphores.size(); ++i) {
            auto& s = m_semaphores[i];
            // The maximum is one above the button count because noticeFor adds a count of its own
            // to read the value: with 4 buttons and 4 counts pending, that fifth still fits.
            s.handle = CreateSemaphore(nullptr, 0, s.buttonCount + 1, s.name.c_str());
            if (!s.handle) kf::core::logError("cannot create the semaphore " + s.name);
            log("Added semaphore for '" + s.name + "' - maxcount = " + std::to_string(s.buttonCount + 1));
        }
        for (std::size_t i = firstEvent; i < m_events.size(); ++i) {
            auto& e = m_events[i];
            // A button event resets itself when a wait takes it. The "Configure" event is
            // manual-reset, so a request stays set until noticeFor clears it.
            e.handle = CreateEvent(nullptr, e.passive ? TRUE : FALSE, FALSE, (std::string(kButtonObjectKeyword) + e.name).c_str());
            if (!e.handle) kf::core::logError("cannot create the event " + e.name);
            log(std::string(e.passive ? "Added passive event for '" : "Added event monitor for '") + e.name +
                "' - EventID = " + std::to_string(e.id));
        }
    }
}

void ButtonObjects::close()
{
    for (auto& e : m_events)
        if (e.handle) CloseHandle(e.handle);
    for (auto& s : m_semaphores)
        if (s.handle) CloseHandle(s.handle);
    m_events.clear();
    m_semaphores.clear();
}

// The handles remain owned by this object and are closed by close() or the next build.
std::vector<HANDLE> ButtonObjects::waitHandles() const
{
    std::vector<HANDLE> handles;
    for (const auto& e : m_events)
        if (!e.passive) handles.push_back(e.handle);
    return handles;
}

std::optional<ButtonNotice> ButtonObjects::noticeFor(int index)
{
    ButtonNotice notice;
    // Passive events share their id with the next device's first button: only button events answer.
    const auto event = std::find_if(m_events.begin(), m_events.end(), [&](const EventEntry& e) { return !e.passive && e.id == index; });
    if (event == m_events.end()) return std::nullopt;
    // A device's events are listed with its "Configure" event last, so the first passive event after the
    // press is the pressed device's own; a request pending on another device is left for that device.
    const auto configure = std::find_if(event, m_events.end(), [](const EventEntry& e) { return e.passive; });
    if (configure != m_events.end() && configure->handle && WaitForSingleObject(configure->handle, 0) == WAIT_OBJECT_0) {
        ResetEvent(configure->handle);
        notice.code = kConfigureCode;
    }
    kf::core::logDebug("Event triggered for '" + event->name + "' - " + (notice.code == kConfigureCode ? "Configure" : "invoke"));
    const std::string& name = event->name;
    if (name.find("CHANNELID") == std::string::npos) {
        notice.text = name;
        return notice;
    }
    // The device id is the 38-character class id, or for a multi-unit device everything before the
    // second "!". "{class}!A:CHANNELID!0" has two marks, "{class}!Unit!A:CHANNELID!0" has three.
    std::string id = name.substr(0, 38);
    if (std::count(name.begin(), name.end(), '!') >= 3) id = name.substr(0, name.find('!', name.find('!') + 1));
    const auto semaphore = std::find_if(m_semaphores.begin(), m_semaphores.end(), [&](const SemaphoreEntry& s) {
        std::string stem = s.name.substr(kButtonObjectKeyword.size());
        stem = stem.substr(0, stem.rfind('!'));
        return stem == id;
    });
    if (semaphore == m_semaphores.end() || !semaphore->handle) return std::nullopt;
    LONG previous = 0;
    // Releasing is how the count is read: it returns the value before the call. With 3 counts
    // pending, previous is 3 and the loop below then takes all 4, so the next press starts from
    // zero.
    if (!ReleaseSemaphore(semaphore->handle, 1, &previous)) return std::nullopt;
    while (WaitForSingleObject(semaphore->handle, 0) == WAIT_OBJECT_0) {}
    char channel[32];
    // The width follows the number of buttons, not the one pressed: a count of 3 gives ":F3!3" on
    // a device with 4 buttons and ":F03!3" on one with 12.
    std::snprintf(channel, sizeof channel, semaphore->buttonCount < 10 ? ":F%d!%d" : ":F%02d!%d", static_cast<int>(previous),
                  static_cast<int>(previous));
    notice.text = name.substr(0, name.find(':')) + channel;
    return notice;
}

std::vector<DeviceButtons> readDeviceButtons(const std::vector<HardwareRow>& rows)
{
    std::vector<DeviceButtons> devices;
    for (const auto& row : rows) {
        ComPtr<IKFTDevice> device = row.device ? row.device : createDevice(row.deviceClass);
        if (!device) continue;
        std::int16_t count = 0;
        // A device skipped here gets no objects at all, and the ids of the devices after it close
        // up.
        if (FAILED(device->GetButtonCount(&count)) || count <= 0) continue;
        DeviceButtons d;
        d.deviceId = deviceIdOf(row);
        d.buttonCount = count;
        device->GetButtonNames(&d.buttonText);
        LONG channels = 0;
        device->GetUnitNumber(&channels);
        d.hasChannels = channels != 0;
        device->GetCapabilities(&d.capabilities);
        devices.push_back(std::move(d));
    }
    return devices;
}

} // namespace kf::deviceservice
