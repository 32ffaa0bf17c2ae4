#pragma once
// The agents' reads of their settings: a value of another type, a text longer than allowed or a failed
// read counts as missing, so that each loader reports it with its own message.
#include "platform/core/Types.h"
#include "platform/registry/Registry.h"

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace kf::agents {

// Text values hold at most this many characters unless a setting says otherwise.
inline constexpr std::size_t kMaxSettingText = 259;
// Paths, key pins and fingerprints are read whole, whatever their length: cut or dropped, a CA file or a
// pin would silently stop counting.
inline constexpr std::size_t kWholeText = std::numeric_limits<std::size_t>::max();

std::optional<std::string> textValue(const kf::registry::Key& key, std::string_view name, std::size_t maxBytes = kMaxSettingText);
std::optional<DWORD> dwordValue(const kf::registry::Key& key, std::string_view name);

} // namespace kf::agents
