// The framework links through the class table, called back by the real broker object in this process.
// Agent boxes are scripted and agent starts recorded, except where a test starts a real file.
#include "links/framework/tests/SampleLinks.h"

#include "links/framework/LinkTransfer.h"

#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "interfaces/ILinkBroker.h"
#include "platform/com/Activation.h"
#include "platform/com/Registrar.h"
#include "platform/com/testing/LeakCheck.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Launch.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "shared/LinkLog.h"
#include "shared/StoredPassword.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kf::links;
using namespace kf::links::testing;
using kf::registry::Key;
namespace fs = std::filesystem;

namespace {

// Path below HKEY_CURRENT_USER that the broker answers as its storage container. A link appends
// its own subkey, so the upload link keeps its settings at this path plus "\Sample Upload"; the
// tests build the same text to plant and read values.
constexpr const char* kContainer = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0";
// Together with a backslash and a profile name this forms the full key that an agent finds in its
// job file, or that a link's own transfer receives as configurationKey.
constexpr const char* kProfiles = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles";
// Each sample link has a single entry, so this is the one valid id after a load: kFirst + 1 must
// be refused as a bad id.
constexpr ULONG kFirst = kFrameworkLinkIdBase;
// InvokeLink picks a link by its class id text followed directly by the link name in braces, so
// the name here must equal the one in the traits.
const std::string kUploadSignature = SampleUploadTraits::clsid.toString() + "{Sample Upload}";
const std::string kViewerSignature = SampleViewerTraits::clsid.toString() + "{Sample Viewer}";

// Links of the test program itself, whose agents are missing or no programs.
template <const char* Agent> struct AgentTraits : SampleUploadTraits {
    // Hides the inherited agent name only. Class id, settings subkey and job file prefix stay
    // those of the sample upload link, so these links share its settings key.
    static constexpr const char* agent = Agent;
};
// Named arrays with static storage, because a string literal cannot be a template argument.
constexpr char kMissing[] = "kfNoSuchAgent";
constexpr char kNotExecutable[] = "kfNotExecutableAgent";
constexpr char kBadFormat[] = "kfBadFormatAgent";

// A broker that answers the storage container and nothing more of a document walk.
class WalklessBroker final : public kf::com::ComObject<WalklessBroker, ILinkManagement> {
public:
    // The given result is what StartDocumentEnum will answer; the stamp is 0 whatever the result,
    // so S_OK yields a success without a usable session.
    explicit WalklessBroker(HRESULT start) : m_start(start) {}
    HRESULT BeginTransfer(ULONG) override { return E_NOTIMPL; }
    HRESULT GetStorageContainer(BSTR* path) override
    {
        *path = kContainer;
        return S_OK;
    }
    HRESULT StartDocumentEnum(LONG* stamp) override
    {
        *stamp = 0;
        return m_start;
    }
    // Succeeds at every call and never signals an end. A link that walked on after a start without
    // a session would receive this path, and a job file or a launch would give it away.
    HRESULT GetNextDocument(const LONG*, BSTR* file) override
    {
        *file = "/never/asked.pdf";
        return S_OK;
    }
    HRESULT Reserved7(ULONG) override { return E_NOTIMPL; }
    HRESULT CopyText(ULONG, const BSTR*, BSTR*) override { return E_NOTIMPL; }
    HRESULT Reserved9(void*) override { return E_NOTIMPL; }
    HRESULT Reserved10(void*) override { return E_NOTIMPL; }
    HRESULT RefreshLinkCache() override { return E_NOTIMPL; }
    // The tests expect the result of the document walk, so a link must not let this failure become
    // the answer of its transfer.
    HRESULT GetInvokeContext(LONG*, BSTR*) override { return E_NOINTERFACE; }
    HRESULT ProcessSpecialHandling(ULONG, ULONG) override { return S_OK; }

private:
    HRESULT m_start;
};

// Keeps the permission, set-id and sticky bits and drops the file type: a regular file with
// st_mode 0100600 gives 0600. If stat fails, the zeroed struct makes the answer 0 and the
// expectation names the path.
unsigned modeOf(const fs::path& path)
{
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Lists the direct entries of the temp folder without throwing. A folder that does not exist sets
// the error code and gives an empty list, which the callers take as "no job file was written".
std::vector<fs::path> tempFiles()
{
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(kf::core::folderPath(kf::core::Folder::Temp), ec), end; !ec && it != end; it.increment(ec))
        files.push_back(it->path());
    return files;
}

// Gives each test its own temp root, freshly registered modules and a real broker. The usual path
// is document() to write files, listDocuments() to hand them to the broker, then InvokeLink or a
// direct ExecuteTransfer, and last takeLaunches() and tempFiles() to see what the link did.
class LinkFrameworkTest : public kf::com::testing::LeakCheckedTest {
protected:
    void SetUp() override
    {
        // Registration has to come before newLink, whose CoCreateInstance finds the sample links
        // through the class table. A fatal failure here makes googletest skip the test body.
        ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, KF_SHARED_SETTINGS_MODULE, KF_SAMPLE_UPLOAD, KF_SAMPLE_VIEWER}), 0);
        broker = kf::link::CLinkBroker::make();
        // The blanks and the comma end up in every document path, so a link that split or joined
        // paths at either would fail the comparisons.
        work = root.path() / "scans, of today";
        fs::create_directories(work);
    }

    // Each call creates a separate object with an empty link table, so GetFirstLink has to run
    // before the object knows any id. A failed creation is reported here and leaves the result
    // null.
    ComPtr<IPictavoLink> newLink(const CLSID& clsid)
    {
        ComPtr<IPictavoLink> link;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPictavoLink, link.putVoid()), S_OK);
        return link;
    }
    // The broker can be reached as ILinkBroker and as ILinkManagement; the cast names the
    // interface whose IUnknown is handed out. No reference is added, so the pointer is valid only
    // while the fixture holds the broker.
    IUnknown* host() { return static_cast<ILinkBroker*>(broker.get()); }
    ILinkBroker& client() { return *broker; }
    // Opens a new list at each call and adds the paths in order, duplicates included; a later
    // transfer sees the new list only. A failed ASSERT leaves just this helper, not the calling
    // test.
    void listDocuments(const std::vector<std::string>& documents)
    {
        LONG list = 0;
        ASSERT_EQ(client().StartDocumentList(&list), S_OK);
        for (const auto& d : documents) ASSERT_EQ(client().AddDocument2List(d, list), S_OK);
    }
    // The content holds the name, so files differ. Asking for the same name twice rewrites one
    // file and returns equal paths, which is how a test lists a document twice.
    std::string document(const std::string& name)
    {
        kf::testing::writeTestFile(work / name, "%PDF-1.4 " + name);
        return (work / name).string();
    }
    // The launches recorded so far, and the list emptied.
    std::vector<std::vector<std::string>> takeLaunches()
    {
        auto launches = std::move(kf::ui::testing::scripted().launches);
        // A moved-from vector has no guaranteed content, so it is emptied explicitly; otherwise
        // the next call could count old launches again.
        kf::ui::testing::scripted().launches.clear();
        return launches;
    }

    // Declared before the broker so that it is destroyed after it: members go in reverse order,
    // and the broker is released while the temp root still exists.
    kf::testing::TempRoot root;
    ComPtr<kf::link::CLinkBroker> broker;
    fs::path work;
};

