// The PDF application link with the real broker object in this process and the real store; Adobe's
// registration is written by each test. Program starts are recorded (not run) unless a test lets them run.
#include "links/applications/ReaderLink.h"

#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "interfaces/ILinkBroker.h"
#include "platform/com/Activation.h"
#include "platform/com/Registrar.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Launch.h"
#include "platform/ui/Image.h"
#include "platform/ui/testing/ScriptedPresenters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace kf::applications;
using kf::registry::Key;
namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

namespace {

// Drives the PDF link through enumeration, questions about positions and transfers, using the
// registry entries and desktop files that each test sets up. GetFirstLink looks for Adobe's
// products and the desktop's PDF readers, stores what it finds under this key and numbers the
// results from kFirstPdfLink. A transfer takes its files from the document list of the broker,
// which has to be filled first. The starts are then read from the shared recorder, or from the
// result code where a test lets them run.
constexpr const char* kSettingsKey = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\PDF Applications";

// Writes the key in which the link looks for an installed product; "Acrobat Reader" and 9 give
// SOFTWARE\Adobe\Acrobat Reader\9.0\InstallPath. Without a folder the key exists but has no
// default value, which is not the same case as an empty folder.
void registerProduct(const std::string& product, int version, const std::optional<std::string>& folder)
{
    Key key = Key::create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Adobe\\" + product + "\\" + std::to_string(version) + ".0\\InstallPath");
    if (folder) key.writeString("", *folder);
}

// One list for SetUp and TearDown, so a folder added here is both redirected and released again.
constexpr const char* kXdgFolders[] = {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"};

// Holds the broker and the temporary root. The tests here mostly make the link directly with
// CPDFlink::make, so SetUp does not register the link's own module; the one test that lets the
// broker create the link does that itself.
class ReaderLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The desktop's own readers stay out: every XDG folder is an empty one of the test's.
        for (const char* name : kXdgFolders) ::setenv(name, (root.path() / "xdg" / name).c_str(), 1);
        ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE}), 0);
        broker = kf::link::CLinkBroker::make();
        kf::ui::testing::scripted().launches.clear();
    }
    void TearDown() override
    {
        for (const char* name : kXdgFolders) ::unsetenv(name);
    }
    IUnknown* host() { return static_cast<ILinkBroker*>(broker.get()); }
    ILinkBroker& client() { return *static_cast<ILinkBroker*>(broker.get()); }
    // Starts a new document list and adds the paths under its number. The paths need not exist,
    // since recorded starts do not open them.
    void setDocuments(const std::vector<std::string>& files)
    {
        LONG list = 0;
        ASSERT_EQ(client().StartDocumentList(&list), S_OK);
        for (const auto& f : files) ASSERT_EQ(client().AddDocument2List(f, list), S_OK);
    }
    // Walks up from the first position until GetLinkName refuses one. It does not enumerate, so
    // GetFirstLink has to have been called on the link before.
    std::vector<std::string> names(CPDFlink& link)
    {
        std::vector<std::string> listed;
        BSTR name;
        for (ULONG id = kFirstPdfLink; SUCCEEDED(link.GetLinkName(id, &name)); ++id) listed.push_back(name);
        return listed;
    }

    kf::testing::TempRoot root;
    ComPtr<kf::link::CLinkBroker> broker;
};

