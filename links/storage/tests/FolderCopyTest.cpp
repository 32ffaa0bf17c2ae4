// The folder link through the class table, called back by the real broker object in this process.
#include "links/storage/FolderCopy.h"

#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "interfaces/ILinkBroker.h"
#include "platform/com/Activation.h"
#include "platform/com/Registrar.h"
#include "platform/com/testing/LeakCheck.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Launch.h"
#include "shared/LinkLog.h"
#include "shared/ResourceStrings.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kf::links::storage;
using kf::registry::Key;
namespace fs = std::filesystem;

namespace {

// The same value as kFolderLinkIdBase. Ids count up from it: the storage link is kBase, and the CD
// link, when there is one, is kBase + 1.
constexpr ULONG kBase = 0xB0000;
// Stops above the "Storage" key, which LoadStorageSettings appends itself. With
// "\\Storage\\Storage" added it equals kGlobalStorageKey.
constexpr const char* kContainer = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0";
const std::string kSignature = "{9EF5673A-1BA9-434D-9D2D-0245F979F705}{Transfer to Storage}";

// The newest job log of the folder link, as text.
std::string lastJobLog()
{
    // This iterator throws when the folder is missing, so the helper needs a job to have been
    // logged before it is called.
    const fs::path folder = kf::core::folderPath(kf::core::Folder::UserAppData).parent_path() / "Keyfold 4" / "Logs" /
                            "Transfer to Storage";
    // Newest means greatest path as text, not latest file time; it relies on log names that sort
    // in the order they were written.
    std::string newest;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".log") newest = std::max(newest, e.path().string());
    return newest.empty() ? std::string() : kf::core::decodeTextFile(kf::core::readFile(newest));
}

// Shares one in-process broker, a temporary root and a work folder for source documents among the
// tests. SetUp registers the modules before a link can be created through the class table. Tests
// then either talk to a link from newLink directly, or send files through the broker with deliver
// and judge the result by folders and logs. Members are destroyed in reverse order, so the broker
// goes before the temporary root.
class FolderCopyTest : public kf::com::testing::LeakCheckedTest {
protected:
    void SetUp() override
    {
        ::unsetenv("KEYFOLD_CD_RECORDER");
        // The registrar runs once for each module, so a failure points at a single one.
        for (const char* module : {KF_REGISTRY_MODULE, KF_STORAGE_MODULE}) {
            ASSERT_EQ(kf::com::runRegistrar({module}), 0);
        }
        broker = kf::link::CLinkBroker::make();
        // Tests that call LoadStorageSettings directly load the link names by id in this process,
        // so the strings must come from the Storage module.
        kf::shared::SetResourceModule("Storage");
        work = root.path() / "work";
        fs::create_directories(work);
    }
    // A test that sets a recorder may stop early at a failed assertion; clearing the variable here
    // keeps it from reaching the next test.
    void TearDown() override { ::unsetenv("KEYFOLD_CD_RECORDER"); }

    ComPtr<IPictavoLink> newLink()
    {
        // ASSERT macros cannot be used in a function that returns a value, so a failed creation is
        // recorded and a null link comes back.
        ComPtr<IPictavoLink> link;
        EXPECT_EQ(CoCreateInstance(CLSID_FolderCopy, nullptr, CLSCTX_ALL, IID_IPictavoLink, link.putVoid()), S_OK);
        return link;
    }
    // Returns a borrowed pointer without a reference of its own; client, in contrast, returns an
    // owning one.
    IUnknown* host() { return static_cast<ILinkBroker*>(broker.get()); }
    ComPtr<ILinkBroker> client() { return ComPtr<ILinkBroker>(static_cast<ILinkBroker*>(broker.get())); }

