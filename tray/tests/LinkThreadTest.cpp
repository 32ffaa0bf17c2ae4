// Link jobs delivered by the link thread of this process: the real LinkBroker program on the test's
// private bus, the Storage link (files land in its folder) and the broker's test links (a transfer that
// fails), the profiles from the real settings store.
#include "interfaces/ILinkBroker.h"
#include "interfaces/KeyfoldRecords.h"
#include "interfaces/LinkBrokerRemoting.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/LaunchedServers.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry/Registry.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/LinkThreads.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <set>

using namespace kf::tray;
using kf::registry::Key;
namespace fs = std::filesystem;

namespace {

const std::string kProducts = "Software\\Trevalon\\Keyfold 4.0\\";
const std::string kDesk = "Desk";
const CLSID kDeskClass = makeGuid("C0000000-0000-0000-0000-0000000000C1");
const std::string kBroker = CLSID_LinkBroker.toString();
const std::string kStorage = kBroker + "{9EF5673A-1BA9-434D-9D2D-0245F979F705}{Transfer to Storage}";
const std::string kFailing = kBroker + "{7A1C0E10-5D2B-4C3A-9E41-0B6F2D8C1A04}{Failing transfer}";
const std::string kRecording = kBroker + "{7A1C0E10-5D2B-4C3A-9E41-0B6F2D8C1A04}{Transfer to Storage}";
const std::string kDelivered = "'Desk' transfer complete";

class LinkThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        kf::shared::SetResourceModule("TrayWatch");
        ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, KF_STORAGE_MODULE, KF_TEST_LINKS}), 0);
        ASSERT_EQ(kf::testing::runProgram({KF_LINK_BROKER, "-RegServer"}), 0) << "LinkBroker -RegServer failed";
        kf::link::registerLinkBrokerRemoting();
        module.configureLog({true, 10'000'000, logFile});
        Key::create(HKEY_CURRENT_USER, kProducts + "LinkBroker 4.0\\Storage\\Storage")
            .writeString("kfStorage_Location", (root.path() / "Delivered").string());
        auto config = Key::create(HKEY_CURRENT_USER, kProducts + kDesk + "\\ScanProfiles\\Cfg");
        config.writeString("Name", "Cfg");
        config.writeDword("LinkConfig", 0);
        writeEvent("Mail", kStorage, 0, "");
    }

    static void writeEvent(const std::string& key, const std::string& link, DWORD flags, const std::string& more)
    {
        auto event = Key::create(HKEY_CURRENT_USER, kProducts + kDesk + "\\EventProfiles\\" + key);
        event.writeString("Name", key + " event");
        event.writeString("ScanConfig", "Cfg");
        event.writeString("Link", link);
        event.writeDword("Flags", flags);
        event.writeString("LinkEx", more);
    }
    fs::path document(const std::string& relative, const std::string& content)
    {
        const fs::path path = root.path() / "user" / relative;
        kf::testing::writeTestFile(path, content);
        return path;
    }
    // The status lines shown so far, in order, as the tray log records them.
    std::vector<std::string> statusLines() const
    {
        std::vector<std::string> lines;
        if (!fs::exists(logFile)) return lines;
        const std::string log = kf::core::readFile(logFile);
        const std::string mark = "-- StatusNOW: ";
        for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
            const auto open = log.find(" : '", at);
            const auto close = log.find("'\r\n", open);
            if (open == std::string::npos || close == std::string::npos) break;
            lines.push_back(log.substr(open + 4, close - open - 4));
        }
        return lines;
    }
    // Runs one link job on a link thread and waits for it to end; answers the status lines it showed.
    std::vector<std::string> run(const std::string& event, std::vector<std::string> documents)
    {
        LinkThreads threads;
        const std::size_t before = statusLines().size();
        LinkJobRecord record;
        record.deviceName = kDesk;
        record.eventName = event;
        record.deviceClass = kDeskClass;
        record.documents = std::move(documents);
        EXPECT_TRUE(threads.start(record, [&threads] { LinkThread(threads); }));
        threads.joinAll();
        const auto lines = statusLines();
        return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(before, lines.size())), lines.end()};
    }
    fs::path delivered(const std::string& name) const { return root.path() / "Delivered" / "PDF Documents" / name; }
    // Every file below the link folders of the temporary folder (job folders and their copies).
    static std::set<std::string> staged(const std::string& link)
    {
        std::set<std::string> files;
        std::error_code ec;
        const fs::path folder = kf::core::ensureFolder(kf::core::Folder::Temp) / ("KF_" + link);
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file()) files.insert(it->path().filename().string());
        return files;
    }

    kf::testing::TempRoot root;
    kf::testing::EndLaunchedServersOnExit endBroker;
    CExeModule module;
    fs::path logFile = kf::core::keyfoldRoot() / "TrayWatch.log";
};

