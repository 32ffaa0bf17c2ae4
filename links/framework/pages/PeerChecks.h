#pragma once
// The checks of the peer-verification fields a link page offers beside its server settings. Each answers
// the refusal's text, or nothing when the text is acceptable; the empty text (no check of that kind) is
// always acceptable.
#include <optional>
#include <string>
#include <string_view>

namespace kf::links::pages {

// A CA file: an absolute path of a readable regular file holding at least one PEM certificate.
std::optional<std::string> checkCaFile(std::string_view path);
// Public-key pins: "sha256//" + the base64 of 32 bytes, several joined by ";".
std::optional<std::string> checkPinnedKeys(std::string_view pins);
// An SSH host key fingerprint as ssh-keygen -lf prints it: "SHA256:" + 43 base64 characters (32 bytes,
// no padding).
std::optional<std::string> checkHostKeyFingerprint(std::string_view fingerprint);

} // namespace kf::links::pages
