// The button page's format options menu and the options page's hand-off, with real pages in one frame
// offscreen over the real settings store and a link cache from the broker's own writer.
#include "LinkEngine/LinkBroker/LinkCache.h"
#include "config/ConfigureState.h"
#include "config/KeyfoldEvent.h"
#include "config/KeyfoldProps.h"
#include "interfaces/LinkSignature.h"
#include "platform/com/Activation.h"
#include "platform/com/PictureObject.h"
#include "platform/com/Registrar.h"
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"
#include "tray/tests/TestTrayHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kf::config {
namespace {

using namespace kf::ui;
using namespace kf::ui::testing;
using kf::registry::Key;

// Must stay above the two paths: constants of one file are initialised in order, and both are
// built from this name.
const std::string kScanner = "Demo Scanner";
const std::string kEvents = "Software\\Trevalon\\Keyfold 4.0\\" + kScanner + "\\EventProfiles\\";
const std::string kConfigs = "Software\\Trevalon\\Keyfold 4.0\\" + kScanner + "\\ScanProfiles\\";

class Registered final : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE}), 0); }
};
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new Registered);

// Numbers the component from 1 in the last group, padded to twelve hex digits: 0 gives
// ...-000000000001. The mask keeps the number within four digits, so the text keeps a GUID's
// length and parses.
CLSID componentOf(std::size_t i)
{
    char text[64];
    std::snprintf(text, sizeof text, "{A0000000-0000-0000-0000-%012zX}", (i + 1) & 0xFFFF);
    return *GUID::parse(text);
}

// One folder link that takes every image format and PDF.
void writeCache()
{
    kf::link::LinkList list;
    kf::link::LinkEntry entry{};
    entry.component = componentOf(0);
    Image icon(32, 32);
    icon.fill(RGB(0, 0, 200));
    entry.picture = kf::com::createPicture(icon.toPictureBits());
    entry.flags = 0x102;
    entry.name = "Folder";
    entry.extensions = "BMP,GIF,PNG,TIF,JPG,JP2,PDF";
    entry.linkType = 0xF009;
    list.links.push_back(entry);
    ASSERT_EQ(kf::link::writeLinkCache(list), S_OK);
}

// Writes one button's event to the registry, and the "Colour" configuration it names if asked to.
// Without the configuration the event still refers to it by name, which is how a test gets a
// button page that cannot store.
void writeEvent(const std::string& key, DWORD flags, DWORD transfer, DWORD pdfQuality, bool withConfiguration = true)
{
    if (withConfiguration) {
        auto config = Key::create(HKEY_CURRENT_USER, kConfigs + "Colour");
        config.writeString("Name", "Colour");
        config.writeDword("PageWidth", 8500);
        config.writeDword("PageHeight", 11000);
    }
    auto event = Key::create(HKEY_CURRENT_USER, kEvents + key);
    event.writeString("Name", key);
    // The signature is built from the component and name that writeCache gives its link; the two
    // must agree for the event to find its destination.
    event.writeString("Link", kf::link::fullSignature(componentOf(0), "Folder"));
    event.writeString("ScanConfig", "Colour");
    event.writeDword("Flags", flags);
    event.writeDword("Transfer", transfer);
    event.writeDword("JPGQuality", 70);
    event.writeDword("PDFQuality", pdfQuality);
}

DWORD stored(const std::string& key, const char* value)
{
    const auto event = Key::tryOpen(HKEY_CURRENT_USER, kEvents + key);
    // A missing key and a missing value both read as 0xFFFFFFFF, so neither can pass for a stored
    // 0.
    return event ? event->readDword(value).value_or(0xFFFFFFFF) : 0xFFFFFFFF;
}

// The ids of the last menu shown, "*" before a checked one.
std::string lastMenu()
{
    // Reads the record of menus already shown, so the check marks are those from before the
    // scripted choice took effect.
    const auto& shown = scripted().menus.shown();
    if (shown.empty()) return "<none>";
    std::string out;
    for (const Menu::Item& item : shown.back().items) {
        if (item.flags & MF_SEPARATOR) continue;
        if (!out.empty()) out += ' ';
        out += (item.flags & MF_CHECKED ? "*" : "") + std::to_string(item.id);
    }
    return out;
}

