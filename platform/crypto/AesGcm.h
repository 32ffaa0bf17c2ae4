#pragma once
// AES-256-GCM sealing of short values: a random 12-byte nonce per seal, a 16-byte tag, and associated
// data that must match when the value is opened.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kf::crypto {

constexpr std::size_t kAesKeyBytes = 32;
constexpr std::size_t kGcmNonceBytes = 12;
constexpr std::size_t kGcmTagBytes = 16;
using AesKey = std::array<std::uint8_t, kAesKeyBytes>;

// nonce || ciphertext || tag of plaintext under key, with a fresh random nonce. Throws HResultError.
std::string sealAesGcm(const AesKey& key, std::string_view plaintext, std::string_view associatedData);
// The plaintext of a sealed value (nonce || ciphertext || tag); nullopt when it is too short, was changed,
// or was sealed under another key or other associated data. Throws HResultError only when the library fails.
std::optional<std::string> openAesGcm(const AesKey& key, std::string_view sealed, std::string_view associatedData);

} // namespace kf::crypto
