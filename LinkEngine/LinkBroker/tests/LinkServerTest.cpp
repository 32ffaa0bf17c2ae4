// The real LinkBroker program: registration, and clients on a private bus of their own (activation
// reuses any broker running on a shared bus, whatever its root).
#include "LinkEngine/LinkBroker/tests/LinkTestSupport.h"
#include "interfaces/ILinkBroker.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/registry/RegFileTransfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace kf::link::testing {
namespace {

// Here the broker runs as a program of its own. Test, client and server share no memory, so
// results come back through the client's exit status and output, the registry and files under the
// root.
class LinkServerTest : public LinkRootTest {
protected:
    // Runs the client on a private bus; fails the test with its output when it reports a failure.
    void runClient(std::vector<std::string> arguments)
    {
        // The bus program goes first and starts the client with the rest, so walk becomes bus
        // program, client, walk. The vector was passed by value, and the caller's copy stays as it
        // was.
        arguments.insert(arguments.begin(), {KF_PRIVATE_BUS, KF_LINK_CLIENT});
        // Starts as a failure, so a program that could not be run does not pass for one that ended
        // with 0.
        int status = -1;
        const std::string output = kf::testing::programOutput(arguments, &status, true);
        EXPECT_EQ(status, 0) << output;
    }
};

// Gives a machine key and everything below it as registration file text, which lets whole trees be
// compared as strings. A key that cannot be exported, such as a missing one, gives an empty
// string; the checks after unregistering rely on that.
std::string machineTree(const std::string& path)
{
    try {
        return kf::registry::formatRegFile(kf::registry::exportTree("HKEY_LOCAL_MACHINE\\" + path));
    } catch (const kf::core::HResultError&) {
        return {};
    }
}

TEST_F(LinkServerTest, RegistersItsClassAndUnregistersExactlyThat)
{
    const std::string classKey = "SOFTWARE\\Classes\\CLSID\\" + CLSID_LinkBroker.toString();
    // The fixture's constructor has already registered the broker, so the entries are there before
    // this test does anything.
    const std::string registered = machineTree(classKey);
    EXPECT_NE(registered.find("LinkBroker Class"), std::string::npos) << registered;
    EXPECT_NE(registered.find(CATID_KeyfoldLinkEngine.toString()), std::string::npos) << registered;
    EXPECT_NE(registered.find(KF_BESIDE_BROKER), std::string::npos) << registered;
    EXPECT_NE(machineTree("SOFTWARE\\Classes\\TrvKF4.LinkBroker").find("TrvKF4.LinkBroker.1"), std::string::npos);
    EXPECT_NE(machineTree("SOFTWARE\\Classes\\AppID\\{2B905579-B1A6-4F18-B74C-2C636BEBC9AC}").find("LinkBroker"),
              std::string::npos);
    // The whole class tree is kept, not just the broker's keys, so the comparison at the end also
    // notices an entry that unregistering took from others or registering added elsewhere.
    const std::string before = machineTree("SOFTWARE\\Classes");
    ASSERT_EQ(kf::testing::runProgram({KF_BESIDE_BROKER, "-UnregServer"}), 0);
    const std::string after = machineTree("SOFTWARE\\Classes");
    EXPECT_EQ(machineTree(classKey), "");
    EXPECT_EQ(machineTree("SOFTWARE\\Classes\\TrvKF4.LinkBroker"), "");
    EXPECT_EQ(machineTree("SOFTWARE\\Classes\\TrvKF4.LinkBroker.1"), "");
    EXPECT_EQ(machineTree("SOFTWARE\\Classes\\AppID\\{2B905579-B1A6-4F18-B74C-2C636BEBC9AC}"), "");
    EXPECT_NE(after.find("Transfer test links"), std::string::npos) << "the link components stay registered";
    ASSERT_EQ(kf::testing::runProgram({KF_BESIDE_BROKER, "-RegServer"}), 0);
    EXPECT_EQ(machineTree("SOFTWARE\\Classes"), before) << "registering again writes the same entries";
}

TEST_F(LinkServerTest, ClientWalksTheListThroughTheProxy) { runClient({"walk"}); }

TEST_F(LinkServerTest, ClientInvokesLinksThroughTheProxy)
{
    auto arguments = writeDocuments(2);
    // Gives the command, the transfers file and then the two documents, in the order the client
    // gets them.
    arguments.insert(arguments.begin(), {"invoke", transfersFile()});
    runClient(arguments);
}

TEST_F(LinkServerTest, TwoObjectsKeepTheirOwnStamps) { runClient({"stamps"}); }

TEST_F(LinkServerTest, TheStoresRefreshMakesTheServerWriteTheCache)
{
    runClient({"refresh"});
    // The server works in the same root as the test, so the file it writes can be looked up here
    // through the folder table.
    const auto cache = kf::core::folderPath(kf::core::Folder::UserAppData) / "LinkBroker 4.0" / "LinkCache.KF4";
    ASSERT_TRUE(std::filesystem::exists(cache));
    expectCacheReadByPython(cache.string());
}

TEST_F(LinkServerTest, BurnsToAnIsoFileWhileStillAnsweringCalls)
{
    const std::string address = "stdio:" + (root().path() / "disc.iso").string();
    // Must be set before the client starts, since child processes take over the environment as it
    // is when they are started.
    setenv("KEYFOLD_CD_RECORDER", address.c_str(), 1);
    auto arguments = writeDocuments(2);
    arguments.insert(arguments.begin(), "burn");
    runClient(arguments);
    // The program waits for its burn before it ends, and the private bus ends with the client; the
    // burn is checked once the ISO holds the files.
    std::vector<std::string> files;
    // Waits at most 400 times 50 milliseconds, about 20 seconds, and stops as soon as both files
    // are listed.
    for (int i = 0; i < 400 && files.size() < 2; ++i) {
        // A successful burn empties staging, so the image is read only once that has happened.
        // Reading it earlier could meet an image still being written.
        if (std::filesystem::exists(root().path() / "disc.iso") && stagedNames().empty()) files = isoFiles(address);
        if (files.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(files, (std::vector<std::string>{"/doc0.pdf", "/doc1.pdf"}));
    EXPECT_TRUE(stagedNames().empty());
    unsetenv("KEYFOLD_CD_RECORDER");
}

TEST_F(LinkServerTest, EndsFiveAndOneSecondsAfterItsLastClient) { runClient({"lifetime", KF_BESIDE_BROKER}); }

TEST_F(LinkServerTest, DropsTheLeasesOfAKilledClient) { runClient({"killed", KF_BESIDE_BROKER}); }

TEST_F(LinkServerTest, WithoutADisplayPropertyFramesFailAtOnceWhileDeliveriesGoOn)
{
    const auto documents = writeDocuments(1);
    runClient({"no-display", documents[0]});
    std::ifstream transfers(transfersFile());
    std::string line;
    ASSERT_TRUE(std::getline(transfers, line)) << "the delivery reached no link";
    // The link's name is the text before the first bar of a transfer line. Without a bar, find
    // gives npos, the whole line is compared and the check fails.
    EXPECT_EQ(line.substr(0, line.find('|')), "Transfer to Storage");
    EXPECT_NE(line.find(documents[0]), std::string::npos) << line;
    std::ifstream log(kf::core::folderPath(kf::core::Folder::Logs) / "LinkBroker.log");
    // The empty braces stand for the end-of-stream iterator, so the whole log is read, ready to be
    // printed if the check fails.
    const std::string logged{std::istreambuf_iterator<char>(log), {}};
    EXPECT_NE(logged.find("no display"), std::string::npos) << "the broker's log says why the frames failed:\n" << logged;
}

TEST_F(LinkServerTest, ServesADeliveryWhileTwoPropertyFramesWaitForTheirUser)
{
    // The file is read after the client has ended successfully, so the line checked below comes
    // from the delivery made during its run.
    runClient({"waiting-frames", KF_BESIDE_BROKER, writeDocuments(1)[0]});
    std::ifstream transfers(transfersFile());
    std::string line;
    ASSERT_TRUE(std::getline(transfers, line)) << "the delivery reached no link";
    EXPECT_EQ(line.substr(0, line.find('|')), "Transfer to Storage");
}

} // namespace
} // namespace kf::link::testing
