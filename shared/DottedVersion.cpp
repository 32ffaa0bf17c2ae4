/*
 * Turns dotted number texts into vectors of 32-bit fields and orders two texts by those vectors.
 * The comparison depends on the parser to refuse malformed text before any field is compared.
 */
#include "shared/DottedVersion.h"

#include <algorithm>
#include <charconv>

namespace kf::shared {

std::optional<std::vector<std::uint32_t>> parseDottedVersion(std::string_view text)
{
    std::vector<std::uint32_t> fields;
    if (text.empty()) return fields;
    for (;;) {
        const auto dot = text.find('.');
        const std::string_view field = text.substr(0, dot);
        // A trailing dot, as in "4.", leaves an empty remainder, which this test refuses on the
        // next pass.
        if (field.empty() || !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
        if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
        fields.push_back(value);
        if (dot == std::string_view::npos) return fields;
        text.remove_prefix(dot + 1);
    }
}

std::partial_ordering compareDottedVersions(std::string_view left, std::string_view right)
{
    auto a = parseDottedVersion(left), b = parseDottedVersion(right);
    if (!a || !b) return std::partial_ordering::unordered;
    const std::size_t fields = std::max(a->size(), b->size());
    // Without the padding, vector order would put {4, 0} before {4, 0, 0}.
    a->resize(fields, 0);
    b->resize(fields, 0);
    return *a <=> *b;
}

} // namespace kf::shared
