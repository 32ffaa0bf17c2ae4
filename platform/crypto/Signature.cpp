/*
 * Checks an Ed25519 signature with OpenSSL: the PEM text becomes a key, the key sets up a verify
 * context, and a step that fails answers false while the unique_ptr deleters free what was made so
 * far.
 */
#include "platform/crypto/Signature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace kf::crypto {
namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

constexpr std::size_t kEd25519SignatureBytes = 64;

} // namespace

bool verifyEd25519(std::string_view publicKeyPem, std::string_view message, std::string_view signature)
{
    if (signature.size() != kEd25519SignatureBytes || publicKeyPem.empty()) return false;
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())));
    if (!bio) return false;
    std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // The PEM reader takes public keys of other types too, such as RSA, so the type has to be
    // asked for here.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return false;
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing; the message must
    // therefore go to EVP_DigestVerify whole, not in pieces.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

} // namespace kf::crypto
