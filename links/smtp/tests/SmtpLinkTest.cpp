// The SMTP link through the class table, called back by the real broker object in this process; agent
// starts are recorded.
#include "links/smtp/SmtpLink.h"

#include "links/framework/tests/HostedLink.h"
#include "platform/com/Activation.h"
#include "platform/com/ComObject.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Messages.h"
#include "platform/ui/testing/ScriptedPresenters.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace kf::links;
using kf::registry::Key;
namespace fs = std::filesystem;

namespace {

constexpr const char* kContainer = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0";
// Prefix of the first line in a job file; the profile's key name follows it.
constexpr const char* kProfiles = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles";
// The signature is the class id in text form followed directly by the link's name in braces.
const std::string kSignature = SmtpLinkTraits::clsid.toString() + "{SMTP}";

class SmtpLinkTest : public kf::link::testing::HostedLinkTest {
protected:
    SmtpLinkTest() : HostedLinkTest(KF_SMTP_LINK, kSignature) {}
};

TEST_F(SmtpLinkTest, OffersSmtpWithItsTypePagesAndAnEmptySettingsKey)
{
    ComPtr<IPictavoLink> link;
    ASSERT_EQ(CoCreateInstance(SmtpLinkTraits::clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPictavoLink, link.putVoid()), S_OK);
    ULONG id = 0, type = 0;
    // The walk over the links starts with the host object, and the id it returns is the argument
    // of the calls below.
    ASSERT_EQ(link->GetFirstLink(host(), &id), S_OK);
    EXPECT_EQ(id, 64000u);
    ULONG next = 0;
    // With a single link the step after the first must fail, as that is what ends a caller's walk.
    EXPECT_EQ(link->GetNextLink(id, &next), E_INVALIDARG) << "one link";
    BSTR text;
    ASSERT_EQ(link->GetLinkName(id, &text), S_OK);
    EXPECT_EQ(text, "SMTP");
    ASSERT_EQ(link->get_NativeExtensions(id, &text), S_OK);
    // The comparison is exact, so adding, removing or reordering an extension fails here.
    EXPECT_EQ(text, "BMP,TIF,JPG,PDF,SPDF,IPDF,TXT,RTF,DOC,CSV,XLS,PNG,GIF,JP2");
    ASSERT_EQ(link->GetLinkType(&type), S_OK);
    EXPECT_EQ(type, 0x1000F004u);
    ComPtr<IPicture> picture;
    ASSERT_EQ(link->GetLinkPresentation(id, picture.put()), S_OK) << "without a picture the link cache leaves the link out";
    OLE_XSIZE_HIMETRIC width = 0;
    EXPECT_TRUE(picture && SUCCEEDED(picture->get_Width(&width)) && width > 0);
    _KFPREFCONFIG prefs{};
    EXPECT_EQ(link->GetLinkPreferences("SMTP", &prefs), E_NOTIMPL) << "no preferred scan settings";
    GUID page{};
    ASSERT_EQ(link->GetPropertiesGUID(&page), S_OK);
    // The page ids are written out here and not taken from the constants in the code, so a changed
    // constant is noticed.
    EXPECT_EQ(page, makeGuid("DA77304A-DC87-472C-AAC9-D8D09A070FCB"));
    ASSERT_EQ(link->GetConfigurationGUID(&page), S_OK);
    EXPECT_EQ(page, makeGuid("89C59084-5B3B-4CDF-84EE-448D1FE3C492"));
    // Looked up after the calls above, since it is the link that has to make the key. tryOpen only
    // opens and does not create one itself.
    const auto settings = Key::tryOpen(HKEY_CURRENT_USER, std::string(kContainer) + "\\SMTP Link");
    ASSERT_TRUE(settings) << "the global settings key is created";
    EXPECT_FALSE(settings->readValue("LogLocation")) << "the link keeps no log location";
}

TEST_F(SmtpLinkTest, ListsEveryDocumentWhateverItsSizeAndStartsTheAgentEvenForAnEmptyList)
{
    const fs::path agent = kf::core::folderPath(kf::core::Folder::InstallPrograms) / "Links" / "RelayAgent";
    // Checks one start and the job file it names, then clears the record. The file holds the
    // profile's key on the first line and one document on each further line, so two documents give
    // three lines and an empty list gives one.
    const auto expectJob = [&](const std::vector<std::string>& documents) {
        auto& launches = kf::ui::testing::scripted().launches;
        // A failing ASSERT leaves only this lambda, so the test goes on with its next step.
        ASSERT_EQ(launches.size(), 1u);
        ASSERT_EQ(launches[0].size(), 2u) << "exactly the agent and the job file";
        EXPECT_EQ(launches[0][0], agent.string());
        const fs::path jobFile = launches[0][1];
        EXPECT_TRUE(jobFile.filename().string().starts_with("kfSP_")) << jobFile;
        std::string expected = std::string(kProfiles) + "\\*B2*\n";
        for (const auto& d : documents) expected += d + "\n";
        EXPECT_EQ(kf::core::readFile(jobFile), expected);
        // Without this the second job would find two starts and fail the count.
        launches.clear();
    };

    // A sparse 100 MB document is listed like any other: the link applies no size limit.
    fs::create_directories(root.path() / "scans");
    const std::string large = (root.path() / "scans" / "large scan.tif").string();
    // O_EXCL makes the open fail if the file is already there, so the test works on a file of its
    // own.
    const int fd = ::open(large.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Setting the length without writing leaves a hole, so the 100,000,000 bytes take almost no
    // disk space or time.
    ASSERT_EQ(::ftruncate(fd, 100 * 1000 * 1000), 0);
    ::close(fd);
    // The comma and the space in the name must reach the job file unquoted, since only the line
    // break separates documents.
    kf::testing::writeTestFile(root.path() / "scans" / "page, 2.pdf", "%PDF-1.4");
    const std::vector<std::string> documents = {large, (root.path() / "scans" / "page, 2.pdf").string()};
    ASSERT_EQ(invoke(documents), S_OK);
    expectJob(documents);

    // A walk that yields nothing gives the key line alone, and the agent still starts.
    transferAnEmptyWalk(SmtpLinkTraits::clsid);
    // The first call cleared the record, so exactly one start is expected again, now with a job
    // file of one line.
    expectJob({});
}

TEST_F(SmtpLinkTest, RegistersItsClassProgIdsAppIdAndCategory)
{
    // The installed registration is compared with literal texts, so a class id, application id or
    // ProgID changed in the code alone fails here.
    kf::link::testing::expectClassRegistration(KF_REG, SmtpLinkTraits::clsid,
                                               {"TrvKF4.SMTPWizard.1", "TrvKF4.SMTPWizard", "Apartment",
                                                "{4C555D39-958F-4D33-BB99-013FC31B997B}",
                                                "{9943682D-E5EE-4BEB-A82D-E19DADFCAC62}", "SMTPWizard Class"});
}

} // namespace
