#include "shared/StoredPassword.h"

#include "platform/core/FileLock.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/KeyFile.h"
#include "platform/crypto/Keyring.h"
#include "platform/crypto/Random.h"

#include <chrono>
#include <optional>
#include <system_error>

namespace kf::agents {
namespace {

constexpr std::string_view kPrefix = "v2:";

// How long a job waits for the keyring before the key file serves: a running service answers a lookup
// at once, so a longer wait only means nobody will answer.
constexpr std::chrono::milliseconds kJobKeyringLimit{5000};

// Clears a key copy when it goes out of scope, however the call ends.
struct KeyGuard {
    kf::crypto::AesKey key;
    ~KeyGuard() { kf::crypto::cleanse(key.data(), key.size()); }
};
struct KeysGuard {
    std::vector<kf::crypto::AesKey> keys;
    ~KeysGuard()
    {
        for (auto& key : keys) kf::crypto::cleanse(key.data(), key.size());
    }
};

[[noreturn]] void invalid(std::string_view rule)
{
    throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "stored password " + std::string(rule));
}

// The keyring's item of this user data folder, so that every installation root keeps a key of its own.
kf::crypto::KeyringAttributes keyringItem()
{
    return {{"application", "keyfold4"},
            {"purpose", "StoredPassword"},
            {"folder", kf::core::folderPath(kf::core::Folder::UserAppData).string()}};
}

// The key file's key, or nothing when the user has no key file.
std::optional<kf::crypto::AesKey> keyFileKey()
{
    try {
        return kf::crypto::readKeyFile(UserKey::path());
    } catch (const kf::core::HResultError& e) {
        if (e.hresult() == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return std::nullopt;
        throw;
    }
}

// A key file whose key the keyring holds has been moved: it goes, so that the key lives in one place.
void retireKeyFile(const kf::crypto::AesKey& held)
{
    const auto fileKey = keyFileKey();
    if (!fileKey) return;
    if (*fileKey != held) {
        // Made while no keyring answered: the texts sealed under it still need it.
        kf::core::logWarning("the password key file " + UserKey::path().string() +
                             " holds another key than the keyring's; it is kept for the passwords sealed under it");
        return;
    }
    std::error_code ec;
    std::filesystem::remove(UserKey::path(), ec);
    if (ec) kf::core::logWarning("the password key file " + UserKey::path().string() + " moved into the keyring stays: " + ec.message());
}

// What the keyring gave: its key, or nothing when no keyring runs, it holds no key, or it refused or did not
// answer (then the refusal, which was logged).
struct KeyringState {
    std::optional<kf::crypto::AesKey> key;
    std::optional<kf::core::HResultError> refusal;
};

KeyringState keyringRefused(const kf::core::HResultError& e)
{
    if (e.hresult() == kf::crypto::kKeyringNotRunning) return {};
    kf::core::logWarning("the keyring gave no password key, the key file serves instead: " + std::string(e.what()));
    return {std::nullopt, e};
}

// The keyring's key as a job reads it: a lookup that asks nobody and waits a few seconds at most.
KeyringState keyringKeyForJob()
{
    try {
        return {kf::crypto::Keyring::lookupKey(keyringItem(), kJobKeyringLimit, kf::crypto::KeyringPrompt::Never), std::nullopt};
    } catch (const kf::core::HResultError& e) {
        return keyringRefused(e);
    }
}

// The keyring's key where a user is present, moving the key file's key into it when the keyring has none
// yet, and making a new one there when the user has no key at all.
KeyringState keyringKeyWithUser(std::chrono::milliseconds limit)
{
    const auto item = keyringItem();
    const auto prompt = kf::crypto::KeyringPrompt::UserPresent;
    try {
        if (auto held = kf::crypto::Keyring::lookupKey(item, limit, prompt)) {
            retireKeyFile(*held);
            return {held, std::nullopt};
        }
        // Two first uses at once must not each store a key of their own: the second would replace the
        // first's, whose texts would then open with neither.
        const auto folder = kf::core::folderPath(kf::core::Folder::UserAppData);
        std::filesystem::create_directories(folder);
        const kf::core::FileLock lock(folder / "StoredPassword.lock");
        if (auto held = kf::crypto::Keyring::lookupKey(item, limit, prompt)) {
            retireKeyFile(*held);
            return {held, std::nullopt};
        }
        auto key = keyFileKey();
        if (!key) {
            key.emplace();
            kf::crypto::randomBytes(*key);
        }
        kf::crypto::Keyring::storeKey("Keyfold 4.0 password key", item, *key, limit);
        // The file goes only once the keyring answers the same key back.
        const auto stored = kf::crypto::Keyring::lookupKey(item, limit, prompt);
        if (!stored || *stored != *key)
            throw kf::core::HResultError(E_FAIL, "the keyring did not keep the password key it was given");
        retireKeyFile(*stored);
        return {stored, std::nullopt};
    } catch (const kf::core::HResultError& e) {
        return keyringRefused(e);
    }
}

} // namespace

std::filesystem::path UserKey::path()
{
    return kf::core::folderPath(kf::core::Folder::UserAppData) / "Secrets" / "StoredPassword.key";
}

std::vector<kf::crypto::AesKey> UserKey::load()
{
    const KeyringState keyring = keyringKeyForJob();
    std::vector<kf::crypto::AesKey> keys;
    if (keyring.key) keys.push_back(*keyring.key);
    try {
        const auto fileKey = kf::crypto::readKeyFile(path());
        if (keys.empty() || fileKey != keys.front()) keys.push_back(fileKey);
    } catch (const kf::core::HResultError& e) {
        if (e.hresult() != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) throw;
        if (keys.empty() && keyring.refusal) throw *keyring.refusal;
        if (keys.empty()) throw;
    }
    return keys;
}

kf::crypto::AesKey UserKey::loadOrCreate()
{
    if (const KeyringState keyring = keyringKeyWithUser(kUserKeyringLimit); keyring.key) return *keyring.key;
    return kf::crypto::createKeyFile(path());
}

void UserKey::moveKeyFileIntoKeyring(std::chrono::milliseconds limit) noexcept
{
    try {
        std::error_code error;
        if (!std::filesystem::exists(path(), error)) return;  // nothing to move, and no key is made here
        const KeyringState keyring = keyringKeyWithUser(limit);
        if (keyring.key) kf::core::logInfo("the password key is held by the keyring");
    } catch (...) {
        kf::core::hresultFromCurrentException("moving the password key into the keyring");
    }
}

std::string EncipherPassword(std::string_view password)
{
    if (password.size() > kMaxPasswordBytes)
        throw kf::core::HResultError(E_INVALIDARG, "a password may hold at most " + std::to_string(kMaxPasswordBytes) + " bytes");
    if (password.empty()) return {};
    const KeyGuard guard{UserKey::loadOrCreate()};
    return std::string(kPrefix) + kf::crypto::base64Encode(kf::crypto::sealAesGcm(guard.key, password, kPrefix));
}

std::string DecipherPassword(std::string_view stored)
{
    if (stored.empty()) return {};
    if (!stored.starts_with(kPrefix)) invalid("has no known form");
    const auto sealed = kf::crypto::base64Decode(stored.substr(kPrefix.size()));
    if (!sealed) invalid("is not base64");
    const std::size_t overhead = kf::crypto::kGcmNonceBytes + kf::crypto::kGcmTagBytes;
    if (sealed->size() <= overhead || sealed->size() > overhead + kMaxPasswordBytes) invalid("has a wrong length");
    const KeysGuard guard{UserKey::load()};
    for (const auto& key : guard.keys)
        if (auto password = kf::crypto::openAesGcm(key, *sealed, kPrefix)) return std::move(*password);
    invalid("does not open with this user's key");
}

} // namespace kf::agents
