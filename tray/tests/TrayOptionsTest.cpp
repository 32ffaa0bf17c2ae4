// The tray's option readers against a real registry, the class table with the stand-ins of the optional
// image components, fixture folders and the desktop's own mail-handler query.
#include "platform/core/Files.h"
#include "platform/com/Registrar.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "shared/OptionFlags.h"
#include "tray/ExeModule.h"
#include "tray/TrayHandler.h"
#include "tray/TrayOptions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kf::tray;
using kf::registry::Key;
namespace fs = std::filesystem;

namespace {

// Writes real registry values, files and environment settings, then asks the option readers for
// their answer, so storage and interpretation are tested together. Steps inside a test build on
// each other: a value written for one expectation is still there for the next, so their order is
// part of what is checked. The registry tests use the machine() helper for keys under the product
// path, while the file tests work below the fixture's temporary root. One test also forks, to
// repeat a reader call under another user.
const std::string kProduct = "Software\\Trevalon\\Keyfold 4.0\\";

class TrayOptions : public ::testing::Test {
protected:
    // Creates the key when it is missing, so reading a value back also works where nothing was
    // written. The prefix already ends in a backslash, so subKey starts without one; blanks in it
    // count.
    static Key machine(const std::string& subKey) { return Key::create(HKEY_LOCAL_MACHINE, kProduct + subKey); }
    // Google Test builds a new fixture object for each test, so this root is set up before the
    // test body and torn down after it.
    kf::testing::TempRoot root;
};

TEST_F(TrayOptions, SupportedLinksAreCommaSeparatedNamesOfAnyCase)
{
    EXPECT_TRUE(IsLinkSupported("Email")) << "no key: every link";
    Key locking = machine("Global\\ProfileLocking");
    locking.writeDword("Enabled", 1);
    EXPECT_TRUE(IsLinkSupported("Email")) << "no SupportedLinks value: every link";
    locking.writeString("SupportedLinks", "");
    EXPECT_TRUE(IsLinkSupported("Email")) << "an empty list: every link";
    locking.writeString("SupportedLinks", "Email,FOLDER");
    // "Emai" would pass a plain substring search of "Email,FOLDER", and the last case would pass a
    // comparison with the whole list; both must fail, because only a complete entry between commas
    // counts.
    const std::pair<const char*, bool> cases[] = {
        {"email", true}, {"Folder", true}, {"fOLDEr", true}, {"Print", false}, {"Emai", false}, {"Email,FOLDER", false},
    };
    for (const auto& [name, supported] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(IsLinkSupported(name), supported);
    }
}

TEST_F(TrayOptions, MachineSwitchesCountOnlyAsDwordsOfOne)
{
    EXPECT_FALSE(IsBroadcastEnabled());
    Key broadcast = machine("Global\\BroadcastMessage");
    broadcast.writeString("Enabled", "1");
    EXPECT_FALSE(IsBroadcastEnabled()) << "a text is no DWORD";
    broadcast.writeDword("Enabled", 2);
    EXPECT_FALSE(IsBroadcastEnabled());
    broadcast.writeDword("Enabled", 1);
    EXPECT_TRUE(IsBroadcastEnabled());
    // The user's value says 0 while the machine's still says 1, so a reader that let the user's
    // setting win would answer false here.
    Key::create(HKEY_CURRENT_USER, kProduct + "Global\\BroadcastMessage").writeDword("Enabled", 0);
    EXPECT_TRUE(IsBroadcastEnabled()) << "the machine's value decides";

    // The first character decides: "10" is true and "01" is false, so the text is not converted to
    // a number. Null is an accepted argument and counts as false.
    EXPECT_TRUE(IsFlagTrue("1"));
    EXPECT_TRUE(IsFlagTrue("10"));
    EXPECT_FALSE(IsFlagTrue("01"));
    EXPECT_FALSE(IsFlagTrue(""));
    EXPECT_FALSE(IsFlagTrue(nullptr));
    EXPECT_TRUE(GetAutoColorDetect("Mode=1;AutoColorDetect=1;"));
    EXPECT_FALSE(GetAutoColorDetect("AutoColorDetect=0;"));
    EXPECT_FALSE(GetAutoColorDetect(""));
}

TEST_F(TrayOptions, RegenerateDefaultsAnswersOnceAndIsDeletedWhateverItHeld)
{
    EXPECT_FALSE(ShouldRegenerateDefaults("Desk #2")) << "no key";
    machine("Desk ").writeDword("RegenerateDefaults", 1);
    EXPECT_TRUE(ShouldRegenerateDefaults("Desk #2")) << "the name up to its \"#\", blank kept";
    EXPECT_FALSE(ShouldRegenerateDefaults("Desk #2")) << "one-shot";
    EXPECT_FALSE(machine("Desk ").readDword("RegenerateDefaults"));

    machine("Desk ").writeDword("RegenerateDefaults", 2);
    // "Desk #1" and "Desk #2" both shorten to "Desk ", so they share one key, and a question about
    // either uses up the value for both.
    EXPECT_FALSE(ShouldRegenerateDefaults("Desk #1"));
    EXPECT_FALSE(machine("Desk ").readDword("RegenerateDefaults")) << "a 2 is deleted too";

    // Cutting at this "#" would leave an empty name, and with it the product key itself instead of
    // a device's key.
    machine("#7 Unit").writeDword("RegenerateDefaults", 1);
    EXPECT_TRUE(ShouldRegenerateDefaults("#7 Unit")) << "a \"#\" in the first position keeps the whole name";
}

// A machine database this user may read but not write: the answer is false and the value stays.
TEST_F(TrayOptions, RegenerateDefaultsChangesNothingWhereTheMachineCannotBeWritten)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the check as the unprivileged user nobody";
    const passwd* found = getpwnam("nobody");
    if (!found) GTEST_SKIP() << "needs the user nobody";
    // getpwnam returns storage that a later call may overwrite, so the record is copied. The
    // copy's text pointers still refer to that storage; only the two numeric ids are used below.
    const passwd nobody = *found;
    fs::permissions(root.path(), fs::perms(0755));
    const fs::path home = root.path() / "home";
    // The loop hands over what exists under home at that moment, so this folder is created first.
    // The iterator does not yield home itself, which is why it gets its own chown.
    fs::create_directories(kf::core::folderPath(kf::core::Folder::UserAppData));
    for (const auto& entry : fs::recursive_directory_iterator(home))
        ASSERT_EQ(chown(entry.path().c_str(), nobody.pw_uid, nobody.pw_gid), 0);
    ASSERT_EQ(chown(home.c_str(), nobody.pw_uid, nobody.pw_gid), 0);
    machine("Desk").writeDword("RegenerateDefaults", 1);
    // Closed before the fork so that the child opens the databases under its own user id; a handle
    // opened as root and inherited would still be writable.
    kf::registry::closeDatabases();

