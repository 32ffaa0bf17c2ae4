// A delivery as the scan process makes it: the real LinkBroker program on the test's private bus, the
// Storage module loaded by it through the class table, and this process as the client.
#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/ILinkBroker.h"
#include "interfaces/LinkBrokerRemoting.h"
#include "interfaces/LinkCacheRecord.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registrar.h"
#include "platform/com/Storage.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/LaunchedServers.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

using kf::registry::Key;
namespace fs = std::filesystem;

namespace {

// The 38-character class id in braces, then the link name in braces: 59 characters. InvokeLink
// accepts this short form, while the link cache stores a longer one.
const std::string kSignature = "{9EF5673A-1BA9-434D-9D2D-0245F979F705}{Transfer to Storage}";

std::vector<std::string> jobLogs()
{
    // The log folder hangs beside the user's application data folder, hence the step to its
    // parent.
    const fs::path folder = kf::core::folderPath(kf::core::Folder::UserAppData).parent_path() / "Keyfold 4" / "Logs" /
                            "Transfer to Storage";
    std::vector<std::string> logs;
    std::error_code ec;
    // The error_code overloads keep a missing folder from throwing; the result is then an empty
    // list and the caller's count check fails instead.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".log") logs.push_back(it->path().string());
    std::sort(logs.begin(), logs.end());
    // Each path is replaced by its file's decoded text only after sorting, so the order is that of
    // the file names and not of the contents.
    for (auto& log : logs) log = kf::core::decodeTextFile(kf::core::readFile(log));
    return logs;
}

std::string lastLine(const std::string& log)
{
    // A log that ends in a newline splits into a final empty piece, which the backward search
    // skips.
    const auto lines = kf::core::split(log, '\n');
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!it->empty()) return *it;
    return {};
}

TEST(BrokerDelivery, TheScanProcessesFilesLandInTheFolder)
{
    if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
    kf::testing::TempRoot root;
    // Declared after root, so its destructor runs first, while the temporary folder still exists.
    const kf::testing::EndLaunchedServersOnExit endBroker;
    // The broker program inherits this environment when it is started for the first call.
    ::setenv("KEYFOLD_CD_RECORDER", "stdio:/tmp/kf-test-disc.iso", 1);
    // Both registrations must precede CoCreateInstance: the modules go into the class table here,
    // and the broker program registers itself in the next step.
    ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, KF_STORAGE_MODULE}), 0);
    ASSERT_EQ(kf::testing::runProgram({KF_LINK_BROKER, "-RegServer"}), 0) << "LinkBroker -RegServer failed";
    kf::link::registerLinkBrokerRemoting();
    ComPtr<ILinkBroker> broker;
    ASSERT_EQ(CoCreateInstance(CLSID_LinkBroker, nullptr, CLSCTX_LOCAL_SERVER, IID_ILinkBroker, broker.putVoid()), S_OK);

    const fs::path work = root.path() / "work";
    kf::testing::writeTestFile(work / "scan1.pdf", "first job");
    kf::testing::writeTestFile(work / "scan2.tif", "second job");
    Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\Storage\\Storage")
        .writeString("kfStorage_Location", (root.path() / "Global").string());
    // The profile sets both folder and layout, while the global key gets just a folder. The two
    // deliveries can therefore be told apart by path alone.
    Key profile = Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\*Button1*");
    profile.writeString("kfStorage_Location", (root.path() / "Button").string());
    profile.writeString("kfStorage_SelectedLayout", "All documents are in the root");

    LONG list = 0;
    ASSERT_EQ(broker->StartDocumentList(&list), S_OK);
    // The number from StartDocumentList ties the added document to that list, so each delivery
    // starts a list of its own.
    ASSERT_EQ(broker->AddDocument2List((work / "scan1.pdf").string(), list), S_OK);
    ASSERT_EQ(broker->InvokeLink(kSignature, 1, "*Button1*"), S_OK);
    EXPECT_EQ(kf::core::readFile(root.path() / "Button" / "scan1.pdf"), "first job") << "the profile's folder and layout";

    ASSERT_EQ(broker->StartDocumentList(&list), S_OK);
    ASSERT_EQ(broker->AddDocument2List((work / "scan2.tif").string(), list), S_OK);
    // The profile name is passed again on purpose: type 0 must ignore it.
    ASSERT_EQ(broker->InvokeLink(kSignature, 0, "*Button1*"), S_OK);
    EXPECT_EQ(kf::core::readFile(root.path() / "Global" / "TIF Documents" / "scan2.tif"), "second job")
        << "type 0: the global folder and the default layout";
    EXPECT_TRUE(fs::is_empty(work)) << "nothing stays at the source";

    const auto logs = jobLogs();
    // One log for each InvokeLink call.
    ASSERT_EQ(logs.size(), 2u);
    for (const auto& log : logs) {
        const std::string result = lastLine(log);
        // Searching backwards from position 0 makes this a prefix test. The line starts with the
        // outcome and the number of documents moved, and its last comma-separated part is the
        // message.
        EXPECT_EQ(result.rfind("True,1,", 0), 0u) << result;
        EXPECT_EQ(result.substr(result.rfind(',') + 1), "The transfer has completed successfully.");
    }

    // The link cache lists the storage link and the CD link with their full signatures.
    ASSERT_EQ(broker->CreateNewUserConfig(), S_OK);
    ComPtr<IKeyfoldConfig> store;
    ASSERT_EQ(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid()), S_OK);
    ComPtr<IStorage> cache;
    ASSERT_EQ(store->LoadLinkInfo(0, cache.put()), S_OK);
    ComPtr<IStream> links;
    ASSERT_EQ(cache->OpenStream("LINKS", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, links.put()), S_OK);
    std::map<std::string, std::string> signatures;
    // Records are read at a fixed size; a short read or an error ends the loop.
    for (LinkCacheRecord record{};;) {
        ULONG read = 0;
        if (FAILED(links->Read(&record, sizeof record, &read)) || read != sizeof record) break;
        signatures[kf::core::fieldText(record.Name)] = kf::core::fieldText(record.LkID);
    }
    // This must stop the test on failure: operator[] would insert an empty text for a missing
    // name, and substr(38) on it would throw.
    ASSERT_EQ(signatures.count("Transfer to Storage"), 1u);
    // 97 is 38 characters for a leading class id plus the 59 of kSignature, which is why the next
    // check skips 38.
    EXPECT_EQ(signatures["Transfer to Storage"].size(), 97u);
    EXPECT_EQ(signatures["Transfer to Storage"].substr(38), kSignature);
    // 16 bytes of prefix and 27 of address make 43, below the limit of 47, so the name appears
    // uncut.
    EXPECT_EQ(signatures.count("Burn to CD-ROM  stdio:/tmp/kf-test-disc.iso"), 1u);
    links.reset();
    cache.reset();
    store.reset();
    broker.reset();
    ::unsetenv("KEYFOLD_CD_RECORDER");
}

} // namespace
