#include "tray/EventRouting.h"

#include <fstream>

namespace kf::tray {

namespace {

// Cuts the text after the last "!" off rest and answers it; false when rest holds no "!".
bool cutLastPart(std::string& rest, std::string& part)
{
    const auto bang = rest.rfind('!');
    if (bang == std::string::npos) return false;
    part = rest.substr(bang + 1);
    rest.resize(bang);
    return true;
}

} // namespace

std::optional<DeviceEventParts> splitDeviceEvent(std::string_view text)
{
    if (text.size() > kMaxEventString) return std::nullopt;
    DeviceEventParts parts;
    std::string rest(text);
    if (cutLastPart(rest, parts.counter) && cutLastPart(rest, parts.event)) cutLastPart(rest, parts.unit);
    parts.classText = std::move(rest);
    if (parts.counter.size() > kMaxCounterPart || parts.event.size() > kMaxEventPart || parts.unit.size() > kMaxUnitPart)
        return std::nullopt;
    return parts;
}

std::optional<InjectedEvent> parseInjectedEvent(std::string_view text)
{
    const auto scanner = text.find("#:");
    const auto button = text.find("##");
    const auto list = text.find("#<");
    const auto names = text.find("#>");
    if (scanner == std::string_view::npos || button == std::string_view::npos) return std::nullopt;
    if (list == std::string_view::npos && names == std::string_view::npos) return std::nullopt;
    const auto buttonEnd = list != std::string_view::npos ? list : names;
    // The scanner ends where the button begins, and the button (after its type letter) before its end.
    if (button < scanner + 2 || buttonEnd < button + 3) return std::nullopt;
    InjectedEvent event;
    event.scanner = text.substr(scanner + 2, button - scanner - 2);
    event.type = text[button + 2];
    event.button = text.substr(button + 3, buttonEnd - button - 3);
    event.hasListFile = list != std::string_view::npos;
    event.documents = text.substr((event.hasListFile ? list : names) + 2);
    return event;
}

std::vector<std::string> splitFileNames(std::string_view text)
{
    std::vector<std::string> names;
    while (!text.empty()) {
        const auto end = text.find('\x03');
        if (end != 0) names.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return names;
}

std::vector<std::string> readListFile(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    if (!in) return lines;
    // Lines are taken whole: a path cut at some length would name another file.
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace kf::tray
