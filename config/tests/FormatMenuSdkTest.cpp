// The button page's format options menu with the real SDK locators (RecogKit16 and RecogKit15) and the
// SDK folders of the installation. The program is built into a prefix of its own (<prefix>/lib/keyfold4),
// so the installation folder the locators search is <prefix>/share/keyfold4: it mirrors the staged one
// through links, and each case puts the staged SDK folders into it or leaves them out. Every test of the
// program holds one resource lock, as they share that folder.
#include "LinkEngine/LinkBroker/LinkCache.h"
#include "config/ConfigureState.h"
#include "config/FormatOptionsMenu.h"
#include "config/KeyfoldEvent.h"
#include "interfaces/IOPSDK_Manager.h"
#include "interfaces/LinkSignature.h"
#include "platform/com/PictureObject.h"
#include "platform/com/Registrar.h"
#include "platform/core/SpecialFolders.h"
#include "platform/registry/Registry.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kf::config {
namespace {

namespace fs = std::filesystem;
using namespace kf::ui;
using namespace kf::ui::testing;
using kf::registry::Key;

// Scanner name used twice: it is part of both registry paths below, and SetUp makes it the active
// hardware, so the page looks where writeEvent wrote.
const std::string kScanner = "Demo Scanner";
// Both paths are relative to HKEY_CURRENT_USER and end in a backslash, so a profile's name is
// simply appended, as in kEvents + "Scan".
const std::string kEvents = "Software\\Trevalon\\Keyfold 4.0\\" + kScanner + "\\EventProfiles\\";
const std::string kConfigs = "Software\\Trevalon\\Keyfold 4.0\\" + kScanner + "\\ScanProfiles\\";
// Two parent_path steps climb from the programs folder to its prefix: <stage>/lib/keyfold4 becomes
// <stage>, and share/keyfold4 is put below that. A trailing slash in KF_STAGED_PROGRAMS would use
// up one of the two steps.
const fs::path kStagedData = fs::path(KF_STAGED_PROGRAMS).parent_path().parent_path() / "share" / "keyfold4";
// Rows of the format list counted from zero; rightClickRow takes them as they are.
constexpr int kPdfRow = 3;
constexpr int kTextRow = 4;

fs::path installData()
{
    return kf::core::folderPath(kf::core::Folder::InstallData);
}

// Links every entry of a staged folder into the program's own folder (the SDK folders left out).
void mirror(const fs::path& staged, const fs::path& own)
{
    // Succeeds as well when the folder is already there from an earlier run.
    fs::create_directories(own);
    for (const auto& entry : fs::directory_iterator(staged)) {
        const std::string name = entry.path().filename().string();
        // placeSdkFolders alone decides about these two; a link made here would offer an SDK
        // before any case asked for it.
        if (name == kOP16SdkFolderName || name == kOP15SdkFolderName) continue;
        // exists follows a link and is false for one whose target is gone, so is_symlink is asked
        // too. Without it, creating the link again over such a leftover would throw.
        if (fs::exists(own / name) || fs::is_symlink(own / name)) continue;
        fs::create_directory_symlink(entry.path(), own / name);
    }
}

// Runs once, before the first test, and builds the prefix the whole program works in. It has no
// TearDown: the links stay, and the next run skips the names it finds.
class OwnPrefix final : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Comes first because a failed ASSERT leaves SetUp at once: a program started from some
        // other folder makes no links there.
        ASSERT_EQ(kf::core::folderPath(kf::core::Folder::InstallPrograms), fs::path(KF_OWN_PROGRAMS))
            << "the program runs from a prefix of its own";
        for (const auto& entry : fs::directory_iterator(KF_STAGED_PROGRAMS)) {
            // The link takes the staged entry's name. A name that already exists in the own folder
            // wins, so nothing the build put there is replaced.
            const fs::path own = fs::path(KF_OWN_PROGRAMS) / entry.path().filename();
            if (!fs::exists(own) && !fs::is_symlink(own)) fs::create_symlink(entry.path(), own);
        }
        mirror(kStagedData, installData());
        // The tests read and write registry keys, so this module is registered before any of them
        // starts; 0 is success.
        ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE}), 0);
    }
};
// The initializer runs before main, which is early enough for googletest to call SetUp ahead of
// all tests. Googletest owns the object and deletes it; the pointer exists only to give the call a
// place.
const auto* const kOwnPrefix = ::testing::AddGlobalTestEnvironment(new OwnPrefix);

