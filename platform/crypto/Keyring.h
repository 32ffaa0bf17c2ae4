#pragma once
// Keyring: secret keys kept in the user's keyring through the desktop's Secret Service (GNOME Keyring,
// KWallet), on the session bus. An item is named by its attributes; the service stores it in the user's
// default collection, which it may ask the user to unlock or create. Every call waits at most the limit it
// is given, and only a call made where a user is present lets the service ask the user anything. Calls may
// run on any thread. The only code that includes libsecret.
#include "platform/core/HResult.h"
#include "platform/crypto/AesGcm.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace kf::crypto {

using KeyringAttributes = std::map<std::string, std::string>;

// The answer when no Secret Service runs on the session bus, or there is no session bus:
// HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE).
inline constexpr HRESULT kKeyringNotRunning = static_cast<HRESULT>(0x80070426u);
// The answer when the Secret Service did not answer within the call's limit (it may be showing a prompt
// nobody answers): HRESULT_FROM_WIN32(ERROR_TIMEOUT).
inline constexpr HRESULT kKeyringNoAnswer = static_cast<HRESULT>(0x800705B4u);

// Whether the service may ask the user (unlock a keyring, choose a password for a new one). Only code run
// where a user sees the screen and waits for the answer asks; a job never does.
enum class KeyringPrompt { Never, UserPresent };

class Keyring {
public:
    // The key of the item with these attributes; nothing when the keyring holds none. With
    // KeyringPrompt::Never an item in a locked keyring is refused, not unlocked. Throws HResultError:
    // kKeyringNotRunning when no Secret Service runs; kKeyringNoAnswer when it did not answer within limit;
    // E_FAIL with the service's message when it refuses (a keyring left locked);
    // HRESULT_FROM_WIN32(ERROR_INVALID_DATA) when the item holds something other than one key.
    static std::optional<AesKey> lookupKey(const KeyringAttributes& attributes, std::chrono::milliseconds limit,
                                           KeyringPrompt prompt);
    // Stores key as the item with these attributes in the default collection, replacing the one there was.
    // The service may ask the user to unlock or create that collection, so only code run where a user is
    // present stores. Throws as lookupKey.
    static void storeKey(const std::string& label, const KeyringAttributes& attributes, const AesKey& key,
                         std::chrono::milliseconds limit);
    // Removes the item with these attributes; absent is not an error. Throws as lookupKey.
    static void removeKey(const KeyringAttributes& attributes, std::chrono::milliseconds limit);
};

} // namespace kf::crypto
