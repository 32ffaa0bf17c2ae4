// The settings fingerprint and the option string against a real registry, fixture XDG folders and the
// desktop's own xdg-mime.
#include "platform/core/Text.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "tray/SettingsCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace kf::tray;
using kf::registry::Key;
namespace fs = std::filesystem;

namespace {

// Checks the number that a settings check returns and the option string it rebuilds. The number is
// compared with a baseline: a test takes one quiet check, changes the registry, the desktop
// entries or the device table, and expects a fixed amount on top. The option string and the mail
// client object live in the fixture and carry over from check to check, which is how a change can
// count once and then fall silent. The XDG variables point into a temporary root, so the desktop's
// real entries stay out of the numbers.
const std::string kProduct = "Software\\Trevalon\\Keyfold 4.0\\";

HardwareRecord device(const std::string& name)
{
    HardwareRecord record{};
    kf::core::copyToField(record.name, name);
    return record;
}

class SettingsCheck : public ::testing::Test {
protected:
    SettingsCheck()
    {
        // Set before any check runs, so that both the check and the xdg-mime it starts look only
        // into the temporary root.
        setenv("XDG_DATA_HOME", (root.path() / "data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root.path() / "system").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root.path() / "config-dirs").c_str(), 1);
        // Both scanners have per-user settings, so only what a case changes moves the fingerprint.
        for (const char* scanner : {"Alpha ", "Beta"}) {
            // The blank at the end of "Alpha " is intended: the device "Alpha #1" loses its unit
            // number but keeps the blank, and its key has to match.
            Key::create(HKEY_CURRENT_USER, kProduct + scanner);
            Key::create(HKEY_LOCAL_MACHINE, kProduct + scanner);
        }
    }
    ~SettingsCheck() override
    {
        // The variables belong to the process and would otherwise point later tests at this test's
        // folder.
        for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) unsetenv(name);
    }
    // Not a pure question: it updates the option string, may delete a page limit and may write
    // RegenerateDefaults, so the number and order of calls matter in the tests.
    DWORD check() { return CheckSettingsChanges(table, options, mail); }
    static Key machine(const std::string& scanner) { return Key::create(HKEY_LOCAL_MACHINE, kProduct + scanner); }
    // Empty when the value is absent; the tests ask only whether it was written.
    static std::optional<DWORD> regenerate(const std::string& scanner)
    {
        return machine(scanner).readDword("RegenerateDefaults");
    }
    void addMailEntry(const std::string& id)
    {
        kf::testing::writeTestFile(root.path() / "system" / "applications" / id, "[Desktop Entry]\nType=Application\nExec=sh %u\n");
    }
    // Writes the file whole, so a second call replaces the client instead of adding one.
    void setMailClient(const std::string& id)
    {
        kf::testing::writeTestFile(root.path() / "config" / "mimeapps.list",
                                   "[Default Applications]\nx-scheme-handler/mailto=" + id + "\n");
    }

    kf::testing::TempRoot root;
    HardwareTable table{device("Alpha #1"), device("Beta")};
    OptionString options;
    MailClientName mail;
};

TEST_F(SettingsCheck, InstalledProgramsCountOneEach)
{
    const DWORD before = check();
    Key::create(HKEY_LOCAL_MACHINE, "Software\\Vendor\\Product");
    // One for the vendor and one for the product below it.
    EXPECT_EQ(check(), before + 2) << "a new vendor with one product";
    Key::create(HKEY_LOCAL_MACHINE, "Software\\Vendor\\ArcSoft PhotoImpression 5");
    // Microsoft is a new vendor with a product, just like the one above, yet it adds nothing.
    Key::create(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Office");
    EXPECT_EQ(check(), before + 2) << "neither counts";
    kf::testing::writeTestFile(root.path() / "system" / "applications" / "viewer.desktop", "[Desktop Entry]\n");
    kf::testing::writeTestFile(root.path() / "data" / "applications" / "vendor" / "editor.desktop", "[Desktop Entry]\n");
    // Two more for the two entries, one from each data folder; the second shows that subfolders
    // are searched too.
    EXPECT_EQ(check(), before + 4) << "desktop entries";
}

TEST_F(SettingsCheck, PageLengthLimitsRegenerateOnlyTheirOwnScanner)
{
    struct Step {
        const char* why;
        std::optional<DWORD> alphaLimit;  // written before the check; nothing: removed
        DWORD added;                      // over the fingerprint of no change
        bool alphaRegenerates;
        bool betaRegenerates;
        std::string optionString;
    };
    // The steps build on each other, as each finds the option string the one before left. With
    // 3000 the string becomes "Alpha _MPLO=3000;" and adds 100; the same limit again adds 0. Then
    // 1500 is below 2000: the check deletes it, empties the string and adds 200, so the next step
    // has nothing to do. A valid limit that is taken away adds only 50.
    const Step steps[] = {
        {"a new limit regenerates its scanner", 3000, 100, true, false, "Alpha _MPLO=3000;"},
        {"the same limit again changes nothing", 3000, 0, false, false, "Alpha _MPLO=3000;"},
        {"a limit below 2000 is deleted and regenerates", 1500, 200, true, false, ""},
        {"nothing left to do", std::nullopt, 0, false, false, ""},
        {"a limit again", 2500, 100, true, false, "Alpha _MPLO=2500;"},
        {"the limit removed regenerates once", std::nullopt, 50, true, false, ""},
        {"and then nothing", std::nullopt, 0, false, false, ""},
    };
    // Taken while no scanner has a limit, so each amount in the table is measured from the same
    // state.
    const DWORD quiet = check();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.why);
        Key alpha = machine("Alpha ");
        if (step.alphaLimit) alpha.writeDword("MaxPageLength", *step.alphaLimit);
        else alpha.deleteValue("MaxPageLength");
        EXPECT_EQ(check(), quiet + step.added);
        EXPECT_EQ(regenerate("Alpha ").has_value(), step.alphaRegenerates);
        EXPECT_EQ(regenerate("Beta").has_value(), step.betaRegenerates) << "the other scanner has no limit";
        EXPECT_EQ(options.get(), step.optionString);
        // The generation takes the one-shot value.
        alpha.deleteValue("RegenerateDefaults");
        machine("Beta").deleteValue("RegenerateDefaults");
    }
    // The check and the steps together leave no limit behind.
    EXPECT_FALSE(machine("Alpha ").readDword("MaxPageLength"));
}

TEST_F(SettingsCheck, AnotherMailClientCountsOnceAndAQuietCheckAsksNothing)
{
    addMailEntry("mailer.desktop");
    addMailEntry("other.desktop");
    const DWORD quiet = check();
    // Read after the first check, which may itself have asked; only further queries would show.
    const std::size_t asked = mail.queries();
    EXPECT_EQ(check(), quiet);
    EXPECT_EQ(mail.queries(), asked) << "nothing changed: xdg-mime is not run";

    setMailClient("mailer.desktop");
    // The first client and a later change of client both add 100, and the string names the desktop
    // entry in full.
    EXPECT_EQ(check(), quiet + 100);
    EXPECT_EQ(options.get(), "EmailClient=mailer.desktop;");
    EXPECT_EQ(check(), quiet) << "the rebuilt option string holds the new client";

    setMailClient("other.desktop");
    EXPECT_EQ(check(), quiet + 100);
    EXPECT_EQ(options.get(), "EmailClient=other.desktop;");
}

TEST_F(SettingsCheck, AScannerWithoutUserSettingsCountsUntilTheyAreMade)
{
    const DWORD quiet = check();
    table.push_back(device("Gamma"));
    table.push_back(device("Delta"));
    // Two scanners lack settings but 100 is added, not 200.
    EXPECT_EQ(check(), quiet + 100) << "the first scanner without settings ends the step";
    // Unlike a changed limit, this is counted again on each check, since the check does not make
    // the missing key itself.
    EXPECT_EQ(check(), quiet + 100);
    Key::create(HKEY_CURRENT_USER, kProduct + "Gamma");
    EXPECT_EQ(check(), quiet + 100) << "Delta still has none";
    Key::create(HKEY_CURRENT_USER, kProduct + "Delta");
    EXPECT_EQ(check(), quiet);
}

TEST_F(SettingsCheck, ScannerNamesThatCannotNameAKeyAreSkipped)
{
    struct Case {
        const char* why;
        const char* device;
        std::optional<std::string> scanner;
    };
    const Case cases[] = {
        {"the unit number goes, the blank stays", "Alpha #1", "Alpha "},
        {"a leading '#' stays", "#1", "#1"},
        {"a backslash would reach another key", "Up\\Down", std::nullopt},
        {"a control character", "Tab\tName", std::nullopt},
    };
    // Covers the name rule alone; the lines after the loop check that the settings check obeys it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(settingsScannerName(c.device), c.scanner);
    }
    table = {device("Up\\Down")};
    // In a key path the backslash separates levels, so this makes "Down" below "Up". The limit of
    // 1500 is one the check deletes for an accepted scanner, so finding it unchanged afterwards
    // proves that the name was skipped.
    Key::create(HKEY_LOCAL_MACHINE, kProduct + "Up\\Down").writeDword("MaxPageLength", 1500);
    check();
    EXPECT_EQ(Key::open(HKEY_LOCAL_MACHINE, kProduct + "Up\\Down").readDword("MaxPageLength"), 1500u);
    EXPECT_EQ(options.get(), "");
}

} // namespace
