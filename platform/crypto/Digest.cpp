#include "platform/crypto/Digest.h"

#include "platform/core/HResult.h"

#include <openssl/sha.h>

namespace kf::crypto {

std::string sha256(std::string_view bytes)
{
    std::string digest(SHA256_DIGEST_LENGTH, '\0');
    if (!SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), reinterpret_cast<unsigned char*>(digest.data())))
        throw kf::core::HResultError(E_FAIL, "SHA-256 failed");
    return digest;
}

} // namespace kf::crypto
