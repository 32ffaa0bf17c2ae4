/*
 * Seals and opens byte strings with AES-256-GCM through OpenSSL's EVP interface. Sealing lays
 * nonce, ciphertext and tag out in one string, and opening cuts the same three parts out again by
 * their fixed sizes. Both follow the order EVP needs: cipher, nonce length, key and nonce,
 * associated data, text, then the tag. Library failures throw, while a tag that does not match is
 * an ordinary answer of nullopt.
 */
#include "platform/crypto/AesGcm.h"

#include "platform/core/HResult.h"
#include "platform/crypto/Random.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace kf::crypto {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext()
{
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context) throw kf::core::HResultError(E_OUTOFMEMORY, "AES-GCM context");
    return context;
}

// EVP calls report success as 1 and failure as 0 or a negative number, so anything but 1 throws.
void check(int status, const char* step)
{
    if (status != 1) throw kf::core::HResultError(E_FAIL, std::string("AES-GCM ") + step);
}

const unsigned char* bytesOf(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

int lengthOf(std::string_view text)
{
    // EVP takes lengths as int; without the limit a large size could turn negative in the cast.
    if (text.size() > INT_MAX / 2) throw kf::core::HResultError(E_INVALIDARG, "AES-GCM input too large");
    return static_cast<int>(text.size());
}

} // namespace

std::string sealAesGcm(const AesKey& key, std::string_view plaintext, std::string_view associatedData)
{
    // Five bytes of plaintext give 12 + 5 + 16 = 33: the nonce at 0 to 11, the ciphertext at 12 to
    // 16 and the tag at 17 to 32.
    std::string sealed(kGcmNonceBytes + plaintext.size() + kGcmTagBytes, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    randomBytes({out, kGcmNonceBytes});

    CipherContext context = newContext();
    // The cipher is chosen without a key first, because the nonce length must be set before the
    // nonce is handed over.
    check(EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr), "init");
    check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceBytes, nullptr), "nonce length");
    check(EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), out), "key");
    int written = 0;
    // A null output pointer marks the input as associated data: it enters the tag but is not
    // encrypted, and it must come before the text.
    if (!associatedData.empty())
        check(EVP_EncryptUpdate(context.get(), nullptr, &written, bytesOf(associatedData), lengthOf(associatedData)), "data");
    int length = 0;
    if (!plaintext.empty())
        check(EVP_EncryptUpdate(context.get(), out + kGcmNonceBytes, &length, bytesOf(plaintext), lengthOf(plaintext)), "seal");
    // GCM adds no bytes here, but this call completes the tag, so it must run before the tag is
    // fetched.
    check(EVP_EncryptFinal_ex(context.get(), out + kGcmNonceBytes + length, &written), "final");
    check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagBytes, out + kGcmNonceBytes + plaintext.size()),
          "tag");
    return sealed;
}

std::optional<std::string> openAesGcm(const AesKey& key, std::string_view sealed, std::string_view associatedData)
{
    // Also keeps the subtraction below from wrapping around. Exactly 28 bytes are allowed: they
    // are a sealed empty text.
    if (sealed.size() < kGcmNonceBytes + kGcmTagBytes) return std::nullopt;
    const std::string_view nonce = sealed.substr(0, kGcmNonceBytes);
    const std::string_view ciphertext = sealed.substr(kGcmNonceBytes, sealed.size() - kGcmNonceBytes - kGcmTagBytes);
    std::string tag(sealed.substr(sealed.size() - kGcmTagBytes));

    CipherContext context = newContext();
    check(EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr), "init");
    check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceBytes, nullptr), "nonce length");
    check(EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), bytesOf(nonce)), "key");
    int written = 0;
    if (!associatedData.empty())
        check(EVP_DecryptUpdate(context.get(), nullptr, &written, bytesOf(associatedData), lengthOf(associatedData)), "data");
    std::string plaintext(ciphertext.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
    int length = 0;
    if (!ciphertext.empty())
        check(EVP_DecryptUpdate(context.get(), out, &length, bytesOf(ciphertext), lengthOf(ciphertext)), "open");
    // The expected tag must be set before the final call, which compares it with the computed one.
    check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagBytes, tag.data()), "tag");
    if (EVP_DecryptFinal_ex(context.get(), out + length, &written) != 1) {
        // A wrong tag: whatever was deciphered is not the value and must not linger.
        cleanse(plaintext.data(), plaintext.size());
        return std::nullopt;
    }
    return plaintext;
}

} // namespace kf::crypto
