// The text application link over the real link broker object and the real store, registered with
// kfregsvr, with desktop entries in private data folders; starts are recorded, not run.
#include "links/applications/AppListClassEntries.h"
#include "links/applications/DocumentsLink.h"

#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "interfaces/ILinkBroker.h"
#include "links/framework/pages/testing/LinkPageHarness.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Image.h"
#include "platform/ui/testing/ScriptedPresenters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace kf::applications {
namespace {

using kf::registry::Key;
using kf::ui::testing::scripted;
namespace fs = std::filesystem;

// The two options are values of this key and each record is a subkey named after its application.
constexpr const char* kTextKey = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\Text Documents";

// Registers the module once for the whole run, before the first test, so that CoCreateInstance
// finds the link class.
class Registered final : public ::testing::Environment {
public:
    void SetUp() override { kf::links::pages::testing::registerModules({KF_DOCUMENTS_MODULE}); }
};
// Initialized before main runs the tests, which is when an environment has to be added. GoogleTest
// takes ownership of the object, so nothing here deletes it.
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new Registered);

// The real broker, but CopyText fails for the documents a test names, and the codes it is given are kept.
class TextHost final : public kf::com::ComObject<TextHost, ILinkManagement> {
public:
    explicit TextHost(ILinkManagement* broker) : m_broker(broker) {}
    std::set<std::string> refused;
    std::vector<ULONG> codes;

    HRESULT BeginTransfer(ULONG r) override { return m_broker->BeginTransfer(r); }
    HRESULT GetStorageContainer(BSTR* p) override { return m_broker->GetStorageContainer(p); }
    HRESULT StartDocumentEnum(LONG* stamp) override { return m_broker->StartDocumentEnum(stamp); }
    HRESULT GetNextDocument(const LONG* stamp, BSTR* file) override { return m_broker->GetNextDocument(stamp, file); }
    HRESULT Reserved7(ULONG r) override { return m_broker->Reserved7(r); }
    HRESULT CopyText(ULONG code, const BSTR* text, BSTR* copy) override
    {
        // The code is kept before the refusal is decided, so refused documents count in codes as
        // well.
        codes.push_back(code);
        // Matches the file name alone, so a test can name "b.txt" without its folder. A refusal
        // leaves the copy untouched.
        if (text && refused.count(fs::path(*text).filename().string())) return E_FAIL;
        return m_broker->CopyText(code, text, copy);
    }
    HRESULT Reserved9(void* p) override { return m_broker->Reserved9(p); }
    HRESULT Reserved10(void* p) override { return m_broker->Reserved10(p); }
    HRESULT RefreshLinkCache() override { return m_broker->RefreshLinkCache(); }
    HRESULT GetInvokeContext(LONG* type, BSTR* profile) override { return m_broker->GetInvokeContext(type, profile); }
    HRESULT ProcessSpecialHandling(ULONG hwnd, ULONG code) override { return m_broker->ProcessSpecialHandling(hwnd, code); }

private:
    // Not owned: the broker must outlive this object. The fixture sees to that by declaring broker
    // before host.
    ILinkManagement* m_broker;
};

