// The secure FTP link through the class table, called back by the real broker object in this process;
// agent starts are recorded.
#include "links/ftp/TransferLink.h"

#include "links/framework/tests/HostedLink.h"
#include "platform/com/Activation.h"
#include "platform/com/ComObject.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/testing/ScriptedPresenters.h"

#include <gtest/gtest.h>

using namespace kf::links;
using kf::registry::Key;
namespace fs = std::filesystem;

namespace {

// The first test appends the link's own subkey to this path and opens the result under
// HKEY_CURRENT_USER, so the text has no trailing backslash.
constexpr const char* kContainer = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0";
// Forms the first line of the expected job file, which names a profile key and not the documents'
// folder.
constexpr const char* kProfiles = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles";
const std::string kSignature = TransferLinkTraits::clsid.toString() + "{FTP Transfer}";

class TransferLinkTest : public kf::link::testing::HostedLinkTest {
protected:
    TransferLinkTest() : HostedLinkTest(KF_TRANSFER_LINK, kSignature) {}
    // Writes a small file below the fixture's temporary root and returns its full path as text.
    // The content starts with a PDF header whatever the extension says, and it ends with the name,
    // so files with different names differ in content too.
    std::string document(const std::string& name)
    {
        kf::testing::writeTestFile(root.path() / "scans" / name, "%PDF-1.4 " + name);
        return (root.path() / "scans" / name).string();
    }
};

TEST_F(TransferLinkTest, OffersFtpTransferWithItsTypePagesAndAnEmptySettingsKey)
{
    ComPtr<IPictavoLink> link;
    ASSERT_EQ(CoCreateInstance(TransferLinkTraits::clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPictavoLink, link.putVoid()), S_OK);
    ULONG id = 0, type = 0;
    ASSERT_EQ(link->GetFirstLink(host(), &id), S_OK);
    EXPECT_EQ(id, kFrameworkLinkIdBase);
    ULONG next = 0;
    // The first id is also the last one, so asking for its successor must be refused; a second
    // link in this class would make the call succeed.
    EXPECT_EQ(link->GetNextLink(id, &next), E_INVALIDARG) << "one link";
    BSTR text;
    ASSERT_EQ(link->GetLinkName(id, &text), S_OK);
    EXPECT_EQ(text, "FTP Transfer");
    ASSERT_EQ(link->get_NativeExtensions(id, &text), S_OK);
    EXPECT_EQ(text, "BMP,TIF,GIF,PNG,JPG,JP2,TXT,DOC,CSV,PDF,SPDF,IPDF,XLS,RTF");
    ASSERT_EQ(link->GetLinkType(&type), S_OK);
    EXPECT_EQ(type, 0x1000F009u);
    _KFPREFCONFIG prefs{};
    EXPECT_EQ(link->GetLinkPreferences("FTP Transfer", &prefs), E_NOTIMPL) << "no preferred scan settings";
    GUID page{};
    ASSERT_EQ(link->GetPropertiesGUID(&page), S_OK);
    // The page ids are spelled out as literals, so the test notices when the link starts to answer
    // with another id.
    EXPECT_EQ(page, makeGuid("0E260DD0-DF41-4CEE-B48D-1AD848D0A324"));
    ASSERT_EQ(link->GetConfigurationGUID(&page), S_OK);
    EXPECT_EQ(page, makeGuid("7E995E6C-48DF-430B-BDCB-873AA4E8CBE3"));
    const auto settings = Key::tryOpen(HKEY_CURRENT_USER, std::string(kContainer) + "\\KF4 Secure FTP Link");
    ASSERT_TRUE(settings) << "the global settings key is created";
    EXPECT_FALSE(settings->readValue("LogLocation")) << "the link keeps no log location";
}

TEST_F(TransferLinkTest, WritesACountedJobFileAndStartsTheAgentEvenForAnEmptyList)
{
    const fs::path agent = kf::core::folderPath(kf::core::Folder::InstallPrograms) / "Links" / "TransferAgent";
    // Checks one transfer from the recorded start to the bytes of its job file. The size checks
    // are ASSERTs because the lines after them index into launches, and a failed one leaves the
    // lambda at once.
    const auto expectJob = [&](const std::vector<std::string>& documents) {
        auto& launches = kf::ui::testing::scripted().launches;
        ASSERT_EQ(launches.size(), 1u);
        ASSERT_EQ(launches[0].size(), 2u);
        EXPECT_EQ(launches[0][0], agent.string());
        const fs::path jobFile = launches[0][1];
        EXPECT_TRUE(jobFile.filename().string().starts_with("kfSFTP_")) << jobFile;
        const std::string count = std::to_string(documents.size());
        // The key line comes first, then the count twice, then one path per line, each line ended
        // by a newline. One document would thus give four lines: the key, 1, 1 and the path.
        std::string expected = std::string(kProfiles) + "\\*B2*\n" + count + "\n" + count + "\n";
        for (const auto& d : documents) expected += d + "\n";
        EXPECT_EQ(kf::core::readFile(jobFile), expected);
        // The record is emptied so that the next transfer can again be expected to hold exactly
        // one start.
        launches.clear();
    };

    // Three documents give six lines.
    const std::vector<std::string> documents = {document("scan 1.pdf"), document("scan 2.tif"), document("ÜBER 3.jpg")};
    // The names contain spaces and a non-ASCII letter, so the comparison in expectJob also covers
    // how such paths arrive in the job file.
    ASSERT_EQ(invoke(documents), S_OK);
    expectJob(documents);

    // A walk that yields nothing gives the key, 0 and 0, and the agent still starts.
    transferAnEmptyWalk(TransferLinkTraits::clsid);
    expectJob({});
}

TEST_F(TransferLinkTest, RegistersItsClassProgIdsAppIdAndCategory)
{
    // The class id comes from the traits, while the other expected values are literals, so a
    // deliberate change of a ProgID or id has to be repeated here.
    kf::link::testing::expectClassRegistration(KF_REG, TransferLinkTraits::clsid,
                                               {"TrvKF4.TransferLinkWizard.1", "TrvKF4.TransferLinkWizard", "Apartment",
                                                "{E156AB8E-6DD5-42BA-812E-C014ABFD3CB0}", "{9943682D-E5EE-4BEB-A82D-E19DADFCAC62}",
                                                "TransferLinkWizard Class"});
}

} // namespace
