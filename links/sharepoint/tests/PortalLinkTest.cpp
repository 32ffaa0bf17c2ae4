// The SharePoint link through the class table, called back by the real broker object in this process;
// agent starts are recorded, and a recorded job is then run by the real agent against the document
// library test server.
#include "links/sharepoint/PortalLink.h"

#include "links/framework/tests/HostedLink.h"
#include "platform/com/Activation.h"
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/net/testing/PutServer.h"
#include "platform/registry/Registry.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "shared/StoredPassword.h"

#include <gtest/gtest.h>

using namespace kf::links;
using kf::registry::Key;
namespace fs = std::filesystem;

// Options name only what they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

constexpr const char* kContainer = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0";
constexpr const char* kProfiles = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles";
// 50 * 1024 * 1024 bytes, the largest file the link still passes on.
constexpr std::uint64_t kLimit = 52428800;
// The form in which the broker addresses a link: class id, then the link's name in braces.
const std::string kSignature = PortalLinkTraits::clsid.toString() + "{SharePoint}";

// The SharePoint link with an agent that is not there.
struct MissingAgentTraits : PortalLinkTraits {
    // Hides the member of the same name in PortalLinkTraits. LinkBase reads its settings from the
    // traits it is given, so everything but the agent's name stays that of the real link.
    static constexpr const char* agent = "kfNoSuchPortalUploader";
};

// The link runs in this process and its program starts are only recorded, so a test can inspect
// the job file before running any agent, or none.
class PortalLinkTest : public kf::link::testing::HostedLinkTest {
protected:
    PortalLinkTest() : HostedLinkTest(KF_PORTAL_LINK, kSignature) {}

    // A sparse file of the given size.
    std::string document(const std::string& name, std::uint64_t size)
    {
        const fs::path path = root.path() / "scans" / name;
        kf::testing::writeTestFile(path, "%PDF-1.4 " + name);
        // Extending the file fills it with zero bytes after the short header and normally takes no
        // disk space, so sizes beyond 50 MB stay cheap.
        fs::resize_file(path, size);
        return path.string();
    }

