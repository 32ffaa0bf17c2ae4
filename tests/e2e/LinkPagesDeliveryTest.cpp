// The network links' configuration pages end to end: a scan configuration's link settings entered in the
// page offscreen (a real frame over the real settings store), then the real LinkBroker program on the
// test's private bus invokes the link for that configuration, and the real agent delivers the files to a
// server on 127.0.0.1 with the peer check the page set up.
#include "links/ftp/TransferLinkConfiguration.h"
#include "links/sharepoint/PortalLinkConfiguration.h"

#include "links/framework/pages/testing/LinkPageHarness.h"
#include "links/framework/tests/BrokerDelivery.h"
#include "platform/core/Files.h"
#include "platform/net/testing/PutServer.h"
#include "platform/net/testing/TransferServers.h"
#include "platform/registry/Registry.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

namespace {

using namespace kf::ui;
using namespace kf::ui::testing;
using namespace kf::links;
using kf::links::pages::testing::LinkPageHarness;
namespace fs = std::filesystem;

// Shared base of the two page tests: it adds the page harness and the two-document job to the
// broker fixture, while each subclass names the link module to load.
class PageDelivery : public kf::link::testing::BrokerDeliveryTest {
protected:
    explicit PageDelivery(const char* module) : BrokerDeliveryTest(module) {}
    void SetUp() override
    {
        BrokerDeliveryTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so it has to
        // be checked again before the harness is built on a half-made fixture.
        if (IsSkipped() || HasFatalFailure()) return;
        h.emplace();
        h->setLinkKey(0, "");
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
    }
    void TearDown() override
    {
        // The harness goes first and the broker reference second, both while the base fixture
        // still exists.
        h.reset();
        broker.reset();
    }
    // Two documents of the job.
    std::vector<std::string> documents(const std::string& tag)
    {
        // The two contents differ in letter and length (40009 and 9009 bytes with the header), so
        // a swapped, mixed or cut-off delivery fails the comparison at the end of each test.
        const fs::path work = root.path() / "scans";
        const std::string first = (work / (tag + " 1.pdf")).string(), second = (work / (tag + " 2.pdf")).string();
        kf::testing::writeTestFile(first, "%PDF-1.4 " + std::string(40000, 'a'));
        kf::testing::writeTestFile(second, "%PDF-1.4 " + std::string(9000, 'b'));
        return {first, second};
    }
    // Optional so that it can be built in SetUp after the base has prepared its environment, and
    // destroyed in TearDown at a chosen moment.
    std::optional<LinkPageHarness> h;
};

class TransferPageDelivery : public PageDelivery {
protected:
    TransferPageDelivery() : PageDelivery(KF_TRANSFER_LINK) {}
};

TEST_F(TransferPageDelivery, AConfigurationSetUpBySftpWithACheckedServerDeliversItsFiles)
{
    const auto servers = kf::net::testing::transferServers();
    // Without the fixture the test fails here instead of being skipped.
    ASSERT_FALSE(servers.empty()) << "needs the transfer_servers fixture";
    h->open({CLSID_TransferLinkConfiguration});
    click(h->item(IDC_FTP_SFTP));
    h->type(IDC_FTP_HOST, "127.0.0.1");
    h->type(IDC_FTP_PORT, servers.at("SFTP_PORT"));
    h->type(IDC_FTP_USER, servers.at("ACCOUNT_USER"));
    h->type(IDC_FTP_PASSWORD, servers.at("ACCOUNT_PASSWORD"));
    h->type(IDC_FTP_FOLDER, "/upload");
    h->leave(IDC_FTP_FOLDER);
    // The answer is queued before the click, because no user is there to give it once the box
    // comes up.
    scripted().messageBoxes.answer(IDYES);
    click(h->item(IDC_FTP_CHECK_SERVER));
    // The check does not finish within the click, so the test waits up to 30 seconds for its
    // message box before it reads the host key.
    ASSERT_TRUE(waitUntil([] { return !scripted().messageBoxes.shown().empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(h->edit(IDC_FTP_HOST_KEY).text(), servers.at("SFTP_FINGERPRINT"));
    h->ok();
    ASSERT_FALSE(h->frame().isOpen());
    // This profile name is the link between the two halves of the test: the page stored its
    // settings under it, and the broker is invoked with it below.
    const std::string profile = h->configuration().LinkConfig;
    ASSERT_EQ(h->configuration().HasLinkConfig, 1);

    // The process id keeps the file names of different runs apart in the server's upload folder,
    // so an earlier run's file cannot pass for this one's.
    const std::string tag = "page-delivered-" + std::to_string(::getpid());
    const auto files = documents(tag);
    ASSERT_NO_FATAL_FAILURE(connectBroker());
    ASSERT_NO_FATAL_FAILURE(invoke("{57CC9CAC-13B8-4776-A1A2-F2FF75FCBDD6}{FTP Transfer}", profile, files));
    const std::string log = kf::link::testing::waitForAgentLog("FTP Transfer");
    EXPECT_TRUE(kf::link::testing::agentResult(log).starts_with("True,2,")) << log;
    // The result is read from the server's directory on disk, where the "/upload" typed in the
    // page lies below SFTP_ROOT.
    const fs::path remote = fs::path(servers.at("SFTP_ROOT")) / "upload";
    EXPECT_EQ(kf::core::readFile(remote / fs::path(files[0]).filename()), "%PDF-1.4 " + std::string(40000, 'a'));
    EXPECT_EQ(kf::core::readFile(remote / fs::path(files[1]).filename()), "%PDF-1.4 " + std::string(9000, 'b'));
    kf::link::testing::waitUntilRemoved(files);
}

class PortalPageDelivery : public PageDelivery {
protected:
    PortalPageDelivery() : PageDelivery(KF_PORTAL_LINK) {}
};

TEST_F(PortalPageDelivery, AConfigurationSetUpOverHttpsWithTheTestCaDeliversItsDocuments)
{
    const fs::path served = root.path() / "served";
    // The target folder is made before the server starts and matches the folder typed into the
    // page.
    fs::create_directories(served / "Shared Documents" / "Scans");
    const std::string password = "Maple-Comet-3381";
    kf::net::testing::PutServer server({.root = served, .user = "scanner", .password = password, .certificate = "server"});

    h->open({CLSID_PortalLinkConfiguration});
    // HTTPS is expected to be on when the page opens; the test relies on that and does not click
    // it.
    EXPECT_EQ(h->button(IDC_SP_HTTPS).getCheck(), BST_CHECKED);
    h->type(IDC_SP_USER, "scanner");
    h->type(IDC_SP_PASSWORD, password);
    h->type(IDC_SP_FOLDER, "Shared Documents/Scans");
    selectItem(h->comboBox(IDC_SP_FORMAT), 3);
    h->type(IDC_SP_PREFIX, "Scan");
    // The count gives the first document's number: 41 becomes "Scan, 00041.pdf" and the next
    // document "Scan, 00042.pdf", so the local names "page 1.pdf" and "page 2.pdf" do not appear
    // on the server.
    h->type(IDC_SP_COUNT, "41");
    h->type(IDC_SP_CA_FILE, (kf::net::testing::PutServer::certificates() / "ca.pem").string());
    h->type(IDC_SP_URL, "127.0.0.1");
    h->leave(IDC_SP_URL);
    h->ok();
    ASSERT_FALSE(h->frame().isOpen());
    // Taken after OK, since the port has to be written over the address the page has stored.
    const std::string key = h->linkKey();
    // The site's address: the page refuses ":" (a port) in it, so the test server's free port is added here.
    kf::registry::Key::open(HKEY_CURRENT_USER, key, KEY_ALL_ACCESS)
        .writeString("sp_URL", "127.0.0.1:" + std::to_string(server.port()));

    const auto files = documents("page");
    ASSERT_NO_FATAL_FAILURE(connectBroker());
    ASSERT_NO_FATAL_FAILURE(invoke("{0700F8A5-D0C6-45FE-B88D-4132FE165874}{SharePoint}", h->configuration().LinkConfig, files));
    const std::string log = kf::link::testing::waitForAgentLog("Sharepoint Link");
    EXPECT_TRUE(kf::link::testing::agentResult(log).starts_with("True,2,")) << log;
    EXPECT_EQ(kf::core::readFile(served / "Shared Documents" / "Scans" / "Scan, 00041.pdf"), "%PDF-1.4 " + std::string(40000, 'a'));
    EXPECT_EQ(kf::core::readFile(served / "Shared Documents" / "Scans" / "Scan, 00042.pdf"), "%PDF-1.4 " + std::string(9000, 'b'));
    kf::link::testing::waitUntilRemoved(files);
}

} // namespace
