/*
 * Checks the text of the peer-verification fields before a page accepts it. The checks share no
 * state and answer at the first rule the text breaks. The CA file check reads the disk, while the
 * pin and fingerprint checks work on the text alone and share the rule that a digest decodes to 32
 * bytes.
 */
#include "links/framework/pages/PeerChecks.h"

#include "platform/crypto/Base64.h"
#include "platform/crypto/Certificates.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace kf::links::pages {

namespace {
// A CA bundle larger than this is not a CA file a user picked.
constexpr std::uintmax_t kMaxCaFileBytes = 4 * 1024 * 1024;

bool decodesTo32Bytes(std::string_view base64)
{
    const auto bytes = kf::crypto::base64Decode(base64);
    return bytes && bytes->size() == 32;
}
} // namespace

std::optional<std::string> checkCaFile(std::string_view text)
{
    if (text.empty()) return std::nullopt;
    const std::filesystem::path path{std::string(text)};
    if (!path.is_absolute()) return "Enter the CA file with its full path.";
    // With an error_code a failing lookup becomes a refusal text instead of an exception.
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) return "The CA file does not exist.";
    if (!std::filesystem::is_regular_file(status)) return "The CA file is not a file.";
    // The size is tested before the content is read into memory. When file_size fails it returns
    // the largest uintmax_t, so the comparison refuses that case too.
    if (std::filesystem::file_size(path, error) > kMaxCaFileBytes || error) return "The CA file holds no PEM certificate.";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "The CA file cannot be read.";
    std::ostringstream content;
    content << in.rdbuf();
    if (kf::crypto::countPemCertificates(content.str()) == 0) return "The CA file holds no PEM certificate.";
    return std::nullopt;
}

std::optional<std::string> checkPinnedKeys(std::string_view pins)
{
    if (pins.empty()) return std::nullopt;
    constexpr std::string_view kPrefix = "sha256//";
    while (true) {
        const std::size_t end = pins.find(';');
        // At the last pin end is npos, and substr then takes all that remains.
        const std::string_view pin = pins.substr(0, end);
        if (!pin.starts_with(kPrefix) || !decodesTo32Bytes(pin.substr(kPrefix.size())))
            return "Enter each pin as sha256// followed by the base64 of the public key's SHA-256, several joined by \";\".";
        if (end == std::string_view::npos) return std::nullopt;
        // A trailing ";" leaves an empty rest, which the next round refuses for want of the
        // prefix.
        pins.remove_prefix(end + 1);
    }
}

std::optional<std::string> checkHostKeyFingerprint(std::string_view fingerprint)
{
    if (fingerprint.empty()) return std::nullopt;
    constexpr std::string_view kPrefix = "SHA256:";
    // substr throws when its start lies beyond the end, so the start is capped for texts shorter
    // than the prefix.
    const std::string_view digest = fingerprint.substr(std::min(fingerprint.size(), kPrefix.size()));
    // 32 bytes make 44 base64 characters, the last a "=". The fingerprint omits it, so it is added
    // back for the decoder.
    if (!fingerprint.starts_with(kPrefix) || digest.size() != 43 || !decodesTo32Bytes(std::string(digest) + "="))
        return "Enter the host key fingerprint as ssh-keygen -lf shows it: SHA256: followed by 43 characters.";
    return std::nullopt;
}

} // namespace kf::links::pages