// One link with the answers expected from it. The three bools choose between S_OK and the failure
// code of the matching call: E_FAIL for a missing icon, E_NOTIMPL for a missing page.
struct ConformanceRow {
    const char* why;
    CLSID clsid;
    const char* extensions;          // as NativeExtensions answers them
    LONG tiff, jpeg, gif, html, ascii, rtl;
    ULONG type;
    bool hasIcon, hasProperties, hasConfiguration;
};
// The flags follow from the extension text: "TIFF" and "TIF" both set the TIFF flag, and the
// viewer's list has no JPG, GIF or HTML, so those are 0. The upload traits write "pdf" in small
// letters, and "PDF" is expected back.
const ConformanceRow kConformance[] = {
    {"current link: TIF found in TIFF, RTL not in RTF", SampleUploadTraits::clsid, "PDF,TIFF,JPG,GIF,HTML,TXT,RTF",
     1, 1, 1, 1, 1, 0, 0x1000F009, true, true, true},
    {"older link: no icon, no pages, no preferences bit", SampleViewerTraits::clsid, "BMP,TIF,TXT", 1, 0, 0, 0, 1, 0, 0xF005,
     false, false, false},
};

// Takes each link through one life: calls before any load, two loads, refused ids, then the valid
// id. The order matters, because the checks for an empty table and for untouched settings only
// mean something before the first successful GetFirstLink.
TEST_F(LinkFrameworkTest, EveryLinkAnswersTheBrokersWalkAsTheContractSays)
{
    for (const auto& row : kConformance) {
        SCOPED_TRACE(row.why);
        ComPtr<IPictavoLink> link = newLink(row.clsid);
        ASSERT_TRUE(link);
        // An arbitrary start value that no link id equals, so a write to the out parameter by a
        // refused GetNextLink shows.
        ULONG id = 0, next = 12345;
        BSTR text;
        LONG flag = 0;

        // Null out pointers answer E_POINTER before anything else, and touch no settings.
        EXPECT_EQ(link->GetFirstLink(host(), nullptr), E_POINTER);
        EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, kContainer)) << "E_POINTER created the settings";
        EXPECT_EQ(link->GetFirstLink(nullptr, &id), E_FAIL);
        EXPECT_EQ(link->GetLinkName(kFirst, &text), E_INVALIDARG) << "no table before the first load";

        ASSERT_EQ(link->GetFirstLink(host(), &id), S_OK);
        EXPECT_EQ(id, kFirst);
        ASSERT_EQ(link->GetFirstLink(host(), &id), S_OK) << "a second load";
        // A load must replace the table, not add to it. With a doubled table kFirst would have a
        // successor and this call would succeed.
        EXPECT_EQ(link->GetNextLink(kFirst, &next), E_INVALIDARG) << "still one link after two loads";
        EXPECT_EQ(next, 12345u) << "the out value stays untouched";
        EXPECT_EQ(link->GetNextLink(kFirst - 1, &next), E_FAIL);

        const ULONG bad = kFirst + 1;
        ComPtr<IPicture> picture;
        // Preset so that the refused ExecuteTransfer below can be shown to leave the value alone.
        ULONG special = SH_TRANSFER_IN;
        EXPECT_EQ(link->get_NativeExtensions(bad, &text), E_INVALIDARG);
        // Wrong id and null pointer together: E_POINTER is expected, which fixes that the pointer
        // is checked before the id. The flag getters below are held to the same order.
        EXPECT_EQ(link->get_NativeExtensions(bad, nullptr), E_POINTER);
        using Getter = HRESULT (IPictavoLink::*)(ULONG, LONG*);
        // Pointers to members let one loop put every flag getter through the same four checks. The
        // last two expectations are constants because they are the same for both links.
        const std::pair<Getter, LONG> flags[] = {
            {&IPictavoLink::get_Image_TIFF_G4, row.tiff}, {&IPictavoLink::get_Image_JPEG, row.jpeg},
            {&IPictavoLink::get_Image_GIF, row.gif},      {&IPictavoLink::get_Text_HTML, row.html},
            {&IPictavoLink::get_Text_ASCII, row.ascii},   {&IPictavoLink::get_Text_RTL, row.rtl},
            {&IPictavoLink::get_AcceptAll, 0},            {&IPictavoLink::get_AcceptStack, 1}};
        for (const auto& [getter, expected] : flags) {
            EXPECT_EQ((link.get()->*getter)(bad, &flag), E_INVALIDARG);
            EXPECT_EQ((link.get()->*getter)(bad, nullptr), E_POINTER);
            ASSERT_EQ((link.get()->*getter)(kFirst, &flag), S_OK);
            EXPECT_EQ(flag, expected);
        }
        EXPECT_EQ(link->GetLinkName(bad, &text), E_INVALIDARG);
        EXPECT_EQ(link->GetLinkPresentation(bad, picture.put()), E_INVALIDARG);
        EXPECT_EQ(link->ExecuteTransfer(bad, host(), 0, &special), E_INVALIDARG);
        EXPECT_EQ(special, SH_TRANSFER_IN);

        ASSERT_EQ(link->get_NativeExtensions(kFirst, &text), S_OK);
        EXPECT_EQ(text, row.extensions);
        EXPECT_EQ(link->GetLinkPresentation(kFirst, picture.put()), row.hasIcon ? S_OK : E_FAIL);
        EXPECT_EQ(picture.get() != nullptr, row.hasIcon);
        // Starts as a non-null id, so a link without a page has to clear the out value as well as
        // answer E_NOTIMPL.
        GUID page = GUID::create();
        EXPECT_EQ(link->GetPropertiesGUID(&page), row.hasProperties ? S_OK : E_NOTIMPL);
        EXPECT_EQ(page.isNull(), !row.hasProperties);
        EXPECT_EQ(link->GetConfigurationGUID(&page), row.hasConfiguration ? S_OK : E_NOTIMPL);
        ULONG value = 0;
        ASSERT_EQ(link->GetLinkType(&value), S_OK);
        EXPECT_EQ(value, row.type);
        ASSERT_EQ(link->GetVersion(&value), S_OK);
        EXPECT_EQ(value, 0x10000u);
        _KFPREFCONFIG prefs{};
        EXPECT_EQ(link->GetLinkPreferences("a sample upload", &prefs), E_NOTIMPL);
        EXPECT_EQ(link->GetLinkPreferences("a sample upload", nullptr), E_POINTER);
        EXPECT_EQ(link->ShowContextMenu(0, host(), 0, &special), E_NOTIMPL);
        EXPECT_EQ(link->StartTransfer(host()), E_NOTIMPL) << "the broker's BeginTransfer";
        EXPECT_EQ(link->StartTransfer(nullptr), E_FAIL);
        // Removes the settings the loads created. Without this the next row would find the
        // container key already there, and its check that E_POINTER creates nothing would fail.
        Key::create(HKEY_CURRENT_USER, "Software\\Trevalon").deleteTree("Keyfold 4.0");
    }
}

