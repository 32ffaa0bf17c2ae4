// The desktop link's properties page offscreen in a real frame, over the broker of this process, the
// real settings store and DeskLink's stand-in with its folder pane.
#include "links/desklink/tests/DeskLinkPageWorld.h"

#include "interfaces/ILinkBroker.h"
#include "interfaces/LinkSignature.h"
#include "links/desklink/DeskLinkSettings.h"
#include "links/desklink/RarevEzovLink.h"
#include "outside/desklink/testing/DeskLinkScript.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/StringTable.h"
#include "platform/registry/Registry.h"
#include "platform/ui/TextPopup.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <QTreeWidget>
#include <QWidget>

namespace fs = std::filesystem;
using namespace kf::ui;
using namespace kf::ui::testing;
using kf::desklink::CRarevEzovProps;
using kf::desklink::IDC_FOLDER_LABEL;
using kf::desklink::IDC_SCAN_TO_CURRENT;
using kf::desklink::kPollTimer;

namespace kf::testing {
namespace {

// Adds shortcuts for the folder label and the check box. tick() goes through a click instead of
// setting the state, so the page meets it as a user's choice.
class DeskLinkPropertiesPage : public DeskLinkPageWorld {
protected:
    std::string label(CRarevEzovProps& p) { return p.staticControl(IDC_FOLDER_LABEL).text(); }
    void tick(CRarevEzovProps& p) { click(p.item(IDC_SCAN_TO_CURRENT)); }
};

// With nothing stored, opening alone has to do the whole set-up: make the folder, record Documents
// as the location, store the values and select the folder. The page must still count as unchanged
// afterwards, as the user has chosen nothing yet.
TEST_F(DeskLinkPropertiesPage, FirstUseMakesKeyfoldDocsAndSelectsIt)
{
    CRarevEzovProps& p = openProperties();

    EXPECT_EQ(frame->caption(), "Keyfold 4.6 Link Properties");
    EXPECT_TRUE(frame->isContextHelpShown());
    EXPECT_EQ(frame->tabTitle(0), "DeskLink");
    EXPECT_TRUE(fs::is_directory(keyfoldDocs)) << "Keyfold Docs is made in the Documents folder";
    EXPECT_EQ(linkValue("DefaultFolder"), keyfoldDocs);
    EXPECT_EQ(linkValue("Location"), documents);
    EXPECT_EQ(linkValue("ScanToSelFolder"), "0") << "the set-up writes the check box";
    EXPECT_EQ(DeskLinkScript::calls("SetCurrentFolder"), std::vector<std::string>{"SetCurrentFolder(\"\", \"" + keyfoldDocs + "\") = 0x00000000"});
    EXPECT_EQ(selectedInPane(p), "Keyfold Docs/");
    EXPECT_EQ(label(p), fs::path(documents).filename().string() + "/Keyfold Docs/");
    EXPECT_TRUE(p.isTimerRunning(kPollTimer));
    EXPECT_EQ(p.IsPageDirty(), S_FALSE);
    EXPECT_EQ(layoutProblems(p.window()), std::vector<std::string>{});
}

TEST_F(DeskLinkPropertiesPage, TickingTheBoxIsAppliedAndPutsDeskLinksCurrentFolderBack)
{
    // This folder has to be set before the page opens: the page asks for DeskLink's current folder
    // once while opening and hands it back on Apply.
    const std::string before = (root.path() / "elsewhere").string() + "/";
    fs::create_directories(before);
    DeskLinkScript::set("CurrentFolder", before);
    CRarevEzovProps& p = openProperties();
    ASSERT_TRUE(p.isPanePrepared());
    EXPECT_EQ(DeskLinkScript::calls("CurrentFolder"), std::vector<std::string>{"CurrentFolder() = 0x00000000"});

    // The first poll is let pass before the click, so that the dirty state seen below comes from
    // the check box and not from the folder.
    ASSERT_TRUE(fireTimer(p, kPollTimer));
    tick(p);
    EXPECT_EQ(p.IsPageDirty(), S_OK);
    EXPECT_TRUE(frame->isApplyEnabled());
    frame->pressApply();
    waitUntilIdle(p);
    EXPECT_EQ(p.IsPageDirty(), S_FALSE);
    EXPECT_EQ(linkValue("ScanToSelFolder"), "1");
    EXPECT_EQ(linkValue("DefaultFolder"), keyfoldDocs);
    const auto calls = DeskLinkScript::calls("SetCurrentFolder");
    // calls[0] is the set-up selecting Keyfold Docs, calls[1] the one made by Apply.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], "SetCurrentFolder(\"\", \"" + before + "\") = 0x00000000") << "DeskLink's folder from before the page opened";
}

TEST_F(DeskLinkPropertiesPage, AnotherFolderDirtiesThePageAndGoingBackKeepsItDirty)
{
    fs::create_directories(documents + "/Invoices");
    CRarevEzovProps& p = openProperties();
    ASSERT_TRUE(p.isPanePrepared());
    // Polls are fired by hand, so the test needn't wait for the timer's interval. The first sets
    // the base for comparison; a change of folder shows from the second on.
    ASSERT_TRUE(fireTimer(p, kPollTimer));
    EXPECT_EQ(p.IsPageDirty(), S_FALSE) << "the first poll takes the selection as it is";

    ASSERT_TRUE(selectInPane(p, "Invoices"));
    ASSERT_TRUE(fireTimer(p, kPollTimer));
    EXPECT_EQ(p.IsPageDirty(), S_OK);
    EXPECT_EQ(label(p), fs::path(documents).filename().string() + "/Invoices/");
    ASSERT_TRUE(selectInPane(p, "Keyfold Docs"));
    ASSERT_TRUE(fireTimer(p, kPollTimer));
    EXPECT_EQ(p.IsPageDirty(), S_OK) << "the poll never makes the page clean again";

    ASSERT_TRUE(selectInPane(p, "Invoices"));
    fireTimer(p, kPollTimer);
    frame->pressOk();
    EXPECT_EQ(linkValue("DefaultFolder"), documents + "/Invoices/");
    EXPECT_EQ(linkValue("ScanToSelFolder"), "0");
}

TEST_F(DeskLinkPropertiesPage, AStoredFolderDeskLinkDoesNotKnowGetsTheFullSetUp)
{
    const std::string gone = deskRoot + "Gone/";
    DeskLinkScript::set("RefusedFolders", gone);
    kf::registry::Key::create(HKEY_CURRENT_USER, kPageLinkKey).writeString("DefaultFolder", gone);
    CRarevEzovProps& p = openProperties();

    EXPECT_TRUE(p.isPanePrepared());
    EXPECT_TRUE(fs::is_directory(keyfoldDocs));
    EXPECT_EQ(linkValue("DefaultFolder"), keyfoldDocs);
    EXPECT_EQ(DeskLinkScript::calls("SetCurrentFolder").size(), 1u) << "the set-up ran in full in the second attempt";
    EXPECT_EQ(selectedInPane(p), "Keyfold Docs/");
}

TEST_F(DeskLinkPropertiesPage, ABrokerWithoutContainerAtApplyKeepsTheChoiceAndTellsTheUser)
{
    CRarevEzovProps& p = openProperties();
    tick(p);
    // The container fails from here on, after the opening has succeeded, so the failure meets
    // Apply alone.
    host->failContainer = true;
    scripted().messageBoxes.answer(IDOK);
    frame->pressApply();
    EXPECT_EQ(scripted().messageBoxes.shown().size(), 1u) << "one box";
    EXPECT_EQ(linkValue("ScanToSelFolder"), "0") << "nothing written";
    EXPECT_EQ(p.IsPageDirty(), S_OK);
    // Apply is called directly this time to check its result code, with an answer of its own ready
    // for the message box.
    scripted().messageBoxes.answer(IDOK);
    EXPECT_EQ(p.Apply(), E_FAIL);
    EXPECT_TRUE(frame->isOpen());
}

TEST_F(DeskLinkPropertiesPage, ABrokerWithoutContainerAtOpeningLeavesThePageUnprepared)
{
    // Failing before the page opens keeps the set-up from the settings altogether. The link's key
    // isn't even created, which value() reports as "<no key>" and not as "<absent>".
    host->failContainer = true;
    CRarevEzovProps& p = openProperties();
    EXPECT_FALSE(p.isPanePrepared());
    EXPECT_EQ(label(p), "");
    EXPECT_EQ(p.button(IDC_SCAN_TO_CURRENT).getCheck(), BST_UNCHECKED);
    EXPECT_FALSE(p.isTimerRunning(kPollTimer));
    EXPECT_EQ(linkValue("DefaultFolder"), "<no key>");
}

TEST_F(DeskLinkPropertiesPage, HelpOpensTheTopicAndEachControlShowsItsOwn)
{
    const auto document = kf::core::folderPath(kf::core::Folder::Help) / "RA4Zozi" / "RA4Zozi.htm";
    // A help document is made just when none is there, and removed again at the end; an existing
    // one is used as it is.
    const bool made = !fs::exists(document);
    if (made) writeTestFile(document, "<html/>");
    CRarevEzovProps& p = openProperties();
    EXPECT_EQ(p.Help(""), S_OK);
    pressKey(p.item(IDC_SCAN_TO_CURRENT), VK_F1);
    processEvents();
    ASSERT_EQ(scripted().launches.size(), 2u) << "Help and F1 open the document";
    for (const auto& launch : scripted().launches) EXPECT_NE(launch.back().find("RA4Zozi.htm"), std::string::npos) << launch.back();
    EXPECT_FALSE(currentTextPopup().isWindow()) << "F1 shows no pop-up";

    const struct {
        QWidget* at;
        unsigned topic;
    } cases[] = {
        {paneTree(p), 4501},
        {widgetOf(p.item(IDC_FOLDER_LABEL)), 4502},
        {widgetOf(p.item(IDC_SCAN_TO_CURRENT)), 4503},
    };
    const auto topics = kf::core::StringTable::load(kf::core::folderPath(kf::core::Folder::Help) / "CSHelp.topics");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.topic);
        ASSERT_NE(c.at, nullptr);
        frame->enterHelpMode();
        click(windowOf(c.at));
        processEvents();
        ASSERT_TRUE(currentTextPopup().isWindow());
        EXPECT_EQ(currentTextPopup().text(), topics.text(c.topic).value_or("<none>"));
        currentTextPopup().show(SW_HIDE);
    }
    EXPECT_EQ(scripted().launches.size(), 2u) << "help mode opens no document";
    if (made) fs::remove_all(document.parent_path());
}