    fs::path document(const std::string& name, std::string_view bytes)
    {
        kf::testing::writeTestFile(work / name, bytes);
        return work / name;
    }
    // Runs the client's three steps in their required order: start a list, add each document under
    // its number, invoke the link. List errors are recorded here, but the result of InvokeLink
    // goes back to the caller, because some tests expect it to fail. The defaults mean type 0 and
    // no profile.
    HRESULT deliver(const std::vector<fs::path>& documents, LONG type = 0, const std::string& profile = "")
    {
        LONG list = 0;
        EXPECT_EQ(client()->StartDocumentList(&list), S_OK);
        for (const auto& d : documents) EXPECT_EQ(client()->AddDocument2List(d.string(), list), S_OK);
        return client()->InvokeLink(kSignature, type, profile);
    }

    kf::testing::TempRoot root;
    ComPtr<kf::link::CLinkBroker> broker;
    fs::path work;
};

// Walks the link interface without a recorder, so kBase is the one valid id. The order of calls
// matters, because GetLinkType answers differently once a name has been asked for.
TEST_F(FolderCopyTest, LinkIdsNamesAndTypes)
{
    ComPtr<IPictavoLink> link = newLink();
    ULONG type = 0, id = 0, next = 0;
    ASSERT_EQ(link->GetLinkType(&type), S_OK);
    EXPECT_EQ(type, 0xF009u) << "no name asked for yet";
    // The first call that hands the link its host; the ids and names asked for below come after
    // it.
    ASSERT_EQ(link->GetFirstLink(host(), &id), S_OK);
    EXPECT_EQ(id, kBase);
    // Two different refusals: kBase is valid but has no successor, while an id below the range
    // gives E_FAIL.
    EXPECT_EQ(link->GetNextLink(kBase, &next), E_INVALIDARG) << "without a recorder there is one link";
    EXPECT_EQ(link->GetNextLink(kBase - 1, &next), E_FAIL);
    BSTR name;
    ASSERT_EQ(link->GetLinkName(kBase, &name), S_OK);
    EXPECT_EQ(name, "Transfer to Storage");
    ASSERT_EQ(link->GetLinkType(&type), S_OK);
    // Asking for the storage link's name added 0x10000000 to the earlier answer. The recorder test
    // shows that naming the CD link gives the value without it.
    EXPECT_EQ(type, 0x1000F009u);

    // Ids just outside the range, for every getter that takes one.
    for (ULONG bad : {kBase - 1, kBase + 1}) {
        SCOPED_TRACE(bad);
        LONG flag = 0;
        BSTR text;
        ComPtr<IPicture> picture;
        // Set to a known value beforehand, so the check after ExecuteTransfer shows that a refused
        // id leaves the output untouched.
        ULONG special = SH_TRANSFER_IN;
        EXPECT_EQ(link->get_NativeExtensions(bad, &text), E_INVALIDARG);
        // Eight getters share one signature, so member pointers let a single loop check each for a
        // bad id, a null output and a valid call.
        for (auto getter : {&IPictavoLink::get_Image_TIFF_G4, &IPictavoLink::get_Image_JPEG, &IPictavoLink::get_Image_GIF,
                            &IPictavoLink::get_Text_HTML, &IPictavoLink::get_Text_ASCII, &IPictavoLink::get_Text_RTL,
                            &IPictavoLink::get_AcceptAll, &IPictavoLink::get_AcceptStack}) {
            EXPECT_EQ((link.get()->*getter)(bad, &flag), E_INVALIDARG);
            // Uses a valid id, so the null output pointer is the one thing left to refuse.
            EXPECT_EQ((link.get()->*getter)(kBase, nullptr), E_POINTER);
            EXPECT_EQ((link.get()->*getter)(kBase, &flag), S_OK);
            EXPECT_EQ(flag, 1);
        }
        EXPECT_EQ(link->GetLinkName(bad, &text), E_INVALIDARG);
        EXPECT_EQ(link->GetLinkPresentation(bad, picture.put()), E_INVALIDARG);
        EXPECT_EQ(link->ExecuteTransfer(bad, host(), 0, &special), E_INVALIDARG);
        EXPECT_EQ(special, SH_TRANSFER_IN);
    }
    BSTR extensions;
    ASSERT_EQ(link->get_NativeExtensions(kBase, &extensions), S_OK);
    EXPECT_EQ(extensions, "BMP,TIF,GIF,PNG,JPG,JP2,TXT,DOC,CSV,PDF,SPDF,IPDF,XLS,RTF,HTML");

    ComPtr<IPicture> picture;
    ASSERT_EQ(link->GetLinkPresentation(kBase, picture.put()), S_OK);
    PictureBits bits;
    ASSERT_EQ(picture->GetBits(&bits), S_OK);
    EXPECT_EQ(bits.width, 32);
    EXPECT_EQ(bits.height, 32);
    GUID guid{};
    ASSERT_EQ(link->GetPropertiesGUID(&guid), S_OK);
    // The link names two page classes: one for the global properties and one for the settings of a
    // configuration.
    EXPECT_EQ(guid, CLSID_StorageProperties);
    ASSERT_EQ(link->GetConfigurationGUID(&guid), S_OK);
    EXPECT_EQ(guid, CLSID_ScanToFolderProps);
    ULONG version = 0;
    ASSERT_EQ(link->GetVersion(&version), S_OK);
    EXPECT_EQ(version, 0x10000u);
    EXPECT_EQ(link->GetFirstLink(nullptr, &id), E_FAIL) << "no ILinkManagement";
}

