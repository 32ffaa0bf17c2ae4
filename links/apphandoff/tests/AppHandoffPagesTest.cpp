// The send-to-application link's two pages offscreen in real property frames, over the real settings
// store and the AppHandoff module registered with kfregsvr; the broker the configuration's destination
// names is the real broker object in this process. Values are read back with kfreg.
#include "links/apphandoff/AppHandoffConfiguration.h"
#include "links/apphandoff/AppHandoffLink.h"
#include "links/apphandoff/AppHandoffProperties.h"

#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "interfaces/ILinkBroker.h"
#include "links/framework/pages/testing/LinkPageHarness.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/TextPopup.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kf::apphandoff {
namespace {

using namespace kf::ui;
using namespace kf::ui::testing;
using namespace kf::links::pages::testing;
using kf::registry::Key;
namespace fs = std::filesystem;

// Both pages meet at this key below HKEY_CURRENT_USER: the global page edits it, and the
// configuration page takes its values when the configuration has none that name a program.
constexpr const char* kGlobalKey = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\Send To Application Link";
// Given to a configuration that already has link settings. Comparing LinkConfig with it after an
// apply tells whether the page kept the key or chose a new one.
constexpr const char* kStoredName = "*1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809*";

// SetUp registers this row as a local server, while its create function builds the broker inside
// the test process.
constexpr kf::com::ClassEntry kBrokerClass[] = {
    {.clsid = CLSID_LinkBroker, .progId = "TrvKF4.LinkBroker.1", .versionIndependentProgId = "TrvKF4.LinkBroker",
     .description = "LinkBroker Class", .threadingModel = "Both", .create = &kf::link::CLinkBroker::createInstance},
};
constexpr kf::com::ServerTable kBrokerServer{.classes = kBrokerClass, .appName = "LinkBroker"};

// Runs once before the first test rather than per fixture, since the module's registration serves
// all tests of the program.
class Registered final : public ::testing::Environment {
public:
    void SetUp() override { registerModules({KF_APPHANDOFF}); }
};
// The initializer runs while statics are set up, which is early enough for googletest to call
// SetUp before any test. Googletest takes ownership of the object, so nothing here deletes it.
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new Registered);

// The defaults are the values the global page stores when only a path was typed: no job file, no
// advanced features, and each image handed over.
struct Values {
    std::string path, args;
    DWORD useJobFile = 0, advanced = 0, everyImage = 1;
};

class AppHandoffPages : public ::testing::Test {
protected:
    // The registration is asserted because a test cannot say anything useful about the pages when
    // the broker class cannot be found.
    void SetUp() override
    {
        // The broker program, started as a local server: here the real broker object in this process.
        ASSERT_EQ(kf::com::registerServer(kBrokerServer, "/usr/bin/true", kf::com::ServerKind::LocalServer,
                                          kf::com::RegistrationScope::User),
                  S_OK);
        // The registered program, /usr/bin/true, exits at once and would never offer an object.
        // The activator answers instead, making a new broker for each activation and passing on
        // the interface asked for.
        kf::com::setLocalServerActivator(
            [](const CLSID&, const IID& iid, void** object) { return kf::link::CLinkBroker::make()->QueryInterface(iid, object); });
        // The signature joins the broker's class id, the link's class id and the link's name in
        // braces, in that order. The first part is how the configuration names its destination.
        const std::string signature = CLSID_LinkBroker.toString() + CLSID_AppHandoff.toString() + "{Send To Application}";
        std::strncpy(h.configuration().LinkSignature, signature.c_str(), sizeof h.configuration().LinkSignature - 1);
    }
    // The activator is set outside the fixture, so it has to be taken away here or it would stay
    // in place after the test. Unused message box answers count only when the test has passed so
    // far: a test that stopped at an ASSERT may well have left some, and reporting them would hide
    // the real cause.
    void TearDown() override
    {
        kf::com::setLocalServerActivator({});
        if (!HasFailure()) {
            EXPECT_TRUE(scripted().messageBoxes.allAnswered());
        }
    }
    // The mark goes into the key's default value, the one with the empty name. With a null mark
    // that value is not written at all, which is how a configuration's own key is set up here.
    static void store(const std::string& path, const Values& v, const char* mark = nullptr)
    {
        Key key = Key::create(HKEY_CURRENT_USER, path);
        if (mark) key.writeString("", mark);
        key.writeString("sta_appPath", v.path);
        key.writeString("sta_appArgs", v.args);
        key.writeDword("sta_useJobFile", v.useJobFile);
        key.writeDword("sta_enableAdvancedUI", v.advanced);
        key.writeDword("sta_launchEveryImage", v.everyImage);
    }
    // What the page shows.
    Values shown()
    {
        // Check boxes are turned into 1 or 0 so that the result can be compared directly with what
        // the registry holds.
        return {.path = h.edit(IDC_STA_PATH).text(), .args = h.edit(IDC_STA_ARGS).text(),
                .useJobFile = h.button(IDC_STA_JOB_FILE).getCheck() == BST_CHECKED ? 1u : 0u,
                .advanced = h.button(IDC_STA_ADVANCED).getCheck() == BST_CHECKED ? 1u : 0u,
                .everyImage = h.button(IDC_STA_EVERY_IMAGE).getCheck() == BST_CHECKED ? 1u : 0u};
    }
    // What a key holds, as kfreg reads it.
    static Values stored(const std::string& key)
    {
        // A missing number reads as 99, which no test expects, so it fails the comparison instead
        // of passing for 0. Base 0 lets stoul accept both "1" and "0x1", whichever way the tool
        // prints a DWORD.
        const auto number = [&](const char* name) { return static_cast<DWORD>(std::stoul(kfregGet(key, name).value_or("99"), nullptr, 0)); };
        return {.path = kfregGet(key, "sta_appPath").value_or("<none>"), .args = kfregGet(key, "sta_appArgs").value_or("<none>"),
                .useJobFile = number("sta_useJobFile"), .advanced = number("sta_enableAdvancedUI"),
                .everyImage = number("sta_launchEveryImage")};
    }
    // EXPECT rather than ASSERT, so that one run reports each field that differs.
    static void expectValues(const Values& actual, const Values& expected)
    {
        EXPECT_EQ(actual.path, expected.path);
        EXPECT_EQ(actual.args, expected.args);
        EXPECT_EQ(actual.useJobFile, expected.useJobFile);
        EXPECT_EQ(actual.advanced, expected.advanced);
        EXPECT_EQ(actual.everyImage, expected.everyImage);
    }