TEST_F(DeskLinkPropertiesPage, TheBrokersFrameShowsThePageOfTheRegisteredModule)
{
    // The long path tries the label and the layout check harder than the default folder would. It
    // is stored beforehand so that the page opens on it.
    fs::create_directories(documents + "/Keyfold Docs/2026/December invoices of the northern branch office");
    kf::registry::Key::create(HKEY_CURRENT_USER, kPageLinkKey)
        .writeString("DefaultFolder", documents + "/Keyfold Docs/2026/December invoices of the northern branch office/");
    std::vector<std::string> tabs;
    std::string shown;
    // The callback is queued first because ShowLinkProperties runs the frame modally and returns
    // once it is closed. Within that run the callback collects the tab titles and the label into
    // the locals above, then cancels to end it.
    scripted().modal.onNextRun([&](ModalSession& session) {
        PropertyFrame* opened = session.frame();
        ASSERT_NE(opened, nullptr);
        for (int i = 0; i < opened->pageCount(); ++i) tabs.push_back(opened->tabTitle(i));
        // The page's label is written once its opening work is back.
        QWidget* area = widgetOf(opened->pageArea());
        // The label is found by its widget property, since this page is made by the broker's own
        // frame and the fixture holds no reference to it.
        ASSERT_TRUE(waitUntil([&] {
            for (QWidget* w : area->findChildren<QWidget*>())
                if (w->property("kfPathEllipsis").toBool() && !windowOf(w).text().empty()) return true;
            return false;
        }, std::chrono::seconds(30)));
        for (QWidget* w : area->findChildren<QWidget*>())
            if (w->property("kfPathEllipsis").toBool()) shown = windowOf(w).text();
        processEvents();
        EXPECT_EQ(layoutProblems(opened->pageArea()), std::vector<std::string>{});
        saveScreenshot(opened->window(), "desklink-properties");
        opened->pressCancel();
    });
    ComPtr<ILinkBroker> client(static_cast<ILinkBroker*>(broker.get()));
    EXPECT_EQ(client->ShowLinkProperties(0, kf::link::shortSignature(CLSID_RarevEzovLink, kf::desklink::kRarevEzovLinkName)), S_OK);
    EXPECT_EQ(tabs, std::vector<std::string>{"DeskLink"});
    EXPECT_EQ(shown, fs::path(documents).filename().string() + "/Keyfold Docs/2026/December invoices of the northern branch office/");
}

