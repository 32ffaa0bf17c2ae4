// A scan job's delivery into a document library as the scan process makes it: the real LinkBroker
// program on the test's private bus invokes the SharePoint link, which starts the real PortalUploader;
// the documents arrive at the HTTPS document library test server.
#include "links/sharepoint/PortalLink.h"

#include "links/framework/tests/BrokerDelivery.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/net/testing/PutServer.h"
#include "platform/registry/Registry.h"
#include "shared/StoredPassword.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using kf::registry::Key;
namespace fs = std::filesystem;

// Options name only what they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Hands the base fixture the module under test; the base supplies the temporary root, the broker
// and the invocation.
class PortalDelivery : public kf::link::testing::BrokerDeliveryTest {
protected:
    PortalDelivery() : BrokerDeliveryTest(KF_PORTAL_LINK) {}
};

// Follows one job through separate processes, so the test can only watch its traces: the agent's
// log line, the files on the server, the stored counter and the deleted sources.
TEST_F(PortalDelivery, TheBrokersInvocationUploadsTheDocumentsOverHttpsAndLogsTheSuccess)
{
    const fs::path served = root.path() / "served";
    // The same folder that sp_Folder names below, made before the job runs.
    fs::create_directories(served / "Shared Documents" / "Scans");
    const std::string password = "Maple-Comet-3381";
    kf::net::testing::PutServer server({.root = served, .user = "scanner", .password = password, .certificate = "server"});

    const std::string profile = kf::link::testing::uniqueProfileName();
    const std::string key = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\" + profile;
    Key settings = Key::create(HKEY_CURRENT_USER, key);
    // The port is read back from the running server, so the server has to be made before the
    // settings are written.
    settings.writeString("sp_URL", "https://127.0.0.1:" + std::to_string(server.port()));
    settings.writeString("sp_User", "scanner");
    // Stored enciphered, while the server knows the clear text: the upload succeeds only if the
    // agent can decipher it.
    settings.writeString("sp_Password", kf::agents::EncipherPassword(password));
    settings.writeString("sp_Folder", "Shared Documents/Scans");
    settings.writeString("sp_FPrefix", "Scan");
    // With format 3, prefix "Scan" and count 41 the first document becomes "Scan, 00041.pdf" and
    // the second "Scan, 00042.pdf"; the number is padded to five digits.
    settings.writeString("sp_FCount", "41");
    settings.writeDword("sp_FType", 3);
    settings.writeDword("sp_Secure", 1);
    settings.writeDword("sp_UseWia", 0);
    // The agent checks the test server's certificate against this CA.
    settings.writeString("sp_CAFile", (kf::net::testing::PutServer::certificates() / "ca.pem").string());

    const fs::path work = root.path() / "scans";
    // The names contain spaces, so each path must travel through the job as one piece. Length and
    // fill letter differ between the two files, so swapped or cut uploads show in the comparison.
    const std::string first = (work / "page 1.pdf").string(), second = (work / "page 2.pdf").string();
    kf::testing::writeTestFile(first, "%PDF-1.4 " + std::string(40000, 'a'));
    kf::testing::writeTestFile(second, "%PDF-1.4 " + std::string(9000, 'b'));

    ASSERT_NO_FATAL_FAILURE(connectBroker());
    // The link is addressed by its class id followed by its name, each in braces.
    ASSERT_NO_FATAL_FAILURE(invoke("{0700F8A5-D0C6-45FE-B88D-4132FE165874}{SharePoint}", profile, {first, second}));
    const std::string log = kf::link::testing::waitForAgentLog("Sharepoint Link");
    const std::string result = kf::link::testing::agentResult(log);
    // Only the start and the end of the result line are compared; the part between them is left
    // open.
    EXPECT_TRUE(result.starts_with("True,2,")) << log;
    EXPECT_TRUE(result.ends_with(",User=scanner; Starting file number: 41; Files in job: 2; File Extension=pdf; Status=0")) << log;
    EXPECT_EQ(kf::core::readFile(served / "Shared Documents" / "Scans" / "Scan, 00041.pdf"), "%PDF-1.4 " + std::string(40000, 'a'));
    EXPECT_EQ(kf::core::readFile(served / "Shared Documents" / "Scans" / "Scan, 00042.pdf"), "%PDF-1.4 " + std::string(9000, 'b'));
    // The stored count moves on by the number of files sent: 41 + 2 = 43, the number the next job
    // starts with.
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, key).readValue("sp_FCount")->text(), "43");
    // The agent deletes the sources and the job file after its result line; wait for that (bounded).
    const auto jobFiles = [] {
        int count = 0;
        std::error_code ec;
        // The error_code overloads do not throw: a folder that cannot be read ends the loop and
        // counts as no job files.
        for (fs::directory_iterator it(kf::core::folderPath(kf::core::Folder::Temp), ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().starts_with("kfSP_")) ++count;
        return count;
    };
    // At most 500 waits of 20 ms, about ten seconds. Running out of time also ends the loop, so
    // the expectations below check each condition again.
    for (int i = 0; i < 500 && (fs::exists(first) || fs::exists(second) || jobFiles() > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(jobFiles(), 0) << "the job file is gone";
    // Lets go of the broker while the server, a local of this test, is still running.
    broker.reset();
}

} // namespace
