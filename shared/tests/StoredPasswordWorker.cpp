// A program of one user that stores and reads passwords as the link pages and the agents do, for the tests
// of the keyring across processes and sessions. It runs below the test's KEYFOLD_ROOT, on the session bus
// its environment names.
//   StoredPasswordWorker encipher <password>   prints the stored text
//   StoredPasswordWorker decipher <stored>     prints the password
//   StoredPasswordWorker keyring               prints the keyring's key in hexadecimal, "none" or "not running"
//   StoredPasswordWorker move <ms>             moves the key file's key into the keyring as at login, each
//                                              keyring call waiting at most ms; prints "done"
// A failure prints "error 0x<HRESULT>" and exits 1.
#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"
#include "platform/crypto/Keyring.h"
#include "shared/StoredPassword.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

int fail(HRESULT hr)
{
    std::printf("error 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
}

std::string keyringKey()
{
    try {
        const auto key = kf::crypto::Keyring::lookupKey({{"application", "keyfold4"},
                                                         {"purpose", "StoredPassword"},
                                                         {"folder", kf::core::folderPath(kf::core::Folder::UserAppData).string()}},
                                                        std::chrono::seconds(30), kf::crypto::KeyringPrompt::Never);
        if (!key) return "none";
        std::string hex;
        char digits[3];
        for (auto byte : *key) {
            std::snprintf(digits, sizeof digits, "%02x", byte);
            hex += digits;
        }
        return hex;
    } catch (const kf::core::HResultError& e) {
        if (e.hresult() == kf::crypto::kKeyringNotRunning) return "not running";
        throw;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    const std::string command = argv[1];
    try {
        if (command == "encipher" && argc == 3) std::printf("%s\n", kf::agents::EncipherPassword(argv[2]).c_str());
        else if (command == "decipher" && argc == 3) std::printf("%s\n", kf::agents::DecipherPassword(argv[2]).c_str());
        else if (command == "keyring" && argc == 2) std::printf("%s\n", keyringKey().c_str());
        else if (command == "move" && argc == 3) {
            kf::agents::UserKey::moveKeyFileIntoKeyring(std::chrono::milliseconds(std::stol(argv[2])));
            std::printf("done\n");
        }
        else return 2;
        return 0;
    } catch (const kf::core::HResultError& e) {
        return fail(e.hresult());
    }
}
