// The folder command in-process: devices from the device table test server on the private bus, the
// user's settings in a real registry store below a temporary KEYFOLD_ROOT.
#include "platform/core/Guid.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Menu.h"
#include "settings/ProductKey.h"
#include "shellext/Kf4FolderVerb.h"
#include "tray/tests/TrayTestSupport.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using kf::registry::Key;
using kf::settings::productPath;
using kf::shellext::CKf4FolderVerb;
using namespace kf::ui;

const std::string kFolderLink = "{9EF5673A-1BA9-434D-9D2D-0245F979F705}";
// Stands for any link that is not the folder link; events that name only this one must stay out of
// the menu.
const std::string kOtherLink = "{11111111-2222-3333-4444-555555555555}";
// A first id well above 0 keeps ids and offsets apart: id 113 in a menu is offset 13 in
// InvokeCommand.
constexpr unsigned kFirst = 100;

// An empty field leaves the value out altogether, so a test can tell a missing Name or Link from
// one that is set.
struct Event {
    std::string key;
    std::string link;       // empty: no Link value
    std::string linkEx;     // empty: no LinkEx value
    std::string name;       // empty: no Name value
    std::string scanConfig; // empty: no ScanConfig value
};

void addEvent(const std::string& device, const Event& e)
{
    Key key = Key::create(HKEY_CURRENT_USER, productPath(device, "EventProfiles", e.key));
    if (!e.link.empty()) key.writeString("Link", e.link);
    if (!e.linkEx.empty()) key.writeString("LinkEx", e.linkEx);
    if (!e.name.empty()) key.writeString("Name", e.name);
    if (!e.scanConfig.empty()) key.writeString("ScanConfig", e.scanConfig);
}

// n becomes the last digit of the device's id, so it has to be a single digit, and different for
// each device in a test.
std::string row(const std::string& name, int n) { return "{5E1A0C11-7B2D-4E3F-9A41-0B1C2D3E4F0" + std::to_string(n) + "}|host|" + name + "|" + name + "|0|9"; }

// The visible shape of a menu: "text[id]" per item, "-" for separators, "~" marking greyed ones, and a
// submenu in braces.
std::string shape(const std::vector<Menu::Item>& items)
{
    // Submenus are written by recursion, so one string comparison checks texts, ids, order,
    // greying and nesting together. A greyed item with id 103 reads "~Text[103]".
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) text += " | ";
        // Separators are finished here, before the id is written, so the expected strings need no
        // id for them.
        if (item.flags & MF_SEPARATOR) {
            text += "-";
            continue;
        }
        if (item.flags & MF_GRAYED) text += "~";
        text += item.text + "[" + std::to_string(item.id) + "]";
        if (item.subMenu) text += "{" + shape(*item.subMenu) + "}";
    }
    return text;
}
std::string shape(const Menu& menu) { return shape(menu.items()); }

// The registry store and the device rows belong to one test, but within a test they carry over
// from one block to the next. Several blocks rely on what an earlier one wrote.
class FolderVerbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        ASSERT_TRUE(kf::testing::registerHardwareServer());
    }
    // A prepared object for the folder, as the file manager has it after Initialize.
    ComPtr<CKf4FolderVerb> verb(std::vector<std::string> folders = {"/home/u/Scans"})
    {
        auto object = CKf4FolderVerb::make();
        // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
        EXPECT_EQ(object->Initialize(folders), S_OK);
        return object;
    }
    // The submenu of "Set as scan destination" after a menu query.
    std::string menuOf(CKf4FolderVerb& object, HRESULT* result = nullptr)
    {
        Menu menu = Menu::createPopup();
        // The range of 1001 ids is far more than the menus here need, so no item is left out for
        // want of ids.
        const HRESULT hr = object.QueryContextMenu(menu, 0, kFirst, kFirst + 1000, CMF_NORMAL);
        if (result) *result = hr;
        return shape(menu);
    }
    static HRESULT invoke(CKf4FolderVerb& object, unsigned offset)
    {
        CMINVOKECOMMANDINFO info;
        // The command goes in as an offset from the first id, not as an id: 1 for all
        // configurations, 2 for new and default ones, and from 13 on the buttons.
        info.verb = offset;
        return object.InvokeCommand(&info);
    }

    kf::testing::TempRoot m_root;
};