TEST_F(FolderCopyTest, ARecorderAddsTheCdLinkNamedWithItsAddress)
{
    ::setenv("KEYFOLD_CD_RECORDER", "stdio:/tmp/disc.iso", 1);
    // Created after the variable is set, as the recorder is taken from the environment.
    ComPtr<IPictavoLink> link = newLink();
    ULONG id = 0, next = 0, type = 0;
    ASSERT_EQ(link->GetFirstLink(host(), &id), S_OK);
    ASSERT_EQ(link->GetNextLink(kBase, &next), S_OK);
    EXPECT_EQ(next, kBase + 1);
    // With a recorder the end of the range moves up by one: kBase + 1 is now valid, yet has no
    // successor.
    EXPECT_EQ(link->GetNextLink(kBase + 1, &next), E_INVALIDARG);
    BSTR name;
    ASSERT_EQ(link->GetLinkName(kBase + 1, &name), S_OK);
    EXPECT_EQ(name, "Burn to CD-ROM  stdio:/tmp/disc.iso");
    ASSERT_EQ(link->GetLinkType(&type), S_OK);
    // The last name asked for was the CD link's, so the extra 0x10000000 of the storage link is
    // absent.
    EXPECT_EQ(type, 0xF009u);
    const auto cd = Key::open(HKEY_CURRENT_USER, std::string(kContainer) + "\\Storage\\CDROM");
    // LoadStorageSettings writes the entry's name and location back below CDROM, and creates the
    // staging folder before adding the entry.
    EXPECT_EQ(cd.readString("kfStorage_name"), name);
    EXPECT_TRUE(fs::is_directory(*cd.readString("kfStorage_Location")));

    ::setenv("KEYFOLD_CD_RECORDER", ("stdio:" + std::string(60, 'd')).c_str(), 1);
    // A second link object picks up the changed address; the first one has already built its list.
    ComPtr<IPictavoLink> longer = newLink();
    ASSERT_EQ(longer->GetFirstLink(host(), &id), S_OK);
    ASSERT_EQ(longer->GetLinkName(kBase + 1, &name), S_OK);
    // 16 bytes of prefix plus 66 of address make 82, which cdEntryName cuts to 47.
    EXPECT_EQ(name.size(), 47u) << "the name fits the link cache";
}

