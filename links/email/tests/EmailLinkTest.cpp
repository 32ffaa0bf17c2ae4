// The e-mail link through the class table, called back by the real broker object in this process, with a
// fake default mail program on a desktop of the test's own. Program starts are recorded, not run.
#include "links/email/EmailLink.h"

#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "interfaces/ILinkBroker.h"
#include "platform/com/Activation.h"
#include "platform/com/Registrar.h"
#include "platform/com/testing/LeakCheck.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/ImageFile.h"
#include "platform/registry/Registry.h"
#include "platform/shell/testing/FakeMailProgram.h"
#include "platform/ui/Image.h"
#include "platform/ui/testing/ScriptedPresenters.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kf::links::email;
using kf::registry::Key;
using kf::testing::FakeMailProgram;
namespace fs = std::filesystem;

namespace {

constexpr const char* kEmailKey = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\eMail";

// A host that is the real broker but for the answers a test sets: the document session and the current
// link id that the broker itself never gives.
class SteeredHost final : public kf::com::ComObject<SteeredHost, ILinkManagement> {
public:
    // The broker is held without a reference of its own, so it must outlive this host. The
    // fixture's broker does, since a test's locals go before the fixture's members.
    explicit SteeredHost(ILinkManagement* broker) : m_broker(broker) {}
    std::optional<LONG> session;
    std::optional<ULONG> currentLink;

    HRESULT BeginTransfer(ULONG r) override { return m_broker->BeginTransfer(r); }
    HRESULT GetStorageContainer(BSTR* p) override { return m_broker->GetStorageContainer(p); }
    HRESULT StartDocumentEnum(LONG* stamp) override
    {
        const HRESULT hr = m_broker->StartDocumentEnum(stamp);
        // The broker is asked first and only the stamp is replaced, so its result and side effects
        // stay real. A session of 0 is a set value too and replaces the stamp.
        if (session) *stamp = *session;
        return hr;
    }
    HRESULT GetNextDocument(const LONG* stamp, BSTR* file) override { return m_broker->GetNextDocument(stamp, file); }
    HRESULT Reserved7(ULONG r) override { return m_broker->Reserved7(r); }
    HRESULT CopyText(ULONG code, const BSTR* text, BSTR* copy) override { return m_broker->CopyText(code, text, copy); }
    HRESULT Reserved9(void* p) override { return m_broker->Reserved9(p); }
    HRESULT Reserved10(void* p) override
    {
        // With a current link set, p is taken as a ULONG to fill in; without one the broker's own
        // answer goes through.
        if (!currentLink) return m_broker->Reserved10(p);
        *static_cast<ULONG*>(p) = *currentLink;
        return S_OK;
    }
    HRESULT RefreshLinkCache() override { return m_broker->RefreshLinkCache(); }
    HRESULT GetInvokeContext(LONG* type, BSTR* profile) override { return m_broker->GetInvokeContext(type, profile); }
    HRESULT ProcessSpecialHandling(ULONG hwnd, ULONG code) override { return m_broker->ProcessSpecialHandling(hwnd, code); }

private:
    ILinkManagement* m_broker;
};

// Gives each test a fresh folder, a fake desktop with a default mail program, and a real broker in
// this process. The members' order matters: mail is built from root's path, and destruction runs
// the other way round, so the broker goes before the desktop and the desktop before the folder.
class EmailLinkTest : public kf::com::testing::LeakCheckedTest {
protected:
    void SetUp() override
    {
        // Registered anew for each test, also because BitmapsAreConvertedAsTheOptionsSay ends with
        // the conversion module unregistered.
        for (const char* module : {KF_REGISTRY_MODULE, KF_EMAIL_MODULE, KF_CONVERSION_MODULE}) {
            ASSERT_EQ(kf::com::runRegistrar({module}), 0);
        }
        broker = kf::link::CLinkBroker::make();
        documents = kf::core::folderPath(kf::core::Folder::Documents);
        fs::create_directories(documents);
        work = root.path() / "work";
        fs::create_directories(work);
        // The recorded launches belong to the process, not to the fixture, so a leftover from an
        // earlier test would spoil the counts.
        kf::ui::testing::scripted().launches.clear();
    }
    void TearDown() override { kf::ui::testing::scripted().launches.clear(); }

