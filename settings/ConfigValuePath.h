#pragma once
// Where the value names of the Get/SetConfigRegistry methods point. A name with a "\" must start with
// "EventProfiles": "EventProfiles\<event>\<name>" is a value of that event of the active scanner,
// "EventProfiles\<name>" a value of the scanner's EventProfiles key; a further "\" is refused. Any other name is a value of the
// active configuration's key; for string reads a name starting "Default/" is read, with every "Default/"
// removed, from the scanner's ScanProfiles key itself (the factory defaults).
#include <optional>
#include <string>
#include <string_view>

namespace kf::settings {

struct ConfigValueTarget {
    std::string keyPath;   // below HKEY_CURRENT_USER
    std::string valueName;
};

// The key and value for name on scanner hardware. activeKeyname is the active configuration's key name,
// or nothing when there is none. Answers nothing when the name is refused (not an event path, or a
// configuration value without an active configuration).
std::optional<ConfigValueTarget> resolveConfigValue(std::string_view name, std::string_view hardware,
                                                    std::optional<std::string_view> activeKeyname,
                                                    bool readsFactoryDefaults);

} // namespace kf::settings
