#include "shared/StoredPassword.h"

#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/KeyFile.h"
#include "platform/crypto/Random.h"

namespace kf::agents {
namespace {

constexpr std::string_view kPrefix = "v2:";

// Clears a key copy when it goes out of scope, however the call ends.
struct KeyGuard {
    kf::crypto::AesKey key;
    ~KeyGuard() { kf::crypto::cleanse(key.data(), key.size()); }
};

[[noreturn]] void invalid(std::string_view rule)
{
    throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "stored password " + std::string(rule));
}

} // namespace

std::filesystem::path UserKey::path()
{
    return kf::core::folderPath(kf::core::Folder::UserAppData) / "Secrets" / "StoredPassword.key";
}

kf::crypto::AesKey UserKey::load() { return kf::crypto::readKeyFile(path()); }

kf::crypto::AesKey UserKey::loadOrCreate() { return kf::crypto::createKeyFile(path()); }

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
    const KeyGuard guard{UserKey::load()};
    auto password = kf::crypto::openAesGcm(guard.key, *sealed, kPrefix);
    if (!password) invalid("does not open with this user's key");
    return std::move(*password);
}

} // namespace kf::agents