    ComPtr<IPictavoLink> newLink()
    {
        ComPtr<IPictavoLink> link;
        EXPECT_EQ(CoCreateInstance(CLSID_PictavoEmail, nullptr, CLSCTX_ALL, IID_IPictavoLink, link.putVoid()), S_OK);
        return link;
    }
    // The broker has several interfaces that derive from IUnknown, so the cast has to name the one
    // through which IUnknown is reached.
    IUnknown* host() { return static_cast<ILinkBroker*>(broker.get()); }
    ILinkBroker& client() { return *static_cast<ILinkBroker*>(broker.get()); }
    ILinkManagement* management() { return static_cast<ILinkManagement*>(broker.get()); }

    static std::optional<Key> emailKey() { return Key::tryOpen(HKEY_CURRENT_USER, kEmailKey); }
    static std::vector<std::string> recordNames()
    {
        const auto key = emailKey();
        // A missing key and a key without records both give an empty list, so DetectionRows cannot
        // tell the two apart.
        return key ? key->subkeyNames() : std::vector<std::string>{};
    }
    // Enumerates like the broker; the number of links.
    ULONG enumerate(IPictavoLink& link)
    {
        ULONG first = 0;
        EXPECT_EQ(link.GetFirstLink(host(), &first), S_OK);
        EXPECT_EQ(first, kFirstEmailLink);
        ULONG count = 0;
        BSTR name;
        // Counts by asking for the name of one id after another until a call fails, so it relies
        // on the ids being consecutive. With two records the ids first and first + 1 succeed,
        // first + 2 fails, and the count is 2.
        for (ULONG id = first; SUCCEEDED(link.GetLinkName(id, &name)); ++id) ++count;
        return count;
    }
    void setDocuments(const std::vector<fs::path>& files)
    {
        // Each call starts a list of its own, so documents of an earlier transfer are not sent
        // again. A failed ASSERT leaves only this helper, not the calling test.
        LONG list = 0;
        ASSERT_EQ(client().StartDocumentList(&list), S_OK);
        for (const auto& f : files) ASSERT_EQ(client().AddDocument2List(f.string(), list), S_OK);
    }
    fs::path document(const std::string& name, const std::string& bytes = "page")
    {
        kf::testing::writeTestFile(work / name, bytes);
        return work / name;
    }
    static std::vector<std::vector<std::string>> launches() { return kf::ui::testing::scripted().launches; }
    // The program is expected in the same folder as the e-mail module.
    static std::string mailSender() { return (fs::path(KF_EMAIL_MODULE).parent_path() / "MailSender").string(); }