// A link whose preferences the test can see, to show how FindLinkByName compares names.
class PreferringLink final : public LinkImpl {
public:
    // Built straight from the traits' description, without class table, registry or broker;
    // FindLinkByName needs none of them.
    PreferringLink() : LinkImpl(describeLink<SampleUploadTraits>()) {}
    HRESULT GetPreferencesAt(std::size_t index, _KFPREFCONFIG* prefs) override
    {
        // Puts the table index into the answer, so the caller can tell which entry matched: index
        // 0 gives 300.
        prefs->PrefXresolution = 300 + static_cast<LONG>(index);
        return S_OK;
    }
};

// The search runs from the given text to the link name: "send to my SAMPLE upload now" contains
// "Sample Upload" when letter case is ignored, while "Sample" is shorter than the name and cannot
// contain it.
TEST(LinkUtil, FindsALinkByANameThatContainsItInAnyLetterCase)
{
    PreferringLink link;
    _KFPREFCONFIG prefs{};
    EXPECT_EQ(link.FindLinkByName("send to my SAMPLE upload now", &prefs), S_OK) << "defines the table when empty";
    EXPECT_EQ(prefs.PrefXresolution, 300);
    EXPECT_EQ(link.GetLinkCount(), 1u);
    EXPECT_EQ(link.FindLinkByName("Sample", &prefs), E_NOTIMPL) << "the name must contain the whole link name";
}

