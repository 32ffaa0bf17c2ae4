// The image application link through the class table, called back by the real broker object in this
// process, with the desktop entries and the store of the test's own. Program starts are recorded, not run;
// bitmaps go through the real conversion component.
#include "links/applications/AppListPage.h"
#include "links/applications/PictureLink.h"

#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "interfaces/ILinkBroker.h"
#include "links/applications/tests/ImageDesktop.h"
#include "platform/com/Activation.h"
#include "platform/com/Registrar.h"
#include "platform/com/testing/LeakCheck.h"
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/ImageFile.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Launch.h"
#include "platform/ui/Image.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <optional>

using namespace kf::applications;
using kf::registry::Key;
namespace fs = std::filesystem;
using Starts = std::vector<std::vector<std::string>>;

namespace {

// A record as a test stores it; texts and numbers as the link reads them.
struct StoredRecord {
    std::string name;
    std::string program;
    std::string formats = "BMP,JPG";
    DWORD stacks = 0;
    // At 1 the link starts the program with the files. At 0 a transfer fails whatever ddeInvoke
    // holds, as the test of failing records shows with both values.
    DWORD simpleInvoke = 1;
    DWORD ddeInvoke = 0;
};

// The parts that the tests share: a registered link class, a broker that stays in this process and
// a settings key below the broker's storage container. A test stores records, makes a link,
// enumerates it and only then asks about positions, because enumerating is what loads the records
// into the link.
class PictureLinkTest : public kf::com::testing::LeakCheckedTest {
protected:
    void SetUp() override
    {
        // CoCreateInstance in newLink can find the link class only after its module is registered,
        // so this comes before anything else in the fixture.
        for (const char* module : {KF_REGISTRY_MODULE, KF_PICTURE_LINK_MODULE, KF_CONVERSION_MODULE}) {
            ASSERT_EQ(kf::com::runRegistrar({module}), 0);
        }
        // The log goes below this test's root, where logText reads it.
        kf::core::configureLogFile({});
        broker = kf::link::CLinkBroker::make();
        BSTR container;
        ASSERT_EQ(management()->GetStorageContainer(&container), S_OK);
        // The two parts are joined without a separator, so the backslash between them has to come
        // from one of the two strings.
        settingsPath = container + kPictureSettingsSubkey;
        work = root.path() / "work";
        fs::create_directories(work);
        // The record of starts is shared by the whole process. It is cleared before and after each
        // test so that no start is counted in the wrong one.
        kf::ui::testing::scripted().launches.clear();
    }
    void TearDown() override { kf::ui::testing::scripted().launches.clear(); }

    // Goes through the class registration instead of calling a constructor, so activation is part
    // of what the tests exercise. The link returned has not been enumerated yet.
    ComPtr<IPictavoLink> newLink()
    {
        ComPtr<IPictavoLink> link;
        EXPECT_EQ(CoCreateInstance(CLSID_PictavoLink, nullptr, CLSCTX_ALL, IID_IPictavoLink, link.putVoid()), S_OK);
        return link;
    }
    // The broker implements several COM interfaces, each with its own IUnknown base, so the cast
    // has to name one of them on the way to IUnknown.
    IUnknown* host() { return static_cast<ILinkBroker*>(broker.get()); }
    ILinkManagement* management() { return static_cast<ILinkManagement*>(broker.get()); }