    LinkPageHarness h;
};

// Each row opens the page, compares what it shows, and presses OK without touching a control. What
// is then in the registry therefore comes from the page's choice between own and global values
// alone.
TEST_F(AppHandoffPages, AConfigurationShowsItsOwnValuesOnlyWhenTheyNameAProgramAndTakesTheShownOnesAtApply)
{
    const Values global{.path = "/opt/global/viewer", .args = "-g", .useJobFile = 1, .advanced = 1, .everyImage = 0};
    const Values own{.path = "/opt/own/viewer", .args = "", .useJobFile = 0, .advanced = 0, .everyImage = 1};
    // The expected values serve twice: as what the page shows and as what the configuration's key
    // holds after OK. newKey says whether LinkConfig ends up different from kStoredName.
    struct Row {
        const char* why;
        LONG hasLinkConfig;
        std::optional<Values> stored; // in the configuration's key
        Values expected;
        bool newKey;
    };
    // The third row has arguments and advanced features but an empty path, so its values are
    // passed over as a whole: the page shows "-g" and not "-x". It keeps its key name, and OK
    // replaces the values below it with the global ones.
    const Row rows[] = {
        {"no link settings", 0, std::nullopt, global, true},
        {"own values naming a program", 1, own, own, false},
        {"own key without a program", 1, Values{.path = "", .args = "-x", .useJobFile = 0, .advanced = 1, .everyImage = 1}, global, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // The second and third rows use the same key name, so values left from an earlier row
        // could otherwise be taken for this one's.
        Key::create(HKEY_CURRENT_USER, "Software").deleteTree("Trevalon\\Keyfold 4.0\\LinkProfiles");
        store(kGlobalKey, global, "Global");
        h.setLinkKey(row.hasLinkConfig, row.hasLinkConfig == 1 ? kStoredName : "");
        if (row.stored) store(h.linkKey(), *row.stored);
        // Cleared so that a KFCNFGFLAG_SAVE found after OK was set by this row's apply.
        h.configuration().flags = 0;
        h.open({CLSID_AppHandoffConfiguration});
        expectValues(shown(), row.expected);
        // Showing the global values in place of the configuration's own does not by itself make
        // the page dirty, yet OK must still write them.
        EXPECT_EQ(h.frame().page(0)->IsPageDirty(), S_FALSE);
        h.ok(); // no change
        EXPECT_FALSE(h.frame().isOpen());
        EXPECT_EQ(h.configuration().HasLinkConfig, 1);
        // Comparing the paths is a short way to ask whether the global values were shown. That
        // holds for the first and third rows, which must set the flag, and not for the second,
        // which must leave it clear.
        EXPECT_EQ((h.configuration().flags & KFCNFGFLAG_SAVE) != 0, row.expected.path == global.path)
            << "shown global values are written without a change; a clean page of its own writes nothing";
        EXPECT_EQ(std::string(h.configuration().LinkConfig) != kStoredName, row.newKey);
        // This backs up the check on the name: an empty LinkConfig would also differ from
        // kStoredName, but no values could be read back for it.
        expectValues(stored(h.linkKey()), row.expected);
        // Taking over the global values copies them; the global key itself has to stay as it was.
        expectValues(stored(kGlobalKey), global);
    }
}

TEST_F(AppHandoffPages, AStoredNameThatIsNoKeyNameShowsTheGlobalValues)
{
    // The stored name is outside data: a name with "\\" parts must not pick values outside the
    // configurations' own keys.
    const Values global{.path = "/opt/global/viewer", .args = "-g", .useJobFile = 1, .advanced = 1, .everyImage = 0};
    // These values name a program, so they would be shown if the key counted as the
    // configuration's own. Only the form of the name can keep them out.
    const Values elsewhere{.path = "/opt/elsewhere/viewer", .args = "", .useJobFile = 0, .advanced = 0, .everyImage = 1};
    store(kGlobalKey, global, "Global");
    h.setLinkKey(1, "..\\Elsewhere");
    // Without values at the place the name leads to, the global ones would appear anyway and the
    // test would prove nothing.
    store(h.linkKey(), elsewhere);
    h.open({CLSID_AppHandoffConfiguration});
    expectValues(shown(), global);
}

TEST_F(AppHandoffPages, AdvancedFeaturesOffDropTheArgumentsAndHandEachImageOver)
{
    h.setLinkKey(1, kStoredName);
    // The starting values are picked so that switching the advanced features off has to change
    // each dependent setting: the arguments go, the job file goes from 1 to 0 and every image from
    // 0 to 1.
    store(h.linkKey(), {.path = "/opt/viewer", .args = "--new 'a b'", .useJobFile = 1, .advanced = 1, .everyImage = 0});
    h.open({CLSID_AppHandoffConfiguration});
    for (int id : {IDC_STA_ARGS_LABEL, IDC_STA_ARGS, IDC_STA_FILES, IDC_STA_JOB_FILE, IDC_STA_EVERY_IMAGE})
        EXPECT_TRUE(h.item(id).isEnabled()) << id;
    EXPECT_TRUE(layoutProblems(h.page()).empty());
    saveScreenshot(h.frame().window(), "send-to-application-config");

    // The box starts checked, so one click clears it. The path does not depend on it and stays.
    click(h.button(IDC_STA_ADVANCED));
    processEvents();
    expectValues(shown(), {.path = "/opt/viewer", .args = "", .useJobFile = 0, .advanced = 0, .everyImage = 1});
    EXPECT_EQ(h.button(IDC_STA_FILES).getCheck(), BST_CHECKED);
    for (int id : {IDC_STA_ARGS_LABEL, IDC_STA_ARGS, IDC_STA_FILES, IDC_STA_JOB_FILE, IDC_STA_EVERY_IMAGE})
        EXPECT_FALSE(h.item(id).isEnabled()) << id;
    // Blanks and tabs around the path are dropped when it is stored, while the blank inside it
    // belongs to the file name and is kept.
    h.type(IDC_STA_PATH, "  /opt/other viewer\t");
    h.ok();
    EXPECT_FALSE(h.frame().isOpen());
    expectValues(stored(h.linkKey()), {.path = "/opt/other viewer", .args = "", .useJobFile = 0, .advanced = 0, .everyImage = 1});
}

// Two parts: first how the default value of the key decides whether a key without a program is
// accepted, then what OK writes and what it leaves alone.
TEST_F(AppHandoffPages, TheGlobalPageReadsTheExactMarkAndWritesOnlyTheGlobalKey)
{
    struct Row {
        const char* mark;
        DWORD advancedShown;
    };
    // Neither key has a path, so only the mark can make it count. With "Global" the stored 1 is
    // shown; "GLOBAL" differs in case, the key is passed over and the box shows 0.
    for (const Row& row : {Row{"Global", 1}, Row{"GLOBAL", 0}}) {
        SCOPED_TRACE(row.mark);
        Key::create(HKEY_CURRENT_USER, "Software").deleteTree("Trevalon\\Keyfold 4.0\\LinkBroker 4.0");
        Key key = Key::create(HKEY_CURRENT_USER, kGlobalKey);
        key.writeString("", row.mark);
        key.writeDword("sta_enableAdvancedUI", 1); // no sta_appPath
        // This page is handed a broker object to work on, while the configuration page is opened
        // without one.
        h.open({CLSID_AppHandoffProperty}, {ComPtr<IUnknown>(static_cast<ILinkBroker*>(kf::link::CLinkBroker::make().get()))});
        EXPECT_EQ(shown().advanced, row.advancedShown) << "a key that is not global must name a program";
        h.frame().pressCancel();
        processEvents();
    }
    h.setLinkKey(0, "");
    // Kept for the last check, which proves that OK on the global page does not mark the
    // configuration for saving.
    const auto flags = h.configuration().flags;
    h.open({CLSID_AppHandoffProperty}, {ComPtr<IUnknown>(static_cast<ILinkBroker*>(kf::link::CLinkBroker::make().get()))});
    EXPECT_EQ(h.frame().window().text(), "Keyfold 4.6 Link Properties");
    EXPECT_TRUE(layoutProblems(h.page()).empty());
    saveScreenshot(h.frame().window(), "send-to-application-properties");
    h.type(IDC_STA_PATH, "/opt/global viewer");
    h.ok();
    EXPECT_FALSE(h.frame().isOpen());
    // The last row left sta_enableAdvancedUI at 1 in this key. It reads 0 now because OK writes
    // the full set of shown values, not just the path that was typed.
    expectValues(stored(kGlobalKey), {.path = "/opt/global viewer", .args = "", .useJobFile = 0, .advanced = 0, .everyImage = 1});
    EXPECT_EQ(h.configuration().HasLinkConfig, 0) << "the global page leaves the configuration alone";
    EXPECT_EQ(h.configuration().flags, flags);
}

TEST_F(AppHandoffPages, BrowseOffersDesktopEntriesAndHelpShowsTheTopics)
{
    const fs::path entry = kf::core::folderPath(kf::core::Folder::Temp) / "apps" / "viewer.desktop";
    kf::testing::writeTestFile(entry, "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer %F\n");
    h.setLinkKey(0, "");
    h.open({CLSID_AppHandoffConfiguration});
    // The answer has to be queued before the click, because the dialog is asked for while the
    // click is handled.
    scripted().files.choose(entry.string());
    click(h.button(IDC_STA_BROWSE));
    processEvents();
    ASSERT_EQ(scripted().files.shown().size(), 1u);
    const FileDialogRequest& request = scripted().files.shown()[0];
    EXPECT_EQ(request.title, "Select the application to open scans");
    ASSERT_EQ(request.filters.size(), 2u);
    EXPECT_EQ(request.filters[0].description, "Applications (*.desktop)");
    EXPECT_EQ(request.filters[0].patterns, "*.desktop");
    EXPECT_NE(request.flags & OFN_FILEMUSTEXIST, 0u);
    EXPECT_EQ(h.edit(IDC_STA_PATH).text(), entry.string());
    // A path set by the browse button counts as a change by the user, just as typing does.
    EXPECT_EQ(h.frame().page(0)->IsPageDirty(), S_OK);
    scripted().files.reset();

    const auto document = kf::core::folderPath(kf::core::Folder::Help) / "RA4Zozi" / "RA4Zozi.htm";
    // The help document may already be installed. It is created only when absent, and only then
    // removed at the end.
    const bool made = !fs::exists(document);
    if (made) kf::testing::writeTestFile(document, "<html/>");
    scripted().launches.clear();
    // F1 on a control opens the help document at the link's topic and shows no popup. A click in
    // help mode, tested below, does the opposite and explains the one control.
    pressKey(h.item(IDC_STA_ARGS), VK_F1);
    processEvents();
    ASSERT_EQ(scripted().launches.size(), 1u);
    // The last argument of the recorded start carries the document with its anchor.
    EXPECT_NE(scripted().launches[0].back().find("#send_to_application.htm"), std::string::npos) << scripted().launches[0].back();
    EXPECT_FALSE(currentTextPopup().isWindow());
    h.frame().enterHelpMode();
    click(h.item(IDC_STA_BROWSE));
    processEvents();
    ASSERT_TRUE(currentTextPopup().isWindow());
    EXPECT_NE(currentTextPopup().text().find("desktop entry"), std::string::npos) << currentTextPopup().text();
    if (made) fs::remove(document);
    h.frame().pressCancel();
}

} // namespace
} // namespace kf::apphandoff
