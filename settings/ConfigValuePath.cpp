/*
 * Turns a value name into a registry key path and a value name, without touching the registry.
 * Names with a backslash are settled first and lead to the event keys; the others need an active
 * configuration and lead to its key, or to the key above it for factory defaults.
 */
#include "settings/ConfigValuePath.h"

#include "settings/ProductKey.h"

namespace kf::settings {
namespace {

constexpr std::string_view kEventProfiles = "EventProfiles";
constexpr std::string_view kDefaultPrefix = "Default/";

std::string withoutEvery(std::string_view text, std::string_view part)
{
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto found = text.find(part, at);
        // When nothing more is found, the count is huge and substr stops at the end of the text,
        // so the tail is kept.
        out += text.substr(at, found - at);
        if (found == std::string_view::npos) break;
        at = found + part.size();
    }
    return out;
}

} // namespace

std::optional<ConfigValueTarget> resolveConfigValue(std::string_view name, std::string_view hardware,
                                                    std::optional<std::string_view> activeKeyname,
                                                    bool readsFactoryDefaults)
{
    if (const auto slash = name.find('\\'); slash != std::string_view::npos) {
        if (name.substr(0, slash) != kEventProfiles) return std::nullopt;
        const std::string_view rest = name.substr(slash + 1);
        const auto second = rest.find('\\');
        if (second == std::string_view::npos) return ConfigValueTarget{productPath(hardware, kEventProfiles), std::string(rest)};
        // A value name with a "\" of its own would name a key below the event's key.
        if (rest.find('\\', second + 1) != std::string_view::npos) return std::nullopt;
        // For example, "EventProfiles\Copy\Target" gives the key path ending in
        // "EventProfiles\Copy" and the value name "Target".
        return ConfigValueTarget{productPath(hardware, kEventProfiles, rest.substr(0, second)),
                                 std::string(rest.substr(second + 1))};
    }
    // Event names have returned by now, so they resolve even when no configuration is active; a
    // "Default/" name does not.
    if (!activeKeyname) return std::nullopt;
    if (readsFactoryDefaults && name.starts_with(kDefaultPrefix))
        return ConfigValueTarget{productPath(hardware, "ScanProfiles"), withoutEvery(name, kDefaultPrefix)};
    return ConfigValueTarget{productPath(hardware, "ScanProfiles", *activeKeyname), std::string(name)};
}

} // namespace kf::settings
