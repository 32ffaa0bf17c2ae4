#include "platform/registry/NameLimits.h"

#include "platform/core/Text.h"
#include "platform/registry/Registry.h"

namespace kf::registry {
namespace {

// A name of at most limit bytes is within limit characters, since no character takes fewer bytes in
// UTF-8 than code units in UTF-16; only a longer one is counted.
std::optional<std::string> lengthFault(std::string_view name, std::size_t limit, const char* what)
{
    if (name.size() <= limit) return std::nullopt;
    const std::size_t length = kf::core::utf8ToUtf16(name).size();
    if (length <= limit) return std::nullopt;
    return std::string(what) + " of " + std::to_string(length) + " characters (at most " + std::to_string(limit) + ")";
}

} // namespace

std::optional<std::string> keyNameLengthFault(std::string_view name)
{
    return lengthFault(name, kMaxKeyNameLength, "a key name");
}

std::optional<std::string> valueNameLengthFault(std::string_view name)
{
    return lengthFault(name, kMaxValueNameLength, "a value name");
}

std::optional<std::string> keyDepthFault(std::size_t levels)
{
    if (levels <= kMaxKeyDepth) return std::nullopt;
    return "a key path of more than " + std::to_string(kMaxKeyDepth) + " levels";
}

} // namespace kf::registry
