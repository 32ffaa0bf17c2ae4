#pragma once
// X.509 certificates in PEM text.
#include <cstddef>
#include <string_view>

namespace kf::crypto {

// The number of certificates in PEM text that parse as X.509 (other blocks and text between them are
// passed over); 0 for text that holds none.
std::size_t countPemCertificates(std::string_view pem);

} // namespace kf::crypto
