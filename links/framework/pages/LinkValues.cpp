/*
 * Converts between C++ values and registry values of two kinds, text and 32-bit numbers. The
 * readers fold an absent value and one of the wrong type into the same nullopt; the builders fill
 * a Value in memory and leave the writing to the caller.
 */
#include "links/framework/pages/LinkValues.h"

#include <cstring>

namespace kf::links::pages {

std::optional<std::string> readText(const kf::registry::Key& key, std::string_view name, std::size_t bufferBytes)
{
    const auto value = key.readValue(name);
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return std::nullopt;
    auto text = value->text();
    // The added byte is the terminating zero: with bufferBytes 512 a text of 511 bytes passes and
    // one of 512 is refused, not cut.
    if (!text || text->size() + 1 > bufferBytes) return std::nullopt;
    return text;
}

std::optional<DWORD> readNumber(const kf::registry::Key& key, std::string_view name)
{
    const auto value = key.readValue(name);
    if (!value || value->type != REG_DWORD) return std::nullopt;
    return value->dword();
}

kf::registry::Value textValue(std::string name, std::string_view text)
{
    kf::registry::Value value{std::move(name), REG_SZ, {}};
    value.data.assign(text.begin(), text.end());
    // The zero is part of the stored data, so an empty text gives one byte, not none.
    value.data.push_back(0);
    return value;
}

kf::registry::Value numberValue(std::string name, DWORD number)
{
    kf::registry::Value value{std::move(name), REG_DWORD, std::vector<std::uint8_t>(sizeof number)};
    std::memcpy(value.data.data(), &number, sizeof number);
    return value;
}

} // namespace kf::links::pages
