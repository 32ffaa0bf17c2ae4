/*
 * Builds the names of the events that carry a device's button presses, and signals an event by
 * name. A press name joins the keyword, device id, button and a running number, so creator and
 * setter must pass identical inputs to meet on the same event.
 */
#include "outside/devicekit/ButtonEvents.h"

#include "interfaces/ButtonObjectNames.h"
#include "platform/core/Text.h"
#include "platform/kobj/KernelObjects.h"

namespace kf::devicekit {
namespace {

std::vector<std::string> firstNames(std::string_view list, int count)
{
    std::vector<std::string> names = kf::core::split(list, ',');
    // Surplus names are dropped but missing ones are not padded, so the result can be shorter than
    // count.
    if (static_cast<int>(names.size()) > count) names.resize(static_cast<std::size_t>(count));
    return names;
}

} // namespace

std::string deviceId(const CLSID& classId, std::string_view unitName)
{
    std::string id = classId.toString();
    if (!unitName.empty()) id += "!" + std::string(unitName);
    return id;
}

std::vector<ButtonEvent> buttonEvents(std::string_view id, std::string_view buttonText, int buttonCount, int channels,
                                      std::string_view capabilities)
{
    std::vector<ButtonEvent> events;
    const std::string prefix = std::string(kButtonObjectKeyword) + std::string(id) + "!";
    if (buttonCount <= 0) return events;
    // A lone button takes the whole text unsplit, commas included, and number 0.
    if (buttonCount == 1) {
        events.push_back({std::string(buttonText), prefix + std::string(buttonText) + "!0"});
        return events;
    }
    if (channels == 0) {
        int j = 0;
        for (const auto& name : firstNames(buttonText, buttonCount)) events.push_back({name, prefix + name + "!" + std::to_string(j++)});
        return events;
    }
    if (capabilities.find("CHANNELID") != std::string_view::npos) return events; // the tray signals the channels
    // The last colon parts groups from buttons: "A:B:Scan,Copy" with two buttons gives A:Scan 0,
    // A:Copy 1, B:Scan 2, B:Copy 3. The number runs on across groups, and channels matters only as
    // zero or not.
    const auto lastColon = buttonText.rfind(':');
    if (lastColon == std::string_view::npos) return events;
    const auto names = firstNames(buttonText.substr(lastColon + 1), buttonCount);
    int number = 0;
    for (const auto& group : kf::core::split(buttonText.substr(0, lastColon), ':'))
        for (const auto& name : names) {
            const std::string button = group + ":" + name;
            events.push_back({button, prefix + button + "!" + std::to_string(number++)});
        }
    return events;
}

std::string configureEventName(std::string_view id)
{
    return std::string(kButtonObjectKeyword) + std::string(id) + "!Configure";
}

bool setNamedEvent(const std::string& name)
{
    const HANDLE event = OpenEvent(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (!event) return false;
    const bool set = SetEvent(event) != FALSE;
    CloseHandle(event);
    return set;
}

} // namespace kf::devicekit
