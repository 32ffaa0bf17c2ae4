// The open-documents link through the class table, called back by the real broker object in this
// process, on a private desktop. Program starts are recorded, not made.
#include "links/viewer/ViewerLink.h"
#include "links/viewer/testing/ViewerDesktop.h"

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
#include "platform/ui/testing/ScriptedPresenters.h"
#include "shared/LinkLog.h"

#include <gtest/gtest.h>

using kf::links::ViewerLinkTraits;
using kf::registry::Key;
namespace fs = std::filesystem;

namespace {

constexpr const char* kLinkKey = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\Open Scanned Documents Link";
constexpr ULONG kFirst = 64000;
// The broker is told which link to invoke by class id and link name together, the name in braces
// right after the id.
const std::string kSignature = ViewerLinkTraits::clsid.toString() + "{Open Scanned Document(s)}";

// Registers the link's module, then runs a broker in the test's own process, with the recorder as
// the PDF default. Starts go to the scripted launches list, so the recorder's path is seen there
// as a command and its record files stay unused.
class ViewerLinkTest : public kf::com::testing::LeakCheckedTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, KF_SHARED_SETTINGS_MODULE, KF_VIEWER_LINK}), 0);
        broker = kf::link::CLinkBroker::make();
        ASSERT_EQ(desktop.addEntry("recorder.desktop", "Exec=" + desktop.recorder().string() + " %f\nMimeType=application/pdf;\n"), "");
        desktop.setDefaults({{"application/pdf", "recorder.desktop"}});
        // The list is shared by the whole process, so starts left by an earlier test have to go.
        kf::ui::testing::scripted().launches.clear();
    }

    // The cast picks the IUnknown of the ILinkBroker interface. The pointer is borrowed: it adds
    // no reference and holds only while broker does.
    IUnknown* host() { return static_cast<ILinkBroker*>(broker.get()); }
    // The job logs of the link, each as read.
    static std::vector<std::string> jobLogs()
    {
        fs::path folder;
        std::vector<std::string> logs;
        if (!kf::agents::LinkLog::GetLogFolder(folder, false)) return logs;
        std::error_code ec;
        // A folder that does not exist sets ec and ends the loop, so a link that has logged
        // nothing yields an empty list and not an exception.
        for (fs::directory_iterator it(folder / "Open Scanned Document(s)", ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".log") logs.push_back(kf::core::decodeTextFile(kf::core::readFile(it->path())));
        return logs;
    }

    kf::testing::TempRoot root;
    kf::viewer::testing::ViewerDesktop desktop{root.path()};
    // Declared last and so released first, while the desktop and its folder still exist.
    ComPtr<kf::link::CLinkBroker> broker;
};

TEST_F(ViewerLinkTest, AnswersTheBrokersWalkAsTheOpenDocumentsLink)
{
    ComPtr<IPictavoLink> link;
    ASSERT_EQ(CoCreateInstance(ViewerLinkTraits::clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPictavoLink, link.putVoid()), S_OK);
    ULONG id = 0, value = 0;
    ASSERT_EQ(link->GetFirstLink(host(), &id), S_OK);
    EXPECT_EQ(id, kFirst);
    const auto key = Key::tryOpen(HKEY_CURRENT_USER, kLinkKey);
    ASSERT_TRUE(key) << "the link makes its key";
    EXPECT_TRUE(key->values().empty()) << "and keeps nothing in it";

    BSTR text;
    ASSERT_EQ(link->GetLinkName(kFirst, &text), S_OK);
    EXPECT_EQ(text, "Open Scanned Document(s)");
    ASSERT_EQ(link->get_NativeExtensions(kFirst, &text), S_OK);
    EXPECT_EQ(text, "BMP,TIF,GIF,PNG,JPG,JP2,TXT,DOC,CSV,PDF,SPDF,IPDF,XLS,RTF,HTML");
    using Getter = HRESULT (IPictavoLink::*)(ULONG, LONG*);
    const std::pair<Getter, LONG> flags[] = {
        {&IPictavoLink::get_Image_TIFF_G4, 1}, {&IPictavoLink::get_Image_JPEG, 1}, {&IPictavoLink::get_Image_GIF, 1},
        {&IPictavoLink::get_Text_HTML, 1},     {&IPictavoLink::get_Text_ASCII, 1}, {&IPictavoLink::get_Text_RTL, 0},
        {&IPictavoLink::get_AcceptAll, 0},     {&IPictavoLink::get_AcceptStack, 1}};
    for (const auto& [getter, expected] : flags) {
        // -1 is neither expected value, so a getter that returns S_OK without writing its flag is
        // caught.
        LONG flag = -1;
        ASSERT_EQ((link.get()->*getter)(kFirst, &flag), S_OK);
        EXPECT_EQ(flag, expected);
    }
    ASSERT_EQ(link->GetLinkType(&value), S_OK);
    EXPECT_EQ(value, 0xF005u);
    // Starts as a new GUID, so that the null found afterwards must have been written by the call,
    // although it answers E_NOTIMPL.
    GUID page = GUID::create();
    EXPECT_EQ(link->GetPropertiesGUID(&page), E_NOTIMPL);
    EXPECT_TRUE(page.isNull());
    page = GUID::create();
    EXPECT_EQ(link->GetConfigurationGUID(&page), E_NOTIMPL);
    EXPECT_TRUE(page.isNull());
    _KFPREFCONFIG prefs{};
    EXPECT_EQ(link->GetLinkPreferences("Open Scanned Document(s)", &prefs), E_NOTIMPL);
    ComPtr<IPicture> picture;
    EXPECT_EQ(link->GetLinkPresentation(kFirst, picture.put()), S_OK) << "the broker lists no link without a picture";
    EXPECT_TRUE(picture);
}

