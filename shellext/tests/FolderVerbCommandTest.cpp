// FolderVerbAction's --buttons: the class from the class table, the buttons submenu shown through the
// dialog kit (answered by script), and the chosen button's link profile written.
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry/Registry.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "settings/ProductKey.h"
#include "shellext/FolderVerbCommand.h"
#include "tray/tests/TrayTestSupport.h"

#include <gtest/gtest.h>

namespace {

using kf::registry::Key;
using kf::settings::productPath;
using kf::ui::testing::scripted;

// An event counts as a folder button through this id in its Link value; an event without it would
// not appear in the menu.
const std::string kFolderLink = "{9EF5673A-1BA9-434D-9D2D-0245F979F705}";

TEST(FolderVerbCommand, ButtonsShowsTheFolderButtonsAndSetsTheChosenOne)
{
    if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
    // The root has to be there before the first key is written, because the registry store of the
    // test lies below it.
    kf::testing::TempRoot root;
    ASSERT_TRUE(kf::testing::registerHardwareServer());
    kf::testing::writeHardwareRows({"{5E1A0C11-7B2D-4E3F-9A41-0B1C2D3E4F01}|host|Desk|Desk|0|9"});
    ASSERT_EQ(kf::com::runRegistrar({FOLDERVERB_MODULE}), 0);
    // Both events are offered as buttons, although only "*A*" gets a configuration key below: the
    // menu depends on the link, not on whether the button can be written.
    for (const auto& [key, name, config] : {std::tuple{"F1", "Documents", "*A*"}, std::tuple{"F2", "Photos", "*B*"}}) {
        Key event = Key::create(HKEY_CURRENT_USER, productPath("Desk", "EventProfiles", key));
        event.writeString("Link", kFolderLink);
        event.writeString("Name", name);
        event.writeString("ScanConfig", config);
    }
    // This is the chain the command follows for the first button: F1 names "*A*" in ScanConfig,
    // "*A*" names "*P1*" in LinkInfo, and the location is written in "*P1*".
    Key::create(HKEY_CURRENT_USER, productPath("Desk", "ScanProfiles", "*A*")).writeString("LinkInfo", "*P1*");
    Key::create(HKEY_CURRENT_USER, productPath("LinkProfiles", "*P1*")).writeString("kfStorage_Location", "/old");

    // The answer has to be queued before the command runs, since the menu is shown and answered
    // inside that call.
    scripted().menus.choose(14);  // the first button: offset 13 above the first command id, 1
    EXPECT_EQ(kf::shellext::runFolderVerbCommand({"--buttons", "/srv/chosen", "/srv/second"}), 0);
    ASSERT_EQ(scripted().menus.shown().size(), 1u);
    const auto& items = scripted().menus.shown().back().items;
    ASSERT_EQ(items.size(), 2u);
    // The number comes from the key, F1, and the text from the Name value; the blank at the end
    // belongs to the item's text.
    EXPECT_EQ(items[0].text, "1: Documents ");
    EXPECT_EQ(items[1].text, "2: Photos ");
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, productPath("LinkProfiles", "*P1*")).readString("kfStorage_Location"), "/srv/chosen");

    // Command ids start at 1, so 0 cannot be a button. Dismissing the menu is no failure: the
    // command still ends with 0, and the location keeps the folder of the first choice.
    scripted().menus.choose(0);  // dismissed: nothing changes
    EXPECT_EQ(kf::shellext::runFolderVerbCommand({"--buttons", "/srv/other"}), 0);
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, productPath("LinkProfiles", "*P1*")).readString("kfStorage_Location"), "/srv/chosen");
}

TEST(FolderVerbCommand, RefusesAFolderPathLongerThanALinkKeepsAndWritesNothing)
{
    if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
    kf::testing::TempRoot root;
    const auto log = root.path() / "verb.log";
    kf::core::configureLogFile({.path = log});
    ASSERT_TRUE(kf::testing::registerHardwareServer());
    kf::testing::writeHardwareRows({});
    ASSERT_EQ(kf::com::runRegistrar({FOLDERVERB_MODULE}), 0);
    const std::string defaultKey = productPath("LinkBroker 4.0", "Storage", "Storage");
    // The key is opened anew on each call, so the value is the one stored after the latest
    // command.
    const auto location = [&] { return Key::open(HKEY_CURRENT_USER, defaultKey).readString("kfStorage_Location").value_or(""); };

    // "/" and 9995 letters, then "é" (2 bytes): in the longer path the 9998th byte is the first half of "é".
    const std::string names = "/" + std::string(9995, 'a');
    struct Row { const char* why; std::string path; int status; bool written; };
    const Row rows[] = {
        {"9998 bytes, the most a link keeps", names + "\xC3\xA9", 0, true},
        {"9999 bytes, a character across the limit", names + "a\xC3\xA9", 1, false},
        {"far longer", names + std::string(5000, 'b'), 1, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // This both creates the key, without which command 2 would fail for another reason, and
        // resets the location so that a refused path can be told from a written one.
        Key::create(HKEY_CURRENT_USER, defaultKey).writeString("kfStorage_Location", "/old");
        EXPECT_EQ(kf::shellext::runFolderVerbCommand({"--command", "2", row.path}), row.status);
        EXPECT_EQ(location(), row.written ? row.path : "/old") << "a refused path leaves the location as it was";
    }
    // Logging is taken off this path before the file is read and before root, which holds it, goes
    // out of scope.
    kf::core::configureLogFile({});
    EXPECT_NE(kf::core::readFile(log).find("FolderVerb: the folder path of 9999 bytes is refused"), std::string::npos);
}

} // namespace