    kf::testing::TempRoot root;
    FakeMailProgram mail{root.path()};
    ComPtr<kf::link::CLinkBroker> broker;
    fs::path documents, work;
};

TEST_F(EmailLinkTest, DetectionStoresTheDefaultMailProgramAndItsAttachmentsFolder)
{
    auto link = newLink();
    // The registry checks below need the enumeration first: by its end the record has been written
    // and loaded.
    ASSERT_EQ(enumerate(*link), 1u);
    BSTR name;
    ASSERT_EQ(link->GetLinkName(kFirstEmailLink, &name), S_OK);
    EXPECT_EQ(name, "Fake Mail");
    const Key record = Key::open(HKEY_CURRENT_USER, std::string(kEmailKey) + "\\Mapi Client");
    EXPECT_EQ(record.readString("DefaultClient"), "Fake Mail");
    EXPECT_EQ(record.readString("PresentationPath"), "fake-mail");
    EXPECT_EQ(record.readDword("PresentationID"), 0u);
    // The Exec line is stored as it stands, field code included; ThePopupMenu shows that the code
    // is dropped only when the program is started.
    EXPECT_EQ(record.readString("ExecutablePath"), mail.recorder().string() + " %u");
    EXPECT_EQ(record.readDword("ClientType"), kMailClientType);
    const fs::path attachments = documents / "Mail Attachments";
    EXPECT_EQ(emailKey()->readString("Attachments"), attachments.string());
    EXPECT_TRUE(fs::is_directory(attachments));

    // A user's own choice stays, also an empty one.
    Key::open(HKEY_CURRENT_USER, kEmailKey, KEY_WRITE).writeString("Attachments", "");
    // A second link goes through detection again. The default is for a missing value only, so the
    // empty string written above has to survive.
    EXPECT_EQ(enumerate(*newLink()), 1u);
    EXPECT_EQ(emailKey()->readString("Attachments"), "");
}

// Every row starts with two stored records, an outdated "Mapi Client" and an unrelated "Second".
// Successful detection rewrites the first and leaves the other, which makes two links; failed
// detection removes both, which makes none.
TEST_F(EmailLinkTest, DetectionRows)
{
    struct Case {
        const char* why;
        std::function<void()> arrange;
        std::vector<std::string> recordsAfter;
        ULONG links;
        std::string nameAfter;  // of the stored record
    };
    const std::string oldRecord = std::string(kEmailKey) + "\\Mapi Client";
    const Case cases[] = {
        {"a name and a command without an icon: written, with no icon",
         [&] { mail.writeEntry("Type=Application\nName=Bare Mail\nExec=" + mail.recorder().string() + "\n"); },
         {"Mapi Client", "Second"}, 2,
         "Bare Mail"},
        {"an entry without a command is no default to xdg-mime: every record goes",
         [&] { mail.writeEntry("Type=Application\nName=Bare Mail\nIcon=fake-mail\n"); }, {}, 0, ""},
        {"a hidden entry is no mail program: every record goes", [&] { mail.writeEntry(mail.defaultEntryLines() + "Hidden=true\n"); }, {}, 0, ""},
        {"no default mail program: every record goes", [&] { mail.removeDefault(); }, {}, 0, ""},
        {"no mail tool: every record goes",
         [&] {
             // An existing but empty folder as the whole PATH, so no mail tool can be found in it.
             fs::create_directories(root.path() / "emptybin");
             ::setenv("PATH", (root.path() / "emptybin").c_str(), 1);
         },
         {}, 0, ""},
    };
    // Copied into a string because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    const std::string path = std::getenv("PATH");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The entry and the list of defaults are written again for each row, since the row before
        // may have replaced the entry or removed the default.
        mail.writeEntry(mail.defaultEntryLines());
        kf::testing::writeTestFile(root.path() / "desktop/config/mimeapps.list",
                                   "[Default Applications]\nx-scheme-handler/mailto=fake-mail.desktop\n");
        // The old name shows whether the record was really rewritten: a record left alone would
        // still say "Old Mail".
        Key::create(HKEY_CURRENT_USER, oldRecord).writeString("DefaultClient", "Old Mail");
        Key::create(HKEY_CURRENT_USER, std::string(kEmailKey) + "\\Second").writeString("DefaultClient", "Other");
        c.arrange();
        // Made after the row's arrangement, so that this link sees the changed desktop. PATH is
        // put back right after the enumeration, before the checks and the next row.
        auto link = newLink();
        const ULONG links = enumerate(*link);
        ::setenv("PATH", path.c_str(), 1);
        EXPECT_EQ(links, c.links);
        EXPECT_EQ(recordNames(), c.recordsAfter);
        if (c.links > 0) {
            const Key record = Key::open(HKEY_CURRENT_USER, oldRecord);
            EXPECT_EQ(record.readString("DefaultClient"), c.nameAfter);
            // Holds for the only row that keeps links, the one whose entry has no icon.
            EXPECT_EQ(record.readString("PresentationPath"), "");
        } else {
            BSTR name;
            ComPtr<IPicture> picture;
            // 7 is an arbitrary marker: still finding it after the failed call shows that the out
            // value was not written.
            ULONG next = 7;
            EXPECT_EQ(link->GetLinkName(kFirstEmailLink, &name), E_INVALIDARG);
            EXPECT_EQ(link->GetLinkPresentation(kFirstEmailLink, picture.put()), E_INVALIDARG);
            EXPECT_EQ(link->GetNextLink(kFirstEmailLink, &next), E_INVALIDARG);
            EXPECT_EQ(next, 7u);
        }
    }
}

