// The property frame's behaviours, each with scripted pages.
#include "platform/ui/tests/ScriptedPage.h"

#include "platform/core/SpecialFolders.h"
#include "platform/shell/Launch.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

using namespace kf::ui;
using namespace kf::ui::scripted_pages;
using namespace kf::ui::testing;

namespace {

// Runs a property frame over scripted pages and checks what it asks of them and when. Each test
// describes its pages, opens a frame through the fixture, drives it by tabs and buttons, and reads
// the shared book, where pages log their calls by name. Many tests clear that log before the step
// they measure, so counts cover only what follows. A page must be activated by showing its tab
// before its dirty state counts or it is applied. The last two tests use a page without any frame.
constexpr unsigned kWM_NOTIFYCONFIGCHANGE = WM_USER + 257;

// Holds what the pages of a test share. Frames are locals of the test bodies, so they release
// their pages before the book those pages log into is destroyed.
class PropertyFrameTest : public ::testing::Test {
protected:
    // A frame over the scripted pages with class ids 1, 2, ...; objects are given to every page.
    std::unique_ptr<PropertyFrame> open(std::vector<PageScript> scripts, std::vector<unsigned> classes = {},
                                        std::vector<ComPtr<IUnknown>> objects = {})
    {
        std::map<unsigned, PageScript> byClass;
        PropertyFrameParams params;
        params.caption = "Device Configuration";
        params.objects = std::move(objects);
        // The value is passed on to the first object when the frame asks which page to open on,
        // and a test below looks for it there.
        params.initialProperty = static_cast<DISPID>(0x99999999u);
        // Class ids count from 1, so the script at index 0 belongs to class 1.
        for (std::size_t i = 0; i < scripts.size(); ++i) byClass[static_cast<unsigned>(i + 1)] = scripts[i];
        // Without an explicit list the pages come in script order; a test passes its own list to
        // include a class that has no script.
        if (classes.empty())
            for (std::size_t i = 0; i < scripts.size(); ++i) classes.push_back(static_cast<unsigned>(i + 1));
        for (unsigned c : classes) params.pages.push_back(pageClass(c));
        auto frame = std::make_unique<PropertyFrame>(std::move(params), scriptedFactory(book, byClass));
        EXPECT_EQ(frame->create(), S_OK);
        frame->window().show(SW_SHOW);
        // Pending events are handled before the frame is handed out, so that tests start from a
        // shown, settled window.
        processEvents();
        return frame;
    }
    // The name must belong to a page that is still alive; at throws for one that was refused or
    // released.
    ScriptedPage& page(const std::string& name) { return *book.pages.at(name); }

