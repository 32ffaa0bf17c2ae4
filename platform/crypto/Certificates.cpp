#include "platform/crypto/Certificates.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace kf::crypto {

std::size_t countPemCertificates(std::string_view pem)
{
    if (pem.empty()) return 0;
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    if (!bio) return 0;
    std::size_t count = 0;
    // PEM_read_bio_X509 skips blocks of other kinds and stops at the end of the text (or at a certificate
    // block that does not parse).
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509_free(certificate);
        ++count;
    }
    ERR_clear_error();
    return count;
}

} // namespace kf::crypto