TEST_F(EmailLinkTest, LongNamesAreCutAtACharacterAndAtMostFiveRecordsLoad)
{
    std::string longName;  // 100 bytes: fifty two-byte letters
    for (int i = 0; i < 50; ++i) longName += "\xC3\xA9";
    mail.writeEntry(mail.defaultEntryLines() + "Name=" + longName + "\n");
    auto link = newLink();
    ASSERT_EQ(enumerate(*link), 1u);
    BSTR name;
    ASSERT_EQ(link->GetLinkName(kFirstEmailLink, &name), S_OK);
    // The limit of 87 bytes holds 43 whole letters of two bytes, 86 bytes in all; byte 87 would be
    // the first half of letter 44, so it is dropped as well.
    EXPECT_EQ(name.size(), 86u) << "87 bytes would cut the 44th two-byte letter";
    EXPECT_EQ(name.substr(0, 4), "\xC3\xA9\xC3\xA9");

    // Together with "Mapi Client" these make six stored records, one more than kMaxMailClients, so
    // one is not loaded.
    for (const char* extra : {"A", "B", "C", "D", "E"}) Key::create(HKEY_CURRENT_USER, std::string(kEmailKey) + "\\" + extra).writeString("DefaultClient", extra);
    EXPECT_EQ(enumerate(*newLink()), 5u);
    EXPECT_EQ(cutAtCharacter("abc", 87), "abc");
}

// With one record only kFirstEmailLink is valid. The ids on either side are refused, and
// GetNextLink answers E_FAIL below the range but E_INVALIDARG at the last position, so the two
// codes are not interchangeable.
TEST_F(EmailLinkTest, PositionsAndPictures)
{
    auto link = newLink();
    ASSERT_EQ(enumerate(*link), 1u);
    BSTR name;
    ULONG next = 42;
    EXPECT_EQ(link->GetLinkName(kFirstEmailLink - 1, &name), E_INVALIDARG);
    EXPECT_EQ(link->GetLinkName(kFirstEmailLink + 1, &name), E_INVALIDARG);
    EXPECT_EQ(link->GetNextLink(kFirstEmailLink - 1, &next), E_FAIL);
    EXPECT_EQ(link->GetNextLink(kFirstEmailLink, &next), E_INVALIDARG);
    EXPECT_EQ(next, 42u) << "the last position leaves the out value as it was";
    EXPECT_EQ(link->GetLinkName(kFirstEmailLink, nullptr), E_POINTER);
    ULONG value = 0;
    EXPECT_EQ(link->GetLinkType(&value), S_OK);
    EXPECT_EQ(value, kEmailLinkType);
    GUID page{};
    EXPECT_EQ(link->GetPropertiesGUID(&page), S_OK);
    EXPECT_EQ(page, CLSID_PictavoEmailProps);

    // Without a theme icon the module's own mail icon; the same picture object every time.
    ComPtr<IPicture> first, second;
    ASSERT_EQ(link->GetLinkPresentation(kFirstEmailLink, first.put()), S_OK);
    ASSERT_EQ(link->GetLinkPresentation(kFirstEmailLink, second.put()), S_OK);
    // Compares the objects, not their pixels: the picture is made on the first request and then
    // kept with the record.
    EXPECT_EQ(first.get(), second.get());
    PictureBits bits;
    ASSERT_EQ(first->GetBits(&bits), S_OK);
    // The entry names the icon "fake-mail", but its theme file is written only further down, so
    // the module's own icon has to stand in here.
    EXPECT_EQ(bits.pixels, kf::ui::Image::resource("Email", 201).toPictureBits().pixels);

    // The theme's icon of the entry's Icon name, at 32 pixels.
    kf::ui::Image icon(48, 48);
    icon.fill(kf::ui::RGB(10, 200, 30));
    const fs::path themed = mail.dataHome() / "icons/hicolor/48x48/apps/fake-mail.png";
    fs::create_directories(themed.parent_path());
    ASSERT_TRUE(icon.savePng(themed));
    // A new link is needed because the first one already keeps the fallback picture and would go
    // on returning it.
    auto themedLink = newLink();
    ASSERT_EQ(enumerate(*themedLink), 1u);
    ComPtr<IPicture> picture;
    ASSERT_EQ(themedLink->GetLinkPresentation(kFirstEmailLink, picture.put()), S_OK);
    ASSERT_EQ(picture->GetBits(&bits), S_OK);
    const kf::ui::Image shown = kf::ui::Image::fromPictureBits(bits);
    // The theme file is 48 pixels wide, so a width of 32 shows that the icon was scaled.
    EXPECT_EQ(shown.width(), 32);
    EXPECT_EQ(shown.pixel(16, 16), kf::ui::RGB(10, 200, 30));
}