// Opens real pages over a process-wide ConfigureState and a cache with one link. SetUp fills both
// before a page exists; a test then writes its events, calls open and works through the button and
// options pointers. Stored values are read back from the registry after OK.
class ButtonPageOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        ConfigureState& state = configureState();
        state.resetForTests();
        state.ActiveHardwareName = kScanner;
        state.ActiveHardwareClsid = *GUID::parse("{C0000000-0000-0000-0000-0000000000C1}");
        state.DefinedPages = {{0, "Scan"}};
        state.ActiveButton = 0;
        writeCache();
    }
    void TearDown() override
    {
        // The frame goes before the state, so the pages are not left standing over a state that
        // has been reset.
        frame.reset();
        configureState().resetForTests();
    }
    void open(bool withOptions)
    {
        PropertyFrameParams params;
        params.caption = "Buttons";
        params.pages.push_back(buttonPageClsid(0));
        if (withOptions) params.pages.push_back(CLSID_KeyfoldProps);
        // The factory notes each page's address before handing it over, which lets the tests reach
        // the concrete classes behind IPropertyPage.
        frame = std::make_unique<PropertyFrame>(params, [this](const CLSID& clsid, ComPtr<IPropertyPage>& page) {
            if (clsid == CLSID_KeyfoldProps) {
                auto made = CKeyfoldProps::make();
                options = made.get();
                page = made;
                return S_OK;
            }
            auto made = CKeyfoldEvent::make(LONG{0});
            button = made.get();
            page = made;
            return S_OK;
        });
        ASSERT_EQ(frame->create(), S_OK);
        frame->window().show(SW_SHOW);
        processEvents();
    }
    void rightClickRow(int row)
    {
        ListBox& formats = button->listBox(IDC_FORMATS);
        const Rect r = formats.getItemRect(row);
        // The middle of the row, so that the click cannot fall on a neighbouring one.
        rightClick(formats, Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
        processEvents();
    }

    std::unique_ptr<PropertyFrame> frame;
    // Not owning: both pointers are good only while the frame keeps its pages, and opening a new
    // frame sets them again.
    CKeyfoldEvent* button = nullptr;
    CKeyfoldProps* options = nullptr;
};

TEST_F(ButtonPageOptions, PdfRowMenuChecksTheQualityAndStoresPdfA)
{
    writeEvent("Scan", KFCNFGFLAG_STORE, KFTRANSFER_PDF | KFTRANSFER_MPAGE, 70 | kPdfMrc);
    open(false);
    ASSERT_NE(button, nullptr);
    // The choice is queued first, because the menu is answered as soon as the right click opens
    // it.
    scripted().menus.choose(ID_PDF_A);
    rightClickRow(3);
    EXPECT_EQ(lastMenu(), "218 *216 217 32788") << "no SDK: no MRC item";
    EXPECT_EQ(button->IsPageDirty(), S_OK);
    scripted().menus.choose(ID_QUALITY_MINIMIZE);
    rightClickRow(3);
    // The PDF/A item is now checked from the first choice. Quality item 216 still is too, since
    // the menu was shown before "minimize" was applied.
    EXPECT_EQ(lastMenu(), "218 *216 217 *32788");
    frame->pressOk();
    processEvents();
    EXPECT_FALSE(frame->isOpen());
    // Starting from 70 with MRC, the first choice swaps the MRC bit for PDF/A and the second
    // replaces 70 by 35; the bit and the number share one value, so each change must keep the
    // other's part.
    EXPECT_EQ(stored("Scan", "PDFQuality"), 35 | kPdfA) << "PDF/A on turned MRC off; the quality kept PDF/A";
}

