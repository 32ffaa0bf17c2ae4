// The update page offscreen in a real property frame, against a real update server on 127.0.0.1.
#include "updates/UserHtmlExtension.h"
#include "updates/UserUpdates.h"
#include "updates/tests/UpdateServer.h"

#include "platform/core/StringTable.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Controls.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"
#include "settings/ProductKey.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace kf::ui;
using namespace kf::ui::testing;
using namespace kf::updates;
using kf::updates::testing::UpdateServer;
namespace fs = std::filesystem;

namespace {

using P = CUserUpdates;

// Holds what the page tests share: a folder of this process for the page's local files, and a
// reference to the page that the frame made last. A test calls open, clicks controls through page
// and waits in the event loop for the work to finish. The reference changes with each frame
// opened, so controls and lists fetched from an earlier page must not be used afterwards.
class UserUpdatesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kf::core::StringTable::setThisModuleName("Updates");
        // Made empty before any page opens; a test that wants a local start text puts it here
        // before calling open.
        fs::create_directories(moduleFolder);
    }
    void TearDown() override { fs::remove_all(moduleFolder); }

    // A frame showing the page, with the fixture key and CA, the list at server.
    // installed: the list's address and key come from the installation's settings alone.
    std::unique_ptr<PropertyFrame> open(const UpdateServer* server, bool installed = false)
    {
        auto key = kf::registry::Key::create(HKEY_CURRENT_USER, kf::settings::productPath("OnLineUpdates"));
        // The test server's certificate comes from the fixture's own authority, so the page has to
        // be told of it to accept the https connection.
        key.writeString("CAFile", (UpdateServer::fixtures() / "ca.pem").string());
        // With installed set, neither this override nor the key below is given, and the page must
        // find ListUrl and UpdateKey in the machine's settings, which the test has to write first.
        if (server && !installed) key.writeString("Override", server->listUrl());
        PropertyFrameParams params;
        params.caption = "Keyfold 4.6 Hardware Properties";
        params.pages.push_back(CLSID_UserUpdates);
        // The frame makes its pages through this function. The parameter page hides the member of
        // the same name, hence this->page, which keeps a second reference so that the test can
        // reach the page inside the frame.
        auto frame = std::make_unique<PropertyFrame>(std::move(params), [this, installed](const CLSID&, ComPtr<IPropertyPage>& page) {
            auto made = CUserUpdates::make();
            if (!installed) made->setUpdateKey(UpdateServer::publicKey());
            made->setModuleFolder(moduleFolder);
            this->page = made;
            page = ComPtr<IPropertyPage>(made.get());
            return S_OK;
        });
        EXPECT_EQ(frame->create(), S_OK);
        frame->window().show(SW_SHOW);
        processEvents();
        return frame;
    }

    // The view's controls are laid out soundly; a screenshot of the frame is kept.
    void checkView(PropertyFrame& frame, std::string_view name)
    {
        // Lets pending layout and paint events run first, since positions and picture would
        // otherwise be those of the state before.
        processEvents();
        EXPECT_EQ(layoutProblems(page->window()), std::vector<std::string>()) << name;
        saveScreenshot(frame.window(), "update-page-" + std::string(name));
    }

    fs::path moduleFolder = fs::temp_directory_path() / ("kf-update-module-" + std::to_string(::getpid()));
    ComPtr<CUserUpdates> page;
};

} // namespace

