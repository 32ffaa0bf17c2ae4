// The desktop link as a press reaches it: the real LinkBroker program on the DeskLink tests' own bus
// lists DeskLink while the stand-in is registered, an invocation files the job's documents into the
// configured folder, and a DeskLink killed in the middle of an import fails the invocation.
#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/ILinkBroker.h"
#include "interfaces/LinkBrokerRemoting.h"
#include "interfaces/LinkCacheRecord.h"
#include "outside/desklink/testing/DeskLinkScript.h"
#include "outside/desklink/tests/DeskLinkBus.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registrar.h"
#include "platform/com/Storage.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/Time.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/LaunchedServers.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <future>
#include <thread>

namespace fs = std::filesystem;
using kf::testing::DeskLinkScript;

namespace {

// The class id in the first braces is also searched for in the registry dump, and the name in the
// second is what listedDeskLink compares with a record's Name. The cached signature is checked by
// its ending, so text in front of these braces is accepted there.
const std::string kSignature = "{95FF5FFB-9EAD-428B-9141-DBDD44D817B6}{Ridedi RarevEzov}";

// Both texts are copied out of the cache record, so they outlive the buffer it was read into.
struct Listed {
    std::string exts;
    std::string signature;
};

// The link cache's record of DeskLink, if it lists one.
std::optional<Listed> listedDeskLink()
{
    ComPtr<IKeyfoldConfig> store;
    EXPECT_EQ(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid()), S_OK);
    ComPtr<IStorage> cache;
    // A cache that fails to load or has no LINKS stream gives the same answer as one without a
    // DeskLink record: nullopt.
    if (FAILED(store->LoadLinkInfo(0, cache.put()))) return std::nullopt;
    ComPtr<IStream> stream;
    if (FAILED(cache->OpenStream("LINKS", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.put()))) return std::nullopt;
    std::string links;
    char buffer[4096];
    // A record can straddle two reads of 4096 bytes, so the stream is collected whole before it is
    // cut up. The loop ends at a failed read or one that brings no bytes.
    for (ULONG read = 0; SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0;) links.append(buffer, read);
    // The bound admits whole records: an empty stream gives no pass, and a remainder shorter than
    // a record at the end is left unread.
    for (std::size_t i = 0; i + sizeof(LinkCacheRecord) <= links.size(); i += sizeof(LinkCacheRecord)) {
        // The bytes are copied into a real record because a position inside a string need not be
        // aligned for the struct.
        LinkCacheRecord record{};
        std::memcpy(&record, links.data() + i, sizeof record);
        if (kf::core::fieldText(record.Name) == "Ridedi RarevEzov")
            return Listed{kf::core::fieldText(record.Exts), kf::core::fieldText(record.LkID)};
    }
    return std::nullopt;
}

std::string run(const std::vector<std::string>& command)
{
    // Starting at -1 makes the check below fail if the status is not filled in. EXPECT is used
    // since ASSERT cannot leave a function that returns a value.
    int status = -1;
    const std::string output = kf::testing::programOutput(command, &status, true);
    EXPECT_EQ(status, 0) << command[0] << ": " << output;
    return output;
}

