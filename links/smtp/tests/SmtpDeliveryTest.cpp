// A scan job's delivery by mail as the scan process makes it: the real LinkBroker program on the test's
// private bus invokes the SMTP link, which starts the real RelayAgent; the message arrives at an SMTP
// test server speaking TLS from the first byte on port 465, verified against the test CA.
#include "links/smtp/SmtpLink.h"

#include "links/framework/tests/BrokerDelivery.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/net/testing/SmtpServer.h"
#include "platform/registry/Registry.h"
#include "shared/StoredPassword.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

using kf::net::testing::SmtpServer;
using kf::registry::Key;
namespace fs = std::filesystem;

namespace {

class SmtpDelivery : public kf::link::testing::BrokerDeliveryTest {
protected:
    SmtpDelivery() : BrokerDeliveryTest(KF_SMTP_LINK) {}
    void SetUp() override
    {
        if (kf::net::testing::mailCertificatesFolder().empty()) GTEST_SKIP() << "needs the smtp_certificates fixture (run through ctest)";
        BrokerDeliveryTest::SetUp();
    }
};

TEST_F(SmtpDelivery, TheBrokersInvocationMailsTheFilesOverImplicitTlsAndLogsTheSuccess)
{
    SmtpServer smtp(root.path() / "server", SmtpServer::Options{.tls = "implicit"});
    if (smtp.port() != 465) GTEST_SKIP() << "listening on port 465 of a loopback address needs privileges";
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");

    const std::string profile = kf::link::testing::uniqueProfileName();
    Key settings = Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\" + profile);
    settings.writeDword("smtpSMTPS", 1);
    settings.writeString("smtpHost", smtp.host());
    settings.writeString("smtpPort", std::to_string(smtp.port()));
    settings.writeString("smtpUser", smtp.value("USER"));
    settings.writeDword("smtpWIA", 0);
    settings.writeString("smtpEmailTo", "Front Desk <desk@x.test>");
    settings.writeString("smtpEmailFrom", "scanner@x.test");
    settings.writeString("smtpEmailLimit", "10");
    settings.writeString("smtpPassword", kf::agents::EncipherPassword(smtp.value("PASSWORD")));
    settings.writeString("smtpCAFile", smtp.value("CA_FILE"));

    const std::string tag = std::to_string(::getpid());
    const fs::path work = root.path() / "scans";
    const std::string first = (work / ("mailed-" + tag + " 1.pdf")).string(), second = (work / ("mailed-" + tag + " 2.tif")).string();
    const std::string firstBytes(40000, 'a'), secondBytes(9000, 'b');
    kf::testing::writeTestFile(first, firstBytes);
    kf::testing::writeTestFile(second, secondBytes);

    ASSERT_NO_FATAL_FAILURE(connectBroker());
    ASSERT_NO_FATAL_FAILURE(invoke("{DFE8BA6C-574D-492D-A780-12CEFAD96505}{SMTP}", profile, {first, second}));
    const std::string log = kf::link::testing::waitForAgentLog("SMTP Link Agent");
    const std::string result = kf::link::testing::agentResult(log);
    EXPECT_TRUE(result.starts_with("True,2,")) << log;
    EXPECT_TRUE(result.ends_with(",Successfully transferred scan result to the destination server")) << log;

    ASSERT_EQ(smtp.captured().size(), 1u);
    int status = -1;
    const std::string facts = kf::testing::programOutput({"/usr/bin/python3", KF_SMTP_SERVER, "parse", smtp.captured()[0].string()}, &status, true);
    ASSERT_EQ(status, 0) << facts;
    // The attachments come back byte for byte: compare what the parser decoded with the sources' digests.
    const fs::path decoded = root.path() / "decoded";
    for (const auto& [path, bytes] : {std::pair{first, firstBytes}, std::pair{second, secondBytes}}) {
        kf::testing::writeTestFile(decoded / fs::path(path).filename(), bytes);
        int digestStatus = -1;
        const std::string digest = kf::testing::programOutput({"sha256sum", (decoded / fs::path(path).filename()).string()}, &digestStatus);
        ASSERT_EQ(digestStatus, 0);
        EXPECT_NE(facts.find("attachment\t" + fs::path(path).filename().string() + "\t" + digest.substr(0, 64) + "\t"), std::string::npos)
            << path << " missing in\n" << facts;
    }
    // The agent deletes the sources and the job file after the server's acceptance; wait for that (bounded).
    kf::link::testing::waitUntilRemoved({first, second});
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    bool jobFileLeft = false;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(kf::core::folderPath(kf::core::Folder::Temp), ec), end; !ec && it != end; it.increment(ec))
        jobFileLeft |= it->path().filename().string().starts_with("kfSP_");
    EXPECT_FALSE(jobFileLeft) << "the job file is gone";
    broker.reset();
}

} // namespace
