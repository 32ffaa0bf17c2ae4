#pragma once
// StoredPassword: the registry text of a link password (sp_Password, smtpPassword, ftpPassword). The
// password is sealed with AES-256-GCM under a random key of this user's ("v2:" + base64 of nonce,
// ciphertext and tag, "v2:" bound in as associated data), so only the same user, with the same key file,
// gets it back. The empty password is the empty text.
#include "platform/crypto/AesGcm.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kf::agents {

// How long a keyring call made where a user is present waits: the service may ask the user, who is there,
// to unlock the keyring or to choose a password for a new one.
inline constexpr std::chrono::milliseconds kUserKeyringLimit{120000};

// The longest password a link keeps, in bytes.
constexpr std::size_t kMaxPasswordBytes = 511;

// The stored text of password; a fresh nonce makes every call's text different. Creates the user's key
// on first use. Throws HResultError: E_INVALIDARG for a password over kMaxPasswordBytes (nothing is cut),
// E_ACCESSDENIED for a key file that is not the user's own private file.
std::string EncipherPassword(std::string_view password);

// The password of a stored text. Throws HResultError: HRESULT_FROM_WIN32(ERROR_INVALID_DATA) for a text
// that is not one of ours or was sealed under another key (the text itself is never logged);
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when the user has no key; E_ACCESSDENIED as above; E_FAIL
// when the keyring that holds the key refuses it (left locked); kf::crypto::kKeyringNoAnswer when it did
// not answer in time.
std::string DecipherPassword(std::string_view stored);

// The user's password key. Where a Secret Service runs, it lives in the user's keyring (an item named by
// this user data folder); elsewhere in "<user data>/Secrets/StoredPassword.key", 32 bytes, 0600, in a 0700
// folder. Storing a password (where a user is present) moves an existing key file's key into the keyring
// unchanged, so every text sealed before still opens; the file goes once the keyring holds the key. A key
// file made later, while no keyring answered, stays beside the keyring's key and still opens the texts
// sealed under it. Reading a password (a job) only looks the key up: it never lets the keyring ask the
// user anything and waits for it a few seconds at most, and then the key file serves.
class UserKey {
public:
    static std::filesystem::path path();
    // The keys a stored text may be sealed under: the keyring's, then the key file's when it holds another.
    // Never asks the user. Throws HResultError: HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when the user has
    // none; E_FAIL when the keyring refuses (locked); kf::crypto::kKeyringNoAnswer when it did not answer
    // in time; otherwise as kf::crypto::readKeyFile.
    static std::vector<kf::crypto::AesKey> load();
    // The key new texts are sealed under, created when the user has none: in the keyring where one runs,
    // else in the key file. The keyring may ask the user (unlock, new keyring): only for code run where a
    // user is present. Throws as load, and as kf::crypto::createKeyFile.
    static kf::crypto::AesKey loadOrCreate();
    // Where a user has just logged in (the tray program's start): moves the key file's key into the
    // keyring, which may ask the user to unlock or make one, as storing a password does. Each keyring call
    // waits at most limit; a user without a key file, no keyring, a refusal or no answer leave everything
    // as it was (the key file serves), with a log line for a refusal. Never throws.
    static void moveKeyFileIntoKeyring(std::chrono::milliseconds limit = kUserKeyringLimit) noexcept;
};

} // namespace kf::agents