TEST_F(FolderVerbTest, MenuOffersTheFolderButtonsOfEveryDevice)
{
    // The submenu is left open here; each case adds the button item in its own form and closes the
    // brace.
    const std::string head = "- | Set as scan destination[100]{For all configurations[101] | For new and default configurations[102] | ";
    {
        SCOPED_TRACE("no device service: the button item is greyed");
        kf::testing::writeHardwareRows({});
        HRESULT hr = E_FAIL;
        EXPECT_EQ(menuOf(*verb(), &hr), head + "~For the configuration used by a button[103]} | -");
        // The result tells the file manager how many ids are taken, counted up to the highest one:
        // 103 - 100 + 1 = 4.
        EXPECT_EQ(hr, menuResult(4)) << "ids 100 to 103 used";
    }
    {
        SCOPED_TRACE("one device: its buttons straight below the item");
        kf::testing::writeHardwareRows({row("Desk", 1)});
        // Seven events, of which five are shown. They appear in the order of their keys and take
        // consecutive ids from 113, so F2 and F4, which are left out, leave no gap.
        addEvent("Desk", {"F1", kFolderLink, "", "Documents", ""});
        addEvent("Desk", {"F2", kOtherLink, "", "Mail", ""});                           // another link
        // The id is compared without regard to case. Without a name the key stands in for it,
        // which gives "3: F3".
        addEvent("Desk", {"F3", "{" + std::string("9ef5673a-1ba9-434d-9d2d-0245f979f705") + "}", "", "", ""}); // lower case, no name
        addEvent("Desk", {"F4", "", kFolderLink, "No link", ""});                       // LinkEx without Link
        // LinkEx can hold several links divided by ";", and the folder link counts there as long
        // as the event also has a Link value.
        addEvent("Desk", {"F5", kOtherLink, "x;" + kFolderLink, "Both", ""});             // LinkEx names it
        addEvent("Desk", {"Scan", kFolderLink, "", "Color Scan", ""});
        // The name differs from the key only in case, so the item shows "Copy" alone and does not
        // repeat it.
        addEvent("Desk", {"Copy", kFolderLink, "", "COPY", ""});                          // name equals key
        HRESULT hr = E_FAIL;
        EXPECT_EQ(menuOf(*verb(), &hr),
                  head + "For the configuration used by a button[103]{Copy[113] | 1: Documents [114] | 3: F3[115] | 5: Both [116] | Color Scan (Scan Button)[117]}} | -");
        // The last button has id 117, and 117 - 100 + 1 = 18.
        EXPECT_EQ(hr, menuResult(18));
    }
    {
        SCOPED_TRACE("two devices: device items, a device without buttons greyed, ten buttons at most");
        kf::testing::writeHardwareRows({row("Desk", 1), row("Empty", 2), row("Many", 3)});
        // Twelve buttons, B10 to B21, two more than a device may show. Two-digit numbers keep the
        // order by key the same as the order by number.
        for (int i = 10; i < 22; ++i) addEvent("Many", {"B" + std::to_string(i), kFolderLink, "", "", ""});
        auto object = verb();
        HRESULT hr = E_FAIL;
        const std::string shown = menuOf(*object, &hr);
        // Each device has a block of ten ids, starting at 113, 123 and 133. A device item shares
        // its id with its first button, which does no harm because an item with a submenu only
        // opens it. The events of "Desk" are those of the block before.
        EXPECT_NE(shown.find("{Desk[113]{Copy[113] | 1: Documents [114]"), std::string::npos) << shown;
        // A device without buttons still uses up its block, so the ids of the next device do not
        // move.
        EXPECT_NE(shown.find("~Empty[123]"), std::string::npos) << shown;
        EXPECT_NE(shown.find("Many[133]{B10[133] | "), std::string::npos) << shown;
        EXPECT_NE(shown.find("B19[142]}"), std::string::npos) << "the tenth button is the last: " << shown;
        EXPECT_EQ(shown.find("B20"), std::string::npos);
        // The highest id is 142, the tenth of the third block: 142 - 100 + 1 = 43.
        EXPECT_EQ(hr, menuResult(43));
        ASSERT_EQ(object->devices().size(), 3u);
        // The limit of ten applies to the menu only; the object keeps all twelve keys.
        EXPECT_EQ(object->devices()[2].buttonKeys.size(), 12u);
    }
    {
        SCOPED_TRACE("the item carries the module's picture 201; the separators none");
        kf::testing::writeHardwareRows({});
        Menu menu = Menu::createPopup();
        verb()->QueryContextMenu(menu, 0, kFirst, kFirst + 1000, CMF_NORMAL);
        ASSERT_EQ(menu.itemCount(), 3);
        const kf::ui::Image& picture = menu.items()[1].image;
        EXPECT_EQ(picture.width(), 16);
        EXPECT_EQ(picture.height(), 16);
        // One pixel with a known colour shows that the right picture was loaded, which the size
        // alone would not.
        EXPECT_EQ(picture.pixel(8, 2), RGB(40, 90, 200)) << "the arrow of data/pictures/FolderVerb/201.png";
        EXPECT_TRUE(menu.items()[0].image.isNull());
        EXPECT_TRUE(menu.items()[2].image.isNull());
    }
}