TEST_F(ReaderLinkTest, ListRows)
{
    struct Case {
        const char* why;
        // A function and not data, because the registration may be written only after the loop has
        // removed that of the previous row.
        std::function<void()> arrange;
        std::vector<std::string> names;
        std::vector<std::string> programs;
    };
    // Names and programs match by index. The reader's program is AcroRd32.exe and Acrobat's is
    // Acrobat.exe, joined to the folder with a single slash: "/opt/acrobat/" and "/opt/acrobat"
    // give the same path. For each product only the highest usable version is listed.
    const Case cases[] = {
        {"Acrobat Reader 8.0 and 9.0: only the newer",
         [] {
             registerProduct("Acrobat Reader", 8, "/opt/reader8");
             registerProduct("Acrobat Reader", 9, "/opt/reader9");
         },
         {"Acrobat Reader 9.0"}, {"/opt/reader9/AcroRd32.exe"}},
        {"only Adobe Acrobat: it takes the first position", [] { registerProduct("Adobe Acrobat", 7, "/opt/acrobat/"); },
         {"Adobe Acrobat 7.0"}, {"/opt/acrobat/Acrobat.exe"}},
        {"a version key without its folder value is passed over",
         [] {
             registerProduct("Acrobat Reader", 10, std::nullopt);
             registerProduct("Acrobat Reader", 9, "/opt/reader9");
         },
         {"Acrobat Reader 9.0"}, {"/opt/reader9/AcroRd32.exe"}},
        {"both products: the reader first",
         [] {
             registerProduct("Adobe Acrobat", 10, "/opt/acrobat");
             registerProduct("Acrobat Reader", 1, "/opt/reader1");
         },
         {"Acrobat Reader 1.0", "Adobe Acrobat 10.0"}, {"/opt/reader1/AcroRd32.exe", "/opt/acrobat/Acrobat.exe"}},
        {"an empty folder still names a full path, never a program looked up on PATH",
         [] { registerProduct("Acrobat Reader", 5, ""); }, {"Acrobat Reader 5.0"}, {"/AcroRd32.exe"}},
        {"a version outside 1 to 10 is not looked for", [] { registerProduct("Acrobat Reader", 11, "/opt/reader11"); }, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Both sides are reset: Adobe's registration, which is the input, and the settings, in
        // which the link has stored the records of the row before.
        Key::open(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_ALL_ACCESS).deleteTree("Adobe");
        Key::create(HKEY_CURRENT_USER, "Software\\Trevalon").deleteTree("Keyfold 4.0");
        c.arrange();
        auto link = CPDFlink::make();
        ULONG first = 0;
        const HRESULT hr = link->GetFirstLink(host(), &first);
        if (c.names.empty()) {
            // With nothing found GetFirstLink itself fails, unlike the image link, which answers
            // S_OK and lets the first position fail.
            EXPECT_EQ(hr, E_FAIL);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(first, kFirstPdfLink);
        EXPECT_EQ(names(*link), c.names);
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            // Reads the store and not the link, so this shows that the record was written under
            // its display name.
            const Key record = Key::open(HKEY_CURRENT_USER, std::string(kSettingsKey) + "\\" + c.names[i]);
            EXPECT_EQ(record.readString("ExecutablePath"), c.programs[i]);
            EXPECT_EQ(record.readString("SupportedFormats"), link->records()[i].SupportedFormats);
        }
    }
}

TEST_F(ReaderLinkTest, AnswersPerPosition)
{
    registerProduct("Acrobat Reader", 9, "/opt/reader9");
    registerProduct("Adobe Acrobat", 9, "/opt/acrobat9");
    auto link = CPDFlink::make();
    ULONG first = 0;
    ASSERT_EQ(link->GetFirstLink(host(), &first), S_OK);
    // The reader comes before Acrobat whatever the order of registration, which fixes the two
    // positions.
    const ULONG reader = kFirstPdfLink, acrobat = kFirstPdfLink + 1;
    struct Case {
        const char* why;
        ULONG id;
        std::string formats;
        LONG tiff;
    };
    // The flag is found by searching the list of formats for a piece of text: "TIFF,PDF,SPDF,IPDF"
    // contains "TIF" and gives 1, while "PDF,SPDF,IPDF" does not and gives 0.
    const Case cases[] = {
        {"Acrobat Reader", reader, "PDF,SPDF,IPDF", 0},
        {"Adobe Acrobat: \"TIFF\" holds \"TIF\"", acrobat, "TIFF,PDF,SPDF,IPDF", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        BSTR formats;
        ASSERT_EQ(link->get_NativeExtensions(c.id, &formats), S_OK);
        EXPECT_EQ(formats, c.formats);
        LONG flag = -1;
        EXPECT_EQ(link->get_Image_TIFF_G4(c.id, &flag), S_OK);
        EXPECT_EQ(flag, c.tiff);
        EXPECT_EQ(link->get_Image_JPEG(c.id, &flag), S_OK);
        EXPECT_EQ(flag, 0);
        EXPECT_EQ(link->get_AcceptStack(c.id, &flag), S_OK);
        // The link takes several documents in one transfer even though it starts the program
        // separately for each.
        EXPECT_EQ(flag, 1);
        EXPECT_EQ(link->get_AcceptAll(c.id, &flag), S_OK);
        EXPECT_EQ(flag, 0);
    }
    ULONG next = 0;
    EXPECT_EQ(link->GetNextLink(reader, &next), S_OK);
    EXPECT_EQ(next, acrobat);
    // The last position has no successor and gives E_INVALIDARG; 3 is not a position of this link
    // and gives E_FAIL.
    EXPECT_EQ(link->GetNextLink(acrobat, &next), E_INVALIDARG);
    EXPECT_EQ(link->GetNextLink(3, &next), E_FAIL);
    BSTR name;
    EXPECT_EQ(link->GetLinkName(acrobat + 1, &name), E_INVALIDARG);
    // Starts as a real id, so the check for GUID_NULL shows that the call clears its result even
    // though it answers E_NOTIMPL.
    GUID guid = CLSID_PDFlink;
    EXPECT_EQ(link->GetPropertiesGUID(&guid), E_NOTIMPL);
    EXPECT_EQ(guid, GUID_NULL);
    ULONG type = 0;
    EXPECT_EQ(link->GetLinkType(&type), S_OK);
    EXPECT_EQ(type, kPdfLinkType);
}

TEST_F(ReaderLinkTest, ATransferStartsTheProgramOncePerDocument)
{
    registerProduct("Acrobat Reader", 9, "/opt/reader9");
    const std::string program = "/opt/reader9/AcroRd32.exe";
    // The second path has blanks in its folder name and has to arrive as a single argument.
    const Argv documents{"/scans/one.pdf", "/scans/with blanks/two.pdf", "/scans/three.pdf"};
    setDocuments(documents);
    auto link = CPDFlink::make();
    ULONG first = 0;
    ASSERT_EQ(link->GetFirstLink(host(), &first), S_OK);
    ULONG special = SH_TRANSFER_IN;
    EXPECT_EQ(link->ExecuteTransfer(first, host(), 0, &special), S_OK);
    EXPECT_EQ(kf::ui::testing::scripted().launches,
              (std::vector<Argv>{{program, documents[0]}, {program, documents[1]}, {program, documents[2]}}))
        << "a path with blanks is one argument, as it is";
    // The enumeration listed one product and the transfer looked again and added it once more,
    // hence 2. New records go to the end, so the position already given out still means the same
    // program. In the store the name is the key, so one subkey remains.
    EXPECT_EQ(link->records().size(), 2u) << "the transfer rebuilt the list and appended";
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, kSettingsKey).subkeyNames(), Argv{"Acrobat Reader 9.0"});

    // The position the broker found keeps its meaning; one beyond the list is refused.
    EXPECT_EQ(link->ExecuteTransfer(kFirstPdfLink + 7, host(), 0, &special), E_INVALIDARG);
}

