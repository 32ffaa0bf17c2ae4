#pragma once
// Opening the store's keys below HKEY_CURRENT_USER.
#include "platform/registry/Registry.h"

#include <optional>
#include <string_view>

namespace kf::settings {

// The key at path, or nothing when it does not exist or the path cannot name a key (an empty part, as
// a missing scanner name leaves). Other failures throw HResultError.
std::optional<kf::registry::Key> openUserKey(std::string_view path, DWORD access = KEY_READ);

} // namespace kf::settings
