// A scan job's delivery by SFTP as the scan process makes it: the real LinkBroker program on the test's
// private bus invokes the secure FTP link, which starts the real TransferAgent; the files arrive at the
// password-login SFTP server of the transfer_servers fixture.
#include "links/ftp/TransferLink.h"

#include "LinkEngine/LinkBroker/ILinkBroker.h"
#include "LinkEngine/LinkBroker/LinkBrokerRemoting.h"
#include "agents/StoredPassword.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/LaunchedServers.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/net/testing/TransferServers.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

using kf::registry::Key;
namespace fs = std::filesystem;

namespace {

class TransferDelivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        servers = kf::net::testing::transferServers();
        if (servers.empty()) GTEST_SKIP() << "needs the transfer_servers fixture (run through ctest)";
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{KF_REGSVR, KF_REGISTRY_MODULE, KF_SHARED_SETTINGS_MODULE, KF_TRANSFER_LINK},
              std::vector<std::string>{KF_LINK_BROKER, "-RegServer"}}) {
            int status = -1;
            const std::string output = kf::testing::programOutput(command, &status, true);
            ASSERT_EQ(status, 0) << command[0] << ": " << output;
        }
        kf::link::registerLinkBrokerRemoting();
    }
    kf::testing::TempRoot root;
    std::map<std::string, std::string> servers;
    const kf::testing::EndLaunchedServersOnExit endBroker;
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

    const std::string profile = "*" + GUID::create().toString().substr(1, 36) + "*";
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

    ComPtr<ILinkBroker> broker;
    ASSERT_EQ(CoCreateInstance(CLSID_LinkBroker, nullptr, CLSCTX_LOCAL_SERVER, IID_ILinkBroker, broker.putVoid()), S_OK);
    ASSERT_EQ(broker->CreateNewUserConfig(), S_OK);
    LONG list = 0;
    ASSERT_EQ(broker->StartDocumentList(&list), S_OK);
    ASSERT_EQ(broker->AddDocument2List(first, list), S_OK);
    ASSERT_EQ(broker->AddDocument2List(second, list), S_OK);
    ASSERT_EQ(broker->InvokeLink("{57CC9CAC-13B8-4776-A1A2-F2FF75FCBDD6}{FTP Transfer}", 1, profile), S_OK);

    // The agent runs on its own; its result line ends the job log (bounded wait).
    const fs::path logs = kf::core::folderPath(kf::core::Folder::UserAppData).parent_path() / "Keyfold 4" / "Logs" / "FTP Transfer";
    std::string log;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline && log.find("\nTrue,") == std::string::npos && log.find("\nFalse,") == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::error_code ec;
        for (fs::directory_iterator it(logs, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".log") log = kf::core::decodeTextFile(kf::core::readFile(it->path()));
    }
    const auto lines = kf::core::split(log, '\n');
    ASSERT_GE(lines.size(), 2u) << log;
    std::string result;
    for (const auto& line : lines)
        if (line.starts_with("True,") || line.starts_with("False,")) result = line;
    EXPECT_TRUE(result.starts_with("True,2,")) << log;
    EXPECT_TRUE(result.ends_with(",Successfully transferred scan result to the destination server")) << log;
    const fs::path remote = fs::path(servers.at("SFTP_ROOT")) / "upload";
    EXPECT_EQ(kf::core::readFile(remote / fs::path(first).filename()), std::string(40000, 'a'));
    EXPECT_EQ(kf::core::readFile(remote / fs::path(second).filename()), std::string(9000, 'b'));
    // The agent deletes the sources after writing its result line; wait for that (bounded).
    for (int i = 0; i < 500 && (fs::exists(first) || fs::exists(second)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    broker.reset();
}

} // namespace
