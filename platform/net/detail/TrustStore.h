#pragma once
// The certificates a TLS session of this layer trusts: the system store, and the CA file of a setting
// added to it, never in its place.
//
// The system store is the transfer library's bundle file and hashed folder, or the file and folder that
// SSL_CERT_FILE and SSL_CERT_DIR name, as they do for other OpenSSL programs.
#include "platform/net/detail/Curl.h"

#include <filesystem>
#include <string>

namespace kf::net::detail {

// Sets the session's trusted certificates: the system store and, when caFile is not empty, the
// certificates of caFile besides. Answers an empty text, or why the CA file cannot be used (it cannot be
// read or holds no PEM certificate); the session's trust is then left as it was.
std::string trustSystemStoreAnd(CURL* curl, const std::filesystem::path& caFile);

} // namespace kf::net::detail