TEST_F(ReaderLinkTest, AProgramThatCannotStartFailsTheTransfer)
{
    const fs::path folder = root.path() / "reader";
    // The file exists and is marked executable, but it is neither a binary nor a script with an
    // interpreter line. A check for existence passes, and the failure appears only at the start
    // itself.
    kf::testing::writeTestFile(folder / "AcroRd32.exe", "this is no program\n");
    fs::permissions(folder / "AcroRd32.exe", fs::perms::owner_all);
    registerProduct("Acrobat Reader", 9, folder.string());
    setDocuments({"/scans/one.pdf", "/scans/two.pdf"});
    // An empty recorder lets the programs really run.
    kf::shell::setLaunchRecorder({});
    auto link = CPDFlink::make();
    ULONG first = 0;
    ASSERT_EQ(link->GetFirstLink(host(), &first), S_OK);
    ULONG special = SH_TRANSFER_IN;
    const HRESULT hr = link->ExecuteTransfer(first, host(), 0, &special);
    // Put back before the result is checked, so the tests that follow record their starts again.
    kf::shell::setLaunchRecorder([](const Argv& argv) { kf::ui::testing::scripted().launches.push_back(argv); });
    EXPECT_TRUE(FAILED(hr)) << "no document reached the program: " << kf::core::nameForHResult(hr);
}

TEST_F(ReaderLinkTest, AMissingProgramIsLeftOutOfTheBrokersList)
{
    // Adobe Acrobat is installed with a desktop entry that gives its icon; Acrobat Reader's folder is
    // registered but empty.
    const fs::path data = root.path() / "data";
    const fs::path acrobat = data / "acrobat" / "Acrobat.exe";
    // A script that does nothing is enough here: the program has to exist, but the test does not
    // start it.
    kf::testing::writeTestFile(acrobat, "#!/bin/sh\nexit 0\n");
    fs::permissions(acrobat, fs::perms::owner_all);
    kf::ui::Image red(32, 32);
    red.fill(kf::ui::RGB(200, 0, 0));
    ASSERT_TRUE(red.savePng(data / "acrobat.png"));
    kf::testing::writeTestFile(data / "applications/acrobat.desktop", "[Desktop Entry]\nType=Application\nName=Acrobat\nIcon=" +
                                                                          (data / "acrobat.png").string() + "\nExec=" + acrobat.string() + " %f\n");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    // This folder is never created, so the reader is registered while its program is missing.
    registerProduct("Acrobat Reader", 9, (root.path() / "reader").string());
    registerProduct("Adobe Acrobat", 9, acrobat.parent_path().string());
    // Here the broker creates the link by its class, so the module has to be registered before the
    // user's configuration is made.
    ASSERT_EQ(kf::com::runRegistrar({KF_READER_LINK_MODULE}), 0);

    ASSERT_EQ(client().CreateNewUserConfig(), S_OK);
    std::vector<std::string> listed;
    LONG position = 0, session = 0;
    // If the broker has no first position, the list stays empty and the comparison below reports
    // it.
    if (SUCCEEDED(client().GetFirstLinkPosition(&position, &session))) {
        BSTR name;
        // get_LinkName speaks of the broker's current position and GetNextLinkPosition moves it
        // on, so the loop ends when no link is left there.
        for (; SUCCEEDED(client().get_LinkName(&name)); client().GetNextLinkPosition(&position, session)) listed.push_back(name);
    }
    EXPECT_EQ(listed, Argv{"Adobe Acrobat 9.0"});
    // The link lists and stores both products; it is the broker that drops the one whose program
    // and icon are missing.
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, kSettingsKey).subkeyNames(), (Argv{"Acrobat Reader 9.0", "Adobe Acrobat 9.0"}))
        << "the link still stores both";
}