TEST_F(DeskLinkPropertiesPage, TheIconIsDeskLinksOnlyWhenItsProgramHasADesktopEntry)
{
    // Compares pixel by pixel. A null image equals nothing, not even another null one, and the
    // sizes are checked first so that a's coordinates are valid in b.
    const auto same = [](const Image& a, const Image& b) {
        if (a.isNull() || b.isNull() || a.width() != b.width() || a.height() != b.height()) return false;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) return false;
        return true;
    };
    const Image own = Image::resource("DeskLink", kf::desklink::kDeskLinkIconId);
    ASSERT_FALSE(own.isNull());
    struct Row {
        const char* what;
        std::string program;
        bool ownIcon;
    };
    for (const Row& row : {Row{"no desktop entry", (root.path() / "bin/desklink").string(), true},
                           Row{"the stand-in's desktop entry", deskLinkStandInProgram(), false}}) {
        SCOPED_TRACE(row.what);
        kf::registry::Key::create(HKEY_CURRENT_USER, std::string(kPageLinkKey) + "\\RuriDidi DeskLink").writeString("ExecutablePath", row.program);
        CRarevEzovProps& p = openProperties();
        const Image shown = p.staticControl(kf::desklink::IDC_DESKLINK_ICON).icon();
        EXPECT_FALSE(shown.isNull());
        EXPECT_EQ(same(shown, own), row.ownIcon);
        // Closed within the loop, so that the next row opens a new page after its own path is
        // written.
        closeFrame();
    }
}

