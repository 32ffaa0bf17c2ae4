// A scan job's delivery by SFTP as the scan process makes it: the real LinkBroker program on the test's
// private bus invokes the secure FTP link, which starts the real TransferAgent; the files arrive at the
// password-login SFTP server of the transfer_servers fixture.
#include "links/ftp/TransferLink.h"

#include "links/framework/tests/BrokerDelivery.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/net/testing/TransferServers.h"
#include "platform/registry/Registry.h"
#include "shared/StoredPassword.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

using kf::registry::Key;
namespace fs = std::filesystem;

namespace {

class TransferDelivery : public kf::link::testing::BrokerDeliveryTest {
protected:
    TransferDelivery() : BrokerDeliveryTest(KF_TRANSFER_LINK) {}
    void SetUp() override
    {
        BrokerDeliveryTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        servers = kf::net::testing::transferServers();
        if (servers.empty()) GTEST_SKIP() << "needs the transfer_servers fixture (run through ctest)";
    }
    std::map<std::string, std::string> servers;
};

TEST_F(TransferDelivery, TheBrokersInvocationUploadsTheFilesBySftpAndLogsTheSuccess)
{
    // The agent checks the server's host key against the user's known_hosts.
    const fs::path home = std::getenv("HOME");
    fs::create_directories(home / ".ssh");
    const auto key = kf::core::split(kf::core::readFile(servers.at("SFTP_HOST_PUB")), ' ');
    kf::core::writeFileAtomically(home / ".ssh" / "known_hosts", "[127.0.0.1]:" + servers.at("SFTP_PORT") + " " + key.at(0) + " " + key.at(1) + "\n");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");

    const std::string profile = kf::link::testing::uniqueProfileName();
    Key settings = Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\" + profile);
    settings.writeDword("ftpProtocol", 2);
    settings.writeString("ftpHost", "127.0.0.1");
    settings.writeString("ftpPort", servers.at("SFTP_PORT"));
    settings.writeString("ftpUser", servers.at("ACCOUNT_USER"));
    settings.writeString("ftpPassword", kf::agents::EncipherPassword(servers.at("ACCOUNT_PASSWORD")));
    settings.writeString("ftpFolder", "/upload");
    settings.writeDword("ftpPassive", 0);

    const std::string tag = std::to_string(::getpid());
    const fs::path work = root.path() / "scans";
    const std::string first = (work / ("delivered-" + tag + " 1.pdf")).string(), second = (work / ("delivered-" + tag + " 2.tif")).string();
    kf::testing::writeTestFile(first, std::string(40000, 'a'));
    kf::testing::writeTestFile(second, std::string(9000, 'b'));

    ASSERT_NO_FATAL_FAILURE(connectBroker());
    ASSERT_NO_FATAL_FAILURE(invoke("{57CC9CAC-13B8-4776-A1A2-F2FF75FCBDD6}{FTP Transfer}", profile, {first, second}));
    const std::string log = kf::link::testing::waitForAgentLog("FTP Transfer");
    ASSERT_GE(kf::core::split(log, '\n').size(), 2u) << log;
    const std::string result = kf::link::testing::agentResult(log);
    EXPECT_TRUE(result.starts_with("True,2,")) << log;
    EXPECT_TRUE(result.ends_with(",Successfully transferred scan result to the destination server")) << log;
    const fs::path remote = fs::path(servers.at("SFTP_ROOT")) / "upload";
    EXPECT_EQ(kf::core::readFile(remote / fs::path(first).filename()), std::string(40000, 'a'));
    EXPECT_EQ(kf::core::readFile(remote / fs::path(second).filename()), std::string(9000, 'b'));
    // The agent deletes the sources after writing its result line; wait for that (bounded).
    kf::link::testing::waitUntilRemoved({first, second});
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    broker.reset();
}

} // namespace
