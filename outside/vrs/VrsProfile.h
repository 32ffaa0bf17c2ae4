#pragma once
// A VRS profile of the stand-in engine: "<folder>/<name>.cps", lines "Name=value" (CR LF or LF).
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kf::standins {

// The profile's values by name; nothing when the name is no plain file name or the file cannot be read.
std::optional<std::map<std::string, std::string>> readVrsProfile(const std::filesystem::path& folder,
                                                                 std::string_view name);

} // namespace kf::standins