// One row of stored values and the entry they must produce. An empty optional means the value is
// not written at all, which differs from storing 0.
struct SettingsCase {
    const char* why;
    std::optional<std::string> layout;
    std::optional<DWORD> notify;
    std::optional<DWORD> openFolder;
    StorageLayout expectedLayout;
    bool expectedNotify;
    bool expectedOpen;
};
// The two switches read numbers in opposite ways: the notice is off for 153 alone, so 0 and 119
// leave it on, while open folder is on for 1 alone, so 119 is off.
const SettingsCase kSettingsCases[] = {
    {"nothing stored",                 {}, {}, {}, STORAGELAYOUT_TYPE, true, false},
    {"month text in other case",       "DOCUMENTS are put in folders by MONTH", {}, {}, STORAGELAYOUT_MONTH, true, false},
    {"unknown text keeps the default", "Documents are put in folders by day", {}, {}, STORAGELAYOUT_TYPE, true, false},
    {"153 turns the notice off",       {}, 153u, {}, STORAGELAYOUT_TYPE, false, false},
    {"119 leaves it on",               {}, 119u, {}, STORAGELAYOUT_TYPE, true, false},
    {"0 leaves it on",                 {}, 0u, {}, STORAGELAYOUT_TYPE, true, false},
    {"open folder 1 is on",            {}, {}, 1u, STORAGELAYOUT_TYPE, true, true},
    {"open folder 119 is off",         {}, {}, 119u, STORAGELAYOUT_TYPE, true, false},
};

TEST_F(FolderCopyTest, SettingsBuildTheStorageEntry)
{
    for (const auto& c : kSettingsCases) {
        SCOPED_TRACE(c.why);
        // Loading writes location and name back, so without this each row would start from what
        // the row before it left behind.
        Key::create(HKEY_CURRENT_USER, "Software").deleteTree("Trevalon");
        Key storage = Key::create(HKEY_CURRENT_USER, std::string(kContainer) + "\\Storage");
        if (c.layout) storage.writeString("kfStorage_SelectedLayout", *c.layout);
        if (c.notify) storage.writeDword("kfStorage_NotifyReadyToBurn5inch", *c.notify);
        // This switch lives one key deeper than layout and notice: those sit in the container's
        // Storage key, this one in the Storage key below it.
        if (c.openFolder) Key::create(storage.handle(), "Storage").writeDword("kfStorage_OpenFolder", *c.openFolder);
        const auto entries = LoadStorageSettings(kContainer, std::nullopt);
        // Must stop the test when the list is empty, since the checks below index the first entry.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].Layout, c.expectedLayout);
        EXPECT_EQ(entries[0].NotifyReadyToBurn5inch, c.expectedNotify);
        EXPECT_EQ(entries[0].OpenFolder, c.expectedOpen);
        EXPECT_EQ(entries[0].IconId, 201);
    }
}

TEST_F(FolderCopyTest, TheDefaultArchiveIsCreatedAndWrittenBackOnce)
{
    // Nothing is stored yet, so this call takes the default branch: it creates the archive folder
    // and records its path.
    const auto entries = LoadStorageSettings(kContainer, std::nullopt);
    ASSERT_EQ(entries.size(), 1u);
    const fs::path archive = kf::core::folderPath(kf::core::Folder::Documents) / "My Keyfold Archive";
    EXPECT_EQ(entries[0].Location, archive.string());
    EXPECT_TRUE(fs::is_directory(archive));
    // Opened with full access because the test goes on to change values through the same key.
    Key key = Key::open(HKEY_CURRENT_USER, std::string(kContainer) + "\\Storage\\Storage", KEY_ALL_ACCESS);
    EXPECT_EQ(key.readString("kfStorage_Location"), archive.string());
    EXPECT_EQ(key.readString("kfStorage_name"), "Transfer to Storage");

    // A stored location wins; the values are not rewritten when they did not change.
    key.writeString("kfStorage_Location", (root.path() / "Scans").string());
    key.writeDword("kfStorage_name", 7);   // a value of another type gets rewritten
    const auto again = LoadStorageSettings(kContainer, std::nullopt);
    EXPECT_EQ(again[0].Location, (root.path() / "Scans").string());
    // The number 7 was replaced because writeIfChanged compares the type before the text.
    EXPECT_EQ(key.readString("kfStorage_name"), "Transfer to Storage");

    // A long location is taken whole, never cut to another folder's name.
    const std::string deep = (root.path() / std::string(120, 'a') / std::string(120, 'b') / "Scans").string();
    ASSERT_GT(deep.size(), 260u);
    key.writeString("kfStorage_Location", deep);
    EXPECT_EQ(LoadStorageSettings(kContainer, std::nullopt)[0].Location, deep);
}