// Each test gets its own data folders, broker and host. Entries and records are set up first, then
// a link is created and enumerated through the host, and the scripted presenters keep the starts
// and message boxes.
class DocumentsLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Counts the tests of this process, so they use documents-1, documents-2 and so on and do
        // not see each other's entries. HOME must be set.
        static int tests = 0;
        folder = fs::path(std::getenv("HOME")) / ("documents-" + std::to_string(++tests));
        setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (folder / "system").c_str(), 1);
        icon = folder / "icon.png";
        fs::create_directories(folder);
        kf::ui::Image picture(32, 32);
        picture.fill(kf::ui::RGB(0, 0, 200));
        ASSERT_TRUE(picture.savePng(icon));
        broker = kf::link::CLinkBroker::make();
        // The link talks to this wrapper, while job() fills the document list on the broker
        // itself. Both work on the same broker object.
        host = TextHost::make(static_cast<ILinkManagement*>(broker.get()));
        // The scripted state is shared by the tests of the process, so starts left by an earlier
        // one must go.
        scripted().launches.clear();
    }
    void TearDown() override
    {
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_DATA_DIRS");
        // A test that failed early may leave scripted answers unused; checking them then would
        // only add a second, misleading failure.
        if (!HasFailure()) {
            EXPECT_TRUE(scripted().messageBoxes.allAnswered());
        }
    }
    // A failed creation is reported but not fatal here, and the caller gets an empty pointer.
    ComPtr<IPictavoLink> newLink()
    {
        ComPtr<IPictavoLink> link;
        EXPECT_EQ(CoCreateInstance(CLSID_DocumentLink, nullptr, CLSCTX_ALL, IID_IPictavoLink, link.putVoid()), S_OK);
        return link;
    }
    // The id serves as both the file name and the Name line. The entry goes into the system data
    // folder, not the user's.
    void entry(const std::string& id, const std::string& exec)
    {
        kf::testing::writeTestFile(folder / "system" / "applications" / id,
                                   "[Desktop Entry]\nType=Application\nName=" + id + "\nIcon=" + icon.string() + "\nExec=" + exec + "\n");
    }
    // Writes a record directly, without the enumeration that finds desktop applications. The path
    // may be a program, a desktop entry or a library, as the tests below show.
    void record(const std::string& name, const std::string& path, const std::string& formats, DWORD stacks, DWORD simpleInvoke = 1)
    {
        Key k = Key::create(HKEY_CURRENT_USER, std::string(kTextKey) + "\\" + name);
        k.writeString("ExecutablePath", path);
        k.writeString("SupportedFormats", formats);
        k.writeDword("SupportStacks", stacks);
        k.writeDword("SimpleInvoke", simpleInvoke);
    }
    // For both options the transfer test below shows 0x77 switching the behaviour on and 0x99
    // switching it off.
    void options(DWORD sendEmpty, DWORD showMessages)
    {
        Key k = Key::create(HKEY_CURRENT_USER, kTextKey);
        k.writeDword("SendEmptyFile", sendEmpty);
        k.writeDword("ShowMessages", showMessages);
    }
    // The job's documents, in the broker's list: name -> text.
    void job(const std::vector<std::pair<std::string, std::string>>& files)
    {
        // The broker object offers several interfaces; the list calls belong to ILinkBroker, the
        // host calls to ILinkManagement.
        ILinkBroker& client = *static_cast<ILinkBroker*>(broker.get());
        LONG list = 0;
        ASSERT_EQ(client.StartDocumentList(&list), S_OK);
        for (const auto& [name, text] : files) {
            const fs::path file = folder / "job" / name;
            kf::testing::writeTestFile(file, text);
            ASSERT_EQ(client.AddDocument2List(file.string(), list), S_OK);
        }
    }
    // The position of a record's name.
    ULONG position(IPictavoLink& link, const std::string& name)
    {
        ULONG first = 0;
        // Ids belong to the link they came from, so use the result on the same link object.
        EXPECT_EQ(link.GetFirstLink(hostUnknown(), &first), S_OK);
        BSTR found;
        // Ids are consecutive, so the walk goes up by one until GetLinkName fails past the last
        // record.
        for (ULONG id = first; SUCCEEDED(link.GetLinkName(id, &found)); ++id)
            if (found == name) return id;
        ADD_FAILURE() << "no record " << name;
        // Zero lies outside the id range, which starts at 0xAAAA0000, so it cannot be taken for a
        // record.
        return 0;
    }
    // A borrowed pointer: no reference is added, so the caller must not release it.
    IUnknown* hostUnknown() { return static_cast<ILinkManagement*>(host.get()); }
    std::string job(const std::string& name) const { return (folder / "job" / name).string(); }

    // Members are destroyed in reverse order, so host goes before the broker it points to.
    fs::path folder, icon;
    ComPtr<kf::link::CLinkBroker> broker;
    ComPtr<TextHost> host;
};

