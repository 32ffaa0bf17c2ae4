/*
 * Tests the registry side of the component layer: what registering a module or program writes, how
 * lookups by ProgID, class id and category read it back, and what unregistering removes. Most
 * tests register through runRegsvr or handleRegistrationSwitch, then check the result through the
 * lookup functions or by reading keys directly. Round trips are proved by comparing snapshots of
 * the classes tree taken before and after. The user's classes are laid over the machine's on
 * lookup, so several tests check the two trees separately.
 */
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/LocalServer.h"
#include "platform/com/tests/ComTestSupport.h"
#include "platform/com/tests/plugin/TestInterfaces.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using kf::com::testing::ClassTableTest;
using kf::com::testing::classesSnapshot;
using kf::com::testing::pluginBPath;
using kf::com::testing::pluginPath;
using kf::com::testing::runRegsvr;
using kf::registry::Key;

// Reads the machine's tree directly, so an entry in the user's classes cannot hide what
// registration wrote. The default argument reads the key's default value; a key that does not
// exist gives nullopt.
std::optional<std::string> machineClassesText(const std::string& path, const char* value = "")
{
    const auto key = Key::tryOpen(HKEY_LOCAL_MACHINE, "Software\\Classes\\" + path);
    return key ? key->readString(value) : std::nullopt;
}