TEST_F(ReaderLinkTest, OffersTheDesktopsReadersAfterAdobesAndStartsThemAsTheirEntriesSay)
{
    registerProduct("Acrobat Reader", 9, "/opt/reader9");
    // A real executable file stands behind all three entries, so none of them can be left out for
    // a missing program.
    const fs::path program = root.path() / "bin" / "reader";
    kf::testing::writeTestFile(program, "#!/bin/sh\nexit 0\n");
    fs::permissions(program, fs::perms::owner_all);
    const fs::path user = root.path() / "xdg/XDG_DATA_HOME", system = root.path() / "xdg/XDG_DATA_DIRS";
    kf::ui::Image red(32, 32);
    red.fill(kf::ui::RGB(200, 0, 0));
    ASSERT_TRUE(red.savePng(root.path() / "viewer.png"));
    // PDF stands second in the list, so a match on the first type alone would not find these two
    // readers.
    const std::string pdf = "MimeType=image/tiff;application/pdf;\n";
    kf::testing::writeTestFile(system / "applications/okular.desktop",
                               "[Desktop Entry]\nType=Application\nName=Okular\nExec=" + program.string() + " %f\n" + pdf);
    kf::testing::writeTestFile(system / "applications/viewer.desktop",
                               "[Desktop Entry]\nType=Application\nName=Document Viewer\nIcon=" + (root.path() / "viewer.png").string() +
                                   "\nExec=" + program.string() + " --fullscreen %U\n" + pdf);
    // Lists image/png only. It sits in the user's folder and has a usable program, so its type is
    // the one reason for it to be missing from the list.
    kf::testing::writeTestFile(user / "applications/images.desktop",
                               "[Desktop Entry]\nType=Application\nName=Images\nExec=" + program.string() + " %f\nMimeType=image/png;\n");
    // Makes viewer.desktop the default for PDF, which puts it ahead of the other desktop reader.
    kf::testing::writeTestFile(root.path() / "xdg/XDG_CONFIG_HOME/mimeapps.list", "[Default Applications]\napplication/pdf=viewer.desktop\n");

    auto link = CPDFlink::make();
    ULONG first = 0;
    ASSERT_EQ(link->GetFirstLink(host(), &first), S_OK);
    EXPECT_EQ(names(*link), (Argv{"Acrobat Reader 9.0", "Document Viewer", "Okular"})) << "Adobe's, then the default reader, then the others";
    // The store holds the program's path here, not the entry's as with the image link. The options
    // of the Exec line still reach the start, as the transfer below shows.
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, kSettingsKey + std::string("\\Document Viewer")).readString("ExecutablePath"), program.string());
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, kSettingsKey + std::string("\\Okular")).readString("SupportedFormats"), "PDF,SPDF,IPDF");

    IPicture* picture = nullptr;
    ASSERT_EQ(link->GetLinkPresentation(kFirstPdfLink + 1, &picture), S_OK) << "the entry's icon";
    // The call hands over a reference through a plain pointer, so the test has to release it.
    picture->Release();

    const Argv documents{"/scans/one.pdf", "/scans/with blanks/two.pdf"};
    setDocuments(documents);
    ULONG special = SH_TRANSFER_IN;
    // %U could take both files in one start, but this link starts the program once per document
    // and puts a single path in its place.
    EXPECT_EQ(link->ExecuteTransfer(kFirstPdfLink + 1, host(), 0, &special), S_OK);
    EXPECT_EQ(kf::ui::testing::scripted().launches,
              (std::vector<Argv>{{program.string(), "--fullscreen", documents[0]}, {program.string(), "--fullscreen", documents[1]}}))
        << "one start per document, with the entry's own options";
    kf::ui::testing::scripted().launches.clear();
    setDocuments(documents);
    // Okular keeps the third position although the transfer before has already searched again, and
    // it starts without the other entry's option.
    EXPECT_EQ(link->ExecuteTransfer(kFirstPdfLink + 2, host(), 0, &special), S_OK);
    EXPECT_EQ(kf::ui::testing::scripted().launches, (std::vector<Argv>{{program.string(), documents[0]}, {program.string(), documents[1]}}));
}

} // namespace