TEST_F(UserUpdatesTest, GoesOnlineInstallsAVerifiedPackageAndClosesWithOk)
{
    // Declared before the frame and so destroyed after it: the server is still there while the
    // page closes.
    UpdateServer server;
    const UpdateEntry offered = server.addPackage("demo", "kf-update-page-demo", "1.0", 300000);
    // Debian's own dpkg is far newer than 1.0, so this entry counts as installed. Of the two
    // published entries one row remains in the list.
    UpdateEntry installed = server.addPackage("dpkg", "dpkg", "1.0", 1000);
    installed.check = "dpkg";
    // Publishing comes last because the entries carry the size and digest of the finished
    // packages.
    server.publish({offered, installed});
    auto frame = open(&server);

    // The frame was opened as "Hardware Properties"; the page changes the caption when it is
    // shown.
    EXPECT_EQ(frame->caption(), "Keyfold 4.6 Updates Properties");
    EXPECT_TRUE(frame->isContextHelpShown());
    EXPECT_EQ(page->view(), P::View::Start);
    EXPECT_TRUE(page->item(P::kStartText).isVisible());
    checkView(*frame, "start");

    click(page->item(P::kGoOnline));
    // Fetching goes on in the background, so the test runs the event loop until the view changes
    // or 60 seconds have passed.
    ASSERT_TRUE(waitUntil([&] { return page->view() == P::View::Components; }, std::chrono::seconds(60)));
    ListView& list = page->listView(P::kList);
    ASSERT_EQ(list.getItemCount(), 1) << "the installed dpkg 1.0 is not offered; " << page->item(P::kComponentsStatus).text();
    EXPECT_EQ(list.getItemText(0, 0), "kf-update-page-demo 1.0");
    EXPECT_EQ(list.getItemText(0, 2), "not installed");

    // Going online from the list sends the registration typed there.
    typeText(page->item(P::kRegId), "a&b c");
    typeText(page->item(P::kEmail), "me@x.org");
    click(page->item(P::kComponentsGoOnline));
    // The view is Components already, so waiting for the view would end at once; the end of the
    // fetch is what counts here.
    ASSERT_TRUE(waitUntil([&] { return !page->isGoingOnline(); }, std::chrono::seconds(60)));
    const auto key = kf::registry::Key::open(HKEY_CURRENT_USER, kf::settings::productPath("OnLineUpdates"));
    EXPECT_EQ(key.readString("RegId"), "a&b c");
    checkView(*frame, "components");

    // The row is selected after the second fetch, which may fill the list anew.
    selectRow(list, 0);
    click(page->item(P::kInstall));
    // The view changes within the click, before the download is done, so the locked buttons can be
    // checked without waiting.
    EXPECT_EQ(page->view(), P::View::Download);
    EXPECT_FALSE(frame->isOkEnabled()) << "OK and Cancel wait for the download";
    EXPECT_FALSE(frame->isCancelEnabled());
    checkView(*frame, "download");
    // After a successful download the frame closes by itself, as if OK had been pressed.
    ASSERT_TRUE(waitUntil([&] { return !frame->isOpen(); }, std::chrono::seconds(60)));
    EXPECT_EQ(frame->result(), IDOK);
    ASSERT_EQ(scripted().launches.size(), 1u);
    // The launch is recorded as an argument list: element 0 is the program and element 1 the path
    // of the downloaded package.
    EXPECT_EQ(fs::path(scripted().launches[0].at(1)).filename(), "kf-update-page-demo_1.0_all.deb");
    // Removes the folder around the downloaded package too, not just the file.
    fs::remove_all(fs::path(scripted().launches[0].at(1)).parent_path());
}

TEST_F(UserUpdatesTest, FetchesFromTheInstalledAddressWithTheInstalledKeyAndRefusesAnOlderList)
{
    UpdateServer server;
    const UpdateEntry offered = server.addPackage("demo", "kf-update-page-demo", "1.0", 3000);
    auto machine = kf::registry::Key::create(HKEY_LOCAL_MACHINE, kf::settings::productPath("OnLineUpdates"));
    machine.writeString("ListUrl", server.listUrl());
    machine.writeString("UpdateKey", UpdateServer::publicKey());
    // Number 3 leaves room for an older list with number 2 further down.
    server.publish({offered}, "updates", 3);
    auto frame = open(&server, true);

    click(page->item(P::kGoOnline));
    // Both conditions are needed: the view alone could already have changed while the fetch is
    // still running.
    ASSERT_TRUE(waitUntil([&] { return page->view() == P::View::Components && !page->isGoingOnline(); }, std::chrono::seconds(60)));
    ListView& list = page->listView(P::kList);
    ASSERT_EQ(list.getItemCount(), 1) << page->item(P::kComponentsStatus).text();
    // The line end right after the path is part of the check: it shows that nothing, not even a
    // query, was added to the installed address.
    EXPECT_NE(server.requests().find("GET /updates.txt\n"), std::string::npos) << "the installed address was asked: " << server.requests();

    // The server later serves an older list: it is refused, and the page says why.
    server.publish({}, "updates", 2);
    click(page->item(P::kComponentsGoOnline));
    ASSERT_TRUE(waitUntil([&] { return !page->isGoingOnline(); }, std::chrono::seconds(60)));
    EXPECT_EQ(page->item(P::kComponentsStatus).text(),
              "The update list could not be used: the list (number 2) is older than the one already used (number 3): "
              "the server offers an outdated list");
    LONG installable = 0;
    // This address was in list number 3, which had been accepted. That it is no longer found shows
    // that a refusal also drops the entries of the list before.
    page->external()->DownloadandInstall(4, offered.url, &installable);
    EXPECT_EQ(installable, KFINSTALL_NOTFOUND) << "nothing of the refused list is offered";

    // Without an installed key no list is used at all.
    machine.deleteValue("UpdateKey");
    // Number 4 is above the 3 already used, so the missing key is the only thing left to refuse
    // the list for.
    server.publish({offered}, "updates", 4);
    // The old frame goes first; open then puts a new page in its place, with a fetch state of its
    // own.
    frame.reset();
    frame = open(&server, true);
    click(page->item(P::kGoOnline));
    ASSERT_TRUE(waitUntil([&] { return page->view() == P::View::Components && !page->isGoingOnline(); }, std::chrono::seconds(60)));
    EXPECT_EQ(page->item(P::kComponentsStatus).text(), "The update list could not be used: no key for update lists is installed");
}

