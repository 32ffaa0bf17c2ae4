#pragma once
// Reading and writing the values of a link page: texts as REG_SZ with their terminating zero, on/off and
// numbers as REG_DWORD.
#include "platform/registry/Registry.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kf::links::pages {

// A REG_SZ or REG_EXPAND_SZ text (not expanded) that fits a buffer of bufferBytes with its terminating
// zero; anything else counts as missing.
std::optional<std::string> readText(const kf::registry::Key& key, std::string_view name, std::size_t bufferBytes);
// A REG_DWORD; anything else counts as missing.
std::optional<DWORD> readNumber(const kf::registry::Key& key, std::string_view name);

kf::registry::Value textValue(std::string name, std::string_view text);
kf::registry::Value numberValue(std::string name, DWORD number);

} // namespace kf::links::pages
