#pragma once
// The model names under which VirtualReScan knows some scanners: the information object may report the
// first name, and the engine keeps that scanner's settings under the second. Tried in order; the first
// exact, case-sensitive match wins.
#include <string>
#include <string_view>

namespace kf::shared {

struct VrsModelAlias {
    std::string_view reported;
    std::string_view stored;
};
inline constexpr VrsModelAlias kVrsModelAliases[] = {
    {"Trevalon Morrant 612", "Trevalon Velkin QM 612"},
    {"Trevalon 8137 USB", "Trevalon 8137"},
    {"Trevalon Velkin QM538", "Trevalon Velkin QM 538"},
};

// The name VirtualReScan keeps the scanner's settings under.
inline std::string vrsStoredModelName(std::string_view reported)
{
    for (const auto& alias : kVrsModelAliases)
        if (reported == alias.reported) return std::string(alias.stored);
    return std::string(reported);
}

} // namespace kf::shared