    kf::testing::TempRoot root;
    PageBook book;
};

// 1
TEST_F(PropertyFrameTest, CreatesPagesByClassIdLeavingUnknownClassesOutFitsTheLargestPageAndSpreadsTheSmallerAcrossIt)
{
    std::vector<ComPtr<IUnknown>> objects{Browsing::make(pageClass(1)), Browsing::make(pageClass(1))};
    // Class 99 stands between the two known ones, so the tab order also shows that no gap is left.
    auto frame = open({{.name = "Small", .cx = 170, .cy = 60}, {.name = "Large", .cx = 220, .cy = 120}}, {1, 99, 2}, objects);
    ASSERT_EQ(frame->pageCount(), 2) << "class 99 cannot be created and is left out";
    EXPECT_EQ(frame->tabTitle(0), "Small");
    EXPECT_EQ(frame->tabTitle(1), "Large");
    // The order matters: a page gets its site first, then the objects, and only then is it asked
    // for its size and title.
    EXPECT_EQ(book.entries("Small:").at(0), "Small:SetPageSite");
    EXPECT_EQ(book.entries("Small:").at(1), "Small:SetObjects");
    EXPECT_EQ(book.entries("Small:").at(2), "Small:GetPageInfo");
    EXPECT_EQ(page("Large").receivedObjects, 2u);
    PROPPAGEINFO large;
    // The size comes back in pixels, while the script gives it in dialog units, so the page itself
    // is asked.
    ASSERT_EQ(page("Large").GetPageInfo(&large), S_OK);
    EXPECT_EQ(frame->pageArea().clientRect(), (Rect{0, 0, large.size.cx, large.size.cy}));
    EXPECT_EQ(frame->caption(), "Device Configuration");
    // The small page's controls spread across the large page's width, each edge by the same factor.
    PROPPAGEINFO small;
    ASSERT_EQ(page("Small").GetPageInfo(&small), S_OK);
    const Rect field = page("Small").mapDialogRect({60, 7, 100, 12});
    // The factor is about 220 / 170, or 1.29. An edge at 60 dialog units moves to where about 78
    // would be, and one at 100 to about 129.
    const double factor = static_cast<double>(large.size.cx) / small.size.cx;
    const Rect shown = page("Small").item(kField).windowRect();
    // The control's rectangle is in screen coordinates and has to be brought into the page before
    // comparing.
    const Point topLeft = page("Small").window().screenToClient(Point{shown.left, shown.top});
    // One pixel of tolerance allows for rounding of the scaled edges.
    EXPECT_NEAR(topLeft.x, field.left * factor, 1.0);
    EXPECT_NEAR(topLeft.x + shown.width(), field.right * factor, 1.0);
    EXPECT_EQ(shown.height(), field.height()) << "heights stay";
}

TEST_F(PropertyFrameTest, LeavesOutAPageThatRefusesTheObjects)
{
    auto frame = open({{.name = "Single", .setObjectsResult = E_INVALIDARG}, {.name = "Any"}});
    ASSERT_EQ(frame->pageCount(), 1);
    EXPECT_EQ(frame->tabTitle(0), "Any");
    EXPECT_EQ(book.pages.count("Single"), 0u) << "the refused page is released, not kept hidden";
    EXPECT_EQ(book.log.front(), "Single:SetPageSite");
    EXPECT_EQ(book.entries("Single:").back(), "Single:SetPageSite(null)") << "its site is taken back, no page info is asked";
}

// 2
TEST_F(PropertyFrameTest, OpensOnThePageTheFirstObjectNamesElseOnTheFirstTab)
{
    // The object names class 2, which is the second tab.
    const ComPtr<Browsing> browsing = Browsing::make(pageClass(2));
    auto frame = open({{.name = "A"}, {.name = "B"}}, {}, {browsing});
    EXPECT_EQ(frame->currentPage(), 1);
    // The object is asked exactly once, with the property id the fixture put into the parameters.
    EXPECT_EQ(browsing->asked, (std::vector<DISPID>{static_cast<DISPID>(0x99999999u)}));
    EXPECT_TRUE(book.entries("A:Activate").empty()) << "the first tab was not shown, so it is not activated";
    // The first frame is let go before the next one opens over the same book.
    frame.reset();

    auto plain = open({{.name = "C"}, {.name = "D"}});
    EXPECT_EQ(plain->currentPage(), 0) << "no object offers IPerPropertyBrowsing";
}

// 3
TEST_F(PropertyFrameTest, ActivatesAPageWhenItsTabIsFirstShownAndKeepsItsWindowWhileHidden)
{
    auto frame = open({{.name = "A"}, {.name = "B"}});
    EXPECT_EQ(book.entries("A:Activate").size(), 1u);
    EXPECT_EQ(book.entries("A:Show"), (std::vector<std::string>{"A:Show(1)"}));
    EXPECT_TRUE(book.entries("B:Activate").empty());

    // Going 1, 0, 1 shows B twice and hides it once, which separates the first showing from later
    // ones.
    frame->selectPage(1);
    frame->selectPage(0);
    frame->selectPage(1);
    EXPECT_EQ(book.entries("B:Activate").size(), 1u) << "activated once";
    // The numbers are show commands: 1 (SW_SHOWNORMAL) at activation, 0 (SW_HIDE) on leaving and 5
    // (SW_SHOW) on each return.
    EXPECT_EQ(book.entries("A:Show"), (std::vector<std::string>{"A:Show(1)", "A:Show(0)", "A:Show(5)", "A:Show(0)"}));
    EXPECT_EQ(book.entries("B:Show"), (std::vector<std::string>{"B:Show(1)", "B:Show(0)", "B:Show(5)"}));
    EXPECT_TRUE(page("A").isWindow()) << "a hidden page keeps its window";
    EXPECT_FALSE(page("A").window().isVisible());
    EXPECT_TRUE(page("B").window().isVisible());
}

// 4
TEST_F(PropertyFrameTest, EnablesApplyWhileAnActivatedPageIsDirty)
{
    auto frame = open({{.name = "A"}, {.name = "B"}});
    EXPECT_FALSE(frame->isApplyEnabled());
    page("B").setDirty(true);
    EXPECT_FALSE(frame->isApplyEnabled()) << "B is not activated: its state does not count";
    page("A").setDirty(true);
    EXPECT_TRUE(frame->isApplyEnabled());
    page("A").setDirty(false);
    EXPECT_FALSE(frame->isApplyEnabled());
    // B was marked dirty earlier, while hidden. Showing its tab activates it, and the dirty state
    // it already had begins to count.
    frame->selectPage(1);
    EXPECT_TRUE(frame->isApplyEnabled()) << "B is activated now and dirty";
}

// 5
TEST_F(PropertyFrameTest, AppliesEveryActivatedPageInTabOrderAndStopsAtAFailure)
{
    // B has a single failing result in its script, so its first Apply fails and the next one
    // succeeds.
    auto frame = open({{.name = "A"}, {.name = "B", .applyResults = {E_FAIL}}, {.name = "C"}});
    // Every tab is visited because only activated pages are applied. Ending on tab 0 makes the
    // later jump to B visible.
    frame->selectPage(2);
    frame->selectPage(1);
    frame->selectPage(0);
    book.log.clear();
    frame->pressOk();
    std::vector<std::string> applies;
    for (const auto& e : book.log)
        if (e.ends_with(":Apply")) applies.push_back(e);
    // C is missing from the list because the pass ended at B, before reaching it.
    EXPECT_EQ(applies, (std::vector<std::string>{"A:Apply", "B:Apply"})) << "clean pages are applied too; B's failure ends the pass";
    EXPECT_TRUE(frame->isOpen());
    EXPECT_EQ(frame->currentPage(), 1) << "the failing page comes to the front";

    book.log.clear();
    frame->pressOk();
    // One Apply for each page: A is applied again although it succeeded before the failure.
    EXPECT_EQ(book.entries("A:Apply").size() + book.entries("B:Apply").size() + book.entries("C:Apply").size(), 3u);
    EXPECT_FALSE(frame->isOpen());
    EXPECT_EQ(frame->result(), IDOK);
    // Deactivation comes once per page, when the frame closes; the failed attempt left it open.
    for (const char* name : {"A", "B", "C"}) EXPECT_EQ(book.entries(std::string(name) + ":Deactivate").size(), 1u) << name;
}

TEST_F(PropertyFrameTest, AppliesPagesThatBecameDirtyAgainUpToThreePasses)
{
    // B marks A dirty when applied, and Stubborn turns dirty again more often than the frame is
    // willing to repeat.
    auto frame = open({{.name = "A"}, {.name = "B", .dirtiesOnApply = "A"}, {.name = "Stubborn", .dirtyAgainAfterApply = 10}});
    frame->selectPage(1);
    frame->selectPage(2);
    book.log.clear();
    frame->pressApply();
    EXPECT_TRUE(book.log.empty()) << "Apply is disabled while no page is dirty";
    page("A").setDirty(true);
    // Pass one applies A, B and Stubborn; B dirties A again. Pass two takes the dirty A and
    // Stubborn, and pass three Stubborn alone. That gives 2, 1 and 3 calls.
    frame->pressApply();
    EXPECT_EQ(book.entries("A:Apply").size(), 2u) << "B's Apply made A dirty again: A gets a second pass";
    EXPECT_EQ(book.entries("B:Apply").size(), 1u);
    EXPECT_EQ(book.entries("Stubborn:Apply").size(), 3u) << "three passes at most";
    EXPECT_TRUE(frame->isOpen()) << "Apply keeps the frame open";
}

// 6
TEST_F(PropertyFrameTest, CancelAndClosingDeactivateTheActivatedPagesOnly)
{
    auto frame = open({{.name = "A"}, {.name = "B"}});
    page("A").setDirty(true);
    frame->pressCancel();
    EXPECT_EQ(frame->result(), IDCANCEL);
    EXPECT_EQ(book.entries("A:Deactivate").size(), 1u);
    EXPECT_TRUE(book.entries("B:Deactivate").empty());
    EXPECT_TRUE(book.entries("A:Apply").empty()) << "nothing is applied";

    // The page has a new name because the first frame, though closed, still exists and shares the
    // book.
    auto closed = open({{.name = "C"}});
    // Closing the window itself must end the same way as the Cancel button.
    widgetOf(closed->window())->close();
    EXPECT_FALSE(closed->isOpen());
    EXPECT_EQ(closed->result(), IDCANCEL);
    EXPECT_EQ(book.entries("C:Deactivate").size(), 1u);
}

// 7
TEST_F(PropertyFrameTest, PagesReachTheFrameThroughItsInterface)
{
    auto frame = open({{.name = "A"}, {.name = "B", .withInnerDialog = true}});
    frame->selectPage(1);
    // What follows goes through the pointer a page gets, to show that a page can do all this
    // without knowing the frame's class.
    Frame* reached = page("A").frame();
    ASSERT_EQ(reached, frame.get());

    reached->enableOk(false);
    EXPECT_FALSE(frame->isOkEnabled());
    frame->pressOk();
    EXPECT_TRUE(frame->isOpen()) << "a disabled OK does nothing";
    reached->enableOk(true);
    reached->enableCancel(false);
    EXPECT_FALSE(frame->isCancelEnabled());
    frame->pressCancel();
    EXPECT_TRUE(frame->isOpen()) << "a disabled Cancel does nothing";
    reached->enableCancel(true);
    reached->enableTabs(false);
    frame->selectPage(0);
    EXPECT_EQ(frame->currentPage(), 1) << "disabled tabs do not change";
    // The tabs are enabled again so that the rest of the test works on a normal frame.
    reached->enableTabs(true);

    reached->setCaption("Keyfold 4.6 Properties for fi-7160");
    EXPECT_EQ(frame->window().text(), "Keyfold 4.6 Properties for fi-7160");
    reached->setContextHelp(true);
    EXPECT_TRUE(frame->isContextHelpShown());
    reached->centreOnWorkArea();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const Rect placed = frame->window().windowRect();
    // Half of the free space goes on each side: a frame 300 wide in an area of 800 would start 250
    // from its left edge. One pixel is allowed for rounding.
    EXPECT_NEAR(placed.left, area.left() + (area.width() - placed.width()) / 2, 1);
    EXPECT_NEAR(placed.top, area.top() + (area.height() - placed.height()) / 2, 1);

    book.log.clear();
    // B's inner dialog receives the message after B itself, and A hears it although the call came
    // through A's own frame pointer.
    reached->broadcast(kWM_NOTIFYCONFIGCHANGE, 0, 0);
    const std::string m = "message " + std::to_string(kWM_NOTIFYCONFIGCHANGE);
    EXPECT_EQ(book.log, (std::vector<std::string>{"A:" + m, "B:" + m, "B.inner:" + m})) << "every page and its dialogs, in tab order, sender included";

    // Starting from true means that a false afterwards also proves the hook ran.
    bool nested = true;
    // The hook runs inside A's Apply, while the outer pass is still going on. The outer call is
    // still expected to succeed.
    page("A").applyHook = [&] { nested = page("A").frame()->apply(); };
    EXPECT_TRUE(reached->apply());
    EXPECT_FALSE(nested) << "an apply asked for during an apply does nothing";

    reached->close(IDCANCEL);
    EXPECT_EQ(frame->result(), IDCANCEL);
}

// 8
TEST_F(PropertyFrameTest, HelpGoesToThePageWithAHelpFileAndF1AsksForHelpOnTheFocusedControl)
{
    auto frame = open({{.name = "A", .helpFile = "RA4Zozi\\RA4Zozi.htm"}, {.name = "B"}});
    EXPECT_TRUE(frame->isHelpEnabled());
    frame->pressHelp();
    EXPECT_EQ(book.entries("A:Help").size(), 1u);
    // The page is handed the help folder and adds its own file name, as the default help test
    // below shows.
    EXPECT_EQ(page("A").helpDirectory, kf::core::folderPath(kf::core::Folder::Help).string());
    frame->selectPage(1);
    EXPECT_FALSE(frame->isHelpEnabled()) << "B names no help file";
    frame->selectPage(0);

    // The page sees the key but does not consume it, so it goes on and becomes a help request for
    // the control that has the focus.
    pressKey(page("A").item(kField), VK_F1);
    ASSERT_FALSE(page("A").keys.empty());
    EXPECT_EQ(page("A").keys.front(), VK_F1) << "the page's TranslateAccelerator sees F1 first";
    ASSERT_EQ(page("A").helpRequests.size(), 1u);
    EXPECT_EQ(page("A").helpRequests[0].controlId, kField);

    // The context-help button: the next click names the control under it, statics included.
    frame->setContextHelp(true);
    frame->enterHelpMode();
    click(page("A").item(kNote), Point{3, 3});
    // The count includes the earlier F1 request, so the click has added exactly one.
    ASSERT_EQ(page("A").helpRequests.size(), 2u);
    EXPECT_EQ(page("A").helpRequests[1].controlId, kNote);
    // The click is given in the control's own coordinates, while the request carries screen
    // coordinates.
    EXPECT_EQ(page("A").helpRequests[1].mousePosition, page("A").item(kNote).clientToScreen({3, 3}));
}

// 9
TEST_F(PropertyFrameTest, KeysGoToTheCurrentPagesTranslateAcceleratorFirst)
{
    auto frame = open({{.name = "A"}, {.name = "Eager", .consumeKeys = true}});
    typeText(page("A").item(kField), "x");
    EXPECT_EQ(page("A").edit(kField).text(), "x");
    // The page sees virtual key codes rather than characters, so a typed small x is recorded as
    // capital X.
    EXPECT_EQ(page("A").keys, (std::vector<unsigned>{'X'}));

    frame->selectPage(1);
    // Eager takes every key for itself, so its field stays empty although the key was seen.
    typeText(page("Eager").item(kField), "y");
    EXPECT_EQ(page("Eager").edit(kField).text(), "") << "S_OK from TranslateAccelerator consumed the key";
    EXPECT_EQ(page("Eager").keys, (std::vector<unsigned>{'Y'}));

    frame->selectPage(0);
    pressKey(page("A").item(kField), VK_ESCAPE);
    EXPECT_EQ(frame->result(), IDCANCEL) << "Escape, not taken by the page, cancels the frame";
}

TEST_F(PropertyFrameTest, AKeyThePageReplacesIsTypedAsTheReplacementAndSeenOnce)
{
    // The map leads from the pressed key to the one typed in its place. The last member lists the
    // keys the page saw, which are the original ones and not the replacements.
    struct Row {
        const char* reason;
        std::map<unsigned, unsigned> replace;
        const char* typed;
        const char* shown;
        std::vector<unsigned> seen;
    };
    const Row rows[] = {
        {"period becomes comma", {{VK_OEM_PERIOD, VK_OEM_COMMA}}, "8.5", "8,5", {'8', VK_OEM_PERIOD, '5'}},
        {"comma becomes the keypad's decimal key", {{VK_OEM_COMMA, VK_DECIMAL}}, "1,2", "1.2", {'1', VK_OEM_COMMA, '2'}},
        {"a letter becomes a digit", {{'X', '7'}}, "axb", "a7b", {'A', 'X', 'B'}},
        {"keys without a replacement pass", {}, "8.5,", "8.5,", {'8', VK_OEM_PERIOD, '5', VK_OEM_COMMA}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        // In the first row, typing 8.5 offers the page 8, period and 5; the period is typed as a
        // comma and the field ends up with 8,5.
        auto frame = open({{.name = "A", .replaceKeys = row.replace}});
        typeText(page("A").item(kField), row.typed);
        EXPECT_EQ(page("A").edit(kField).text(), row.shown);
        EXPECT_EQ(page("A").keys, row.seen) << "the typed replacement does not reach the page again";
        // The frame goes first, since its pages still log into the book while being released. The
        // book is then emptied because each row uses the name A again.
        frame.reset();
        book = {};
    }
}

// 10
TEST_F(PropertyFrameTest, RunsModallyThroughTheRunnerWhileOtherWindowsTimersKeepRunning)
{
    // An unrelated window that counts its timer ticks, used to show that a modal frame does not
    // stop the event loop for others.
    class Ticker : public Dialog {
    public:
        Ticker() : Dialog(DialogTemplate{400, "Ticker", 60, 30, kCaption, {}, {}}) {}
        int ticks = 0;

    protected:
        void onTimer(std::uint32_t) override { ++ticks; }
    } ticker;
    ASSERT_TRUE(ticker.create());
    ticker.setTimer(1, 5);

    std::map<unsigned, PageScript> scripts{{1, {.name = "A"}}, {2, {.name = "B"}}};
    PropertyFrameParams params;
    params.caption = "Scan Configuration Properties";
    params.pages = {pageClass(1), pageClass(2)};
    // The script plays the user during the modal run, so it must be in place before
    // showPropertyFrame, which returns only when the run is over.
    scripted().modal.onNextRun([&](ModalSession& session) {
        ASSERT_NE(session.frame(), nullptr);
        EXPECT_TRUE(session.window().isVisible());
        // Counting from here leaves out ticks that came before the frame was running.
        const int before = ticker.ticks;
        EXPECT_TRUE(waitUntil([&] { return ticker.ticks > before + 2; })) << "the other window's timer runs during the frame";
        // Showing B activates it; otherwise OK would apply only A and the count for B below would
        // be 0.
        session.frame()->selectPage(1);
        session.frame()->pressOk();
    });
    EXPECT_EQ(showPropertyFrame(params, scriptedFactory(book, scripts)), S_OK);
    EXPECT_EQ(scripted().modal.runs(), 1);
    EXPECT_EQ(book.entries("A:Apply").size(), 1u);
    EXPECT_EQ(book.entries("B:Apply").size(), 1u);
    EXPECT_TRUE(book.entries("A:SetPageSite(null)").size() == 1u) << "the frame lets go of its pages at the end";
    EXPECT_TRUE(book.pages.empty()) << "every page object was released";
}

// 11
TEST_F(PropertyFrameTest, WithoutADisplayFramesAndDialogsAreRefusedAtOnce)
{
    NoDisplayRunner noDisplay;
    // The runner is shared by all tests. It is declared before the guard, so the guard puts the
    // scripted one back before this one is destroyed, even when an assertion leaves early.
    setModalRunner(&noDisplay);
    struct RestoreScript {
        ~RestoreScript() { setModalRunner(&scripted().modal); }
    } restore;

    std::map<unsigned, PageScript> scripts{{1, {.name = "A"}}, {2, {.name = "B"}}};
    PropertyFrameParams params;
    params.caption = "Link Properties";
    params.pages = {pageClass(1), pageClass(2)};
    EXPECT_EQ(showPropertyFrame(params, scriptedFactory(book, scripts)),
              HRESULT_FROM_WIN32(ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION));
    // One Deactivate means that the frame had already been built and its first page activated when
    // the runner refused it.
    EXPECT_EQ(book.entries("A:Deactivate").size(), 1u) << "the refused frame is cancelled";
    EXPECT_TRUE(book.entries("A:Apply").empty()) << "nothing is applied";
    EXPECT_TRUE(book.pages.empty()) << "every page object was released";

    Dialog dialog(DialogTemplate{401, "Question", 60, 30, kCaption, {}, {}});
    // A result of -1 tells a dialog that could not run from one that ended with a button's id.
    EXPECT_EQ(dialog.doModal(), -1);
    EXPECT_FALSE(dialog.isWindow()) << "the refused dialog leaves no window";
}

TEST(PropertyPageBase, GivesTheFrameworkDefaults)
{
    PageBook book;
    ComPtr<IPropertyPage> page = ScriptedPage::make(PageScript{.name = "Defaults", .cx = 100, .cy = 40}, book);
    // Inside this test the name hides the scripted() function. The reference stays valid as long
    // as the page pointer above holds the object.
    ScriptedPage& scripted = *book.pages.at("Defaults");
    PROPPAGEINFO info;
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    // The script's 100 by 40 are dialog units, and the page reports them converted to pixels.
    EXPECT_EQ(info.size, scripted.dialogUnits().toPixels(100, 40));
    EXPECT_EQ(info.pszTitle, "Defaults");
    EXPECT_EQ(info.pszHelpFile, "");
    EXPECT_EQ(page->GetPageInfo(nullptr), E_POINTER);
    EXPECT_EQ(page->Show(SW_SHOW), E_UNEXPECTED) << "no window yet";
    EXPECT_EQ(page->Help(""), E_OUTOFMEMORY) << "no help file";
    // A count of 1 with no array is refused, and the page has to check this before reading any
    // object.
    EXPECT_EQ(page->SetObjects(1, nullptr), E_POINTER);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);

    // Records the status flags a page reports. The site lives on the stack, so its reference
    // counts are fixed numbers and Release deletes nothing.
    struct Site final : IPropertyPageSite {
        std::vector<DWORD> changes;
        HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
        ULONG AddRef() override { return 2; }
        ULONG Release() override { return 1; }
        HRESULT OnStatusChange(DWORD flags) override
        {
            changes.push_back(flags);
            return S_OK;
        }
        HRESULT GetLocaleID(LCID*) override { return E_NOTIMPL; }
        HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
        HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }
    } site;
    page->SetPageSite(&site);
    scripted.setDirty(true);
    scripted.setDirty(true);
    scripted.setDirty(false);
    scripted.setDirty(true, false);
    // Four calls give two reports: dirty, nothing for the repeat, clean, and nothing for the last
    // one, whose second argument turns the report off. The page is still dirty after it.
    EXPECT_EQ(site.changes, (std::vector<DWORD>{PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE, PROPPAGESTATUS_CLEAN}))
        << "the site hears only of changes";
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    // The site is destroyed before the page, which was declared earlier, so the page has to drop
    // its pointer first.
    page->SetPageSite(nullptr);