    // Stores a record the way a user's own one looks: CustomLink is 1, whereas detection writes 0.
    // The name becomes the registry key, so two names that differ only in case mean the same
    // record.
    void store(const StoredRecord& r)
    {
        Key record = Key::create(HKEY_CURRENT_USER, settingsPath + "\\" + r.name);
        record.writeString("ExecutablePath", r.program);
        record.writeString("SupportedFormats", r.formats);
        record.writeDword("SupportStacks", r.stacks);
        record.writeDword("SimpleInvoke", r.simpleInvoke);
        record.writeDword("DDEInvoke", r.ddeInvoke);
        record.writeDword("CustomLink", 1);
    }
    // Takes the raw numbers, since the value matters: 0x77 switches an option on, while 1 leaves
    // it off. The link reads them at the transfer, so a test may change them after enumerating.
    void setOptions(DWORD convertToJpeg, DWORD useScreenDpi)
    {
        Key options = Key::create(HKEY_CURRENT_USER, settingsPath);
        options.writeDword("ConvertToJpeg", convertToJpeg);
        options.writeDword("UseScreenDpi", useScreenDpi);
    }
    // Enumerates like the broker; the names of the positions.
    std::vector<std::string> enumerate(IPictavoLink& link)
    {
        ULONG id = 0;
        EXPECT_EQ(link.GetFirstLink(host(), &id), S_OK);
        // GetFirstLink succeeds even with an empty store; whether there is a record shows only at
        // the first GetLinkName.
        EXPECT_EQ(id, kFirstApplicationLink);
        std::vector<std::string> names;
        // Positions are consecutive, so the walk stops at the first one that GetLinkName refuses.
        // With three records it reads the first position, +1 and +2 and fails at +3; with none it
        // fails at once and the result is empty.
        for (BSTR name; SUCCEEDED(link.GetLinkName(id, &name)); ++id) names.push_back(name);
        return names;
    }
    // Opens a new document list at the broker and fills it under the number it was given. A later
    // call starts another list, and the next transfer sees the files of that one alone.
    void setDocuments(const std::vector<fs::path>& files)
    {
        LONG list = 0;
        ASSERT_EQ(static_cast<ILinkBroker*>(broker.get())->StartDocumentList(&list), S_OK);
        for (const auto& f : files) ASSERT_EQ(static_cast<ILinkBroker*>(broker.get())->AddDocument2List(f.string(), list), S_OK);
    }
    fs::path bitmap(const std::string& name)
    {
        const fs::path file = work / name;
        fs::create_directories(file.parent_path());
        kf::image::Bitmap page(120, 90, 24);
        // 300 dpi is well away from the 96 dpi of the screen option, so the resolution of a
        // converted file tells whether that option was applied.
        page.setResolution(300, 300);
        kf::image::writeImage(file, page, {});
        return file;
    }
    static Starts launches() { return kf::ui::testing::scripted().launches; }
    // Gives an empty text while no log has been written, so a search in it fails as an ordinary
    // expectation and not with a file error.
    static std::string logText()
    {
        std::error_code error;
        const fs::path log = kf::core::logFilePath();
        return fs::exists(log, error) ? kf::core::readFile(log) : std::string();
    }

