#pragma once
// Base64 (standard alphabet, "=" padding) for binary values kept as text.
#include <optional>
#include <string>
#include <string_view>

namespace kf::crypto {

std::string base64Encode(std::string_view bytes);
// The bytes of a text in canonical base64: length a multiple of 4, padding only at the end, unused bits
// zero, no white space. Anything else answers nullopt.
std::optional<std::string> base64Decode(std::string_view text);

} // namespace kf::crypto