// The SDK folders in the installation folder: the staged ones, linked in, or none.
void placeSdkFolders(bool sdk16, bool sdk15)
{
    // Both folders are set on each call, so a case never inherits one from the case before. For
    // example (true, false) links the 16 folder and takes away a 15 link left earlier.
    for (const auto& [name, present] : {std::pair{kOP16SdkFolderName, sdk16}, std::pair{kOP15SdkFolderName, sdk15}}) {
        const fs::path folder = installData() / name;
        // Removes the link itself and not the staged folder behind it; a link that isn't there is
        // no error. The removal comes before the creation because a symlink can't be created over
        // an existing name.
        fs::remove(folder);
        if (present) fs::create_directory_symlink(kStagedData / name, folder);
    }
}

// Tells whether a library is loaded into this process by reading the kernel's list of its
// mappings. The name may stand anywhere in a line, so a bare file name matches whatever folder it
// was loaded from.
bool isMapped(std::string_view file)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(file) != std::string::npos) return true;
    return false;
}

// The same ids and names go into the cache entries and into the signatures that writeEvent's
// callers build, so an event's link refers to an entry of the cache. Change them in both places.
const CLSID kFolderComponent = *GUID::parse("{A0000000-0000-0000-0000-000000000001}");
const CLSID kEditorComponent = *GUID::parse("{A0000000-0000-0000-0000-000000000002}");

// A folder link that takes PDF and the images, and an editor that takes text.
void writeCache()
{
    // The whole list is built first and written in one call at the end.
    kf::link::LinkList list;
    const auto add = [&](const CLSID& component, const char* name, DWORD type, DWORD flags, const char* extensions) {
        // The braces zero the fields that aren't set below.
        kf::link::LinkEntry entry{};
        entry.component = component;
        Image icon(32, 32);
        icon.fill(RGB(0, 0, 200));
        entry.picture = kf::com::createPicture(icon.toPictureBits());
        entry.flags = flags;
        entry.name = name;
        entry.extensions = extensions;
        entry.linkType = type;
        list.links.push_back(entry);
    };
    // The extensions separate the two links: PDF is found only in the folder's list, TXT and RTF
    // only in the editor's. The PDF tests therefore use the folder and the OCR test the editor.
    add(kFolderComponent, "Folder", 0xF009, 0x102, "BMP,GIF,PNG,TIF,JPG,JP2,PDF");
    add(kEditorComponent, "Editor", 0xF002, 0x100, "TXT,RTF");
    ASSERT_EQ(kf::link::writeLinkCache(list), S_OK);
}

// Writes one scan profile and the one event that uses it. Existing values are overwritten, so a
// loop can call it for each case; only the flags, link, transfer and PDF quality differ between
// callers.
void writeEvent(DWORD flags, const std::string& link, DWORD transfer, DWORD pdfQuality)
{
    auto config = Key::create(HKEY_CURRENT_USER, kConfigs + "Colour");
    config.writeString("Name", "Colour");
    config.writeDword("PageWidth", 8500);
    config.writeDword("PageHeight", 11000);
    auto event = Key::create(HKEY_CURRENT_USER, kEvents + "Scan");
    event.writeString("Name", "Scan");
    event.writeString("Link", link);
    // Refers to the profile by the name written above; the two strings must stay equal.
    event.writeString("ScanConfig", "Colour");
    event.writeDword("Flags", flags);
    event.writeDword("Transfer", transfer);
    event.writeDword("JPGQuality", 70);
    event.writeDword("PDFQuality", pdfQuality);
}

