#pragma once
// Message digests of byte strings, and SHA-256 over data that arrives in pieces.
#include <memory>
#include <string>
#include <string_view>

namespace kf::crypto {

// The 32 bytes of the SHA-256 digest of bytes.
std::string sha256(std::string_view bytes);

// SHA-256 of data fed piece by piece (a download as it arrives). Not thread-safe.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The 32 bytes of the digest of everything fed; the object starts afresh afterwards.
    std::string finish();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The lower-case hexadecimal form of bytes.
std::string toHex(std::string_view bytes);

} // namespace kf::crypto
