// The folder link's configuration page end to end, inside the world of `scripts/demo --hold`
// (storage_options_e2e.py brings it up and runs this program in its environment): the button frame of the
// demo scanner, Edit... on the "Scan" page, and on the sheet's "Storage Options" tab the week layout and a
// new folder below the world's root, made when asked; OK, OK. A press must then deliver the pages into
// that folder's week subfolder, and the link's own location stays as it was.
#include "config/KeyfoldEvent.h"
#include "interfaces/IConfigureCtrl.h"
#include "interfaces/ITrayHandler.h"
#include "interfaces/LinkBrokerRemoting.h"
#include "links/storage/ScanToFolderProps.h"
#include "links/storage/StorageLayout.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/core/Time.h"
#include "platform/core/testing/Programs.h"
#include "platform/registry/Registry.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace kf::ui;
using namespace kf::ui::testing;
using namespace kf::config;
using namespace std::chrono_literals;
using kf::registry::Key;

const std::string kDevice = "Keyfold Virtual Scanner";
const std::string kDeviceClass = "{11D1D604-C43F-49BD-8C7A-1A0E869347BD}";
const std::vector<std::string> kButtons = {"Scan", "Copy", "Email"};
constexpr const char* kGlobal = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\Storage\\Storage";
constexpr int kSheets = 2;

CLSID pageOf(const std::string& progId)
{
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << progId;
    return clsid;
}

int filesIn(const fs::path& folder)
{
    int count = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++count;
    return count;
}

TEST(StorageOptionsPress, TheWeekLayoutAndANewFolderChosenInTheSheetReceiveThePress)
{
    const char* stageVariable = std::getenv("KEYFOLD_STAGE");
    if (!stageVariable) GTEST_SKIP() << "runs inside the demo's world: storage_options_e2e.py";
    const fs::path stage = stageVariable;
    const fs::path weekly = fs::path(std::getenv("KEYFOLD_ROOT")) / "Weekly";
    const auto globalBefore = Key::tryReadValue(HKEY_CURRENT_USER, kGlobal, "kfStorage_Location");

    registerTrayHandlerRemoting();
    kf::link::registerLinkBrokerRemoting();
    ComPtr<ITrayHandler> tray;
    ASSERT_EQ(CoCreateInstance(CLSID_TrayHandler, nullptr, CLSCTX_LOCAL_SERVER, ITrayHandler::iid, tray.putVoid()), S_OK);
    ComPtr<IConfigureCtrl> host;
    ASSERT_EQ(CoCreateInstance(CLSID_ConfigureCtrl, nullptr, CLSCTX_ALL, IConfigureCtrl::iid, host.putVoid()), S_OK);
    PropertyFrameParams params;
    params.objects.push_back(ComPtr<IUnknown>(static_cast<IUnknown*>(tray.get())));
    ComPtr<IUnknown> hostObject;
    ASSERT_EQ(host->QueryInterface(IUnknown::iid, hostObject.putVoid()), S_OK);
    params.objects.push_back(hostObject);
    ASSERT_EQ(host->ResetPages(), S_OK);
    ASSERT_EQ(host->SetActiveHardware(kDeviceClass, kDevice), S_OK);
    for (std::size_t i = 0; i < kButtons.size(); ++i) {
        ASSERT_EQ(host->DefinePage(static_cast<DWORD>(i), kButtons[i]), S_OK);
        params.pages.push_back(pageOf("TrvKF4.KeyfoldEvent" + std::to_string(i)));
    }
    params.pages.push_back(pageOf("TrvKF4.KeyfoldProps"));
    params.position = {-500, -500};
    params.caption = "<:::" + kDevice + ":::>";
    params.locale = 0x400;

    bool sheetRan = false;
    scripted().modal.onNextRun([&](ModalSession& session) {
        PropertyFrame& frame = *session.frame();
        scripted().modal.onNextRun([&](ModalSession& sheetSession) {
            PropertyFrame& sheet = *sheetSession.frame();
            int tab = -1;
            for (int i = 0; i < sheet.pageCount(); ++i)
                if (sheet.tabTitle(i) == "Storage Options") tab = i;
            ASSERT_GE(tab, 0) << "the sheet shows the folder link's page";
            sheet.selectPage(tab);
            processEvents();
            const Window page = shownPage(sheet);
            // The week choice in the layout tree.
            const Window tree = page.child(kf::links::storage::IDC_STORAGE_TREE);
            auto* view = qobject_cast<QTreeWidget*>(widgetOf(tree));
            ASSERT_NE(view, nullptr);
            const auto found = view->findItems(QStringLiteral("Documents are put in folders by week"), Qt::MatchExactly | Qt::MatchRecursive);
            ASSERT_EQ(found.size(), 1) << "the week choice";
            const QRect row = view->visualItemRect(found.front());
            const QPoint at = view->viewport()->mapTo(view, QPoint(row.left() + 8, row.center().y()));
            click(tree, Point{at.x(), at.y()});
            processEvents();
            ASSERT_TRUE(sheet.isApplyEnabled()) << "the click chose the week layout";
            Window field = page.child(kf::links::storage::IDC_STORAGE_LOCATION);
            field.setText(weekly.string());
            processEvents();
            scripted().messageBoxes.answer(IDYES); // make the folder
            sheet.pressOk();
            sheetRan = true;
        });
        click(shownPage(frame).child(IDC_EDIT_CONFIG));
        processEvents();
        frame.pressOk();
    });
    ASSERT_EQ(showPropertyFrame(params), S_OK);
    ASSERT_TRUE(sheetRan);
    EXPECT_TRUE(fs::is_directory(weekly)) << "Yes made the folder";
    EXPECT_EQ(Key::tryReadValue(HKEY_CURRENT_USER, kGlobal, "kfStorage_Location").has_value(), globalBefore.has_value());
    if (globalBefore) {
        EXPECT_EQ(Key::tryReadValue(HKEY_CURRENT_USER, kGlobal, "kfStorage_Location")->data, globalBefore->data)
            << "the link's own location is untouched";
    }

    ASSERT_EQ(kf::testing::runProgram({(stage / "kfscanner").string(), "load", kDevice, std::to_string(kSheets)}), 0);
    ASSERT_EQ(kf::testing::runProgram({(stage / "kfscanner").string(), "press", kDevice, "Scan"}), 0);
    // The week of today, in C rules; a press across midnight of a Saturday may land in the next.
    const fs::path week = weekly / kf::links::storage::weekFolderName(kf::core::localTimeNow());
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline && filesIn(week) < kSheets) std::this_thread::sleep_for(200ms);
    EXPECT_GE(filesIn(week), kSheets) << "the pages in " << week;
}

} // namespace