TEST_F(EmailLinkTest, TransferMovesTheDocumentsAndStartsMailSenderWithOnePathEach)
{
    auto link = newLink();
    ASSERT_EQ(enumerate(*link), 1u);
    const fs::path attachments = documents / "Mail Attachments";
    // Occupies the name of the last document, so that one move out of five meets an existing file.
    kf::testing::writeTestFile(attachments / "taken.pdf", "earlier file");
    // The names hold a comma, a blank, letters outside ASCII and a leading dash, each of which has
    // to arrive as part of one unchanged argument.
    const std::vector<fs::path> files{document("a,b.tif"), document("with blank.pdf"), document("\xC3\xA9t\xC3\xA9.jpg"),
                                      document("-dash.txt"), document("taken.pdf", "new scan")};
    setDocuments(files);
    ULONG special = 0;
    ASSERT_EQ(link->ExecuteTransfer(kFirstEmailLink, host(), 0, &special), S_OK);
    EXPECT_EQ(special, kEmailSpecialHandling);
    std::vector<std::string> expected{mailSender()};
    // Stops before the last document, the one whose name is taken. The other four must have moved:
    // present in the attachments folder and gone from the work folder.
    for (std::size_t i = 0; i + 1 < files.size(); ++i) {
        expected.push_back((attachments / files[i].filename()).string());
        EXPECT_TRUE(fs::exists(attachments / files[i].filename()));
        EXPECT_FALSE(fs::exists(files[i]));
    }
    // A name taken in the attachments folder: the document goes from where it is, the earlier file stays.
    expected.push_back(files.back().string());
    EXPECT_EQ(kf::core::readFile(attachments / "taken.pdf"), "earlier file");
    EXPECT_EQ(kf::core::readFile(files.back()), "new scan");
    ASSERT_EQ(launches().size(), 1u);
    // Comparing the whole argument list checks the program, the order of the documents and that no
    // path was split or joined.
    EXPECT_EQ(launches().front(), expected);
}