// Waits (bounded) until the stand-in's journal holds a line with text.
bool journalShows(const std::string& text, std::chrono::seconds timeout)
{
    // The steady clock keeps the limit right even when the wall clock is set during the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // The journal is fetched again on each pass. A line left from earlier work matches at
        // once, so a caller that waits for a new event must clear the journal first.
        for (const auto& line : DeskLinkScript::journal())
            if (line.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The steps build on one another: register, list, file two documents, fail an invocation,
// unregister. The same broker object serves them from its creation on, so a step moved or removed
// changes what the later ones start from.
TEST(DeskLinkDelivery, ThroughTheBrokerDocumentsLandInKeyfoldDocsAndAKilledDeskLinkFailsTheInvocation)
{
    if (!kf::testing::onDeskLinkBus()) GTEST_SKIP() << "needs the desklink_bus fixture (run through ctest)";
    kf::testing::TempRoot root;
    ::setenv("XDG_DATA_HOME", (root.path() / "home/.local/share").c_str(), 1);
    // The broker draws the link's icon offscreen.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Both guards are declared after root, so they are destroyed before the temporary folder goes,
    // also when an ASSERT leaves the test early.
    const kf::testing::EndLaunchedServersOnExit endBroker;
    const kf::testing::EndDeskLinkStandInsOnExit endStandIn;
    ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, KF_DESKLINK_MODULE}), 0);
    run({KF_LINK_BROKER, "-RegServer"});
    ASSERT_EQ(kf::testing::registerDeskLinkStandIn(), 0);
    const std::string dump = run({KF_REG, "dump"});
    for (const char* registered : {"DeskLink.RarevEzovLink.1", "{95FF5FFB-9EAD-428B-9141-DBDD44D817B6}", "DeskLink.Application.1",
                                   "{8CADFE05-5468-11D1-8355-080009ACD8A8}", "DeskLinkVersion"})
        EXPECT_NE(dump.find(registered), std::string::npos) << registered;

    // CLSCTX_LOCAL_SERVER puts the broker in a process of its own, so the remoting of its
    // interface is registered before the object is asked for.
    kf::link::registerLinkBrokerRemoting();
    ComPtr<ILinkBroker> broker;
    ASSERT_EQ(CoCreateInstance(CLSID_LinkBroker, nullptr, CLSCTX_LOCAL_SERVER, IID_ILinkBroker, broker.putVoid()), S_OK);
    // This call refreshes the link cache, so it has to come before listedDeskLink reads it.
    ASSERT_EQ(broker->CreateNewUserConfig(), S_OK);
    const auto listed = listedDeskLink();
    ASSERT_TRUE(listed) << "the broker lists DeskLink";
    EXPECT_EQ(listed->exts, "BMP,JPG,TIF,PDF,SPDF,IPDF");
    EXPECT_TRUE(listed->signature.ends_with(kSignature)) << listed->signature;

    // Two documents filed into the folder the settings name.
    const fs::path folder = kf::core::ensureFolder(kf::core::Folder::Documents) / "Filed";
    fs::create_directories(folder);
    kf::registry::Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\RuriDidi Applications")
        .writeString("DefaultFolder", folder.string() + "/");
    const fs::path work = root.path() / "work";
    // Starts a fresh list on each call and returns the source paths in the order they were added,
    // so the caller can check by index which were taken away.
    const auto deliver = [&](const std::vector<std::pair<std::string, std::string>>& files) {
        LONG list = 0;
        EXPECT_EQ(broker->StartDocumentList(&list), S_OK);
        std::vector<fs::path> sources;
        for (const auto& [name, bytes] : files) {
            kf::testing::writeTestFile(work / name, bytes);
            EXPECT_EQ(broker->AddDocument2List((work / name).string(), list), S_OK);
            sources.push_back(work / name);
        }
        return sources;
    };
    const auto sources = deliver({{"scan 1.pdf", "first page"}, {"scan 2.tif", "second page"}});
    ASSERT_EQ(broker->InvokeLink(kSignature, 0, ""), S_OK);
    const auto day = kf::core::localTimeNow();
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char date[32];
    // The month counts from 1, hence the minus 1, and the day has two digits: 5 March 2026 gives
    // "Mar 05, 2026" and the file "Keyfold Mar 05, 2026 (1).pdf".
    std::snprintf(date, sizeof date, "%s %02d, %04d", months[day.month - 1], day.day, day.year);
    EXPECT_EQ(kf::core::readFile(folder / ("Keyfold " + std::string(date) + " (1).pdf")), "first page");
    // Both names end in (1) because the extensions differ; the names of the sources are not
    // carried over.
    EXPECT_EQ(kf::core::readFile(folder / ("Keyfold " + std::string(date) + " (1).tif")), "second page");
    for (const auto& source : sources) EXPECT_FALSE(fs::exists(source));

    // DeskLink killed while it imports the second of three: the invocation fails, the rest stays.
    kf::testing::endDeskLinkStandIns();
    // The first two imports are in the journal too, and would satisfy the wait below before this
    // invocation has started one.
    DeskLinkScript::clearJournal();
    DeskLinkScript::fault("Import", 2, "hang");
    const auto kept = deliver({{"a.pdf", "a"}, {"b.pdf", "b"}, {"c.pdf", "c"}});
    // InvokeLink blocks while the import hangs, so it runs on another thread and leaves this one
    // free to watch the journal and kill DeskLink.
    auto invocation = std::async(std::launch::async, [&] { return broker->InvokeLink(kSignature, 0, ""); });
    ASSERT_TRUE(journalShows("Import(", std::chrono::seconds(60)) && journalShows(") = hang", std::chrono::seconds(60)));
    ::kill(DeskLinkScript::lastPid(), SIGKILL);
    // The bounded wait comes first because get() alone would block without limit if the broker
    // missed the death of DeskLink.
    ASSERT_EQ(invocation.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(FAILED(invocation.get())) << "a document not filed fails the invocation";
    // The first import had finished, so a.pdf is gone; b.pdf was interrupted and c.pdf not filed,
    // so both stay for another try.
    EXPECT_FALSE(fs::exists(kept[0]));
    EXPECT_TRUE(fs::exists(kept[1]));
    EXPECT_TRUE(fs::exists(kept[2]));

    // Unregistered and the cache refreshed: DeskLink is no longer listed; the link's own registration goes
    // with kfregsvr -u.
    ASSERT_EQ(kf::testing::registerDeskLinkStandIn(false), 0);
    // The same broker object, which walked the links while DeskLink was registered, writes them as they are now.
    ASSERT_EQ(broker->CreateNewUserConfig(), S_OK);
    EXPECT_FALSE(listedDeskLink());
    ASSERT_EQ(kf::com::runRegistrar({"-u", KF_DESKLINK_MODULE}), 0);
    const std::string after = run({KF_REG, "dump"});
    // The program ids are given without the ".1" searched for earlier, so both the versioned and
    // the plain form must be gone.
    for (const char* gone : {"DeskLink.RarevEzovLink", "{95FF5FFB-9EAD-428B-9141-DBDD44D817B6}", "DeskLink.Application", "DeskLinkVersion"})
        EXPECT_EQ(after.find(gone), std::string::npos) << gone;
    broker.reset();
    ::unsetenv("XDG_DATA_HOME");
}

} // namespace