// The event both PDF tests start from. pdfQuality is the quality number with the kPdfA or kPdfMrc
// bit added where wanted; a plain 70 makes the menu check item 216.
void writePdfEvent(DWORD pdfQuality)
{
    writeEvent(KFCNFGFLAG_STORE, kf::link::fullSignature(kFolderComponent, "Folder"), KFTRANSFER_PDF | KFTRANSFER_MPAGE, pdfQuality);
}

// A missing key and a missing value both give 0xFFFFFFFF, which no step expects, so a value that
// was never stored shows up as a failed comparison.
DWORD storedPdfQuality()
{
    const auto event = Key::tryOpen(HKEY_CURRENT_USER, kEvents + "Scan");
    return event ? event->readDword("PDFQuality").value_or(0xFFFFFFFF) : 0xFFFFFFFF;
}

// The ids of the last menu shown, "*" before a checked one, "~" before a grayed one.
std::string lastMenu()
{
    // Reads the recorded menus, not a live one, so it also works after the menu has closed.
    const auto& shown = scripted().menus.shown();
    if (shown.empty()) return "<none>";
    std::string out;
    for (const Menu::Item& item : shown.back().items) {
        // Separators are dropped here, so the expected strings hold ids only, such as "218 *216
        // 217 32788 280".
        if (item.flags & MF_SEPARATOR) continue;
        if (!out.empty()) out += ' ';
        out += std::string(item.flags & MF_CHECKED ? "*" : "") + (item.flags & MF_GRAYED ? "~" : "") + std::to_string(item.id);
    }
    return out;
}

