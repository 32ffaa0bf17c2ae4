/*
 * Reads a registry value as text up to its first zero byte. A wrong type, too many bytes or no
 * terminator gives nullopt, while a lone terminator gives an empty text.
 */
#include "shellext/RegistryText.h"

#include <algorithm>

namespace kf::shellext {

std::optional<std::string> readRegistryText(const kf::registry::Key& key, std::string_view name, std::size_t maxBytes)
{
    const auto value = key.readValue(name);
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return std::nullopt;
    const auto& data = value->data;
    if (data.size() > maxBytes) return std::nullopt;
    const auto end = std::find(data.begin(), data.end(), std::uint8_t{0});
    if (end == data.end()) return std::nullopt;
    return std::string(data.begin(), end);
}

} // namespace kf::shellext
