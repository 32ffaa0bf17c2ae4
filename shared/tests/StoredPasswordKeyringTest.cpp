// The password key in the user's keyring: programs of one user seal and open passwords with a Secret
// Service on their bus (a real gnome-keyring-daemon, unlocked), with a bus that has none, with no bus, and
// with a Secret Service that lets nobody through (a locked keyring, a prompt nobody answers, no answer).
#include "platform/core/testing/Programs.h"
#include "shared/StoredPassword.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Where the worker runs: the session bus its environment names.
enum class Bus { Keyring, Plain, None };

// The worker's answer line, or "exit <status>: <output>" when it failed. A worker that hangs is killed
// after a generous guard (exit 137).
std::string runWorker(std::vector<std::string> environment, const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{"timeout", "-s", "KILL", "120", "/usr/bin/env"};
    command.insert(command.end(), environment.begin(), environment.end());
    command.push_back(KF_STORED_PASSWORD_WORKER);
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto run = kf::testing::runProgramCapturing(command);
    std::string out = run.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    if (run.status != 0) return "exit " + std::to_string(run.status) + ": " + out + run.err;
    return out;
}

std::string worker(Bus bus, const std::vector<std::string>& arguments)
{
    switch (bus) {
    case Bus::Keyring: return runWorker({"DBUS_SESSION_BUS_ADDRESS=" KF_KEYRING_BUS_ADDRESS}, arguments);
    case Bus::Plain: return runWorker({"DBUS_SESSION_BUS_ADDRESS=" KF_PLAIN_BUS_ADDRESS}, arguments);
    case Bus::None: break;
    }
    return runWorker({"-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "XDG_RUNTIME_DIR"}, arguments);
}

// A private bus of the test's own with SecretServiceStandIn owning the Secret Service's name on it.
class StandInKeyring {
public:
    explicit StandInKeyring(const std::string& mode)
    {
        // A socket path holds at most 107 bytes: the bus lives in a short folder of its own.
        char folderTemplate[] = "/tmp/kf-secrets-XXXXXX";
        if (!::mkdtemp(folderTemplate)) return;
        m_folder = folderTemplate;
        m_address = "unix:path=" + (m_folder / "bus").string();
        m_daemon = kf::testing::startProgram({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + m_address});
        if (!waitFor(m_folder / "bus")) return;
        m_service = kf::testing::startProgram({KF_SECRET_SERVICE_STAND_IN, m_address, m_folder.string(), mode});
        m_ready = waitFor(m_folder / "ready");
    }
    ~StandInKeyring()
    {
        for (int pid : {m_service, m_daemon}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            kf::testing::waitProgram(pid);
        }
        if (!m_folder.empty()) fs::remove_all(m_folder);
    }
    StandInKeyring(const StandInKeyring&) = delete;
    StandInKeyring& operator=(const StandInKeyring&) = delete;

    bool isReady() const { return m_ready; }
    const std::string& address() const { return m_address; }
    // The calls the service received, one name a line.
    std::string calls() const
    {
        std::ifstream in(m_folder / "calls");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    static bool waitFor(const fs::path& path)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return fs::exists(path);
    }

    fs::path m_folder;
    std::string m_address;
    int m_daemon = -1;
    int m_service = -1;
    bool m_ready = false;
};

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

TEST(StoredPasswordKeyring, StoringAPasswordMovesAKeyFilesKeyIntoTheKeyringAndEverySealedTextStillOpens)
{
    // Sealed before there was a keyring: the key lives in the key file.
    const std::string first = worker(Bus::Plain, {"encipher", "first"});
    const std::string second = worker(Bus::Plain, {"encipher", "second"});
    ASSERT_TRUE(first.starts_with("v2:") && second.starts_with("v2:")) << first << second;
    const std::string fileKey = keyFileHex();
    ASSERT_EQ(fileKey.size(), 64u) << "the fixture needs a key file";
    ASSERT_EQ(worker(Bus::Keyring, {"keyring"}), "none");

    // Reading a password (a job) only looks up: the key stays where it is.
    EXPECT_EQ(worker(Bus::Keyring, {"decipher", first}), "first");
    EXPECT_EQ(worker(Bus::Keyring, {"keyring"}), "none");
    EXPECT_EQ(keyFileHex(), fileKey);

    // Storing one (the settings page) moves the key unchanged, and the old texts open as they are.
    const std::string third = worker(Bus::Keyring, {"encipher", "third"});
    EXPECT_EQ(worker(Bus::Keyring, {"keyring"}), fileKey);
    EXPECT_FALSE(fs::exists(kf::agents::UserKey::path())) << "the key lives in one place";
    EXPECT_EQ(worker(Bus::Keyring, {"decipher", first}), "first");
    EXPECT_EQ(worker(Bus::Keyring, {"decipher", second}), "second");
    EXPECT_EQ(worker(Bus::Keyring, {"decipher", third}), "third");
}

TEST(StoredPasswordKeyring, TheMoveAtLoginTakesTheKeyFilesKeyIntoTheKeyringAndMakesNone)
{
    fs::remove(kf::agents::UserKey::path());
    EXPECT_EQ(worker(Bus::Keyring, {"move", "120000"}), "done");
    EXPECT_EQ(worker(Bus::Keyring, {"keyring"}), "none") << "a user without a key gets none at login";
    EXPECT_FALSE(fs::exists(kf::agents::UserKey::path()));

    const std::string sealed = worker(Bus::Plain, {"encipher", "sealed before login"});
    const std::string fileKey = keyFileHex();
    ASSERT_EQ(fileKey.size(), 64u) << "the fixture needs a key file";
    ASSERT_EQ(worker(Bus::Keyring, {"keyring"}), "none");
    EXPECT_EQ(worker(Bus::Keyring, {"move", "120000"}), "done");
    EXPECT_EQ(worker(Bus::Keyring, {"keyring"}), fileKey) << "the key moved unchanged";
    EXPECT_FALSE(fs::exists(kf::agents::UserKey::path())) << "the key lives in one place";
    EXPECT_EQ(worker(Bus::Keyring, {"decipher", sealed}), "sealed before login");
}

TEST(StoredPasswordKeyring, TheMoveAtLoginEndsWithinItsLimitWhenTheKeyringAsksOrDoesNotAnswer)
{
    fs::remove(kf::agents::UserKey::path());
    const std::string sealed = worker(Bus::None, {"encipher", "sealed in the key file"});
    const std::string fileKey = keyFileHex();
    ASSERT_EQ(fileKey.size(), 64u) << "the fixture needs a key file";
    for (const char* mode : {"locked-keyring", "silent"}) {
        SCOPED_TRACE(mode);
        const StandInKeyring keyring(mode);
        ASSERT_TRUE(keyring.isReady()) << "the stand-in Secret Service did not start";
        // A 2 s limit per call; the worker's guard (120 s) kills a move that waits on.
        EXPECT_EQ(runWorker({"DBUS_SESSION_BUS_ADDRESS=" + keyring.address()}, {"move", "2000"}), "done");
        EXPECT_EQ(keyFileHex(), fileKey) << "the key file stays and still serves";
    }
    EXPECT_EQ(worker(Bus::None, {"decipher", sealed}), "sealed in the key file");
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

TEST(StoredPasswordKeyring, AJobNeverWaitsForAKeyringThatAsksOrDoesNotAnswer)
{
    struct Row { const char* why; const char* mode; };
    const Row rows[] = {
        {"the key's item lies in a locked keyring: unlocking it would show a prompt nobody answers", "locked-item"},
        {"no key in the keyring yet, its default keyring locked: moving the key file's would prompt", "locked-keyring"},
        {"a Secret Service that answers no call at all", "silent"},
    };
    fs::remove(kf::agents::UserKey::path());
    const std::string stored = worker(Bus::None, {"encipher", "sealed in the key file"});
    ASSERT_TRUE(stored.starts_with("v2:")) << stored;
    const std::string fileKey = keyFileHex();
    ASSERT_EQ(fileKey.size(), 64u) << "the fixture needs a key file";

    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        const StandInKeyring keyring(row.mode);
        ASSERT_TRUE(keyring.isReady()) << "the stand-in Secret Service did not start";
        // The job gets its password through the key file, within its few seconds, and asks nobody.
        EXPECT_EQ(runWorker({"DBUS_SESSION_BUS_ADDRESS=" + keyring.address()}, {"decipher", stored}), "sealed in the key file");
        EXPECT_EQ(keyFileHex(), fileKey) << "the key file stays as it was";
        const std::string calls = keyring.calls();
        EXPECT_NE(calls, "") << "the job asked the keyring first";
        for (const char* asking : {"Unlock", "Prompt", "CreateItem", "CreateCollection"})
            EXPECT_EQ(calls.find(asking), std::string::npos) << asking << " in\n" << calls;
    }
}

} // namespace