// When ids are short the menu is cut down, not refused. In the normal queries here the result is
// one more than the number of items added, even when that is none; a query for the default verb
// alone gives 0.
TEST_F(FolderVerbTest, ShortIdRangesAndDefaultOnlyQueriesAddLess)
{
    kf::testing::writeHardwareRows({});
    auto object = verb();
    // last is the highest id allowed, itself included: kFirst leaves room for one id, and kFirst -
    // 1 for none.
    const struct { const char* why; unsigned last; unsigned flags; HRESULT result; int items; } cases[] = {
        {"default verb only", kFirst + 100, CMF_DEFAULTONLY, menuResult(0), 0},
        {"no id at all", kFirst - 1, CMF_NORMAL, menuResult(1), 0},
        {"room for one id", kFirst, CMF_NORMAL, menuResult(2), 1},
        {"room for two", kFirst + 1, CMF_NORMAL, menuResult(3), 2},
        {"room for three", kFirst + 2, CMF_NORMAL, menuResult(4), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Menu menu = Menu::createPopup();
        // An item that was there before shows whether the new ones go in at index 1 and leave
        // index 0 alone.
        menu.appendItem(0, 1, "Open");
        EXPECT_EQ(object->QueryContextMenu(menu, 1, kFirst, c.last, c.flags), c.result);
        EXPECT_EQ(menu.itemCount(), 1 + c.items);
        EXPECT_EQ(menu.itemText(0, MF_BYPOSITION), "Open") << "inserted at the index, below what was there";
    }
}

TEST_F(FolderVerbTest, InitializeTakesTheFirstAbsoluteFolderAndTheInterfaceAnswersAsTheShellExpects)
{
    kf::testing::writeHardwareRows({});
    auto object = CKf4FolderVerb::make();
    EXPECT_EQ(object->Initialize({}), E_INVALIDARG);
    EXPECT_EQ(object->Initialize({"relative/folder"}), E_INVALIDARG);
    // The same object was refused twice before; a failed Initialize does not keep a later one from
    // working.
    EXPECT_EQ(object->Initialize({"/a/first", "/b/second"}), S_OK);
    EXPECT_EQ(object->folderPath(), "/a/first");

    EXPECT_EQ(object->InvokeCommand(nullptr), E_FAIL);
    CMINVOKECOMMANDINFO byText;
    byText.verbText = "open";
    // Commands are accepted by offset only, so a verb given as text is refused, whatever it says.
    EXPECT_EQ(object->InvokeCommand(&byText), E_UNEXPECTED);
    // Offset 0 is the item that opens the submenu and 3 the button item; 57 lies in the range of
    // the buttons, but there is no device for it.
    EXPECT_EQ(invoke(*object, 0), S_OK) << "offsets that name no button do nothing";
    EXPECT_EQ(invoke(*object, 3), S_OK);
    EXPECT_EQ(invoke(*object, 57), S_OK);

    char buffer[8] = "keep";
    EXPECT_EQ(object->GetCommandString(1, GCS_VALIDATEA, nullptr, buffer, sizeof buffer), S_OK);
    // Validation is answered with S_OK even for an offset that does not exist. The other requests,
    // the Unicode form of validation among them, are refused, and none of them may touch the
    // buffer.
    EXPECT_EQ(object->GetCommandString(999, GCS_VALIDATEA, nullptr, buffer, sizeof buffer), S_OK);
    EXPECT_EQ(object->GetCommandString(1, GCS_HELPTEXTA, nullptr, buffer, sizeof buffer), E_INVALIDARG);
    EXPECT_EQ(object->GetCommandString(1, GCS_VERBA, nullptr, buffer, sizeof buffer), E_INVALIDARG);
    EXPECT_EQ(object->GetCommandString(1, GCS_VALIDATEA | GCS_UNICODE, nullptr, buffer, sizeof buffer), E_INVALIDARG);
    EXPECT_STREQ(buffer, "keep");

    ComPtr<IUnknown> aggregated;
    IUnknown* outer = static_cast<IShellExtInit*>(object.get());
    // An outer object that is not null is enough for the refusal: the class cannot be made part of
    // another object.
    EXPECT_EQ(CKf4FolderVerb::createInstance(outer, IUnknown::iid, aggregated.putVoid()), CLASS_E_NOAGGREGATION);
}

// The blocks build on each other: the first needs the folder link's key to be missing, and the
// later ones count on the profiles made before them. No menu is queried, so the offsets have to
// work on an object that has only been initialized.
TEST_F(FolderVerbTest, CommandsWriteTheFolderWhereTheyShouldAndNothingElse)
{
    kf::testing::writeHardwareRows({row("Desk", 1)});
    addEvent("Desk", {"F1", kFolderLink, "", "Documents", "*A*"});   // configuration with a link profile
    addEvent("Desk", {"F2", kFolderLink, "", "Fresh", "*B*"});       // configuration without one
    addEvent("Desk", {"F3", kFolderLink, "", "Ghost", "*C*"});       // configuration without a key
    Key::create(HKEY_CURRENT_USER, productPath("Desk", "ScanProfiles", "*A*")).writeString("LinkInfo", "*P1*");
    // The value only makes the key exist. "*B*" thus has a configuration without LinkInfo, while
    // "*C*" gets no key at all, and the two cases end differently.
    Key::create(HKEY_CURRENT_USER, productPath("Desk", "ScanProfiles", "*B*")).writeDword("Other", 7);
    Key::create(HKEY_CURRENT_USER, productPath("LinkProfiles", "*P1*")).writeString("kfStorage_Location", "/old");
    Key::create(HKEY_CURRENT_USER, productPath("LinkProfiles", "*MAIL*")).writeString("kfEmail_To", "a@b");
    // Tells a missing key ("no key") from a key without a location ("-"). tryOpen is used so that
    // looking does not create the key.
    const auto location = [](const std::string& path) {
        const auto key = Key::tryOpen(HKEY_CURRENT_USER, path);
        return key ? key->readString("kfStorage_Location").value_or("-") : std::string("no key");
    };

    auto object = verb({"/srv/scans"});
    {
        SCOPED_TRACE("new and default without the folder link's key: nothing written, key not made");
        // S_FALSE reports that nothing was written, while S_OK stands for a command that did its
        // work or had nothing to do.
        EXPECT_EQ(invoke(*object, 2), S_FALSE);
        EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, productPath("LinkBroker 4.0", "Storage", "Storage")));
    }
    Key::create(HKEY_CURRENT_USER, productPath("LinkBroker 4.0", "Storage", "Storage")).writeDword("kfStorage_OpenFolder", 1);
    {
        SCOPED_TRACE("all configurations: the default and every link profile, of any link");
        EXPECT_EQ(invoke(*object, 1), S_OK);
        EXPECT_EQ(location(productPath("LinkBroker 4.0", "Storage", "Storage")), "/srv/scans");
        EXPECT_EQ(location(productPath("LinkProfiles", "*P1*")), "/srv/scans");
        EXPECT_EQ(location(productPath("LinkProfiles", "*MAIL*")), "/srv/scans");
    }
    // A second object with another folder, so that what a button writes can be told from the
    // "/srv/scans" already stored everywhere.
    auto other = verb({"/srv/button"});
    {
        SCOPED_TRACE("a button whose configuration has a link profile: only its location, twice");
        EXPECT_EQ(invoke(*other, 13), S_OK);
        EXPECT_EQ(invoke(*other, 13), S_OK);
        EXPECT_EQ(location(productPath("LinkProfiles", "*P1*")), "/srv/button");
        // Still "*P1*" and "*MAIL*" only: running the button twice changes the existing profile
        // and adds none.
        EXPECT_EQ(Key::open(HKEY_CURRENT_USER, productPath("LinkProfiles")).subkeyNames().size(), 2u);
    }
    {
        SCOPED_TRACE("a button whose configuration has none: a new *GUID* profile with the defaults");
        EXPECT_EQ(invoke(*other, 14), S_OK);
        const Key config = Key::open(HKEY_CURRENT_USER, productPath("Desk", "ScanProfiles", "*B*"));
        const std::string name = config.readString("LinkInfo").value_or("");
        // The name is a GUID in upper case between asterisks, without braces, and the
        // configuration's LinkInfo has to hold exactly the name of the new key.
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(\*[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\*)"))) << name;
        EXPECT_EQ(config.readDword("LinkConfig"), 1u);
        const Key profile = Key::open(HKEY_CURRENT_USER, productPath("LinkProfiles", name));
        EXPECT_EQ(profile.readString("kfStorage_Location"), "/srv/button");
        EXPECT_EQ(profile.readString("kfStorage_SelectedLayout"), "Documents are put in folders by type");
        EXPECT_EQ(profile.readDword("kfStorage_OpenFolder"), 1u);
        EXPECT_EQ(invoke(*other, 14), S_OK);
        // The first run stored the new name in LinkInfo, so the second finds the profile the way
        // button 13 does. Two profiles and the new one make three.
        EXPECT_EQ(Key::open(HKEY_CURRENT_USER, productPath("LinkProfiles")).subkeyNames().size(), 3u) << "the second run reuses it";
    }
    {
        SCOPED_TRACE("a configuration without a key: nothing written, reported");
        const auto before = Key::open(HKEY_CURRENT_USER, productPath("LinkProfiles")).subkeyNames();
        EXPECT_EQ(invoke(*other, 15), S_FALSE);
        // Comparing the names before and after shows that no profile was made and then left
        // without a configuration that names it.
        EXPECT_EQ(Key::open(HKEY_CURRENT_USER, productPath("LinkProfiles")).subkeyNames(), before);
        EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, productPath("Desk", "ScanProfiles", "*C*")));
    }
}

} // namespace
