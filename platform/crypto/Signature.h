#pragma once
// Signature checks with public keys.
#include <string_view>

namespace kf::crypto {

// Whether signature (the 64 raw bytes) is a valid Ed25519 signature of message by the public key in
// publicKeyPem (a PEM "PUBLIC KEY" block, as `openssl pkey -pubout` writes it). Any malformed key or
// signature, or a key of another type, answers false.
bool verifyEd25519(std::string_view publicKeyPem, std::string_view message, std::string_view signature);

} // namespace kf::crypto