TEST_F(EmailLinkTest, TransfersThatCannotRun)
{
    auto link = newLink();
    ASSERT_EQ(enumerate(*link), 1u);
    const fs::path page = document("page.pdf");
    setDocuments({page});
    ULONG special = 0;
    EXPECT_EQ(link->ExecuteTransfer(kFirstEmailLink, host(), 0, nullptr), E_POINTER);
    EXPECT_EQ(link->ExecuteTransfer(kFirstEmailLink, nullptr, 0, &special), E_FAIL);
    EXPECT_EQ(link->ExecuteTransfer(kFirstEmailLink + 1, host(), 0, &special), E_INVALIDARG);
    // Covers the two calls above that were given the variable: a missing host and an unknown link
    // id are refused before special handling is reported. The later failures do report it.
    EXPECT_EQ(special, 0u);

    // No document session: nothing to mail, and it says so.
    auto steered = SteeredHost::make(management());
    // A document list has been set, but the host replaces the stamp with 0, so the transfer finds
    // no session.
    steered->session = 0;
    EXPECT_EQ(link->ExecuteTransfer(kFirstEmailLink, steered.get(), 0, &special), E_FAIL);
    EXPECT_EQ(special, kEmailSpecialHandling);
    EXPECT_TRUE(launches().empty());

    // A record that detection did not write is refused before anything moves.
    Key::open(HKEY_CURRENT_USER, std::string(kEmailKey) + "\\Mapi Client", KEY_WRITE).writeDword("ClientType", 5);
    // Set back to 0 because the transfer before left its value there, and the check below would
    // pass without a new write.
    special = 0;
    EXPECT_EQ(link->ExecuteTransfer(kFirstEmailLink, host(), 0, &special), E_FAIL);
    EXPECT_EQ(special, kEmailSpecialHandling);
    EXPECT_TRUE(fs::exists(page));
    EXPECT_TRUE(launches().empty());
}

