#pragma once
// Keyring: secret keys kept in the user's keyring through the desktop's Secret Service (GNOME Keyring,
// KWallet), on the session bus. An item is named by its attributes; the service stores it in the user's
// default collection, which it may ask the user to unlock. Calls block until the service answers and may
// run on any thread. The only code that includes libsecret.
#include "platform/core/HResult.h"
#include "platform/crypto/AesGcm.h"

#include <map>
#include <optional>
#include <string>

namespace kf::crypto {

using KeyringAttributes = std::map<std::string, std::string>;

// The answer when no Secret Service runs on the session bus, or there is no session bus:
// HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE).
inline constexpr HRESULT kKeyringNotRunning = static_cast<HRESULT>(0x80070426u);

class Keyring {
public:
    // The key of the item with these attributes; nothing when the keyring holds none. Throws HResultError:
    // kKeyringNotRunning when no Secret Service answers; E_FAIL with the service's message when it refuses (a keyring left locked);
    // HRESULT_FROM_WIN32(ERROR_INVALID_DATA) when the item holds something other than one key.
    static std::optional<AesKey> lookupKey(const KeyringAttributes& attributes);
    // Stores key as the item with these attributes, replacing the one there was. Throws as lookupKey.
    static void storeKey(const std::string& label, const KeyringAttributes& attributes, const AesKey& key);
    // Removes the item with these attributes; absent is not an error. Throws as lookupKey.
    static void removeKey(const KeyringAttributes& attributes);
};

} // namespace kf::crypto