// Each row plants a LogLocation, loads a fresh link and reads back what the load wrote. The limit
// counts the closing zero: 1,023 letters make 1,024 bytes and are kept, 1,024 letters make 1,025
// bytes and become empty text.
TEST_F(LinkFrameworkTest, KeepsLogLocationOnlyAsTerminatedTextThatFits)
{
    const std::string key = std::string(kContainer) + "\\Sample Upload";
    struct Row { const char* why; std::function<void(Key&)> plant; std::string kept; };
    // size() leaves out the closing zero, so the row below stores five bytes typed as REG_SZ but
    // not terminated.
    const std::string unterminated = "/logs";
    const Row rows[] = {
        {"missing", [](Key&) {}, ""},
        {"plain text", [](Key& k) { k.writeString("LogLocation", "/var/log/scans"); }, "/var/log/scans"},
        {"expandable text, not expanded", [](Key& k) { k.writeString("LogLocation", "$HOME/logs", REG_EXPAND_SZ); }, "$HOME/logs"},
        {"a number", [](Key& k) { k.writeDword("LogLocation", 7); }, ""},
        {"1,024 bytes with its zero", [](Key& k) { k.writeString("LogLocation", std::string(1023, 'a')); }, std::string(1023, 'a')},
        {"1,025 bytes with its zero", [](Key& k) { k.writeString("LogLocation", std::string(1024, 'a')); }, ""},
        {"text without its zero", [&](Key& k) { k.writeBinary("LogLocation", unterminated.data(), unterminated.size(), REG_SZ); }, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        Key planted = Key::create(HKEY_CURRENT_USER, key);
        // The load of the previous row wrote a value back, so it has to go before planting; the
        // "missing" row would otherwise not be missing anything.
        planted.deleteValue("LogLocation");
        row.plant(planted);
        ULONG id = 0;
        // Loading alone is what reads the planted value and writes the kept one; no transfer is
        // needed. The link is released at the end of the statement, and the key is then opened
        // anew.
        ASSERT_EQ(newLink(SampleUploadTraits::clsid)->GetFirstLink(host(), &id), S_OK);
        const auto value = Key::open(HKEY_CURRENT_USER, key).readValue("LogLocation");
        ASSERT_TRUE(value);
        // Holds for every row: an expandable text comes back as plain REG_SZ with "$HOME" still in
        // it, and a number is replaced by text.
        EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
        // Compared byte by byte, so the terminator counts: a dropped value is a single zero byte,
        // not a missing value or empty data.
        std::vector<std::uint8_t> expected(row.kept.begin(), row.kept.end());
        expected.push_back(0);
        EXPECT_EQ(value->data, expected) << "written back as text with its zero";
    }
    ULONG id = 0;
    // The older variant differs here: its load creates the settings key but must not write a
    // LogLocation into it.
    ASSERT_EQ(newLink(SampleViewerTraits::clsid)->GetFirstLink(host(), &id), S_OK);
    ASSERT_TRUE(Key::tryOpen(HKEY_CURRENT_USER, std::string(kContainer) + "\\Sample Viewer")) << "the older link makes its key";
    EXPECT_FALSE(Key::open(HKEY_CURRENT_USER, std::string(kContainer) + "\\Sample Viewer").readValue("LogLocation"));
}

// Follows a transfer from InvokeLink to the recorded start and compares the job file byte by byte.
// The agent receives just one argument, the job file path; documents and profile key travel inside
// the file.
TEST_F(LinkFrameworkTest, HandsTheDocumentsAsGivenToTheAgentInAPrivateJobFile)
{
    // Comma, blanks, a non-ASCII letter and a duplicate: none of them may be quoted, recoded,
    // sorted or merged on the way to the job file.
    const std::vector<std::string> documents = {document("scan 1, front.pdf"), document("überweisung.tif"), document("scan 1, front.pdf")};
    ASSERT_EQ(documents[0], documents[2]) << "the same path twice";
    const fs::path agent = kf::core::folderPath(kf::core::Folder::InstallPrograms) / "Links" / "kfStubAgent";
    struct Row { const char* why; LONG type; std::string profile; std::string line1; };
    // In the upload layout the first line belongs to the profile key even when there is none: the
    // second row's file starts with an empty line, and the documents still begin on line two.
    const Row rows[] = {
        {"with a link profile", 1, "*B1*", std::string(kProfiles) + "\\*B1*"},
        {"without one", 0, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        listDocuments(documents);
        ASSERT_EQ(client().InvokeLink(kUploadSignature, row.type, row.profile), S_OK);
        const auto launches = takeLaunches();
        ASSERT_EQ(launches.size(), 1u);
        ASSERT_EQ(launches[0].size(), 2u);
        EXPECT_EQ(launches[0][0], agent.string());
        const fs::path jobFile = launches[0][1];
        EXPECT_EQ(jobFile.parent_path(), kf::core::folderPath(kf::core::Folder::Temp));
        EXPECT_TRUE(jobFile.filename().string().starts_with("kfSP_"));
        EXPECT_EQ(kf::core::readFile(jobFile), row.line1 + "\n" + documents[0] + "\n" + documents[1] + "\n" + documents[2] + "\n");
        EXPECT_EQ(modeOf(jobFile), 0600u);
        EXPECT_EQ(modeOf(jobFile.parent_path()), 0700u);
        // The start was only recorded, so no agent ever took this file over; the test removes it
        // itself.
        kf::core::deleteFile(jobFile);
    }
    EXPECT_TRUE(kf::ui::testing::scripted().messageBoxes.shown().empty());
}

// A job file holds one entry per line, so a line feed inside a profile or a path would add an
// entry. The third row, written out, would read as two documents, a.pdf and b.pdf, though one was
// listed. Backslashes in a profile name would lead to a key outside the profiles.
TEST_F(LinkFrameworkTest, RefusesProfilesAndPathsThatWouldInjectLines)
{
    struct Row { const char* why; LONG type; std::string profile; std::string path; };
    const Row rows[] = {
        {"profile reaching below another key", 1, "..\\..\\Other", document("a.pdf")},
        {"profile with a line feed", 1, "*B1*\n/etc/passwd", document("a.pdf")},
        {"path with a line feed", 0, "", document("a.pdf") + "\n" + document("b.pdf")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        listDocuments({row.path});
        // The broker's invocation context is set by InvokeLink; the link's own answer is seen directly.
        EXPECT_EQ(client().InvokeLink(kUploadSignature, row.type, row.profile), E_FAIL);
        ComPtr<IPictavoLink> link = newLink(SampleUploadTraits::clsid);
        listDocuments({row.path});
        ULONG special = SH_TRANSFER_IN;
        EXPECT_EQ(link->ExecuteTransfer(kFirst, host(), 0, &special), E_INVALIDARG);
    }
    EXPECT_TRUE(takeLaunches().empty());
    EXPECT_TRUE(tempFiles().empty()) << "nothing was written";
}

// Two rows fail before any start and show a box; the third passes those checks and fails only when
// the system tries to run it. In all three the job file must not stay behind, as no agent will
// take it over.
TEST_F(LinkFrameworkTest, AnAgentThatIsNoProgramFailsTheTransferAndLeavesNoJobFile)
{
    const std::string text = "Sample agent not found on system", caption = "Sample Link Failure";
    auto& boxes = kf::ui::testing::scripted().messageBoxes;
    struct Row { const char* why; ComPtr<IPictavoLink> link; bool realStart; HRESULT expected; bool box; };
    // make() builds these links directly, since their traits have no registered class of their
    // own. The system's start error is expected unchanged as an HRESULT, without the box of a
    // missing agent.
    const Row rows[] = {
        {"missing", LinkBase<AgentTraits<kMissing>>::make(), false, E_FAIL, true},
        {"not executable", LinkBase<AgentTraits<kNotExecutable>>::make(), false, E_FAIL, true},
        {"executable but no program", LinkBase<AgentTraits<kBadFormat>>::make(), true, HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // The answer has to be scripted before the transfer, because the box opens inside
        // ExecuteTransfer. The third row scripts none, as it expects no box.
        if (row.box) boxes.answer(kf::ui::IDOK);
        // An empty recorder lets the launch go to the system. A recorded start would count as a
        // success and never give the bad format error.
        if (row.realStart) kf::shell::setLaunchRecorder({});
        listDocuments({document("a.pdf")});
        ULONG id = 0, special = SH_TRANSFER_IN;
        ASSERT_EQ(row.link->GetFirstLink(host(), &id), S_OK) << "the broker loads a link before its transfer";
        // Kept in a variable so that the recorder is back in place before the result is compared.
        const HRESULT hr = row.link->ExecuteTransfer(id, host(), 0, &special);
        if (row.realStart)
            kf::shell::setLaunchRecorder([](const std::vector<std::string>& argv) { kf::ui::testing::scripted().launches.push_back(argv); });
        EXPECT_EQ(hr, row.expected);
        ASSERT_EQ(boxes.shown().size(), row.box ? 1u : 0u);
        if (row.box) {
            EXPECT_EQ(boxes.shown()[0].text, text);
            EXPECT_EQ(boxes.shown()[0].caption, caption);
            // The low four bits of a message box style choose its buttons; an icon or other style
            // bits do not matter here.
            EXPECT_EQ(boxes.shown()[0].style & 0xF, kf::ui::MB_OK);
            EXPECT_FALSE(boxes.shown()[0].owner.isWindow()) << "the box has no owner";
        }
        // Clears the boxes shown, so the count for the next row starts at zero again.
        boxes.reset();
        EXPECT_TRUE(tempFiles().empty()) << "the job file no agent will read is gone";
        EXPECT_TRUE(fs::exists(work / "a.pdf")) << "the document stays";
    }
    EXPECT_TRUE(takeLaunches().empty());
}

// A start can fail in two ways: by its result, which must come through unchanged, or by answering
// S_OK with session 0, which the link must turn into E_FAIL itself. Neither may write a job file
// or start an agent.
TEST_F(LinkFrameworkTest, AWalkThatDoesNotStartDeliversNothingAndSaysSo)
{
    struct Row { const char* why; HRESULT start; HRESULT expected; };
    const Row rows[] = {
        {"session 0 with success", S_OK, E_FAIL},
        {"the broker's failure passes through", E_OUTOFMEMORY, E_OUTOFMEMORY},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        const auto walkless = WalklessBroker::make(row.start);
        ComPtr<IPictavoLink> link = newLink(SampleUploadTraits::clsid);
        ULONG id = 0, special = SH_TRANSFER_IN;
        // A borrowed pointer: the ComPtr above keeps the object alive through both calls. The load
        // succeeds because the fake does answer the storage container.
        IUnknown* fake = static_cast<ILinkManagement*>(walkless.get());
        ASSERT_EQ(link->GetFirstLink(fake, &id), S_OK);
        EXPECT_EQ(link->ExecuteTransfer(id, fake, 0, &special), row.expected);
    }
    EXPECT_TRUE(takeLaunches().empty());
    EXPECT_TRUE(tempFiles().empty());
}

// Runs one successful and one failing job, then reads both logs. The success starts the agent
// alone; the failure starts no agent but the log browser, so each step yields exactly one launch.
TEST_F(LinkFrameworkTest, TheOlderVariantLogsTheJobAndOpensTheLogViewerOnFailure)
{
    listDocuments({document("a.pdf"), document("b.pdf")});
    ASSERT_EQ(client().InvokeLink(kViewerSignature, 0, ""), S_OK);
    auto launches = takeLaunches();
    ASSERT_EQ(launches.size(), 1u);
    // The prefixes tell the two links apart: a name beginning with "kfSP_" does not begin with
    // "kf_", as its third character is an S.
    EXPECT_TRUE(fs::path(launches[0].at(1)).filename().string().starts_with("kf_"));
    // Without a profile the application layout has no leading line: the first document stands on
    // line one, where the upload layout would have an empty line.
    EXPECT_EQ(kf::core::readFile(launches[0].at(1)), (work / "a.pdf").string() + "\n" + (work / "b.pdf").string() + "\n");

    const auto walkless = WalklessBroker::make(S_OK);
    ComPtr<IPictavoLink> link = newLink(SampleViewerTraits::clsid);
    ULONG id = 0, special = SH_TRANSFER_IN;
    IUnknown* fake = static_cast<ILinkManagement*>(walkless.get());
    ASSERT_EQ(link->GetFirstLink(fake, &id), S_OK);
    EXPECT_EQ(link->ExecuteTransfer(id, fake, 0, &special), E_FAIL);
    launches = takeLaunches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].at(0), (kf::core::programFolder() / "Links/LogBrowser").string());

    fs::path logFolder;
    ASSERT_TRUE(kf::agents::LinkLog::GetLogFolder(logFolder, false));
    std::vector<std::string> logs;
    for (const auto& e : fs::directory_iterator(logFolder / "Sample Viewer"))
        if (e.path().extension() == ".log") logs.push_back(kf::core::decodeTextFile(kf::core::readFile(e.path())));
    ASSERT_EQ(logs.size(), 2u);
    // Directory order is unspecified. The comparison puts the log containing "True", the
    // successful job, in front, so the two checks below can rely on the index.
    std::sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) { return a.find("True") != std::string::npos && b.find("True") == std::string::npos; });
    EXPECT_NE(logs[0].find("The documents were handed over."), std::string::npos) << logs[0];
    EXPECT_NE(logs[1].find("The documents could not be handed over."), std::string::npos) << logs[1];
}