TEST_F(EmailLinkTest, BitmapsAreConvertedAsTheOptionsSay)
{
    auto link = newLink();
    ASSERT_EQ(enumerate(*link), 1u);
    Key options = Key::open(HKEY_CURRENT_USER, kEmailKey, KEY_WRITE);
    options.writeString("Attachments", "");  // the documents stay where they are
    const auto bitmap = [&](const fs::path& file) {
        fs::create_directories(file.parent_path());
        // Small enough to be quick, but marked as 300 dpi, so a result of 96 dpi can only come
        // from the screen option.
        kf::image::Bitmap page(120, 90, 24);
        page.setResolution(300, 300);
        kf::image::writeImage(file, page, {});
        return file;
    };
    struct Case {
        const char* why;
        DWORD screenDpi, jpeg;
        std::string name;
        std::string extension;  // of the attached file
        // 0 marks a document that is not a picture: it is written as plain text, and its
        // resolution is not read.
        int dpi;
    };
    // 0x77 is kOptionOn; 0x99 serves as a value that counts as off. The last two rows have both
    // options on, so only the check of the file's own extension keeps those documents unchanged.
    const Case cases[] = {
        {"both off: unchanged", 0x99, 0x99, "off.bmp", ".bmp", 300},
        {"screen resolution: a bitmap at 96 dpi", 0x77, 0x99, "screen.bmp", ".bmp", 96},
        {"JPEG: at the scan's resolution", 0x99, 0x77, "jpeg.bmp", ".jpg", 300},
        {"both: a JPEG at 96 dpi", 0x77, 0x77, "both.bmp", ".jpg", 96},
        {"the extension in capitals", 0x99, 0x77, "scan.BMP", ".jpg", 300},
        {"a PDF whose name holds .bmp is no bitmap", 0x77, 0x77, "x.bmp.pdf", ".pdf", 0},
        {"a folder named .bmp does not make a TIFF one", 0x77, 0x77, "s.bmp/two.tif", ".tif", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Written between transfers of the same link, which shows that the options are read for
        // each transfer and not once at the start.
        options.writeDword("UseScreenDpi", c.screenDpi);
        options.writeDword("ConvertToJpeg", c.jpeg);
        const fs::path file = c.dpi ? bitmap(work / c.name) : document(c.name, "not a picture");
        setDocuments({file});
        kf::ui::testing::scripted().launches.clear();
        ULONG special = 0;
        ASSERT_EQ(link->ExecuteTransfer(kFirstEmailLink, host(), 0, &special), S_OK);
        ASSERT_EQ(launches().size(), 1u);
        // The program and exactly one path: a converted bitmap replaces the original in the list
        // and is not added beside it.
        ASSERT_EQ(launches().front().size(), 2u);
        const fs::path attached = launches().front()[1];
        EXPECT_EQ(attached.extension(), c.extension);
        if (c.dpi) {
            // The tolerance is needed because a BMP file stores whole pixels per metre: 96 dpi
            // becomes 3780 per metre, which reads back as about 96.01.
            EXPECT_NEAR(kf::image::readImage(attached).dpiX(), c.dpi, 0.5);
        } else {
            EXPECT_EQ(attached, file);
            EXPECT_EQ(kf::core::readFile(attached), "not a picture");
        }
    }

    // Without the conversion component the bitmap goes as it is.
    ASSERT_EQ(kf::com::runRegistrar({"-u", KF_CONVERSION_MODULE}), 0);
    const fs::path plain = bitmap(work / "plain.bmp");
    setDocuments({plain});
    kf::ui::testing::scripted().launches.clear();
    ULONG special = 0;
    ASSERT_EQ(link->ExecuteTransfer(kFirstEmailLink, host(), 0, &special), S_OK);
    ASSERT_EQ(launches().size(), 1u);
    EXPECT_EQ(launches().front().at(1), plain.string());
}

TEST_F(EmailLinkTest, ThePopupMenu)
{
    auto link = newLink();
    ASSERT_EQ(enumerate(*link), 1u);
    auto& menus = kf::ui::testing::scripted().menus;
    menus.reset();
    // Without a place for the result the call is refused, and no answer has been scripted for a
    // menu at this point.
    EXPECT_EQ(link->ShowContextMenu(1, host(), 0, nullptr), E_POINTER);

    // Nothing chosen; "Send To" greyed without selected items.
    ULONG special = 0;
    // The answer has to be scripted before the call that shows the menu; 0 means that the menu was
    // closed without a choice.
    menus.choose(0);
    EXPECT_EQ(link->ShowContextMenu(0, host(), 0, &special), S_OK);
    ASSERT_EQ(menus.shown().size(), 1u);
    const auto& items = menus.shown().back().items;
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].text, "&Send To");
    // The first argument of ShowContextMenu is the number of selected items: 0 here greys the
    // command, and the calls below pass 1.
    EXPECT_TRUE(items[0].flags & kf::ui::MF_GRAYED);
    EXPECT_EQ(items[3].text, "&Launch Client");

    // "Send To" answers the broker's BeginTransfer.
    menus.choose(kCommandSendTo);
    EXPECT_EQ(link->ShowContextMenu(1, host(), 0, &special), E_NOTIMPL);

    // "Launch Client": this broker names no current link, so nothing starts.
    menus.choose(kCommandLaunchClient);
    EXPECT_EQ(link->ShowContextMenu(1, host(), 0, &special), E_FAIL);
    EXPECT_TRUE(launches().empty());
    // A host that names it gets the mail program's own command, without its field codes.
    auto steered = SteeredHost::make(management());
    // Only the host's answer about the current link differs from the failed call before, so that
    // answer alone decides whether the program starts.
    steered->currentLink = kFirstEmailLink;
    menus.choose(kCommandLaunchClient);
    EXPECT_EQ(link->ShowContextMenu(1, steered.get(), 0, &special), S_OK);
    ASSERT_EQ(launches().size(), 1u);
    // The stored command is the recorder's path followed by " %u"; with the field code gone a
    // single argument remains, the program itself.
    EXPECT_EQ(launches().front(), std::vector<std::string>{mail.recorder().string()});
    EXPECT_EQ(special, 0u) << "the menu writes no special handling";
    // Every scripted choice was used, so each call that was meant to show a menu did show one.
    EXPECT_TRUE(menus.allAnswered());
}

} // namespace