// When the folder lies below the location, what stands before the location's last part is cut:
// "/home/ann/" goes and "Documents/Keyfold Docs/" stays. A folder elsewhere or an empty location
// leaves the path whole, and in the last row nothing precedes "Documents", so there is nothing to
// cut.
TEST(DeskLinkFolderLabel, ShowsThePathFromTheLocationsLastFolderOrWhole)
{
    struct Row {
        const char* folder;
        const char* location;
        const char* label;
    };
    for (const Row& row : {Row{"/home/ann/Documents/Keyfold Docs/", "/home/ann/Documents", "Documents/Keyfold Docs/"},
                           Row{"/srv/scans/Keyfold Docs/", "/home/ann/Documents", "/srv/scans/Keyfold Docs/"},
                           Row{"/home/ann/Documents/Keyfold Docs/", "", "/home/ann/Documents/Keyfold Docs/"},
                           Row{"Documents/Keyfold Docs/", "Documents", "Documents/Keyfold Docs/"}})
        EXPECT_EQ(kf::desklink::folderLabel(row.folder, row.location), row.label) << row.folder << " in " << row.location;
}

TEST_F(DeskLinkPropertiesPage, TheBoxWaitsForTheOpeningSoThatNoChoiceIsAppliedWithoutItsFolder)
{
    // The fault makes a LocationFolder call hang, which holds the opening work in place. The page
    // is therefore opened without waiting, or the wait would run into its 30 second limit.
    DeskLinkScript::fault("LocationFolder", 1, "hang");
    CRarevEzovProps& p = openProperties(false);
    // Waits until the hanging call is logged, so that the checks below meet the page in the middle
    // of its opening and not before DeskLink was asked.
    ASSERT_TRUE(waitUntil([] {
        const auto calls = DeskLinkScript::calls("LocationFolder");
        return !calls.empty() && calls.back().ends_with("= hang");
    }, std::chrono::seconds(30)));
    EXPECT_TRUE(p.isWorking());
    EXPECT_FALSE(p.item(IDC_SCAN_TO_CURRENT).isEnabled());
    EXPECT_EQ(p.IsPageDirty(), S_FALSE);

    endDeskLinkStandIns();
    waitUntilIdle(p);
    EXPECT_TRUE(p.item(IDC_SCAN_TO_CURRENT).isEnabled()) << "the answer came, though DeskLink failed";
    EXPECT_FALSE(p.isPanePrepared());
    EXPECT_EQ(label(p), "");
}

} // namespace
} // namespace kf::testing
