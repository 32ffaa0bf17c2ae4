/*
 * Wraps single registry reads so that an absent value and a thrown HResultError both reach the
 * caller as nullopt.
 */
#include "agents/SettingValues.h"

#include "platform/core/HResult.h"

namespace kf::agents {

std::optional<std::string> textValue(const kf::registry::Key& key, std::string_view name, std::size_t maxBytes)
{
    try {
        const auto value = key.readValue(name);
        if (!value) return std::nullopt;
        auto text = value->text();
        // The limit is inclusive: by default a 259-byte text is returned, while one of 260 bytes
        // is dropped, not cut.
        if (!text || text->size() > maxBytes) return std::nullopt;
        return text;
    } catch (const kf::core::HResultError&) {
        return std::nullopt;
    }
}

std::optional<DWORD> dwordValue(const kf::registry::Key& key, std::string_view name)
{
    try {
        const auto value = key.readValue(name);
        return value ? value->dword() : std::nullopt;
    } catch (const kf::core::HResultError&) {
        return std::nullopt;
    }
}

} // namespace kf::agents