    // A query succeeds for an interface the page has and fails for one it does not offer.
    ComPtr<IPropertyPage> again;
    EXPECT_EQ(page.as(again), S_OK);
    ComPtr<IPerPropertyBrowsing> none;
    EXPECT_EQ(page.as(none), E_NOINTERFACE);
}

TEST(PropertyPageBase, DefaultHelpOpensThePagesHelpFileInTheFramesHelpDirectory)
{
    kf::testing::TempRoot root;
    PageBook book;
    ComPtr<IPropertyPage> page =
        ScriptedPage::make(PageScript{.name = "Helped", .helpFile = "RA4Zozi\\RA4Zozi.htm"}, book);
    const auto folder = root.path() / "Help";
    // The same call is made twice and only the file's presence differs, so the change of result
    // comes from that alone.
    EXPECT_EQ(page->Help(folder.string()), E_FAIL) << "the file is not there yet";
    kf::testing::writeTestFile(folder / "RA4Zozi" / "RA4Zozi.htm", "<html/>");
    EXPECT_EQ(page->Help(folder.string()), S_OK);
    // A single launch shows that the failed attempt started nothing.
    ASSERT_EQ(scripted().launches.size(), 1u);
    // The script names the file with a backslash, and the opened address must have it as a folder
    // separator.
    EXPECT_EQ(scripted().launches[0], (std::vector<std::string>{"xdg-open", kf::shell::fileUrl(folder / "RA4Zozi/RA4Zozi.htm")}));
}

} // namespace
