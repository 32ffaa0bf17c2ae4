// The password key in the user's keyring: programs of one user seal and open passwords with a Secret
// Service on their bus (a real gnome-keyring-daemon, unlocked), with a bus that has none, and with no bus.
#include "platform/core/testing/Programs.h"
#include "shared/StoredPassword.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Where the worker runs: the session bus its environment names.
enum class Bus { Keyring, Plain, None };

// The worker's answer line, or "exit <status>: <output>" when it failed.
std::string worker(Bus bus, std::vector<std::string> arguments)
{
    std::vector<std::string> command{"/usr/bin/env"};
    switch (bus) {
    case Bus::Keyring: command.push_back("DBUS_SESSION_BUS_ADDRESS=" KF_KEYRING_BUS_ADDRESS); break;
    case Bus::Plain: command.push_back("DBUS_SESSION_BUS_ADDRESS=" KF_PLAIN_BUS_ADDRESS); break;
    case Bus::None:
        command.insert(command.end(), {"-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "XDG_RUNTIME_DIR"});
        break;
    }
    command.push_back(KF_STORED_PASSWORD_WORKER);
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto run = kf::testing::runProgramCapturing(command);
    std::string out = run.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    if (run.status != 0) return "exit " + std::to_string(run.status) + ": " + out + run.err;
    return out;
}

std::string keyFileHex()
{
    std::ifstream in(kf::agents::UserKey::path(), std::ios::binary);
    std::string hex;
    char digits[3];
    for (char c; in.get(c);) {
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
        hex += digits;
    }
    return hex;
}

TEST(StoredPasswordKeyring, KeepsTheKeyInTheKeyringWhereOneRuns)
{
    const std::string stored = worker(Bus::Keyring, {"encipher", "pässword"});
    ASSERT_TRUE(stored.starts_with("v2:")) << stored;
    EXPECT_FALSE(fs::exists(kf::agents::UserKey::path())) << "no key file beside the keyring";
    EXPECT_EQ(worker(Bus::Keyring, {"keyring"}).size(), 64u) << "the keyring holds one key";
    EXPECT_EQ(worker(Bus::Keyring, {"decipher", stored}), "pässword") << "another process of the user opens it";
}

TEST(StoredPasswordKeyring, MovesAKeyFilesKeyIntoTheKeyringAndEverySealedTextStillOpens)
{
    // Sealed before there was a keyring: the key lives in the key file.
    const std::string first = worker(Bus::Plain, {"encipher", "first"});
    const std::string second = worker(Bus::Plain, {"encipher", "second"});
    ASSERT_TRUE(first.starts_with("v2:") && second.starts_with("v2:")) << first << second;
    const std::string fileKey = keyFileHex();
    ASSERT_EQ(fileKey.size(), 64u) << "the fixture needs a key file";
    ASSERT_EQ(worker(Bus::Keyring, {"keyring"}), "none");

    // The first use with a keyring opens the old text as it is and moves the key unchanged.
    EXPECT_EQ(worker(Bus::Keyring, {"decipher", first}), "first");
    EXPECT_EQ(worker(Bus::Keyring, {"keyring"}), fileKey);
    EXPECT_FALSE(fs::exists(kf::agents::UserKey::path())) << "the key lives in one place";
    EXPECT_EQ(worker(Bus::Keyring, {"decipher", second}), "second");
    const std::string third = worker(Bus::Keyring, {"encipher", "third"});
    EXPECT_EQ(worker(Bus::Keyring, {"decipher", third}), "third");
}

TEST(StoredPasswordKeyring, AKeyFileMadeWhileNoKeyringAnsweredKeepsItsTextsOpen)
{
    const std::string inKeyring = worker(Bus::Keyring, {"encipher", "kept in the keyring"});
    ASSERT_TRUE(inKeyring.starts_with("v2:")) << inKeyring;

    // Without the keyring the key is out of reach: a clear error, and nothing is made.
    EXPECT_EQ(worker(Bus::None, {"decipher", inKeyring}), "exit 1: error 0x80070002");
    EXPECT_FALSE(fs::exists(kf::agents::UserKey::path()));
    const std::string inFile = worker(Bus::None, {"encipher", "sealed meanwhile"});
    ASSERT_TRUE(inFile.starts_with("v2:")) << inFile;
    ASSERT_TRUE(fs::exists(kf::agents::UserKey::path()));

    // Back with the keyring both open, and the key file stays for the text sealed under it.
    EXPECT_EQ(worker(Bus::Keyring, {"decipher", inKeyring}), "kept in the keyring");
    EXPECT_EQ(worker(Bus::Keyring, {"decipher", inFile}), "sealed meanwhile");
    EXPECT_TRUE(fs::exists(kf::agents::UserKey::path()));
}

TEST(StoredPasswordKeyring, WithoutASecretServiceTheKeyFileServes)
{
    struct Row { const char* why; Bus bus; };
    const Row rows[] = {
        {"a session bus without a Secret Service", Bus::Plain},
        {"no session bus", Bus::None},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        fs::remove(kf::agents::UserKey::path());
        const std::string stored = worker(row.bus, {"encipher", "filed"});
        ASSERT_TRUE(stored.starts_with("v2:")) << stored;
        EXPECT_EQ(keyFileHex().size(), 64u);
        EXPECT_EQ(worker(row.bus, {"keyring"}), "not running");
        EXPECT_EQ(worker(row.bus, {"decipher", stored}), "filed");
    }
}

} // namespace