    static std::vector<fs::path> jobFiles()
    {
        std::vector<fs::path> files;
        std::error_code ec;
        // Errors end the search without throwing; an unreadable folder gives an empty list.
        for (fs::directory_iterator it(kf::core::folderPath(kf::core::Folder::Temp), ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().starts_with("kfSP_")) files.push_back(it->path());
        return files;
    }
};

// Asks the link what a host asks before any transfer: its one name, the file types it takes, and
// the class ids of its two pages.
TEST_F(PortalLinkTest, OffersSharePointWithItsTypePagesAndLogLocation)
{
    ComPtr<IPictavoLink> link;
    ASSERT_EQ(CoCreateInstance(PortalLinkTraits::clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPictavoLink, link.putVoid()), S_OK);
    ULONG id = 0, type = 0, next = 0;
    ASSERT_EQ(link->GetFirstLink(host(), &id), S_OK);
    EXPECT_EQ(id, kFrameworkLinkIdBase);
    // E_INVALIDARG for the id of the first link is how the enumeration ends.
    EXPECT_EQ(link->GetNextLink(id, &next), E_INVALIDARG) << "one link";
    BSTR text;
    ASSERT_EQ(link->GetLinkName(id, &text), S_OK);
    EXPECT_EQ(text, "SharePoint");
    ASSERT_EQ(link->get_NativeExtensions(id, &text), S_OK);
    EXPECT_EQ(text, "BMP,TIF,GIF,PNG,JPG,JP2,TXT,DOC,CSV,PDF,SPDF,IPDF,XLS,RTF");
    ASSERT_EQ(link->GetLinkType(&type), S_OK);
    EXPECT_EQ(type, 0x1000F009u);
    _KFPREFCONFIG prefs{};
    EXPECT_EQ(link->GetLinkPreferences("SharePoint", &prefs), E_NOTIMPL);
    GUID page{};
    ASSERT_EQ(link->GetPropertiesGUID(&page), S_OK);
    // Both page ids are written out here, so a change to either in the link alone is noticed.
    EXPECT_EQ(page, makeGuid("A6E1748E-DEF2-4FDA-88C1-72752D0492E8"));
    ASSERT_EQ(link->GetConfigurationGUID(&page), S_OK);
    EXPECT_EQ(page, makeGuid("FC6A5522-B8E4-4C98-8B57-AA74912D36E2"));
    // No step above asks for this key by name; it must exist as a side effect of using the link.
    const auto settings = Key::tryOpen(HKEY_CURRENT_USER, std::string(kContainer) + "\\SharePoint");
    ASSERT_TRUE(settings) << "the global settings key is created";
    EXPECT_TRUE(settings->readValue("LogLocation")) << "the link keeps its log location";
}

TEST_F(PortalLinkTest, RegistersItsClassProgIdsAppIdAndCategory)
{
    int status = -1;
    const std::string dump = kf::testing::programOutput({KF_REG, "dump", "HKCR\\CLSID\\" + PortalLinkTraits::clsid.toString()}, &status, true);
    ASSERT_EQ(status, 0) << dump;
    // A plain text search: it shows that each string occurs in the dump, but not under which key
    // or value.
    for (const std::string expected : {"TrvKF4.PortalLinkWizard.1", "TrvKF4.PortalLinkWizard", "Apartment",
                                       "{DE11E388-F3A2-4EF6-91E3-5F0EE0E4410A}", "{9943682D-E5EE-4BEB-A82D-E19DADFCAC62}",
                                       "PortalLinkWizard Class"})
        EXPECT_NE(dump.find(expected), std::string::npos) << expected << " missing in\n" << dump;
}

// Works in two halves: the link sorts the files and writes the job, then the real agent runs that
// very job file, so the format written and the format read are tested against each other.
TEST_F(PortalLinkTest, LeavesOutFilesOver50MegabytesAndTheAgentSendsTheRestByteForByte)
{
    // The two sides of the limit: exactly 52428800 bytes still goes, one byte more is left out.
    const std::string atLimit = document("at limit.pdf", kLimit), over = document("over.pdf", kLimit + 1);
    // A file left out is no failure as long as another one remains to be sent.
    ASSERT_EQ(invoke({atLimit, over}), S_OK);
    auto& launches = kf::ui::testing::scripted().launches;
    ASSERT_EQ(launches.size(), 1u);
    // The agent's path and one argument, the job file.
    ASSERT_EQ(launches[0].size(), 2u);
    EXPECT_EQ(launches[0][0], (kf::core::folderPath(kf::core::Folder::InstallPrograms) / "Links" / "PortalUploader").string());
    const fs::path job = launches[0][1];
    EXPECT_TRUE(job.filename().string().starts_with("kfSP_")) << job;
    // The job's first line is the registry key of the settings, and each further line is one
    // document. The file over the limit must not appear.
    EXPECT_EQ(kf::core::readFile(job), std::string(kProfiles) + "\\*B2*\n" + atLimit + "\n");
    EXPECT_NE(kf::core::readFile(kf::core::logFilePath()).find(over + ": File too big for HTTP transfer"), std::string::npos)
        << "the file left out is named in the log";

    // The recorded job, run by the real agent, lands byte for byte.
    const fs::path served = root.path() / "served";
    fs::create_directories(served / "Shared Documents");
    const std::string password = "Birch-Otter-6120";
    kf::net::testing::PutServer server({.root = served, .user = "scanner", .password = password, .certificate = "server"});
    // The key named in the job's first line. It is made only now, after the link has already
    // succeeded: the values matter to the agent's run.
    Key settings = Key::create(HKEY_CURRENT_USER, std::string(kProfiles) + "\\*B2*");
    // No scheme in front of the host here; sp_Secure set to 1 makes the agent use HTTPS.
    settings.writeString("sp_URL", "127.0.0.1:" + std::to_string(server.port()));
    settings.writeString("sp_User", "scanner");
    settings.writeString("sp_Password", kf::agents::EncipherPassword(password));
    settings.writeString("sp_Folder", "Shared Documents");
    settings.writeString("sp_FPrefix", "");
    settings.writeString("sp_FCount", "1");
    // With format 4 the document keeps its own name, as the path checked below shows, so neither
    // prefix nor count appears in it.
    settings.writeDword("sp_FType", 4);
    settings.writeDword("sp_Secure", 1);
    settings.writeDword("sp_UseWia", 0);
    settings.writeString("sp_CAFile", (kf::net::testing::PutServer::certificates() / "ca.pem").string());
    // Must be read before the run, because the agent deletes the source after sending it.
    const std::string sent = kf::core::readFile(atLimit);
    EXPECT_EQ(kf::testing::runProgram({KF_PORTAL_UPLOADER, job.string()}), 0);
    EXPECT_EQ(fs::file_size(served / "Shared Documents" / "at limit.pdf"), kLimit);
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both 50 MB strings on a failure.
    EXPECT_TRUE(kf::core::readFile(served / "Shared Documents" / "at limit.pdf") == sent);
    EXPECT_FALSE(fs::exists(atLimit));
    EXPECT_TRUE(fs::exists(over)) << "the file left out stays";
}

// Two ways to fail before any agent starts. Both must leave no job file behind, because no agent
// would ever delete it.
TEST_F(PortalLinkTest, StartsNothingWhenNoFileIsLeftOrTheAgentIsMissing)
{
    const std::string over = document("over.pdf", kLimit + 1), tooBig = document("too big.tif", 3 * kLimit);
    EXPECT_EQ(invoke({over, tooBig}), E_FAIL);
    EXPECT_TRUE(kf::ui::testing::scripted().launches.empty());
    EXPECT_TRUE(jobFiles().empty()) << "no job file is written";

    auto& boxes = kf::ui::testing::scripted().messageBoxes;
    // The answer has to be set before the transfer, which opens the message box and waits for it.
    boxes.answer(kf::ui::IDOK);
    // Made directly, since this variant is not registered and cannot be reached through the class
    // table.
    ComPtr<IPictavoLink> link = LinkBase<MissingAgentTraits>::make();
    ULONG id = 0, special = 0;
    ASSERT_EQ(link->GetFirstLink(host(), &id), S_OK);
    LONG list = 0;
    // The document list is built by hand on the broker, because invoke() addresses the registered
    // link and not this one.
    ASSERT_EQ(broker->StartDocumentList(&list), S_OK);
    // Well below the size limit, so the missing agent is the only reason left for the failure.
    ASSERT_EQ(broker->AddDocument2List(document("small.pdf", 100), list), S_OK);
    EXPECT_EQ(link->ExecuteTransfer(id, host(), 0, &special), E_FAIL);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Keyfold 4.6 Agent for SharePoint not found on system");
    EXPECT_EQ(boxes.shown()[0].caption, "Keyfold 4.6 Link Failure");
    EXPECT_TRUE(jobFiles().empty()) << "the job file no agent will read is gone";
    EXPECT_TRUE(kf::ui::testing::scripted().launches.empty());
}

} // namespace
