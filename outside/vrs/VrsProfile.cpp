/*
 * Turns a named profile file into a map of texts; a refused name, a missing file and a failed read
 * all give the same empty result.
 */
#include "outside/vrs/VrsProfile.h"

#include "platform/core/Files.h"
#include "platform/core/Text.h"

#include <system_error>

namespace kf::standins {

std::optional<std::map<std::string, std::string>> readVrsProfile(const std::filesystem::path& folder,
                                                                 std::string_view name)
{
    // The name becomes part of a path, so separators and dot names would lead out of the folder.
    // The explicit length 3 keeps the NUL in the searched set.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        return std::nullopt;
    const auto file = folder / (std::string(name) + ".cps");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::map<std::string, std::string> values;
    try {
        for (const auto& line : kf::core::split(kf::core::readFile(file), '\n')) {
            const auto trimmed = kf::core::trim(line);
            const auto equals = trimmed.find('=');
            if (equals == std::string_view::npos) continue;
            // Only the first equals sign divides, so "A=b=c" stores "b=c" under "A". A repeated
            // name keeps its last value.
            values[std::string(kf::core::trim(trimmed.substr(0, equals)))] = std::string(kf::core::trim(trimmed.substr(equals + 1)));
        }
    } catch (...) {
        return std::nullopt;
    }
    return values;
}

} // namespace kf::standins
