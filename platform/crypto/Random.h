#pragma once
// Random bytes from the system's cryptographic generator, and clearing secrets from memory.
#include <cstddef>
#include <cstdint>
#include <span>

namespace kf::crypto {

// Fills bytes with cryptographically strong random bytes. Throws HResultError when the generator fails.
void randomBytes(std::span<std::uint8_t> bytes);

// Overwrites size bytes at data with zeros in a way the compiler cannot drop.
void cleanse(void* data, std::size_t size) noexcept;

} // namespace kf::crypto
