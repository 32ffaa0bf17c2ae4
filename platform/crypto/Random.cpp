/*
 * Passes requests on to OpenSSL and turns a failed draw of random bytes into an HResultError.
 */
#include "platform/crypto/Random.h"

#include "platform/core/HResult.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <climits>

namespace kf::crypto {

void randomBytes(std::span<std::uint8_t> bytes)
{
    // RAND_bytes takes its length as an int, so the cast below would mangle a larger size.
    if (bytes.size() > INT_MAX) throw kf::core::HResultError(E_INVALIDARG, "random bytes: request too large");
    if (bytes.empty()) return;
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw kf::core::HResultError(E_FAIL, "the random generator failed");
}

void cleanse(void* data, std::size_t size) noexcept
{
    if (data && size) OPENSSL_cleanse(data, size);
}

} // namespace kf::crypto
