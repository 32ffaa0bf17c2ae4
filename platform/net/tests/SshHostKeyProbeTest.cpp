// The host key probe against SSH servers of its own on 127.0.0.1 (ssh-key-server): the key's
// fingerprint as ssh-keygen prints it, its standing in known_hosts, and that no log-on is ever tried.
#include "platform/net/SshHostKeyProbe.h"

#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/net/Tcp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace kf::net {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& file)
{
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ssh-keygen -lf's fingerprint of a public key file (its second field).
std::string keygenFingerprint(const fs::path& publicKey)
{
    int status = -1;
    std::istringstream line(kf::testing::programOutput({"/usr/bin/ssh-keygen", "-lf", publicKey.string()}, &status));
    std::string bits, fingerprint;
    line >> bits >> fingerprint;
    EXPECT_EQ(status, 0);
    return fingerprint;
}

fs::path makeHostKey(const fs::path& folder, const std::string& name)
{
    const fs::path key = folder / name;
    EXPECT_EQ(kf::testing::runProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name, "-f", key.string()}), 0);
    return key;
}

// One ssh-key-server process for the life of the object.
class KeyServer {
public:
    KeyServer(const fs::path& folder, const std::string& hostKey)
        : m_portFile(folder / ("port-" + std::to_string(++s_count))), m_log(folder / ("log-" + std::to_string(s_count)))
    {
        std::vector<std::string> argv = {KF_SSH_KEY_SERVER};
        if (hostKey.empty()) argv.push_back("--silent");
        else argv.push_back(hostKey);
        argv.push_back(m_portFile.string());
        argv.push_back(m_log.string());
        m_pid = kf::testing::startProgram(argv);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (readFile(m_portFile).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m_port = static_cast<std::uint16_t>(std::stoi(readFile(m_portFile)));
    }
    ~KeyServer()
    {
        ::kill(m_pid, SIGTERM);
        kf::testing::waitProgram(m_pid);
    }
    std::uint16_t port() const { return m_port; }
    std::string log() const { return readFile(m_log); }

private:
    static inline int s_count = 0;
    fs::path m_portFile, m_log;
    int m_pid = -1;
    std::uint16_t m_port = 0;
};

class SshHostKeyProbeTest : public ::testing::Test {
protected:
    kf::testing::TempRoot root;
    fs::path knownHosts = root.path() / "known_hosts";
    SshProbeOptions options() const { return {.knownHosts = knownHosts, .timeout = std::chrono::seconds(20)}; }
};

TEST_F(SshHostKeyProbeTest, ReadsTheKeyAndItsKnownHostsStandingWithoutEverLoggingOn)
{
    const fs::path key = makeHostKey(root.path(), "host_ed25519"), other = makeHostKey(root.path(), "other_ed25519");
    const KeyServer server(root.path(), key.string());
    const std::string hostName = "[127.0.0.1]:" + std::to_string(server.port());
    const auto publicKey = [&](const fs::path& k) {
        std::istringstream line(readFile(k.string() + ".pub"));
        std::string type, blob;
        line >> type >> blob;
        return type + " " + blob;
    };
    struct Row {
        const char* what;
        std::string knownHostsText;
        KnownHostStatus status;
    };
    const Row rows[] = {
        {"no known_hosts", "", KnownHostStatus::NotListed},
        {"listed", hostName + " " + publicKey(key) + "\n", KnownHostStatus::Listed},
        {"another key listed for it", hostName + " " + publicKey(other) + "\n", KnownHostStatus::Differs},
    };
    for (const Row& row : rows) {
        std::ofstream(knownHosts, std::ios::trunc) << row.knownHostsText;
        const SshHostKey found = probeSshHostKey("127.0.0.1", server.port(), options());
        EXPECT_EQ(found.type, "ssh-ed25519") << row.what;
        EXPECT_EQ(found.fingerprint, keygenFingerprint(key.string() + ".pub")) << row.what;
        EXPECT_EQ(found.knownHosts, row.status) << row.what;
    }
    EXPECT_EQ(readFile(knownHosts), rows[2].knownHostsText) << "known_hosts is never written";
    const std::string log = server.log();
    EXPECT_NE(log.find("connect"), std::string::npos) << log;
    EXPECT_EQ(log.find("auth"), std::string::npos) << "no user name was sent:\n" << log;
    EXPECT_EQ(log.find("password"), std::string::npos) << log;
}

TEST_F(SshHostKeyProbeTest, NamesTheCauseWhenNoKeyComes)
{
    // A port nobody listens on: bound, then closed.
    std::uint16_t closedPort = 0;
    {
        TcpSocket socket;
        ASSERT_EQ(socket.create(), 0);
        ASSERT_EQ(socket.bind(htonl(INADDR_LOOPBACK), 0), 0);
        closedPort = socket.localPort();
    }
    try {
        probeSshHostKey("127.0.0.1", closedPort, options());
        ADD_FAILURE() << "no server, yet a key";
    } catch (const kf::core::HResultError& e) {
        EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(closedPort)), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("onnect"), std::string::npos) << e.what();
    }
    for (const char* host : {"", "host name", "user@host", "host/path"})
        EXPECT_THROW(probeSshHostKey(host, 22, options()), kf::core::HResultError) << host;
}

TEST_F(SshHostKeyProbeTest, ASilentServerIsLeftWhenTheProbeIsAborted)
{
    const KeyServer server(root.path(), "");
    std::atomic<bool> abort{false};
    SshProbeOptions o = options();
    o.abort = &abort;
    HRESULT result = S_OK;
    const auto started = std::chrono::steady_clock::now();
    std::thread probe([&] {
        try {
            probeSshHostKey("127.0.0.1", server.port(), o);
        } catch (const kf::core::HResultError& e) {
            result = e.hresult();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    abort = true;
    probe.join();
    EXPECT_EQ(result, E_ABORT);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

} // namespace
} // namespace kf::net
