#pragma once
// The registry's limits on key names, value names and the depth of keys, as one set of checks for every
// function that takes a name or a path and for the reader of export files. Internal to the registry layer.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kf::registry {

// What a name or a key's level breaks, as a text for the caller's error ("a key name of 300 characters
// (at most 255)"), or nothing when it is within the limit. Names are counted in characters as the system
// counts them, in UTF-16 code units (a byte that is not UTF-8 counts as one).
std::optional<std::string> keyNameLengthFault(std::string_view name);
std::optional<std::string> valueNameLengthFault(std::string_view name);
std::optional<std::string> keyDepthFault(std::size_t levels);

} // namespace kf::registry