// Each test starts with one event page, "Scan", on button 0 and a fresh link cache. A test writes
// its event, calls open, then rightClickRow, and ends with ok or pressCancel; the event has to be
// written before open, as the page shows what is stored.
class FormatMenuSdk : public ::testing::Test {
protected:
    void SetUp() override
    {
        ConfigureState& state = configureState();
        // The state is shared by the whole process, so it is cleared before the test's values go
        // in and again in TearDown.
        state.resetForTests();
        state.ActiveHardwareName = kScanner;
        state.ActiveHardwareClsid = *GUID::parse("{C0000000-0000-0000-0000-0000000000C1}");
        state.DefinedPages = {{0, "Scan"}};
        state.ActiveButton = 0;
        writeCache();
        // Forgets the menus recorded and the answer chosen by an earlier test.
        scripted().menus.reset();
    }
    void TearDown() override
    {
        // The frame goes first, so that no page is still alive when the shared state is reset.
        frame.reset();
        configureState().resetForTests();
    }
    void open()
    {
        // A test may open several times; the old frame and its page are gone before the next one
        // is made.
        frame.reset();
        PropertyFrameParams params;
        params.caption = "Buttons";
        params.pages.push_back(buttonPageClsid(0));
        // The frame gets its page from this function, which lets the fixture keep a typed pointer
        // to it. The class id is ignored because the frame asks for one page only.
        frame = std::make_unique<PropertyFrame>(params, [this](const CLSID&, ComPtr<IPropertyPage>& page) {
            auto made = CKeyfoldEvent::make(LONG{0});
            // A plain pointer beside the frame's own reference: it is valid only as long as the
            // frame keeps the page.
            button = made.get();
            page = made;
            return S_OK;
        });
        ASSERT_EQ(frame->create(), S_OK);
        frame->window().show(SW_SHOW);
        processEvents();
        ASSERT_NE(button, nullptr);
    }
    // A right click on a row; choose is the command the menu answers (0 dismisses it).
    std::string rightClickRow(int row, int choose = 0)
    {
        // The answer must be set before the click, as the menu is answered while the click is
        // being handled.
        scripted().menus.choose(choose);
        ListBox& formats = button->listBox(IDC_FORMATS);
        const Rect r = formats.getItemRect(row);
        const std::size_t before = scripted().menus.shown().size();
        // The middle of the row's rectangle, so the click can't land on a neighbouring row.
        rightClick(formats, Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
        processEvents();
        return scripted().menus.shown().size() > before ? lastMenu() : "<none>";
    }
    // Presses OK and checks that the frame closed. The frame object itself stays until the next
    // open or TearDown.
    void ok()
    {
        frame->pressOk();
        processEvents();
        EXPECT_FALSE(frame->isOpen());
    }

    std::unique_ptr<PropertyFrame> frame;
    CKeyfoldEvent* button = nullptr;
};

// Item 280 is the only difference between the expected menus: it needs a registered locator that
// succeeds and the SDK folder that locator looks for. In the sixth case the 15 folder is there but
// its locator fails, and the 16 folder is missing, so 280 is absent.
TEST_F(FormatMenuSdk, MixedRasterContentIsOfferedOnlyWhenALocatorFindsItsSdk)
{
    struct Case {
        const char* why;
        bool registered;      // RecogKit16 and RecogKit15 registered
        bool failing15;       // a class answering E_FAIL (with "installed" set) under the 15 locator's id
        bool sdk16, sdk15;    // the SDK folders in the installation folder
        const char* menu;
    };
    // Registrations outlast a case, so each case registers or unregisters both real locators
    // first. The case with both SDKs has to stay at the top, because the mapping check is made on
    // the first one.
    const Case cases[] = {
        {"both SDK folders", true, false, true, true, "218 *216 217 32788 280"},
        {"only the 16 SDK", true, false, true, false, "218 *216 217 32788 280"},
        {"only the 15 SDK", true, false, false, true, "218 *216 217 32788 280"},
        {"SDK folders removed", true, false, false, false, "218 *216 217 32788"},
        {"locators unregistered, folders present", false, false, true, true, "218 *216 217 32788"},
        {"a failing 15 locator, the 16 SDK removed", true, true, false, true, "218 *216 217 32788"},
        {"a failing 15 locator beside the 16 SDK", true, true, true, false, "218 *216 217 32788 280"},
    };
    // Once a menu has mapped the library, later cases can't show that it was absent before, so the
    // mapping is checked in the first case only.
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::vector<std::string> registration =
            c.registered ? std::vector<std::string>{KF_RECOGKIT16, KF_RECOGKIT15}
                         : std::vector<std::string>{"-u", KF_RECOGKIT16, KF_RECOGKIT15};
        ASSERT_EQ(kf::com::runRegistrar(registration), 0);
        if (c.failing15) {
            // The test module registers both ids; the real 16 locator takes its own back.
            ASSERT_EQ(kf::com::runRegistrar({KF_TEST_SDK_LOCATORS}), 0);
            ASSERT_EQ(kf::com::runRegistrar({KF_RECOGKIT16}), 0);

        }
        placeSdkFolders(c.sdk16, c.sdk15);
        writePdfEvent(70);
        open();
        // Taken after open and before the click, which shows that opening the page alone doesn't
        // load the library.
        const bool mappedBefore = isMapped(kKernelApiFileName);
        EXPECT_EQ(rightClickRow(kPdfRow), c.menu);
        if (first) {
            EXPECT_FALSE(mappedBefore) << "no SDK library is mapped before the first menu";
            EXPECT_TRUE(isMapped(kKernelApiFileName)) << "the first menu maps the SDK libraries into this program";
            first = false;
        }
        EXPECT_EQ(button->IsPageDirty(), S_FALSE) << "a dismissed menu changes nothing";
        // Cancel ends the case without storing, and the next case writes the event anew.
        frame->pressCancel();
        processEvents();
    }
}