namespace {

// Links that make their own transfer: what they were handed, and what they answer.
struct OwnTransferCall {
    int calls = 0;
    std::vector<std::string> files;
    std::string settingsKey, configurationKey;
    bool hadLog = false;
    HRESULT answer = S_OK;
    int count = 0;
};
// Global because the traits' transfer is a static function and has no other way to reach the
// running test. Each row has to reset it first.
OwnTransferCall ownTransferCall;

// Copies the strings and files it needs and keeps only whether a log existed, so nothing in the
// record refers to the transfer afterwards. The log line is written without asking for a log,
// since a current link has none and must accept the call too.
HRESULT recordOwnTransfer(LinkTransfer& transfer)
{
    ++ownTransferCall.calls;
    ownTransferCall.files = transfer.files;
    ownTransferCall.settingsKey = transfer.settingsKey;
    ownTransferCall.configurationKey = transfer.configurationKey;
    ownTransferCall.hadLog = transfer.log != nullptr;
    transfer.logLine("handed over by the link itself");
    transfer.fileCount = ownTransferCall.count;
    return ownTransferCall.answer;
}

struct OwnOlderTraits : SampleViewerTraits {
    // Only the name changes; the subkey is inherited. The job logs therefore go to a folder "Own
    // Transfer", while the settings stay under "\Sample Viewer".
    static constexpr const char* name = "Own Transfer";
    static HRESULT transfer(LinkTransfer& t) { return recordOwnTransfer(t); }
};
struct OwnCurrentTraits : SampleUploadTraits {
    static HRESULT transfer(LinkTransfer& t) { return recordOwnTransfer(t); }
};

// The real broker, except that it answers the invocation context of a link profile.
class ProfileBroker final : public kf::com::ComObject<ProfileBroker, ILinkManagement> {
public:
    // Holds a reference to the real broker, so every forwarded call reaches a live object,
    // including the documents listed there.
    explicit ProfileBroker(ComPtr<ILinkManagement> real) : m_real(std::move(real)) {}
    HRESULT BeginTransfer(ULONG v) override { return m_real->BeginTransfer(v); }
    HRESULT GetStorageContainer(BSTR* path) override { return m_real->GetStorageContainer(path); }
    HRESULT StartDocumentEnum(LONG* stamp) override { return m_real->StartDocumentEnum(stamp); }
    HRESULT GetNextDocument(const LONG* stamp, BSTR* file) override { return m_real->GetNextDocument(stamp, file); }
    HRESULT Reserved7(ULONG v) override { return m_real->Reserved7(v); }
    HRESULT CopyText(ULONG c, const BSTR* t, BSTR* o) override { return m_real->CopyText(c, t, o); }
    HRESULT Reserved9(void* p) override { return m_real->Reserved9(p); }
    HRESULT Reserved10(void* p) override { return m_real->Reserved10(p); }
    HRESULT RefreshLinkCache() override { return m_real->RefreshLinkCache(); }
    // Needed because the test calls ExecuteTransfer directly: only InvokeLink would give the real
    // broker a profile context. The profile pointer may be null, the type pointer may not.
    HRESULT GetInvokeContext(LONG* type, BSTR* profile) override
    {
        *type = 1;
        if (profile) *profile = "*P1*";
        return S_OK;
    }
    HRESULT ProcessSpecialHandling(ULONG w, ULONG c) override { return m_real->ProcessSpecialHandling(w, c); }

private:
    ComPtr<ILinkManagement> m_real;
};

} // namespace

