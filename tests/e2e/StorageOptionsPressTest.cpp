// The folder link's configuration page end to end, inside the world of `scripts/demo --hold`
// (storage_options_e2e.py brings it up and runs this program in its environment): the button frame of the
// demo scanner, Edit... on the "Scan" page, and on the sheet's "Storage Options" tab the week layout and a
// new folder below the world's root, made when asked; OK, OK. A press must then deliver the pages into
// that folder's week subfolder, and the link's own location stays as it was.
#include "config/testing/DemoButtonFrame.h"
#include "config/testing/DemoPress.h"
#include "links/storage/ScanToFolderProps.h"
#include "links/storage/StorageLayout.h"
#include "platform/core/Time.h"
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
using kf::config::testing::editScanButtonConfiguration;
using kf::config::testing::pressDemoButton;
using namespace std::chrono_literals;
using kf::registry::Key;

constexpr const char* kGlobal = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\Storage\\Storage";
constexpr int kSheets = 2;

int filesIn(const fs::path& folder)
{
    int count = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++count;
    return count;
}

TEST(StorageOptionsPress, TheWeekLayoutAndANewFolderChosenInTheSheetReceiveThePress)
{
    if (!std::getenv("KEYFOLD_STAGE")) GTEST_SKIP() << "runs inside the demo's world: storage_options_e2e.py";
    const fs::path weekly = fs::path(std::getenv("KEYFOLD_ROOT")) / "Weekly";
    const auto globalBefore = Key::tryReadValue(HKEY_CURRENT_USER, kGlobal, "kfStorage_Location");

    ASSERT_NO_FATAL_FAILURE(editScanButtonConfiguration([&](PropertyFrame& sheet) {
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
    }));
    EXPECT_TRUE(fs::is_directory(weekly)) << "Yes made the folder";
    EXPECT_EQ(Key::tryReadValue(HKEY_CURRENT_USER, kGlobal, "kfStorage_Location").has_value(), globalBefore.has_value());
    if (globalBefore) {
        EXPECT_EQ(Key::tryReadValue(HKEY_CURRENT_USER, kGlobal, "kfStorage_Location")->data, globalBefore->data)
            << "the link's own location is untouched";
    }

    ASSERT_NO_FATAL_FAILURE(pressDemoButton("Scan", kSheets));
    // The week of today, in C rules; a press across midnight of a Saturday may land in the next.
    const fs::path week = weekly / kf::links::storage::weekFolderName(kf::core::localTimeNow());
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline && filesIn(week) < kSheets) std::this_thread::sleep_for(200ms);
    EXPECT_GE(filesIn(week), kSheets) << "the pages in " << week;
}

} // namespace
