/*
 * Keeps the one state the module's pages share, created on first use, and finds page names in it.
 */
#include "config/ConfigureState.h"

namespace kf::config {

std::string ConfigureState::pageName(DWORD page) const
{
    for (const auto& [number, name] : DefinedPages)
        if (number == page) return name;
    return {};
}

// Assigns in place, so references already taken from configureState() stay valid.
void ConfigureState::resetForTests() { *this = ConfigureState{}; }

ConfigureState& configureState()
{
    static ConfigureState state;
    return state;
}

} // namespace kf::config