TEST_F(DocumentsLinkTest, IsRegisteredAsALinkAndAnswersItsTypeAndPage)
{
    // Both the plain ProgID and the one with a version number must lead to the same class.
    for (const char* progId : {"PictavoXP.Document", "PictavoXP.Document.1"}) {
        CLSID found{};
        EXPECT_EQ(CLSIDFromProgID(progId, &found), S_OK) << progId;
        EXPECT_EQ(found, CLSID_DocumentLink) << progId;
    }
    const auto link = newLink();
    ASSERT_TRUE(link);
    ULONG type = 0;
    EXPECT_EQ(link->GetLinkType(&type), S_OK);
    EXPECT_EQ(type, 0xF002u);
    EXPECT_EQ(link->GetLinkType(nullptr), E_POINTER);
    _KFPREFCONFIG preferences{};
    EXPECT_EQ(link->GetLinkPreferences("", &preferences), E_NOTIMPL);
    GUID page{};
    EXPECT_EQ(link->GetPropertiesGUID(&page), S_OK);
    EXPECT_EQ(page, CLSID_DoucmentLinkProperties);
}

// With no options complete and three entries installed, GetFirstLink has to fill in the missing
// option, keep the existing one and create the records that the rows then check.
TEST_F(DocumentsLinkTest, TheFirstEnumerationWritesTheOptionsAndRecordsTheDesktopsTextApplications)
{
    entry("org.gnome.gedit.desktop", "gedit %U");
    entry("libreoffice-writer.desktop", "libreoffice --writer %U");
    entry("firefox-esr.desktop", "firefox-esr %u");
    Key::create(HKEY_CURRENT_USER, kTextKey).writeDword("ShowMessages", 0x99); // a value the user set stays
    const auto link = newLink();
    ULONG first = 0;
    ASSERT_EQ(link->GetFirstLink(hostUnknown(), &first), S_OK);
    EXPECT_EQ(first, 0xAAAA0000u);
    const Key key = Key::open(HKEY_CURRENT_USER, kTextKey);
    // SendEmptyFile was absent and gets 0x77, while the ShowMessages value written above is kept.
    EXPECT_EQ(key.readDword("SendEmptyFile"), 0x77u);
    EXPECT_EQ(key.readDword("ShowMessages"), 0x99u);

    struct Row {
        const char* name;
        const char* formats;
        LONG rtl, html;
        DWORD stacks;
    };
    // Names come from the known application, not from the entry's Name line:
    // org.gnome.gedit.desktop is listed as "Text Editor". SupportStacks is 1 for the two entries
    // with %U, which takes many URLs, and 0 for Firefox with %u, which takes one.
    const Row rows[] = {
        {"Firefox", "GIF,JPG,HTML", 0, 1, 0},
        {"LibreOffice Writer", "TXT,RTF,DOC", 1, 0, 1},
        {"Text Editor", "TXT", 0, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ULONG id = position(*link, row.name);
        BSTR formats;
        ASSERT_EQ(link->get_NativeExtensions(id, &formats), S_OK);
        EXPECT_EQ(formats, row.formats);
        // Starts at a value that is neither 0 nor 1, so a getter that left it alone would be
        // noticed.
        LONG flag = -1;
        EXPECT_EQ(link->get_Text_RTL(id, &flag), S_OK);
        EXPECT_EQ(flag, row.rtl);
        EXPECT_EQ(link->get_Text_HTML(id, &flag), S_OK);
        EXPECT_EQ(flag, row.html);
        EXPECT_EQ(Key::open(HKEY_CURRENT_USER, std::string(kTextKey) + "\\" + row.name).readDword("SupportStacks"), row.stacks);
        IPicture* picture = nullptr;
        EXPECT_EQ(link->GetLinkPresentation(id, &picture), S_OK);
        // The caller owns the returned picture reference and has to release it.
        if (picture) picture->Release();
    }
    ULONG next = 0;
    // Three records have the ids first to first + 2, so nothing follows the last one. The 5 on the
    // next line is not in the id range at all and gets a different error.
    EXPECT_EQ(link->GetNextLink(first + 2, &next), E_INVALIDARG);
    EXPECT_EQ(link->GetNextLink(5, &next), E_FAIL);
}

TEST_F(DocumentsLinkTest, ATransferFetchesEachDocumentWithTheRecordsCodeAndHandsTheTextOver)
{
    const std::string editor = (folder / "bin" / "editor").string();
    struct Row {
        const char* what;
        DWORD stacks, sendEmpty, showMessages;
        std::set<std::string> refused;
        std::vector<std::vector<std::string>> launches;
        std::vector<std::string> messages;
    };
    // In the first row b.txt is empty and SendEmptyFile is 0x99, so only a.txt and c.txt are
    // started, without a message. In the second b.txt is refused and ShowMessages 0x77 brings up
    // the box. In the third a.txt is refused silently, and the empty b.txt goes out with c.txt in
    // a single start.
    const Row rows[] = {
        {"per file, the empty text held back", 0, 0x99, 0x77, {}, {{editor, job("a.txt")}, {editor, job("c.txt")}}, {}},
        {"per file, one of three not fetched", 0, 0x77, 0x77, {"b.txt"}, {{editor, job("a.txt")}, {editor, job("c.txt")}},
         {"Not all documents could be converted."}},
        {"all at once, empty texts sent", 1, 0x77, 0x99, {"a.txt"}, {{editor, job("b.txt"), job("c.txt")}}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Removes the records and options of the previous row, so each row starts from an empty
        // key.
        Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0").deleteTree("Text Documents");
        record("Editor", editor, "TXT,RTF,DOC", row.stacks);
        options(row.sendEmpty, row.showMessages);
        job({{"a.txt", "alpha"}, {"b.txt", ""}, {"c.txt", "gamma"}});
        host->refused = row.refused;
        host->codes.clear();
        scripted().launches.clear();
        // The list of shown boxes keeps growing across rows, so only those after this count belong
        // to the current row.
        const std::size_t boxes = scripted().messageBoxes.shown().size();
        // Queues one answer per expected box; TearDown fails if one is left over.
        for (std::size_t i = 0; i < row.messages.size(); ++i) scripted().messageBoxes.answer(kf::ui::IDOK);
        const auto link = newLink();
        const ULONG id = position(*link, "Editor");
        // An arbitrary starting value that shows whether ExecuteTransfer writes to it.
        ULONG special = 0x10000000;
        EXPECT_EQ(link->ExecuteTransfer(id, hostUnknown(), 0, &special), S_OK);
        EXPECT_EQ(special, 0x10000000u) << "left unchanged";
        // One fetch per document with the same code, including a refused or empty one.
        EXPECT_EQ(host->codes, (std::vector<ULONG>{0xA0007, 0xA0007, 0xA0007}));
        EXPECT_EQ(scripted().launches, row.launches);
        std::vector<std::string> messages;
        for (std::size_t i = boxes; i < scripted().messageBoxes.shown().size(); ++i) {
            messages.push_back(scripted().messageBoxes.shown()[i].text);
            EXPECT_EQ(scripted().messageBoxes.shown()[i].caption, "Document link");
        }
        EXPECT_EQ(messages, row.messages);
    }
}

TEST_F(DocumentsLinkTest, AProgramThatCannotBeStartedIsAnsweredAndARundllRecordFails)
{
    // This desktop entry is never written, so the start fails and the transfer returns the
    // file-not-found code.
    record("Gone", (folder / "gone.desktop").string(), "TXT", 0);
    // A library path with SimpleInvoke 0 gives the rundll32 form, which fails with E_FAIL and
    // starts nothing.
    record("Rundll", "C:\\WINDOWS\\system32\\mshtml.dll", "HTML", 0, 0);
    options(0x77, 0x77);
    job({{"a.txt", "alpha"}, {"b.txt", "beta"}});
    const auto link = newLink();
    ULONG special = 0;
    EXPECT_EQ(link->ExecuteTransfer(position(*link, "Gone"), hostUnknown(), 0, &special), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(link->ExecuteTransfer(position(*link, "Rundll"), hostUnknown(), 0, &special), E_FAIL);
    EXPECT_TRUE(scripted().launches.empty());
    EXPECT_TRUE(scripted().messageBoxes.shown().empty()) << "no box for the rundll32 form";
    // The id has the right base but lies beyond the records, which is a bad argument rather than a
    // failed start.
    EXPECT_EQ(link->ExecuteTransfer(0xAAAA0000 + 7, hostUnknown(), 0, &special), E_INVALIDARG);
}

} // namespace
} // namespace kf::applications
