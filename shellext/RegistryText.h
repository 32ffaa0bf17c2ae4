#pragma once
// Registry texts read as the folder command reads them: REG_SZ or REG_EXPAND_SZ (not expanded) that end
// with their terminator within a buffer of maxBytes; anything else counts as missing.
#include "platform/registry/Registry.h"

#include <optional>
#include <string>
#include <string_view>

namespace kf::shellext {

std::optional<std::string> readRegistryText(const kf::registry::Key& key, std::string_view name, std::size_t maxBytes);

} // namespace kf::shellext