    // The order of these two members matters: the desktop is built from the root's path, and since
    // members are destroyed in reverse, it restores the environment while the folder still exists.
    kf::testing::TempRoot root;
    kf::applications::testing::ImageDesktop desktop{root.path()};
    // Stays empty until SetUp has registered the modules, and is made anew for each test.
    ComPtr<kf::link::CLinkBroker> broker;
    // Registry path below HKEY_CURRENT_USER. The key itself holds the two conversion options, and
    // each subkey is one application record.
    std::string settingsPath;
    fs::path work;
};

TEST_F(PictureLinkTest, TheModuleRegistersAnAggregatableLinkClassByItsProgIds)
{
    const std::string clsid = CLSID_PictavoLink.toString();
    // The id is spelled out because the checks below compare with the constant itself and would
    // still pass if it changed.
    EXPECT_EQ(clsid, "{E23F42FF-F9AD-4E18-B055-1CE57681F592}");
    EXPECT_EQ(Key::open(HKEY_CLASSES_ROOT, "PictavoXP.Images\\CurVer").readString(""), "PictavoXP.Images.1");
    EXPECT_EQ(Key::open(HKEY_CLASSES_ROOT, "PictavoXP.Images.1\\CLSID").readString(""), clsid);
    EXPECT_EQ(Key::open(HKEY_CLASSES_ROOT, "CLSID\\" + clsid).readString(""), "PictavoLink Class");
    EXPECT_EQ(Key::open(HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\InprocServer32").readString("ThreadingModel"), "Apartment");
    EXPECT_TRUE(Key::tryOpen(HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\Implemented Categories\\" + CATID_KeyfoldLink.toString()));

    // An outer object gets the inner unknown; the link answers through it.
    ComPtr<IUnknown> inner;
    // COM lets an aggregated object be created only with a request for IUnknown. The pointer
    // returned is the inner object's own unknown, and the other interfaces are asked for through
    // it.
    ASSERT_EQ(CoCreateInstance(CLSID_PictavoLink, host(), CLSCTX_INPROC_SERVER, IUnknown::iid, inner.putVoid()), S_OK);
    ComPtr<IPictavoLink> link;
    ASSERT_EQ(inner->QueryInterface(IID_IPictavoLink, link.putVoid()), S_OK);
    ULONG version = 0;
    EXPECT_EQ(link->GetVersion(&version), S_OK);
    EXPECT_EQ(version, kPictureLinkVersion);
}

TEST_F(PictureLinkTest, PositionsAndTheirAnswers)
{
    // No record at all: a first position that answers nothing.
    auto empty = newLink();
    EXPECT_TRUE(enumerate(*empty).empty());
    BSTR text;
    // 7 and 42 are values that the link would not give here. They show whether a call wrote to its
    // argument: get_AcceptAll turns the 7 into 0, and the failing GetNextLink calls further down
    // leave the 42 alone.
    LONG flag = 7;
    ULONG next = 42;
    EXPECT_EQ(empty->GetLinkName(kFirstApplicationLink, &text), E_INVALIDARG);
    EXPECT_EQ(empty->get_NativeExtensions(kFirstApplicationLink, &text), E_INVALIDARG);
    EXPECT_EQ(empty->get_Image_JPEG(kFirstApplicationLink, &flag), E_INVALIDARG);
    EXPECT_EQ(empty->get_AcceptAll(kFirstApplicationLink, &flag), S_OK) << "no range check";
    EXPECT_EQ(flag, 0);

    // The formats are picked for near misses: "RTF" must not pass for RTL, and a record without
    // JPG must not claim JPEG.
    store({.name = "Alpha", .program = desktop.program().string(), .formats = "BMP,RTF"});
    store({.name = "Beta", .program = desktop.program().string(), .formats = "BMP,JPG,TIF", .stacks = 1});
    store({.name = "Gamma", .program = desktop.program().string(), .formats = "GIF,HTML,TXT"});
    auto link = newLink();
    ASSERT_EQ(enumerate(*link), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(link->GetNextLink(kFirstApplicationLink + 1, &next), S_OK);
    EXPECT_EQ(next, kFirstApplicationLink + 2);
    next = 42;
    // Two refusals with different codes: the last position has no successor and gives
    // E_INVALIDARG, while 5 is not a position of this link and gives E_FAIL.
    EXPECT_EQ(link->GetNextLink(kFirstApplicationLink + 2, &next), E_INVALIDARG);
    EXPECT_EQ(link->GetNextLink(5, &next), E_FAIL);
    EXPECT_EQ(next, 42u);

    using Flag = HRESULT (IPictavoLink::*)(ULONG, LONG*);
    // The getters share one signature, so a row holds a pointer to the member and the loop calls
    // it on the link.
    struct Case {
        const char* why;
        ULONG position;
        Flag flag;
        LONG expected;
    };
    const Case cases[] = {
        {"RTF is not the three letters RTL", kFirstApplicationLink, &IPictavoLink::get_Text_RTL, 0},
        {"no JPG listed", kFirstApplicationLink, &IPictavoLink::get_Image_JPEG, 0},
        {"JPG listed", kFirstApplicationLink + 1, &IPictavoLink::get_Image_JPEG, 1},
        {"TIF listed", kFirstApplicationLink + 1, &IPictavoLink::get_Image_TIFF_G4, 1},
        {"stacks", kFirstApplicationLink + 1, &IPictavoLink::get_AcceptStack, 1},
        {"no stacks", kFirstApplicationLink, &IPictavoLink::get_AcceptStack, 0},
        {"GIF", kFirstApplicationLink + 2, &IPictavoLink::get_Image_GIF, 1},
        {"HTML", kFirstApplicationLink + 2, &IPictavoLink::get_Text_HTML, 1},
        {"TXT", kFirstApplicationLink + 2, &IPictavoLink::get_Text_ASCII, 1},
        {"accepts all: never", kFirstApplicationLink + 2, &IPictavoLink::get_AcceptAll, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Starts at -1, which no row expects, so a getter that returns S_OK without writing is
        // caught.
        LONG value = -1;
        EXPECT_EQ(((*link).*c.flag)(c.position, &value), S_OK);
        EXPECT_EQ(value, c.expected);
    }
    ASSERT_EQ(link->get_NativeExtensions(kFirstApplicationLink + 1, &text), S_OK);
    EXPECT_EQ(text, "BMP,JPG,TIF");
    ULONG type = 0;
    EXPECT_EQ(link->GetLinkType(&type), S_OK);
    EXPECT_EQ(type, kPictureLinkType);
    GUID page{};
    EXPECT_EQ(link->GetPropertiesGUID(&page), S_OK);
    EXPECT_EQ(page.toString(), "{3D4C0CB6-DB9D-4E30-B4A3-0703466B31B8}");
    EXPECT_EQ(link->GetConfigurationGUID(&page), E_NOTIMPL);
    // Without a host the link cannot ask for the storage container, so it cannot enumerate.
    EXPECT_EQ(link->GetFirstLink(nullptr, &next), E_UNEXPECTED);
}

TEST_F(PictureLinkTest, DetectionWritesFoundApplicationsOnceAndNeverAUsersOwnRecord)
{
    // The entry calls itself "GNU Image Manipulation Program" while the list says "GIMP": the
    // record's name comes from the table of known applications, and so do its formats.
    const fs::path gimp = desktop.writeEntry("gimp.desktop", desktop.applicationLines("GNU Image Manipulation Program", "%U"));
    ASSERT_EQ(enumerate(*newLink()), std::vector<std::string>{"GIMP"});
    const Key record = Key::open(HKEY_CURRENT_USER, settingsPath + "\\GIMP");
    // The stored path is that of the desktop entry, not of the program in its Exec line, so a
    // transfer can follow the entry's own codes.
    EXPECT_EQ(record.readString("ExecutablePath"), gimp.string());
    EXPECT_EQ(record.readString("SupportedFormats"), "BMP,JPG,JP2,GIF,TIF,PNG,PSD,PDF");
    EXPECT_EQ(record.readString("Invokeparam1"), "");
    EXPECT_EQ(record.readString("Invokeparam2"), "");
    // SupportStacks is 1 because %U takes several files. CustomLink 0 marks a record that
    // detection wrote.
    const std::pair<const char*, DWORD> numbers[] = {{"SupportStacks", 1}, {"SimpleInvoke", 1}, {"DDEInvoke", 0}, {"CustomLink", 0}, {"PresentationID", 0}};
    for (const auto& [name, value] : numbers) EXPECT_EQ(record.readDword(name), value) << name;

    // A second detection writes nothing: the store stays as it was. (Measured around the link's own loading:
    // the settings store behind the broker's container writes on its own.)
    std::vector<ApplicationRecord> records;
    // The counter covers the whole of HKEY_CURRENT_USER, so nothing else may write between here
    // and the comparison.
    const auto before = kf::registry::changeCounter(HKEY_CURRENT_USER);
    ASSERT_EQ(LoadApplications(settingsPath, true, records), S_OK);
    EXPECT_EQ(kf::registry::changeCounter(HKEY_CURRENT_USER), before);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Name, "GIMP");

    // A deleted record of an installed application is back at the next enumeration.
    Key::open(HKEY_CURRENT_USER, settingsPath, KEY_WRITE).deleteTree("GIMP");
    // A new link finds the entry again, because deleting the record did not touch the desktop
    // entry itself.
    EXPECT_EQ(enumerate(*newLink()), std::vector<std::string>{"GIMP"});

    // The user's own record under the name in other letters is the same registry key: it stays the user's.
    Key::open(HKEY_CURRENT_USER, settingsPath, KEY_WRITE).deleteTree("GIMP");
    // Program, formats and CustomLink all differ from what detection would write, so any
    // overwriting shows in at least one of the three values read below.
    store({.name = "gimp", .program = desktop.program().string(), .formats = "PNG"});
    EXPECT_EQ(enumerate(*newLink()), std::vector<std::string>{"gimp"});
    const Key own = Key::open(HKEY_CURRENT_USER, settingsPath + "\\gimp");
    EXPECT_EQ(own.readString("ExecutablePath"), desktop.program().string());
    EXPECT_EQ(own.readString("SupportedFormats"), "PNG");
    EXPECT_EQ(own.readDword("CustomLink"), 1u);
}

TEST_F(PictureLinkTest, TransfersStartTheProgramOrItsEntryWithTheFiles)
{
    const std::string program = desktop.program().string();
    // Uses %f, which takes one file. Together with a record that says stacks = 1 it shows that the
    // entry wins over the record.
    const fs::path entry = desktop.writeEntry("paint.desktop", desktop.applicationLines("Paint", "--new %f"));
    // The blank in the first name would split it in two if the command went through a shell or
    // were joined and parsed again.
    const fs::path a = work / "a b.jpg", c = work / "c.png";
    kf::testing::writeTestFile(a, "jpeg");
    kf::testing::writeTestFile(c, "png");
    struct Case {
        const char* why;
        StoredRecord record;
        Starts expected;
    };
    const Case cases[] = {
        {"stacks: one start with every file", {.name = "One", .program = program, .stacks = 1}, {{program, a.string(), c.string()}}},
        {"no stacks: one start per file", {.name = "Each", .program = program}, {{program, a.string()}, {program, c.string()}}},
        {"a desktop entry: its own codes decide", {.name = "Entry", .program = entry.string(), .stacks = 1},
         {{program, "--new", a.string()}, {program, "--new", c.string()}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        // Removes the records of the previous row, so this row's record is the one at the first
        // position.
        Key::create(HKEY_CURRENT_USER, settingsPath).deleteTree("");
        store(row.record);
        auto link = newLink();
        ASSERT_EQ(enumerate(*link).size(), 1u);
        setDocuments({a, c});
        // Starts pile up across rows; without this the comparison below would also see those of
        // the row before.
        kf::ui::testing::scripted().launches.clear();
        // The argument is read and written by the call, so it starts with a real value to show
        // that the link leaves it unchanged.
        ULONG special = SH_TRANSFER_IN;
        EXPECT_EQ(link->ExecuteTransfer(kFirstApplicationLink, host(), 0, &special), S_OK);
        EXPECT_EQ(special, SH_TRANSFER_IN) << "special handling is left as it came";
        EXPECT_EQ(launches(), row.expected);
        // One record means that first + 1 is already past the end. These two refusals come after
        // the comparison of the starts, so they cannot disturb it.
        EXPECT_EQ(link->ExecuteTransfer(kFirstApplicationLink + 1, host(), 0, &special), E_INVALIDARG);
        EXPECT_EQ(link->ExecuteTransfer(kFirstApplicationLink, nullptr, 0, &special), E_FAIL);
    }
}

TEST_F(PictureLinkTest, BitmapsAreConvertedByTheirFileNameAsTheOptionsSay)
{
    store({.name = "Viewer", .program = desktop.program().string()});
    auto link = newLink();
    // The link is enumerated once for all rows although the options change in each one, so every
    // transfer has to read the options afresh.
    ASSERT_EQ(enumerate(*link).size(), 1u);
    struct Case {
        const char* why;
        DWORD jpeg, screenDpi;
        std::string name;
        std::string extension;  // of the file handed over
        int dpi;                // 0: not a picture, handed over untouched
    };
    // The two options are independent: JPEG decides the format, and with it the extension, while
    // the screen option decides the resolution. With both on, a 300 dpi bitmap becomes a JPEG at
    // 96 dpi.
    const Case cases[] = {
        {"both off: as it is", 0, 0, "off.bmp", ".bmp", 300},
        {"JPEG: a JPEG at the scan's resolution, the bitmap gone", 0x77, 0, "jpeg.bmp", ".jpg", 300},
        {"screen resolution: a bitmap at 96 dpi", 0, 0x77, "screen.bmp", ".bmp", 96},
        {"both: a JPEG at 96 dpi", 0x77, 0x77, "both.BMP", ".jpg", 96},
        {"another value than 0x77 is off", 1, 1, "one.bmp", ".bmp", 300},
        {"a TIFF is never converted", 0x77, 0x77, "page.tif", ".tif", 0},
        {"a folder named x.bmp does not make its TIFF a bitmap", 0x77, 0x77, "x.bmp/page.tif", ".tif", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        setOptions(c.jpeg, c.screenDpi);
        fs::path file = work / c.name;
        if (c.dpi) file = bitmap(c.name);
        else kf::testing::writeTestFile(file, "not a picture");
        setDocuments({file});
        kf::ui::testing::scripted().launches.clear();
        ULONG special = 0;
        ASSERT_EQ(link->ExecuteTransfer(kFirstApplicationLink, host(), 0, &special), S_OK);
        // One document gives one start of two arguments, the program and the path, so index 1
        // below is the file handed over.
        ASSERT_EQ(launches().size(), 1u);
        ASSERT_EQ(launches().front().size(), 2u);
        const fs::path handed = launches().front()[1];
        EXPECT_EQ(handed.extension(), c.extension);
        if (!c.dpi) {
            EXPECT_EQ(handed, file);
            EXPECT_EQ(kf::core::readFile(file), "not a picture");
            continue;
        }
        // A BMP file stores its resolution in whole pixels per metre, so it does not come back
        // exact: 96 dpi is stored as 3780 and reads as about 96.01. The tolerance allows for that.
        EXPECT_NEAR(kf::image::readImage(handed).dpiX(), c.dpi, 0.5);
        if (c.extension == ".jpg") {
            int status = -1;
            // djpeg decodes the whole picture and drops the result, so exit status 0 means that a
            // decoder outside this program accepts the file.
            const std::string output = kf::testing::programOutput({"djpeg", "-outfile", "/dev/null", handed.string()}, &status, true);
            EXPECT_EQ(status, 0) << output;
            EXPECT_FALSE(fs::exists(file)) << "no bitmap is left beside the JPEG";
        }
    }
}

TEST_F(PictureLinkTest, RecordsThatCannotTakeTheFilesFailWithALogLineAndStartNothing)
{
    const fs::path hidden = desktop.writeEntry("hidden.desktop", desktop.applicationLines("Hidden", "%F") + "Hidden=true\n");
    // Five ways to be unusable: an invocation by DDE, one that is neither simple nor DDE, a
    // program path with nothing there, a path that does not exist and no longer ends in .desktop,
    // and an entry marked Hidden. They are all listed by the enumeration and fail only at the
    // transfer.
    const StoredRecord records[] = {
        {.name = "Dde Viewer", .program = desktop.program().string(), .simpleInvoke = 0, .ddeInvoke = 1},
        {.name = "Rundll Viewer", .program = desktop.program().string(), .simpleInvoke = 0, .ddeInvoke = 0},
        {.name = "Missing Viewer", .program = (root.path() / "no-such-program").string()},
        {.name = "Not Executable", .program = hidden.string() + ".gone"},
        {.name = "Hidden Entry", .program = hidden.string()},
    };
    // JPEG conversion is switched on deliberately. It would replace the bitmap by a JPEG, so the
    // bitmap survives only if the link checks the record before it converts.
    setOptions(0x77, 0);
    for (const auto& r : records) {
        SCOPED_TRACE(r.name);
        Key::create(HKEY_CURRENT_USER, settingsPath).deleteTree("");
        store(r);
        auto link = newLink();
        ASSERT_EQ(enumerate(*link), std::vector<std::string>{r.name});
        const fs::path page = bitmap("kept.bmp");
        setDocuments({page});
        kf::ui::testing::scripted().launches.clear();
        ULONG special = 0;
        EXPECT_EQ(link->ExecuteTransfer(kFirstApplicationLink, host(), 0, &special), E_FAIL);
        EXPECT_TRUE(launches().empty());
        // The failure reaches the caller as a code and the log as a line; no dialog may hold up
        // the transfer.
        EXPECT_TRUE(kf::ui::testing::scripted().messageBoxes.shown().empty());
        // The log grows from row to row. The names are all different and are searched with their
        // quotes, so a line of an earlier row cannot satisfy a later one.
        EXPECT_NE(logText().find("\"" + r.name + "\""), std::string::npos) << "a log line names the record";
        EXPECT_TRUE(fs::exists(page)) << "the bitmap was not converted away";
    }
}

TEST_F(PictureLinkTest, AStartThatFailsAnswersItsErrorAfterEveryFileWasTried)
{
    const fs::path gone = root.path() / "gone-program";
    // Written out by hand, because applicationLines would name the fake program, which exists.
    const fs::path entry = desktop.writeEntry("gone.desktop", "Type=Application\nName=Gone\nExec=" + gone.string() + " %f\n");
    store({.name = "Gone", .program = entry.string()});
    auto link = newLink();
    ASSERT_EQ(enumerate(*link), std::vector<std::string>{"Gone"});
    const fs::path a = work / "a.jpg", b = work / "b.jpg";
    kf::testing::writeTestFile(a, "a");
    kf::testing::writeTestFile(b, "b");
    setDocuments({a, b});
    // Real starts for this test: the recorder would take any program.
    kf::shell::setLaunchRecorder({});
    ULONG special = 0;
    const HRESULT hr = link->ExecuteTransfer(kFirstApplicationLink, host(), 0, &special);
    // The recorder goes back in before the first check: a failing ASSERT leaves the test at once,
    // and the tests after it would then start real programs.
    kf::shell::setLaunchRecorder([](const std::vector<std::string>& argv) { kf::ui::testing::scripted().launches.push_back(argv); });
    // The system's "file not found" arrives packed into an HRESULT, 0x80070002, and not as a plain
    // E_FAIL.
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(kf::ui::testing::scripted().messageBoxes.shown().empty());
    const std::string log = logText();
    const std::string line = gone.string() + " cannot be started";
    const auto firstLine = log.find(line);
    ASSERT_NE(firstLine, std::string::npos);
    // Searching from one character after the first hit finds a second line. %f gives one start per
    // file, so two files leave two lines even though the first start has already failed.
    EXPECT_NE(log.find(line, firstLine + 1), std::string::npos) << "the second file was tried too";
}

TEST_F(PictureLinkTest, IconsComeFromTheProgramAndStayWithTheirSlot)
{
    kf::ui::Image icon(48, 48);
    icon.fill(kf::ui::RGB(20, 120, 220));
    const fs::path iconFile = root.path() / "paint.png";
    ASSERT_TRUE(icon.savePng(iconFile));
    const fs::path entry = desktop.writeEntry("paint.desktop", desktop.applicationLines("Paint", "%f") + "Icon=" + iconFile.string() + "\n");
    store({.name = "Paint", .program = entry.string()});
    // Sorts after "Paint" and so takes the second position; its program does not exist, so there
    // is no icon to find.
    store({.name = "Zero", .program = (root.path() / "gone").string()});
    auto link = newLink();
    ASSERT_EQ(enumerate(*link).size(), 2u);

    ComPtr<IPicture> first, second, none;
    ASSERT_EQ(link->GetLinkPresentation(kFirstApplicationLink, first.put()), S_OK);
    ASSERT_EQ(link->GetLinkPresentation(kFirstApplicationLink, second.put()), S_OK);
    // Both pointers are still held here, so equal addresses mean the same object and not memory
    // that was used again.
    EXPECT_EQ(first.get(), second.get()) << "made once per slot";
    PictureBits bits;
    ASSERT_EQ(first->GetBits(&bits), S_OK);
    const kf::ui::Image shown = kf::ui::Image::fromPictureBits(bits);
    // The middle pixel is compared, as it keeps its colour if the icon is scaled or its edges are
    // blended.
    EXPECT_EQ(shown.pixel(shown.width() / 2, shown.height() / 2), kf::ui::RGB(20, 120, 220));
    EXPECT_EQ(link->GetLinkPresentation(kFirstApplicationLink + 1, none.put()), E_FAIL) << "a missing program has no icon";
    EXPECT_FALSE(none);
    EXPECT_EQ(link->GetLinkPresentation(kFirstApplicationLink, nullptr), E_INVALIDARG);

    // The slot's record names another program after a reload: the slot shows that program's icon.
    Key::open(HKEY_CURRENT_USER, settingsPath, KEY_WRITE).deleteTree("Paint");
    ASSERT_EQ(enumerate(*link), std::vector<std::string>{"Zero"});
    ComPtr<IPicture> after;
    // "Zero" has moved up from the second position to the first, where the picture of "Paint" was
    // kept. Returning that picture would show the wrong program's icon, so the link has to notice
    // that the slot's record changed.
    EXPECT_EQ(link->GetLinkPresentation(kFirstApplicationLink, after.put()), E_FAIL);
    EXPECT_FALSE(after);
}

TEST_F(PictureLinkTest, ThePopupMenu)
{
    store({.name = "Viewer", .program = desktop.program().string()});
    auto link = newLink();
    ASSERT_EQ(enumerate(*link).size(), 1u);
    auto& menus = kf::ui::testing::scripted().menus;
    menus.reset();
    // An arbitrary value, compared once at the end of the test after all four menu calls.
    ULONG special = 9;

    // Nothing chosen; "Send To" greyed without selected items.
    menus.choose(0);
    // The first argument is the number of selected items; 0 greys "Send To" but leaves
    // "Properties" usable.
    EXPECT_EQ(link->ShowContextMenu(0, host(), 0, &special), S_OK);
    ASSERT_EQ(menus.shown().size(), 1u);
    const auto& items = menus.shown().back().items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].text, "Send To");
    EXPECT_EQ(items[0].id, kCommandSendTo);
    EXPECT_TRUE(items[0].flags & kf::ui::MF_GRAYED);
    EXPECT_EQ(items[1].text, "Properties");
    EXPECT_EQ(items[1].id, kCommandProperties);

    // "Send To" answers the broker's BeginTransfer.
    menus.choose(kCommandSendTo);
    // The code is the broker's own answer passed through, which shows that the command reached the
    // broker.
    EXPECT_EQ(link->ShowContextMenu(1, host(), 0, &special), E_NOTIMPL);

    // "Properties" opens the frame with the list of applications, the record listed.
    auto& modal = kf::ui::testing::scripted().modal;
    modal.reset();
    std::vector<std::string> listed;
    // The callback runs inside ShowContextMenu further down, while the frame is open, so it has to
    // be set before that call. It copies the list's first column out and presses Cancel, which
    // ends the modal run and lets the call return.
    modal.onNextRun([&](kf::ui::ModalSession& session) {
        ASSERT_NE(session.frame(), nullptr);
        ASSERT_EQ(session.frame()->pageCount(), 1);
        kf::ui::ListView list;
        list.bind(kf::ui::testing::shownPage(*session.frame()).child(IDC_APPLIST_APPLICATIONS));
        for (int i = 0; i < list.getItemCount(); ++i) listed.push_back(list.getItemText(i, 0));
        session.frame()->pressCancel();
    });
    menus.choose(kCommandProperties);
    EXPECT_EQ(link->ShowContextMenu(1, host(), 0, &special), S_OK);
    // Shows that the callback really ran; without a frame the list would merely stay empty.
    EXPECT_TRUE(modal.allRun());
    EXPECT_EQ(listed, std::vector<std::string>{"Viewer"});

    // Without the page class registered: a logged failure, no empty frame.
    Key::open(HKEY_LOCAL_MACHINE, "Software\\Classes", KEY_ALL_ACCESS).deleteTree("CLSID\\" + CLSID_LinkProperties.toString());
    menus.choose(kCommandProperties);
    // The page can no longer be created, so the command has to fail before a frame opens. That is
    // why the count of modal runs stays at 1.
    EXPECT_TRUE(FAILED(link->ShowContextMenu(1, host(), 0, &special)));
    EXPECT_EQ(modal.runs(), 1) << "only the first frame ran";
    EXPECT_NE(logText().find(CLSID_LinkProperties.toString()), std::string::npos);
    EXPECT_EQ(special, 9u) << "the menu leaves the special handling alone";
    EXPECT_TRUE(menus.allAnswered());
}

} // namespace