TEST_F(ButtonPageOptions, JpegRowMenuAndRowsWithoutAMenu)
{
    writeEvent("Scan", KFCNFGFLAG_STORE, KFTRANSFER_JPG, 70);
    open(false);
    scripted().menus.choose(ID_QUALITY_MAXIMIZE);
    rightClickRow(2);
    EXPECT_EQ(lastMenu(), "218 *216 217 *32795 32790");
    // Counting the menus shows that none opened; lastMenu would simply return the JPEG row's
    // again.
    const std::size_t menus = scripted().menus.shown().size();
    rightClickRow(1);
    EXPECT_EQ(scripted().menus.shown().size(), menus) << "the TIFF row has no menu";
    frame->pressOk();
    processEvents();
    EXPECT_EQ(stored("Scan", "JPGQuality"), 90u);
    // The JPEG menu must leave the PDF quality alone, although both started at 70.
    EXPECT_EQ(stored("Scan", "PDFQuality"), 70u);
}

TEST_F(ButtonPageOptions, TheButtonPageTakesTheOptionBitsAndStoresThem)
{
    // With a configuration the button page stores; without one it stores nothing, so it must not take
    // the bits from the options page, which then stores them itself.
    for (const bool withConfiguration : {true, false}) {
        SCOPED_TRACE(withConfiguration ? "the button page stores" : "the button page cannot store");
        // Removes the first pass's configuration; otherwise the second pass would find "Colour"
        // and the button page could store after all.
        Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0").deleteTree(kScanner);
        writeEvent("Scan", KFCNFGFLAG_STORE, KFTRANSFER_PDF | KFTRANSFER_MPAGE, 70, withConfiguration);
        open(true);
        ASSERT_NE(options, nullptr);
        frame->selectPage(1);
        processEvents();
        ASSERT_EQ(options->selectedEvent(), 0);
        click(options->button(IDC_MULTI_DESTINATIONS));
        frame->pressOk();
        processEvents();
        EXPECT_FALSE(frame->isOpen());
        // Two bits are masked out, so the comparison does not depend on them. The rest must be
        // exact: the original flag, the one clicked and the edit mark, whichever page did the
        // storing.
        EXPECT_EQ(stored("Scan", "Flags") & ~(KFCNFGFLAG_USEADF | KFCNFGFLAG_USEFB),
                  KFCNFGFLAG_STORE | KFCNFGFLAG_MULTI_DEST | KFCNFGFLAG_USEREDIT);
        frame.reset();
    }
}

TEST_F(ButtonPageOptions, TheButtonPageSpreadsAcrossTheWidthTheOptionsPageGivesTheFrame)
{
    writeEvent("Scan", KFCNFGFLAG_STORE, KFTRANSFER_PDF, 70);
    open(true);
    ASSERT_NE(button, nullptr);
    PROPPAGEINFO own;
    ASSERT_EQ(button->GetPageInfo(&own), S_OK);
    // The width the frame adds beyond what the button page asks for.
    const LONG band = frame->pageArea().clientRect().width() - own.size.cx;
    ASSERT_GT(band, 0) << "fixture: the options page makes the frame wider than the button page";
    const Rect page = button->window().windowRect();
    // Starts at the page's left edge and moves right to the furthest edge of the four controls.
    LONG rightMost = page.left;
    for (int id : {IDC_FORMATS, IDC_CONFIGURATIONS, IDC_DELETE_CONFIG, IDC_DESTINATIONS}) rightMost = std::max(rightMost, button->item(id).windowRect().right);
    EXPECT_EQ(page.width(), frame->pageArea().clientRect().width());
    // If the page were widened with its controls left in place, the gap would be at least the
    // whole band; for a band of 100 it has to stay below 50.
    EXPECT_LT(page.right - rightMost, band / 2) << "the width the frame adds is not left empty at the page's right";
}

// The tray program as the pages see it: records the functions made active.
class ActiveEventTray final : public kf::tray::testing::QuietTray<ActiveEventTray> {
public:
    HRESULT SetActiveEvent(LONG event) override
    {
        activeEvents.push_back(event);
        return S_OK;
    }
    std::vector<LONG> activeEvents;
};

