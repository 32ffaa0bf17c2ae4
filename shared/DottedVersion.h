#pragma once
// Dotted version texts ("4.10.040", "10.0"): the versions that profiles, engines and driver libraries
// carry, compared as numbers field by field, so that "9.1" is older than "10.0".
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kf::shared {

// The fields of a dotted version as numbers; the empty text is the version without fields. Nothing when
// a field is empty, holds anything but the digits 0-9, or does not fit 32 bits.
std::optional<std::vector<std::uint32_t>> parseDottedVersion(std::string_view text);

// Compares two dotted versions field by field; a missing field counts as 0, so "4.0" equals "4.0.0".
// Unordered when either text is no dotted version: then neither "< 0" nor ">= 0" holds.
std::partial_ordering compareDottedVersions(std::string_view left, std::string_view right);

} // namespace kf::shared