TEST_F(LinkThreadTest, EachLinkGetsItsCopiesAndItsOwnStatusAndTheUsersFilesStay)
{
    // Three links: the storage link, a link whose transfer fails, and a signature without a class id.
    writeEvent("Mail", kStorage, KFCNFGFLAG_MULTI_DEST, kFailing + "\x03" + "no braces at all" + "\x03");
    const fs::path page = document("a/page.pdf", "page one");
    const fs::path same = document("b/page.pdf", "page two");
    const auto lines = run("Mail", {page.string(), (root.path() / "user" / "gone.pdf").string(), same.string()});
    EXPECT_EQ(lines, (std::vector<std::string>{kDelivered, kf::shared::LoadResourceString(3022),
                                               kf::shared::LoadResourceString(3024)}));
    EXPECT_EQ(kf::core::readFile(delivered("page.pdf")), "page one");
    EXPECT_EQ(kf::core::readFile(delivered("page_2.pdf")), "page two") << "a name twice gets a name of its own";
    EXPECT_EQ(kf::core::readFile(page), "page one") << "the user's files are only read";
    EXPECT_EQ(kf::core::readFile(same), "page two");
    EXPECT_TRUE(staged("Failing_transfer").empty()) << "a refused job leaves no copies behind";
    EXPECT_TRUE(staged("no_braces_at_all").empty());
}

TEST_F(LinkThreadTest, ADocumentThatCannotBeCopiedFailsItsLinkAndNothingIsHandedOver)
{
    const fs::path page = document("page.pdf", "page");
    const fs::path fifo = root.path() / "user" / "pipe.pdf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << "fixture: a FIFO nobody writes to";
    const auto lines = run("Mail", {page.string(), fifo.string()});
    EXPECT_EQ(lines, (std::vector<std::string>{kf::shared::LoadResourceString(3001)}));
    EXPECT_FALSE(fs::exists(delivered("page.pdf"))) << "no partial transfer";
    EXPECT_TRUE(staged("Transfer_to_Storage").empty()) << "the copies are removed";
    EXPECT_EQ(kf::core::readFile(page), "page");
}

struct RowCase {
    const char* why;
    std::string link;
    std::vector<std::string> documents;
    unsigned status;
};

TEST_F(LinkThreadTest, BadSignaturesAndDocumentsGetTheirStatusLines)
{
    const fs::path page = document("page.pdf", "page");
    const RowCase cases[] = {
        {"a relative path is skipped, leaving nothing to send", kStorage, {"user/page.pdf"}, 3012},
        {"only vanished documents", kStorage, {(root.path() / "none.pdf").string()}, 3012},
        {"a broker class that is not registered", "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}{X}{Y}", {page.string()}, 3009},
        {"a head that is no class id", "{not a class id}{X}{Y}", {page.string()}, 3010},
        {"no closing brace", "{0F1E2D3C-4B5A-6978", {page.string()}, 3024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        writeEvent("Mail", c.link, 0, "");
        EXPECT_EQ(run("Mail", c.documents), (std::vector<std::string>{kf::shared::LoadResourceString(c.status)}));
        EXPECT_EQ(kf::core::readFile(page), "page");
    }
    EXPECT_FALSE(fs::exists(root.path() / "Delivered"));

    // A missing event profile: no link, no status line.
    EXPECT_TRUE(run("Nowhere", {page.string()}).empty());
}

TEST_F(LinkThreadTest, TwoJobsForOneLinkNeverShareTheirCopies)
{
    // The test link records the copies it was handed and leaves them where they are.
    writeEvent("Mail", kRecording, 0, "");
    const fs::path first = document("one/scan.pdf", "first");
    const fs::path second = document("two/scan.pdf", "second");
    LinkThreads threads;
    for (const auto& path : {first, second}) {
        LinkJobRecord record;
        record.deviceName = kDesk;
        record.eventName = "Mail";
        record.deviceClass = kDeskClass;
        record.documents = {path.string()};
        ASSERT_TRUE(threads.start(record, [&threads] { LinkThread(threads); }));
    }
    threads.joinAll();
    EXPECT_EQ(statusLines(), (std::vector<std::string>{kDelivered, kDelivered}));
    // "<link name>|<Type>|<Profile>|<container>|<document>" per transfer.
    const std::string transfers = kf::core::readFile(kf::core::folderPath(kf::core::Folder::UserAppData) / "transfers.txt");
    std::multiset<std::string> handed;
    std::set<std::string> paths;
    for (const auto& line : kf::core::split(transfers, '\n')) {
        if (line.empty()) continue;
        const std::string copy = line.substr(line.rfind('|') + 1);
        paths.insert(copy);
        handed.insert(kf::core::readFile(copy));
    }
    EXPECT_EQ(paths.size(), 2u) << "each job hands over a copy of its own: " << transfers;
    EXPECT_EQ(handed, (std::multiset<std::string>{"first", "second"})) << "neither copy was overwritten by the other job";
}

TEST(LinkFolderName, KeepsOnlyWhatAFolderNameMayHoldAndStaysShort)
{
    const std::string longName(150, 'x');
    std::string umlauts(199, 'a');
    umlauts += "\xC3\xA4";  // the two-byte character would cross byte 200
    const struct {
        const char* why;
        std::string signature;
        std::string folder;
    } cases[] = {
        {"colon, space, exclamation mark and closing brace", "{B}{C}{Save: Now!}", "Save__Now__"},
        {"slashes and dots cannot leave the folder", "{B}{C}{../../etc}", ".._.._etc_"},
        {"control characters", "{B}{C}{a\tb\nc}", "a_b_c_"},
        {"no brace: the whole signature", "Mail-Link", "Mail_Link"},
        {"cut to 200 bytes", "{B}{C}{" + longName + longName + "}", std::string(200, 'x')},
        {"never in the middle of a character", "{B}{C}{" + umlauts, std::string(199, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(linkFolderName(c.signature), c.folder);
    }
}

} // namespace
