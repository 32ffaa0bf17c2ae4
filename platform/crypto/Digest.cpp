/*
 * Computes SHA-256 digests through OpenSSL, in one call or piece by piece, and turns bytes into
 * hex text. The piecewise form keeps one OpenSSL context for its lifetime: the constructor starts
 * it, update feeds it, and finish reads the digest and starts it again. Digests are raw bytes,
 * which toHex makes readable.
 */
#include "platform/crypto/Digest.h"

#include "platform/core/HResult.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace kf::crypto {

std::string sha256(std::string_view bytes)
{
    std::string digest(SHA256_DIGEST_LENGTH, '\0');
    if (!SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), reinterpret_cast<unsigned char*>(digest.data())))
        throw kf::core::HResultError(E_FAIL, "SHA-256 failed");
    return digest;
}

struct Sha256::Impl {
    EVP_MD_CTX* context = nullptr;

    void start()
    {
        if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) throw kf::core::HResultError(E_FAIL, "SHA-256 cannot start");
    }
};

Sha256::Sha256() : m_impl(std::make_unique<Impl>())
{
    m_impl->context = EVP_MD_CTX_new();
    if (!m_impl->context) throw kf::core::HResultError(E_OUTOFMEMORY, "SHA-256 context");
    m_impl->start();
}

Sha256::~Sha256() { EVP_MD_CTX_free(m_impl->context); }

void Sha256::update(std::string_view bytes)
{
    if (EVP_DigestUpdate(m_impl->context, bytes.data(), bytes.size()) != 1) throw kf::core::HResultError(E_FAIL, "SHA-256 failed");
}

std::string Sha256::finish()
{
    std::string digest(SHA256_DIGEST_LENGTH, '\0');
    unsigned length = 0;
    if (EVP_DigestFinal_ex(m_impl->context, reinterpret_cast<unsigned char*>(digest.data()), &length) != 1 || length != digest.size())
        throw kf::core::HResultError(E_FAIL, "SHA-256 failed");
    // A finalised context takes no more data until it is initialised again, so this lets the
    // object be used for the next digest.
    m_impl->start();
    return digest;
}

std::string toHex(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // char may be signed: 0xAB would then be negative and index outside the digits. As
        // unsigned it gives 10 and 11, so "ab".
        const auto byte = static_cast<unsigned char>(c);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

} // namespace kf::crypto
