#pragma once
// Message digests of byte strings.
#include <string>
#include <string_view>

namespace kf::crypto {

// The 32 bytes of the SHA-256 digest of bytes.
std::string sha256(std::string_view bytes);

} // namespace kf::crypto