TEST_F(ButtonPageOptions, AFunctionPickedOnTheOptionsPageIsSwitchedToOnceWhenTheMultiFunctionTabShows)
{
    // Channels count from 0, so channel 0 is F1 and channel 3 is F4.
    for (const char* key : {"F1", "F2", "F3", "F4", "F5"}) writeEvent(key, KFCNFGFLAG_STORE, KFTRANSFER_PDF, 70);
    configureState().ActiveChannel = 0;
    ComPtr<ActiveEventTray> tray = ActiveEventTray::make();
    // The multi-function page has its own pointer and factory here, because open makes only the
    // page of button 0.
    CKeyfoldEvent* functions = nullptr;
    PropertyFrameParams params;
    params.caption = "Buttons";
    params.objects = {ComPtr<IUnknown>(static_cast<ITrayHandler*>(tray.get()))};
    params.pages = {buttonPageClsid(7), CLSID_KeyfoldProps};
    frame = std::make_unique<PropertyFrame>(params, [&](const CLSID& clsid, ComPtr<IPropertyPage>& page) {
        if (clsid == CLSID_KeyfoldProps) {
            auto made = CKeyfoldProps::make();
            options = made.get();
            page = made;
        } else {
            auto made = CKeyfoldEvent::make(CKeyfoldEvent::kMultiFunction);
            functions = made.get();
            page = made;
        }
        return S_OK;
    });
    ASSERT_EQ(frame->create(), S_OK);
    frame->window().show(SW_SHOW);
    processEvents();
    ASSERT_NE(functions, nullptr);
    EXPECT_EQ(kf::core::fieldText(functions->EventProfile().keyname), "F1");
    frame->selectPage(1);
    processEvents();
    // Drops the calls made while the frame opened, so that the count at the end covers the switch
    // alone.
    tray->activeEvents.clear();
    selectItem(options->comboBox(IDC_BUTTONS), 3);
    processEvents();
    ASSERT_EQ(configureState().ActiveChannel, 3) << "the options page moved the function";
    // Picking a function changes the shared channel at once, but the hidden page follows only when
    // its tab is shown.
    EXPECT_EQ(functions->StartChannel(), 0) << "the hidden page has not switched yet";
    frame->selectPage(0);
    processEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(functions->StartChannel(), 3);
    EXPECT_EQ(kf::core::fieldText(functions->EventProfile().keyname), "F4");
    EXPECT_EQ(functions->edit(IDC_FUNCTION_NAME).text(), "F4");
    EXPECT_EQ(functions->upDown(IDC_FUNCTION_SPIN).getPos(), 3);
    // Exactly one call with 3: a switch that was missed and one made twice both fail.
    EXPECT_EQ(std::count(tray->activeEvents.begin(), tray->activeEvents.end(), 3), 1) << "one switch";
    // Moving to another function is not an edit, so the page must stay clean.
    EXPECT_EQ(functions->IsPageDirty(), S_FALSE);
}

TEST_F(ButtonPageOptions, AnEventTheButtonPageTookIsNotStoredAgainFromTheOptionsPagesCopy)
{
    // The button page's format change is newer than the options page's copy of the event: once the
    // button page answers that it took the bits, the options page must leave the event to it.
    writeEvent("Scan", KFCNFGFLAG_STORE, KFTRANSFER_PDF | KFTRANSFER_MPAGE, 70);
    open(true);
    ASSERT_NE(options, nullptr);
    // The event was written as PDF, and row 2 makes it JPEG on the button page only; this is what
    // sets the two pages' copies apart.
    selectRow(button->listBox(IDC_FORMATS), 2);
    processEvents();
    ASSERT_EQ(button->FormatRow(), 2) << "fixture: the JPEG row";
    frame->selectPage(1);
    processEvents();
    click(options->button(IDC_MULTI_DESTINATIONS));
    frame->pressOk();
    processEvents();
    EXPECT_FALSE(frame->isOpen());
    // Only the low 16 bits are compared, which leaves any higher bits of the stored value out.
    // Together with the flag below, this shows that both pages' changes end up in one stored
    // event.
    EXPECT_EQ(stored("Scan", "Transfer") & 0xFFFF, KFTRANSFER_JPG & 0xFFFF) << "the button page's format stays";
    EXPECT_TRUE(stored("Scan", "Flags") & KFCNFGFLAG_MULTI_DEST);
}

} // namespace
} // namespace kf::config