TEST_F(ClassTableTest, RegisteredModulesAreFoundByProgIdClassIdAndCategory)
{
    // The second module goes first on purpose: its class is expected last in the category list
    // below, so registration order cannot explain the result.
    ASSERT_EQ(runRegsvr({pluginBPath(), pluginPath()}), 0);

    struct ProgIdCase {
        const char* progId;
        CLSID clsid;
    };
    // Covers the versioned name, the version-independent name and a lower-case spelling, since
    // ProgIDs are matched without regard to case.
    const ProgIdCase progIds[] = {
        {"KfTest.Widget.1", CLSID_TestWidget}, {"KfTest.Widget", CLSID_TestWidget},
        {"kftest.gadget", CLSID_TestGadget},   {"KfTest.Other.1", CLSID_TestOther},
    };
    for (const auto& c : progIds) {
        SCOPED_TRACE(c.progId);
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(c.progId, &clsid), S_OK);
        EXPECT_EQ(clsid, c.clsid);
    }
    std::string progId;
    // The gadget has two ProgIDs; the reverse lookup has to settle on one of them.
    ASSERT_EQ(ProgIDFromCLSID(CLSID_TestGadget, &progId), S_OK);
    EXPECT_EQ(progId, "KfTest.Gadget.1") << "the versioned ProgID";

    EXPECT_EQ(kf::com::inprocServerPath(CLSID_TestWidget), pluginPath());
    EXPECT_EQ(kf::com::inprocServerPath(CLSID_TestOther), pluginBPath());
    const std::string widget = "CLSID\\" + CLSID_TestWidget.toString();
    EXPECT_EQ(machineClassesText(widget), "Widget Class");
    EXPECT_EQ(machineClassesText(widget + "\\InprocServer32", "ThreadingModel"), "Both");
    EXPECT_EQ(machineClassesText(widget, "AppID"), APPID_TestPlugin.toString());
    EXPECT_EQ(machineClassesText("AppID\\" + APPID_TestPlugin.toString()), "KfComTestPlugin");
    EXPECT_EQ(machineClassesText("KfTest.Widget\\CurVer"), "KfTest.Widget.1");
    EXPECT_TRUE(Key::tryOpen(HKEY_LOCAL_MACHINE, "Software\\Classes\\" + widget + "\\Programmable"));
    // The counterpart to the widget's key above: without it, a registrar that marked each class
    // would pass as well.
    EXPECT_FALSE(Key::tryOpen(HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\" + CLSID_TestGadget.toString() + "\\Programmable"))
        << "only classes marked so";

    const std::vector<CLSID> all{CLSID_TestWidget, CLSID_TestGadget, CLSID_TestOther};
    EXPECT_EQ(kf::com::classesImplementingCategory(CATID_TestAll), all) << "ordered by class id text";
    EXPECT_EQ(kf::com::classesImplementingCategory(CATID_TestGadgets), std::vector<CLSID>{CLSID_TestGadget});
    EXPECT_TRUE(kf::com::classesImplementingCategory(GUID::create()).empty());
}

TEST_F(ClassTableTest, CategoriesAreMarkedAndUnmarkedAlone)
{
    ASSERT_EQ(runRegsvr({pluginPath()}), 0);
    // The gadget is in this category by its own registration and the widget is not, so marking the
    // widget changes the list from one class to two.
    const CATID extra[] = {CATID_TestGadgets};
    EXPECT_FALSE(kf::com::isClassOfCategory(CLSID_TestWidget, CATID_TestGadgets));
    ASSERT_EQ(kf::com::registerClassImplCategories(CLSID_TestWidget, extra), S_OK);
    EXPECT_EQ(kf::com::classesImplementingCategory(CATID_TestGadgets),
              (std::vector<CLSID>{CLSID_TestWidget, CLSID_TestGadget}));
    EXPECT_TRUE(kf::com::isClassOfCategory(CLSID_TestWidget, CATID_TestGadgets));
    // Removes a single mark. The checks that follow make sure that neither the gadget's mark nor
    // the widget's other category goes with it.
    ASSERT_EQ(kf::com::unregisterClassImplCategories(CLSID_TestWidget, extra), S_OK);
    EXPECT_EQ(kf::com::classesImplementingCategory(CATID_TestGadgets), std::vector<CLSID>{CLSID_TestGadget});
    EXPECT_FALSE(kf::com::isClassOfCategory(CLSID_TestWidget, CATID_TestGadgets));
    EXPECT_TRUE(kf::com::isClassOfCategory(CLSID_TestWidget, CATID_TestAll)) << "its other category stays";
    EXPECT_FALSE(kf::com::isClassOfCategory(GUID::create(), CATID_TestAll)) << "an unregistered class";
    EXPECT_EQ(kf::com::classesImplementingCategory(CATID_TestAll),
              (std::vector<CLSID>{CLSID_TestWidget, CLSID_TestGadget}))
        << "the class keeps its other category";
}

TEST_F(ClassTableTest, UnregisteringRemovesExactlyWhatRegistrationWrote)
{
    // The other module stays registered throughout, so the test notices if unregistering removes
    // keys that both modules use.
    ASSERT_EQ(runRegsvr({pluginBPath()}), 0);
    const auto before = classesSnapshot(HKEY_LOCAL_MACHINE);
    // Two empty snapshots would compare equal and prove nothing.
    ASSERT_FALSE(before.empty()) << "the other module's registration";

    ASSERT_EQ(runRegsvr({pluginPath()}), 0);
    // Guards the comparison below: a registration that wrote nothing would also leave the tree as
    // it was.
    ASSERT_NE(classesSnapshot(HKEY_LOCAL_MACHINE), before);
    ASSERT_EQ(runRegsvr({"-u", pluginPath()}), 0);
    EXPECT_EQ(classesSnapshot(HKEY_LOCAL_MACHINE), before);
    EXPECT_TRUE(classesSnapshot(HKEY_CURRENT_USER).empty()) << "registration writes only the machine's classes";

    // A class that another module has taken over since stays with that module.
    ASSERT_EQ(runRegsvr({pluginPath()}), 0);
    // Imitates a takeover by changing nothing but the module path, which is what tells
    // unregistering whose class it is.
    Key::open(HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\" + CLSID_TestWidget.toString() + "\\InprocServer32",
              KEY_ALL_ACCESS)
        .writeString("", pluginBPath());
    ASSERT_EQ(runRegsvr({"-u", pluginPath()}), 0);
    EXPECT_EQ(kf::com::inprocServerPath(CLSID_TestWidget), pluginBPath());
    CLSID clsid{};
    // The ProgID stays with the class that was taken over, while the gadget, still owned by the
    // module being unregistered, loses its own.
    EXPECT_EQ(CLSIDFromProgID("KfTest.Widget", &clsid), S_OK);
    EXPECT_EQ(CLSIDFromProgID("KfTest.Gadget", &clsid), CO_E_CLASSSTRING);
}

TEST_F(ClassTableTest, UserClassesWinOverTheMachines)
{
    ASSERT_EQ(runRegsvr({pluginPath()}), 0);
    // Writes a default value below the user's classes; a path with empty text is enough where the
    // key's existence is the information, as with a category mark.
    auto writeUser = [](const std::string& path, const std::string& text) {
        Key::create(HKEY_CURRENT_USER, "Software\\Classes\\" + path).writeString("", text);
    };
    // Just the first module is registered for the machine, so what is known of this class comes
    // from the user's entries.
    const std::string other = "CLSID\\" + CLSID_TestOther.toString();
    writeUser("KfTest.Widget\\CLSID", CLSID_TestOther.toString());
    writeUser(other + "\\InprocServer32", pluginBPath());
    writeUser(other + "\\Implemented Categories\\" + CATID_TestGadgets.toString(), "");
    writeUser("CLSID\\" + CLSID_TestGadget.toString() + "\\InprocServer32", pluginBPath());

    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID("KfTest.Widget", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestOther) << "the user's ProgID";
    // The overlay works key by key: the user replaced the version-independent name, and the
    // versioned one still comes from the machine.
    ASSERT_EQ(CLSIDFromProgID("KfTest.Widget.1", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestWidget) << "the machine's, where the user has none";
    // One result list merged from both trees: the gadget's mark is the machine's, the other
    // class's mark is the user's.
    EXPECT_EQ(kf::com::classesImplementingCategory(CATID_TestGadgets),
              (std::vector<CLSID>{CLSID_TestGadget, CLSID_TestOther}));

    ComPtr<ITestWidget> widget;
    // Follows the overlay through to an object: the user's ProgID gives the other class, whose
    // user entry names the second module, and that module's object answers "other".
    ASSERT_EQ(CLSIDFromProgID("KfTest.Widget", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, ITestWidget::iid, widget.putVoid()), S_OK);
    std::string name;
    ASSERT_EQ(widget->GetName(&name), S_OK);
    EXPECT_EQ(name, "other");
    // The user's module path wins too: the second module does not serve the gadget.
    ComPtr<ITestGadget> gadget;
    // The machine's entry for the gadget would have worked; this failure shows there is no
    // fallback to it once the user's entry names a module that refuses the class.
    EXPECT_EQ(CoCreateInstance(CLSID_TestGadget, nullptr, CLSCTX_ALL, ITestGadget::iid, gadget.putVoid()),
              CLASS_E_CLASSNOTAVAILABLE);
}

constexpr CLSID CLSID_TestLocal = makeGuid("3A6F0B12-7C4D-4E85-B1A9-0D2E6F8C4A21");
constexpr GUID APPID_TestLocal = makeGuid("3A6F0B12-7C4D-4E85-B1A9-0D2E6F8C4A22");
constexpr CATID kLocalCategories[] = {CATID_TestAll};
// Describes one class served by the test program itself. The ProgIDs, description and category
// given here are what registration writes and the lookups below read back.
constexpr kf::com::ClassEntry kLocalClasses[] = {
    {.clsid = CLSID_TestLocal, .progId = "KfTest.Local.1", .versionIndependentProgId = "KfTest.Local",
     .description = "Local Class", .categories = kLocalCategories},
};
// Ties the class to an application id; appName becomes the text of that AppID key.
constexpr kf::com::ServerTable kLocalServer{.classes = kLocalClasses, .appId = APPID_TestLocal, .appName = "Local"};

TEST_F(ClassTableTest, LocalServerSwitchesRegisterAndUnregisterTheProgram)
{
    ASSERT_EQ(runRegsvr({pluginBPath()}), 0);
    const auto before = classesSnapshot(HKEY_LOCAL_MACHINE);
    // The command line with which COM starts a local server. It is not a registration switch, so
    // the handler answers with nothing and leaves the registry alone.
    const char* plain[] = {"program", "-Embedding"};
    EXPECT_FALSE(kf::com::handleRegistrationSwitch(2, plain, kLocalServer));
    EXPECT_EQ(classesSnapshot(HKEY_LOCAL_MACHINE), before);

    const char* doRegister[] = {"program", "-RegServer"};
    constexpr GUID kTypeLib = makeGuid("3A6F0B12-7C4D-4E85-B1A9-0D2E6F8C4A23");
    // Type libraries are passed separately from the server table, one entry per class, and may be
    // left out.
    const kf::com::ClassTypeLib typeLibs[] = {{CLSID_TestLocal, kTypeLib}};
    EXPECT_EQ(kf::com::handleRegistrationSwitch(2, doRegister, kLocalServer, typeLibs), S_OK);
    EXPECT_EQ(machineClassesText("CLSID\\" + CLSID_TestLocal.toString() + "\\TypeLib"), kTypeLib.toString());
    // On Linux this link resolves to the running executable, which is the path the program
    // registers for itself.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(kf::com::localServerCommand(CLSID_TestLocal), program);
    EXPECT_FALSE(kf::com::inprocServerPath(CLSID_TestLocal));
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID("KfTest.Local", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestLocal);
    EXPECT_EQ(machineClassesText("AppID\\" + APPID_TestLocal.toString()), "Local");
    const std::string programName = std::filesystem::path(program).filename().string();
    // A second AppID key, named after the program's file, leads from the executable back to the
    // application id.
    EXPECT_EQ(machineClassesText("AppID\\" + programName, "AppID"), APPID_TestLocal.toString());
    EXPECT_EQ(kf::com::classesImplementingCategory(CATID_TestAll), (std::vector<CLSID>{CLSID_TestOther, CLSID_TestLocal}));

    // Slash and lower case are accepted as well as the spelling above. No type library is passed
    // this time, yet the snapshot check requires its key to be gone too.
    const char* doUnregister[] = {"program", "/unregserver"};
    EXPECT_EQ(kf::com::handleRegistrationSwitch(2, doUnregister, kLocalServer), S_OK);
    EXPECT_EQ(classesSnapshot(HKEY_LOCAL_MACHINE), before);
}

TEST_F(ClassTableTest, PerUserSwitchesRegisterTheProgramInTheUsersClassesOnly)
{
    kf::registry::Key::create(HKEY_CURRENT_USER, "Software\\Classes");  // unregistering leaves the root key
    // Both trees are recorded, because the per-user switch must change one and leave the other
    // untouched.
    const auto machineBefore = classesSnapshot(HKEY_LOCAL_MACHINE);
    const auto userBefore = classesSnapshot(HKEY_CURRENT_USER);
    const char* doRegister[] = {"program", "-RegServerPerUser"};
    EXPECT_EQ(kf::com::handleRegistrationSwitch(2, doRegister, kLocalServer), S_OK);
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(kf::com::localServerCommand(CLSID_TestLocal), program);
    EXPECT_EQ(classesSnapshot(HKEY_LOCAL_MACHINE), machineBefore) << "nothing for every user";
    // Makes the final comparison meaningful by showing that registration did write something here.
    EXPECT_NE(classesSnapshot(HKEY_CURRENT_USER), userBefore);

    const char* doUnregister[] = {"program", "/unregserverperuser"};
    EXPECT_EQ(kf::com::handleRegistrationSwitch(2, doUnregister, kLocalServer), S_OK);
    EXPECT_EQ(classesSnapshot(HKEY_CURRENT_USER), userBefore);
}

TEST_F(ClassTableTest, RefusesUnknownAndMalformedProgIds)
{
    ASSERT_EQ(runRegsvr({pluginPath()}), 0);
    // An unknown name, an empty one, and a key path. The last matters because ProgIDs are
    // themselves key names below the classes root, so a backslash would lead into the class id
    // tree.
    const char* bad[] = {"KfTest.Nothing", "", "CLSID\\{3A6F0B12-7C4D-4E85-B1A9-0D2E6F8C4A11}"};
    for (const char* progId : bad) {
        SCOPED_TRACE(progId);
        // Starts as a valid class id so that the check for GUID_NULL proves the output was
        // overwritten on failure.
        CLSID clsid = CLSID_TestWidget;
        EXPECT_EQ(CLSIDFromProgID(progId, &clsid), CO_E_CLASSSTRING);
        EXPECT_EQ(clsid, GUID_NULL);
    }
    // Non-empty at first for the same reason: a failed lookup must not leave old text behind.
    std::string progId = "left over";
    EXPECT_EQ(ProgIDFromCLSID(GUID::create(), &progId), REGDB_E_CLASSNOTREG);
    EXPECT_TRUE(progId.empty());
    EXPECT_NE(runRegsvr({KF_COM_LIBRARY}), 0) << "a library without the entry points";
    EXPECT_NE(runRegsvr({"/nonexistent/module.so"}), 0);
    EXPECT_EQ(runRegsvr({}), 2) << "usage";
}

} // namespace
