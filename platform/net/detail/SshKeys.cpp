/*
 * Turns libcurl's host key data into the names and fingerprints people compare.
 */
#include "platform/net/detail/SshKeys.h"

#include "platform/crypto/Base64.h"
#include "platform/crypto/Digest.h"

#include <curl/curl.h>

namespace kf::net::detail {

std::string keyAlgorithm(int type)
{
    switch (type) {
    case CURLKHTYPE_RSA1:
    case CURLKHTYPE_RSA: return "ssh-rsa";
    case CURLKHTYPE_DSS: return "ssh-dss";
    case CURLKHTYPE_ECDSA: return "ecdsa-sha2";
    case CURLKHTYPE_ED25519: return "ssh-ed25519";
    default: return "unknown";
    }
}

std::string keyFingerprint(std::string_view base64Key)
{
    const auto key = kf::crypto::base64Decode(base64Key);
    if (!key) return "(unreadable key)";
    // A SHA-256 digest has 32 bytes, which base64 writes as 44 characters ending in one "="; 43
    // remain after the padding is removed.
    std::string text = kf::crypto::base64Encode(kf::crypto::sha256(*key));
    while (!text.empty() && text.back() == '=') text.pop_back();
    return "SHA256:" + text;
}

} // namespace kf::net::detail