// Runs two jobs through the broker, one that opens fully and one whose first document is missing,
// and checks for each the return value, the recorded starts and the log. The count in the result
// line is of documents given, so the second job logs 2 although one opened.
TEST_F(ViewerLinkTest, TheJobLogTellsEachDocumentAndCountsThemAll)
{
    const std::string missing = (root.path() / "scans/gone.pdf").string();
    const std::string one = desktop.document("one.pdf", "%PDF-1.4\n").string(), two = desktop.document("two.pdf", "%PDF-1.4\n").string();
    const std::string opened = "Successfully opened the scanned document '";
    const struct {
        std::vector<std::string> documents;
        std::vector<std::string> lines;  // in the job log, in order
        HRESULT hr;
        std::string result;              // the start of the result line
        // One entry per start, program first and then its arguments, in the order made; the log
        // viewer therefore comes after the documents.
        std::vector<std::vector<std::string>> starts;
    } rows[] = {
        {{one, two}, {opened + one + "'.", opened + two + "'."}, S_OK, "True,2,", {{desktop.recorder().string(), one}, {desktop.recorder().string(), two}}},
        // The first fails, the second still opens; the job fails and the log viewer opens.
        {{missing, two},
         {"The scanned image '" + missing + "' could not be found.", opened + two + "'."},
         E_FAIL,
         "False,2,",
         {{desktop.recorder().string(), two}, {(kf::core::programFolder() / "Links/LogBrowser").string()}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.result);
        LONG list = 0;
        ASSERT_EQ(broker->StartDocumentList(&list), S_OK);
        for (const auto& document : row.documents) ASSERT_EQ(broker->AddDocument2List(document, list), S_OK);
        EXPECT_EQ(broker->InvokeLink(kSignature, 0, ""), row.hr);
        EXPECT_EQ(kf::ui::testing::scripted().launches, row.starts);
        kf::ui::testing::scripted().launches.clear();

        const auto logs = jobLogs();
        // Holds for the second row only because the first one's log folder is removed at the end
        // of the loop.
        ASSERT_EQ(logs.size(), 1u);
        std::vector<std::string> lines;
        std::string result;
        // Matching lines are collected in log order, so the comparison below also fails on a
        // swapped or repeated line. A document's text may stand anywhere in its line, hence find,
        // while the result line is known by True or False and a comma at its very start.
        for (const auto& line : kf::core::split(logs[0], '\n')) {
            for (const auto& expected : row.lines)
                if (line.find(expected) != std::string::npos) lines.push_back(expected);
            if (line.starts_with("True,") || line.starts_with("False,")) result = line;
        }
        EXPECT_EQ(lines, row.lines) << logs[0];
        EXPECT_TRUE(result.starts_with(row.result)) << result;
        EXPECT_NE(result.find(row.result == "True,2," ? ViewerLinkTraits::successText : ViewerLinkTraits::failureText), std::string::npos);
        fs::path folder;
        ASSERT_TRUE(kf::agents::LinkLog::GetLogFolder(folder, false));
        fs::remove_all(folder / "Open Scanned Document(s)");
    }
}

} // namespace