TEST_F(FolderCopyTest, AStaleDefaultArchiveIsRelocatedOnlyWhenItEndsInTheExactName)
{
    const fs::path archive = kf::core::folderPath(kf::core::Folder::Documents) / "My Keyfold Archive";
    struct Case { const char* why; std::string location; bool relocated; };
    // One row moves, and each other row fails a different test: the bare name has nothing before
    // it, other letter case and the trailing slash break the comparison of the last 18 characters,
    // and the current archive is already in place.
    const Case cases[] = {
        {"another user's archive",     "/home/olduser/Documents/My Keyfold Archive", true},
        {"just the name",              "My Keyfold Archive",                         false},
        {"other letter case",          "/home/olduser/Documents/my keyfold archive", false},
        {"the current archive",        archive.string(),                             false},
        {"a trailing slash",           archive.string() + "/",                       false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Removes the key a relocated row wrote, so finding it afterwards proves that this row
        // wrote it.
        Key::create(HKEY_CURRENT_USER, "Software").deleteTree("Trevalon");
        StorageLinkEntry entry;
        entry.Location = c.location;
        EXPECT_EQ(relocateDefaultArchive(entry), c.relocated);
        EXPECT_EQ(entry.Location, c.relocated ? archive.string() : c.location);
        const auto global = Key::tryOpen(HKEY_CURRENT_USER, kGlobalStorageKey);
        // Covers both directions: a relocated row must have recorded the new path, and for the
        // others the key is absent or holds something else.
        EXPECT_EQ(global && global->readString("kfStorage_Location") == archive.string(), c.relocated);
    }
}

TEST_F(FolderCopyTest, TheBrokerDeliversWithProfileOrGlobalSettings)
{
    // Location and layout go to different keys, as LoadStorageSettings reads the location one
    // level below the layout.
    Key::create(HKEY_CURRENT_USER, std::string(kContainer) + "\\Storage\\Storage")
        .writeString("kfStorage_Location", (root.path() / "Global").string());
    Key::create(HKEY_CURRENT_USER, std::string(kContainer) + "\\Storage")
        .writeString("kfStorage_SelectedLayout", "All documents are in the root");
    Key profile = Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\*Button1*");
    profile.writeString("kfStorage_Location", (root.path() / "Button").string());
    // The opposite of the global layout, so a file's path shows which settings were used.
    profile.writeString("kfStorage_SelectedLayout", "Documents are put in folders by type");

    ASSERT_EQ(deliver({document("a.pdf", "A"), document("b.tif", "B")}, 1, "*Button1*"), S_OK);
    EXPECT_EQ(kf::core::readFile(root.path() / "Button" / "PDF Documents" / "a.pdf"), "A");
    // The TIF file lands beside the PDF: the type folder is shared by the whole job and here
    // follows its first document, a.pdf.
    EXPECT_EQ(kf::core::readFile(root.path() / "Button" / "PDF Documents" / "b.tif"), "B");
    const std::string log = lastJobLog();
    // The leading newline pins the text to the start of a line; 2 is the number of documents
    // transferred.
    EXPECT_NE(log.find("\nTrue,2,"), std::string::npos) << log;
    // 40 characters of message and the closing newline make 41.
    EXPECT_EQ(log.substr(log.size() - 41), "The transfer has completed successfully.\n");

    // The profile name is still given, but type 0 leads to the global folder and its root layout,
    // so no type folder appears.
    ASSERT_EQ(deliver({document("c.pdf", "C")}, 0, "*Button1*"), S_OK) << "type 0 takes the global settings";
    EXPECT_EQ(kf::core::readFile(root.path() / "Global" / "c.pdf"), "C");
    EXPECT_TRUE(fs::is_empty(work));
}

TEST_F(FolderCopyTest, AFailedTransferSaysFalseAndStartsTheLogViewer)
{
    // A location that is not an absolute path cannot be created, which makes the transfer fail
    // without touching file permissions.
    Key::create(HKEY_CURRENT_USER, std::string(kContainer) + "\\Storage\\Storage").writeString("kfStorage_Location", "relative");
    std::vector<std::vector<std::string>> started;
    // The recorder collects the command line of the log viewer for the checks below. It refers to
    // the local vector, so it must be removed before the test returns.
    kf::shell::setLaunchRecorder([&](const std::vector<std::string>& argv) { started.push_back(argv); });
    // Kept in a variable so that the recorder is removed before an assertion can leave the test.
    const HRESULT hr = deliver({document("a.pdf", "A")});
    kf::shell::setLaunchRecorder({});
    EXPECT_EQ(hr, E_FAIL);
    // A failed job must leave the document at its source.
    EXPECT_TRUE(fs::exists(work / "a.pdf"));
    ASSERT_EQ(started.size(), 1u);
    // The program path is the whole command line; no log file is passed along.
    EXPECT_EQ(started[0], std::vector<std::string>{(kf::core::programFolder() / "Links" / "LogBrowser").string()});
    const std::string log = lastJobLog();
    EXPECT_NE(log.find(":Could not create relative\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\nFalse,0,"), std::string::npos) << log;
}

// A broker whose document list cannot be started: the real broker always starts one, so this stands in
// for it to show what the link answers then.
class NoDocumentList final : public kf::com::ComObject<NoDocumentList, ILinkManagement> {
public:
    HRESULT BeginTransfer(ULONG) override { return E_NOTIMPL; }
    // Names the real container, so the link can still load its settings and offer a valid id; the
    // failure then comes from the document list alone.
    HRESULT GetStorageContainer(BSTR* profile) override { *profile = kContainer; return S_OK; }
    // Reports success but with the number 0, and GetNextDocument then fails, so the link never
    // receives a document.
    HRESULT StartDocumentEnum(LONG* stamp) override { *stamp = 0; return S_OK; }
    HRESULT GetNextDocument(const LONG*, BSTR*) override { return E_FAIL; }
    HRESULT Reserved7(ULONG) override { return E_NOTIMPL; }
    HRESULT CopyText(ULONG, const BSTR*, BSTR*) override { return E_NOTIMPL; }
    HRESULT Reserved9(void*) override { return E_NOTIMPL; }
    HRESULT Reserved10(void*) override { return E_NOTIMPL; }
    HRESULT RefreshLinkCache() override { return E_NOTIMPL; }
    // Sets type 0 and leaves the profile text untouched, so there is no configuration to overlay.
    HRESULT GetInvokeContext(LONG* type, BSTR*) override { *type = 0; return E_NOINTERFACE; }
    HRESULT ProcessSpecialHandling(ULONG, ULONG) override { return S_OK; }
};

TEST_F(FolderCopyTest, ADocumentListThatCannotBeStartedIsAFailure)
{
    // A failed transfer starts the log viewer; this empty recorder receives the command line and
    // drops it.
    kf::shell::setLaunchRecorder([](const std::vector<std::string>&) {});
    auto management = NoDocumentList::make();
    ComPtr<IPictavoLink> link = newLink();
    ULONG id = 0, special = SH_TRANSFER_IN;
    // The link must see its host here first, because ExecuteTransfer refuses an id outside the
    // range it offers.
    ASSERT_EQ(link->GetFirstLink(management.get(), &id), S_OK);
    EXPECT_EQ(link->ExecuteTransfer(id, management.get(), 0, &special), E_FAIL);
    kf::shell::setLaunchRecorder({});
    const std::string log = lastJobLog();
    // The log must give the reason as well as the False,0 result, so that an unreadable list is
    // not taken for an empty job.
    EXPECT_NE(log.find(":The list of documents could not be read; nothing was transferred.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\nFalse,0,"), std::string::npos) << log;
}

} // namespace