// Sends one command per opened page and reads the registry after OK, so each step covers the menu,
// the page and the stored value together.
TEST_F(FormatMenuSdk, PdfAAndMixedRasterContentAreStoredFromThePdfRow)
{
    ASSERT_EQ(kf::com::runRegistrar({KF_RECOGKIT16, KF_RECOGKIT15}), 0);
    placeSdkFolders(true, true);
    struct Step {
        const char* why;
        int command;
        const char* menu; // as shown before the command
        DWORD stored;
    };
    // The steps form a chain: what one stores is what the next menu shows. The first stores
    // kQualityMinimize | kPdfMrc, so the second opens with *218 and *280; its PDF/A command swaps
    // the bits, and the third opens with *32788. They can't be reordered singly.
    const Step steps[] = {
        {"MRC on", ID_USE_MRC, "*218 216 217 32788 280", kQualityMinimize | kPdfMrc},
        {"PDF/A on turns MRC off", ID_PDF_A, "*218 216 217 32788 *280", kQualityMinimize | kPdfA},
        {"MRC on turns PDF/A off", ID_USE_MRC, "*218 216 217 *32788 280", kQualityMinimize | kPdfMrc},
        {"the quality keeps MRC", ID_QUALITY_MAXIMIZE, "*218 216 217 32788 *280", kQualityMaximize | kPdfMrc},
        {"MRC off", ID_USE_MRC, "218 216 *217 32788 *280", kQualityMaximize},
    };
    // Written once, outside the loop, because each step must start from the value the previous one
    // stored.
    writePdfEvent(kQualityMinimize);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.why);
        open();
        // The menu is recorded when it is shown, so the text has the checks from before the chosen
        // command took effect.
        EXPECT_EQ(rightClickRow(kPdfRow, s.command), s.menu);
        EXPECT_EQ(button->IsPageDirty(), S_OK);
        ok();
        EXPECT_EQ(storedPdfQuality(), s.stored);
    }
}

TEST_F(FormatMenuSdk, OcrOptionsFromTheTextRowOpenTheEnginesWindowForTheTextFormat)
{
    ASSERT_EQ(kf::com::runRegistrar({KF_RECOGKIT16, KF_RECOGKIT15, KF_TEST_OCR_BRIDGE}), 0);
    placeSdkFolders(true, true);
    // Reads the format the options window was asked for. A missing key and a missing value both
    // give nullopt, which is unequal to any format.
    const auto recorded = [] {
        const auto key = Key::tryOpen(HKEY_CURRENT_USER, "Software\\KeyfoldTests\\OcrBridge");
        return key ? key->readDword("OptionsFormat") : std::nullopt;
    };
    for (const DWORD format : {DWORD{KFTRANSFER_RTF}, DWORD{KFTRANSFER_TXT}}) {
        SCOPED_TRACE(format);
        // Removes the record of the previous pass; otherwise the value left by the RTF pass could
        // be read in the TXT pass when no window was opened.
        Key::create(HKEY_CURRENT_USER, "Software").deleteTree("KeyfoldTests");
        // The event carries KFTRANSFER_OCR together with the format, while the record is compared
        // with the format alone.
        writeEvent(KFCNFGFLAG_STORE | KFCNFGFLAG_TEXT, kf::link::fullSignature(kEditorComponent, "Editor"), KFTRANSFER_OCR | format, 70);
        open();
        // The rest of the test needs the page to have put this event on the text row; if not, it
        // stops here.
        ASSERT_EQ(button->FormatRow(), kTextRow) << "fixture: the text row";
        const std::string menu = rightClickRow(kTextRow, kOcrOptionsCommand);
        // Only the one item is looked for, as the rest of the text row's menu is checked without a
        // window in the menu's own tests.
        EXPECT_NE(menu.find(std::to_string(kOcrOptionsCommand)), std::string::npos) << menu;
        EXPECT_EQ(recorded(), std::optional<DWORD>(format)) << "the options window was asked for the row's text format";
        EXPECT_EQ(button->IsPageDirty(), S_FALSE) << "the options window's answer changes nothing here";
        frame->pressCancel();
        processEvents();
    }
}

} // namespace
} // namespace kf::config