TEST_F(UserUpdatesTest, TestViewIsReachedOnlyByNavigationAndCallsEveryMethod)
{
    kf::registry::Key::create(HKEY_LOCAL_MACHINE, kf::settings::productPath("OnLineUpdates"))
        .writeString("ListUrl", "https://updates.example/keyfold4/updates.txt");
    // Without a server no override is written, so the address shown in the test view is built from
    // the ListUrl set above.
    auto frame = open(nullptr);
    page->navigate(P::View::Test);
    EXPECT_TRUE(page->item(P::kTestIsInstalled).isVisible());
    EXPECT_FALSE(page->item(P::kGoOnline).isVisible());
    EXPECT_TRUE(page->item(P::kTestUrl).text().starts_with("\"https://")) << page->item(P::kTestUrl).text();
    checkView(*frame, "test");

    struct Case { const char* type; const char* expected; };
    // Type 5 lies outside 1 to 4 and is a wrong parameter. Type 1 is a valid type, but nothing is
    // found for it.
    for (const Case c : {Case{"5", "-> KFINSTALL_WRONGPARM"}, Case{"1", "-> KFINSTALL_NOTFOUND"}}) {
        page->item(P::kTestType).setText(c.type);
        click(page->item(P::kTestIsInstalled));
        EXPECT_EQ(page->item(P::kTestIsInstalledResult).text(), c.expected);
    }
    click(page->item(P::kTestInstall));
    EXPECT_EQ(page->item(P::kTestInstallResult).text(), "Dwonload FAILED to start") << "no verified list names the address";
    // A download that does not start must not move the page on to the download view.
    EXPECT_EQ(page->view(), P::View::Test);

    // Apply gives the frame its own caption back, and the page sets its caption again when it next
    // paints.
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(frame->caption(), "Keyfold 4.6 Hardware Properties");
    // repaint paints before it returns, so the caption can be compared on the next line without
    // running the event loop.
    widgetOf(page->window())->repaint(); // the page's next paint
    EXPECT_EQ(frame->caption(), "Keyfold 4.6 Updates Properties");
}

TEST_F(UserUpdatesTest, InstalledStartTextIsShownSealed)
{
    // A red picture beside the text: shown, it would colour the page.
    QImage red(40, 40, QImage::Format_RGB32);
    // Pure red in a lossless PNG keeps its exact value, so the search below can compare for
    // equality.
    red.fill(QColor(255, 0, 0));
    ASSERT_TRUE(red.save(QString::fromStdString((moduleFolder / "red.png").string())));
    // Written before the page opens, as the page picks the start text then. The picture is named
    // twice, once relative to the text and once by its full file address, so that both ways of
    // loading it are tried.
    std::ofstream(moduleFolder / "TrevalonUpdate.htm")
        << "<html><body><p><b>Local updates</b> of this site.</p><img src=\"red.png\" width=\"40\" height=\"40\">"
        << "<img src=\"file://" << (moduleFolder / "red.png").string() << "\"></body></html>";
    auto frame = open(nullptr);
    EXPECT_TRUE(page->item(P::kStartOverride).isVisible());
    EXPECT_FALSE(page->item(P::kStartText).isVisible());
    EXPECT_TRUE(page->item(P::kGoOnline).isVisible());
    checkView(*frame, "start-local");
    const Image drawn = grab(page->window());
    bool sawRed = false, sawText = false;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const COLORREF c = drawn.pixel(x, y);
            // One pixel is enough for either flag. Text edges are smoothed, so any colour with all
            // three parts below 80 counts as dark, while red must match exactly.
            sawRed = sawRed || c == RGB(255, 0, 0);
            sawText = sawText || (GetRValue(c) < 80 && GetGValue(c) < 80 && GetBValue(c) < 80);
        }
    // Without this check a blank picture would pass, since it has no red in it either.
    EXPECT_TRUE(sawText) << "the text is drawn";
    EXPECT_FALSE(sawRed) << "nothing the text names is loaded";
}