    const pid_t pid = fork();
    if (pid == 0) {
        // Groups go first and the user id last: after setuid the process has no right left to
        // change its groups. Exit code 100 marks a failed switch, apart from the codes of the
        // check itself.
        if (setgroups(0, nullptr) != 0 || setgid(nobody.pw_gid) != 0 || setuid(nobody.pw_uid) != 0) _exit(100);
        const bool answer = ShouldRegenerateDefaults("Desk #1");
        const auto value = Key::open(HKEY_LOCAL_MACHINE, kProduct + "Desk").readDword("RegenerateDefaults");
        // _exit ends the child without running destructors or the rest of the test program, so the
        // fixture's root stays in place for the parent.
        _exit(answer ? 1 : value == 1u ? 0 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered true; 2: the value was changed";
    EXPECT_EQ(machine("Desk").readDword("RegenerateDefaults"), 1u);
}

TEST_F(TrayOptions, TheEnhancementIsOffForUsagePreferenceZeroOnlyWhileVirtualReScanIsActive)
{
    EXPECT_FALSE(IsLucentaActive()) << "not installed";
    EXPECT_FALSE(TrayWatch::IsVRS_Active("ColorMode=1"));
    ASSERT_EQ(kf::com::runRegistrar({KF_TEST_ENHANCEMENT}), 0);
    EXPECT_TRUE(TrayWatch::IsVRS_Active("ColorMode=1"));
    // Registration alone is not enough: with the component in place, an empty settings text still
    // gives false.
    EXPECT_FALSE(TrayWatch::IsVRS_Active(""));
    EXPECT_TRUE(IsLucentaActive());
    machine("Global\\LucentaEngine").writeDword("UsagePreference", 0);
    EXPECT_FALSE(IsLucentaActive()) << "switched off while VirtualReScan is active";

    // Without the bridge's settings page VirtualReScan is not active: the enhancement stays on here, while
    // the settings pages' own switch turns it off for the same value.
    Key::open(HKEY_LOCAL_MACHINE, "Software\\Classes", KEY_ALL_ACCESS).deleteTree("VrsBridge.KeyfoldVRSConfig");
    // UsagePreference is still 0 from above, so the deleted class key alone accounts for the
    // changed answers.
    EXPECT_FALSE(TrayWatch::IsVRS_Active("ColorMode=1"));
    EXPECT_TRUE(IsLucentaActive());
    EXPECT_FALSE(kf::shared::IsLucentaEnabled());
    machine("Global\\LucentaEngine").writeDword("UsagePreference", 1);
    EXPECT_TRUE(IsLucentaActive());
}

TEST_F(TrayOptions, EventProfilesReadStraightFromTheRegistryKeepFieldsOfMissingOrOversizedValues)
{
    // The name and JPGQuality set below act as markers: they show later which fields the reader
    // left alone.
    _KFEVENT event{};
    kf::core::copyToField(event.name, "kept name");
    event.JPGQuality = 77;
    EXPECT_FALSE(CTrayHandler::ReadEventProfile("Desk", "Scan", &event)) << "no key";

    Key key = Key::create(HKEY_CURRENT_USER, kProduct + "Desk\\EventProfiles\\Scan");
    key.writeString("Name", std::string(32, 'n'));  // no room for its terminator in the 32-byte field
    key.writeString("ScanConfig", "Colour");
    key.writeString("Link", "{A}{B}{Folder}");
    key.writeDword("Flags", 0x40000);
    key.writeString("Transfer", "3");               // a text where a DWORD belongs
    key.writeDword("PDFQuality", 60);
    ASSERT_TRUE(CTrayHandler::ReadEventProfile("Desk", "Scan", &event));
    EXPECT_EQ(kf::core::fieldText(event.keyname), "Scan");
    EXPECT_EQ(kf::core::fieldText(event.name), "kept name") << "a value too long for its field counts as missing";
    EXPECT_EQ(kf::core::fieldText(event.config), "Colour");
    EXPECT_EQ(kf::core::fieldText(event.Link), "{A}{B}{Folder}");
    EXPECT_EQ(event.flags, 0x40000u);
    // The text "3" was not converted; the field holds the zero it started with.
    EXPECT_EQ(event.transfer, 0u);
    EXPECT_EQ(event.JPGQuality, 77u) << "missing";
    EXPECT_EQ(event.PDFQuality, 60u);

    EXPECT_FALSE(CTrayHandler::ReadEventProfile("Desk", std::string(32, 'k'), &event))
        << "a key name that does not fit the record's field names no profile";
}

TEST_F(TrayOptions, HtmlCompanionFoldersAreCopiedBesideTheCopiedPage)
{
    const fs::path source = root.path() / "pages";
    const fs::path target = root.path() / "delivered";
    kf::testing::writeTestFile(source / "Scan.html", "<html/>");
    kf::testing::writeTestFile(source / "Scan_Dir" / "page1.png", "one");
    kf::testing::writeTestFile(source / "Scan_Dir" / "style.css", "new style");
    kf::testing::writeTestFile(source / "Scan_Dir" / "nested" / "skip.txt", "not copied");
    kf::testing::writeTestFile(source / "Other.htm", "<html/>");
    kf::testing::writeTestFile(source / "Other_Dir" / "x.png", "x");
    kf::testing::writeTestFile(target / "Scan_Dir" / "style.css", "old style, longer than the new one");

    // The page is renamed to Scan001.html, yet the folder keeps the name Scan_Dir, taken from the
    // source page, so relative references inside the page still resolve.
    EXPECT_TRUE(CopyHtmlCompanionFolder((source / "Scan.html").string(), (target / "Scan001.html").string()));
    EXPECT_EQ(kf::core::readFile(target / "Scan_Dir" / "page1.png"), "one");
    // The old file was longer, so overwriting without truncating would leave its tail behind "new
    // style".
    EXPECT_EQ(kf::core::readFile(target / "Scan_Dir" / "style.css"), "new style") << "replaced whole";
    EXPECT_FALSE(fs::exists(target / "Scan_Dir" / "nested")) << "no subfolders";
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(target / "Scan_Dir")) ++entries;
    EXPECT_EQ(entries, 2u) << "no companion file is left behind";

    EXPECT_TRUE(CopyHtmlCompanionFolder((source / "Other.htm").string(), (target / "Other001.htm").string()));
    EXPECT_FALSE(fs::exists(target / "Other_Dir")) << ".htm is no HTML page here";
    EXPECT_TRUE(CopyHtmlCompanionFolder((source / "SCAN.HTML").string(), (target / "Scan002.html").string()))
        << "a page without companion folder: nothing to copy, still true";
}

TEST_F(TrayOptions, AMailClientIsTheDesktopsVisibleMailtoHandler)
{
    const fs::path data = root.path() / "data";
    const fs::path config = root.path() / "config";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    // Points at a folder that is never created, so handlers installed on the test machine cannot
    // influence the answer.
    setenv("XDG_DATA_DIRS", (root.path() / "none").c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    EXPECT_FALSE(CExeModule::IsMailClientInstalled()) << "no handler";
    kf::testing::writeTestFile(config / "mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=mailer.desktop\n");
    kf::testing::writeTestFile(data / "applications" / "mailer.desktop", "[Desktop Entry]\nType=Application\nExec=sh %u\n");
    EXPECT_TRUE(CExeModule::IsMailClientInstalled());
    // Only Hidden=true is added; the default association stays, so the changed answer comes from
    // the entry itself.
    kf::testing::writeTestFile(data / "applications" / "mailer.desktop",
                               "[Desktop Entry]\nType=Application\nHidden=true\nExec=sh %u\n");
    EXPECT_FALSE(CExeModule::IsMailClientInstalled()) << "a hidden entry is no mail client";
    // The variables belong to the whole process and would lead later tests into this test's
    // folders. EXPECT failures do not leave the function, so the cleanup is still reached after
    // one.
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_DATA_DIRS");
    unsetenv("XDG_CONFIG_HOME");
}

} // namespace
