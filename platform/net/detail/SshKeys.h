#pragma once
// SSH host keys as the transfer library hands them over.
#include <string>
#include <string_view>

namespace kf::net::detail {

// The key type's name ("ssh-ed25519", "ssh-rsa" ...) of the library's key type code.
std::string keyAlgorithm(int type);
// "SHA256:<base64 without padding>" of a key given in base64, as ssh-keygen prints it.
std::string keyFingerprint(std::string_view base64Key);

} // namespace kf::net::detail