// Traits with a static transfer function take over the delivery: the hook receives files, keys and
// log, and its result becomes that of ExecuteTransfer. The rows cross variant, profile and outcome
// to show which parts the framework still does itself.
TEST_F(LinkFrameworkTest, ALinkWithItsOwnTransferGetsTheDocumentsInsteadOfAnAgent)
{
    const std::vector<std::string> documents = {document("Scan 1, front.pdf"), document("scan 1, front.pdf")};
    ComPtr<ILinkManagement> real;
    ASSERT_EQ(host()->QueryInterface(ILinkManagement::iid, real.putVoid()), S_OK);
    const auto profileBroker = ProfileBroker::make(real);
    const std::string logBrowser = (kf::core::programFolder() / "Links/LogBrowser").string();
    struct Row {
        const char* why;
        ComPtr<IPictavoLink> link;
        bool older, withProfile;
        HRESULT answer;
        int count;
        const char* resultLine; // older variant: the start of the job log's last line
    };
    // The result line joins outcome and count: an S_OK with count 2 gives "True,2,". A null line
    // marks the current link, for which no log is read.
    const Row rows[] = {
        {"older, succeeds with its own count", LinkBase<OwnOlderTraits>::make(), true, false, S_OK, 2, "True,2,"},
        {"older, fails with a link profile", LinkBase<OwnOlderTraits>::make(), true, true, E_ACCESSDENIED, 0, "False,0,"},
        {"current, no job log", LinkBase<OwnCurrentTraits>::make(), false, true, S_OK, 2, nullptr},
    };
    fs::path logFolder;
    ASSERT_TRUE(kf::agents::LinkLog::GetLogFolder(logFolder, false));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // Replaces the whole record, so calls restarts at 0 and nothing from the previous row can
        // satisfy a check; answer and count come from this row.
        ownTransferCall = {.calls = 0, .files = {}, .settingsKey = {}, .configurationKey = {}, .hadLog = false, .answer = row.answer,
                           .count = row.count};
        // Both older rows log to the same folder. Emptying it first lets the check below demand
        // exactly one log.
        fs::remove_all(logFolder / "Own Transfer");
        IUnknown* broker = row.withProfile ? static_cast<IUnknown*>(static_cast<ILinkManagement*>(profileBroker.get())) : host();
        listDocuments(documents);
        ULONG id = 0, special = SH_TRANSFER_IN;
        ASSERT_EQ(row.link->GetFirstLink(broker, &id), S_OK);
        EXPECT_EQ(row.link->ExecuteTransfer(id, broker, 0, &special), row.answer);

        ASSERT_EQ(ownTransferCall.calls, 1);
        EXPECT_EQ(ownTransferCall.files, documents) << "as given: letter case kept, the same path twice";
        EXPECT_EQ(ownTransferCall.settingsKey, std::string(kContainer) + (row.older ? "\\Sample Viewer" : "\\Sample Upload"));
        EXPECT_EQ(ownTransferCall.configurationKey, row.withProfile ? std::string(kProfiles) + "\\*P1*" : "");
        EXPECT_EQ(ownTransferCall.hadLog, row.older);
        EXPECT_TRUE(tempFiles().empty()) << "no job file";
        const auto launches = takeLaunches();
        // The log browser opens for an older link's failure even though the link did its own
        // transfer; a failure is the only case here with a launch.
        if (row.older && FAILED(row.answer)) {
            ASSERT_EQ(launches.size(), 1u) << "only the log viewer";
            EXPECT_EQ(launches[0].at(0), logBrowser);
        } else {
            EXPECT_TRUE(launches.empty()) << "no agent";
        }
        if (!row.resultLine) continue;
        std::vector<std::string> logs;
        for (const auto& e : fs::directory_iterator(logFolder / "Own Transfer"))
            if (e.path().extension() == ".log") logs.push_back(kf::core::decodeTextFile(kf::core::readFile(e.path())));
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_NE(logs[0].find("handed over by the link itself\n"), std::string::npos) << logs[0];
        // The log ends with a line feed, so the search starts one character before it. For
        // "a\nTrue,2,x\n" with 11 characters it starts at 9 and finds 1, and the last line begins
        // at 2.
        const auto last = logs[0].rfind('\n', logs[0].size() - 2);
        EXPECT_TRUE(logs[0].substr(last + 1).starts_with(row.resultLine)) << logs[0];
    }
}

// First looks for the class entries, then compares dumps of the whole machine hive around an
// unregistration, which shows unwanted changes anywhere and not just a missing class key.
TEST_F(LinkFrameworkTest, RegistersTheLinkClassAndUnregistersExactlyIt)
{
    const std::string clsid = SampleUploadTraits::clsid.toString();
    int status = -1;
    const std::string dump = kf::testing::programOutput({KF_REG, "dump", "HKCR\\CLSID\\" + clsid}, &status, true);
    ASSERT_EQ(status, 0) << dump;
    for (const std::string& expected : {std::string("TrvKF4.SampleUploadWizard.1"), std::string("TrvKF4.SampleUploadWizard"),
                                       std::string("Apartment"), SampleUploadTraits::appId.toString(),
                                       std::string("{9943682D-E5EE-4BEB-A82D-E19DADFCAC62}"), std::string("SampleUploadWizard Class")})
        EXPECT_NE(dump.find(expected), std::string::npos) << expected << " missing in\n" << dump;

    const std::string before = kf::testing::programOutput({KF_REG, "dump", "HKLM"}, &status, true);
    ASSERT_EQ(kf::com::runRegistrar({"-u", KF_SAMPLE_UPLOAD}), 0);
    const std::string after = kf::testing::programOutput({KF_REG, "dump", "HKLM"}, &status, true);
    // Registers again right after the second dump; the comparison then shows that a full round
    // trip restores the hive exactly.
    ASSERT_EQ(kf::com::runRegistrar({KF_SAMPLE_UPLOAD}), 0);
    EXPECT_EQ(kf::testing::programOutput({KF_REG, "dump", "HKLM"}, &status, true), before) << "registration is repeatable";
    // Every line that went away names the sample link; nothing else changed.
    const auto beforeLines = kf::core::split(before, '\n');
    const auto afterLines = kf::core::split(after, '\n');
    // A set for quick lookup of the lines that survived; the order of the dump does not matter for
    // it.
    std::set<std::string> kept(afterLines.begin(), afterLines.end());
    // An altered entry would appear in the second dump as a line the first one lacks, so this
    // catches changes as well as additions.
    for (const auto& line : afterLines) EXPECT_NE(std::find(beforeLines.begin(), beforeLines.end(), line), beforeLines.end()) << line;
    int removed = 0;
    for (const auto& line : beforeLines) {
        if (kept.count(line)) continue;
        ++removed;
        EXPECT_TRUE(line.find(clsid) != std::string::npos || line.find("SampleUpload") != std::string::npos ||
                    line.find(SampleUploadTraits::appId.toString()) != std::string::npos)
            << "removed: " << line;
    }
    // Without this an unregistration that did nothing would pass, as the loop above would have no
    // line to check.
    EXPECT_GT(removed, 0);
    EXPECT_EQ(after.find(clsid), std::string::npos);
}

} // namespace
