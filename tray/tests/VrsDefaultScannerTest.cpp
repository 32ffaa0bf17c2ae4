// Making a scanner the VirtualReScan engine's default one: a scripted bridge registered in the class table,
// product profiles in a fixture Profiles folder and the engine's folder below the test's root.
#include "platform/core/Files.h"
#include "platform/com/Registrar.h"
#include "platform/core/Text.h"
#include "platform/core/testing/TempRoot.h"
#include "shared/VrsProfiles.h"
#include "tray/ExeModule.h"
#include "tray/VrsDefaultScanner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace kf::tray;
namespace fs = std::filesystem;

namespace {

// Encodes the text as little-endian UTF-16 behind a byte order mark: "<" (0x003C) becomes the
// bytes 3C 00.
std::string utf16Bytes(std::string_view text)
{
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : kf::core::utf8ToUtf16(text)) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// The tests steer the bridge through environment variables: where it logs its calls, which version
// it reports and whether it refuses. They belong to the whole process, so the constructor sets a
// known state and the destructor removes them again.
class VrsDefaultScanner : public ::testing::Test {
protected:
    VrsDefaultScanner()
    {
        // SetDefaultScanner takes only a device name; the profiles folder and the remembered
        // default name are held by the module.
        module.setProfilesFolder(profiles);
        setenv("KF_TEST_VRS_CALLS", calls.c_str(), 1);
        unsetenv("KF_TEST_VRS_VERSION");
        unsetenv("KF_TEST_VRS_REFUSE");
    }
    ~VrsDefaultScanner() override
    {
        for (const char* name : {"KF_TEST_VRS_CALLS", "KF_TEST_VRS_VERSION", "KF_TEST_VRS_REFUSE"}) unsetenv(name);
    }
    // Not part of the constructor, because one test needs the bridge to be absent. A failed ASSERT
    // leaves only this helper, though it still marks the test as failed.
    static void registerBridge() { ASSERT_EQ(kf::com::runRegistrar({KF_TEST_PROFILE_COMPONENTS}), 0); }
    static fs::path installed(const std::string& profile) { return kf::shared::vrsScannerSettingsFolder() / (profile + ".xml"); }
    // The bridge creates the log with its first call, so a file that isn't there means no calls.
    std::string engineCalls() const { return fs::exists(calls) ? kf::core::readFile(calls) : ""; }

    // Must stay the first member: profiles and calls are built from its path, and members are
    // initialized in the order of their declaration.
    kf::testing::TempRoot root;
    fs::path profiles = root.path() / "Profiles";
    fs::path calls = root.path() / "calls.txt";
    CExeModule module;
};

TEST_F(VrsDefaultScanner, WithoutTheBridgeNothingIsInstalledAndTheNameStays)
{
    // The product profile exists, so the missing copy below is due to the absent bridge alone. The
    // call still returns true: no bridge is not an error.
    kf::testing::writeTestFile(profiles / "Desk.xml", "<Scanner/>");
    EXPECT_TRUE(TrayWatch::SetDefaultScanner("Desk"));
    EXPECT_FALSE(fs::exists(installed("Desk")));
    EXPECT_EQ(module.defaultScannerName(), "");
}

// Three calls leave two log lines. "Desk #1" is logged as "Desk" and refused, so the name stays
// empty; "Desk #2" is told again and remembered as "Desk"; the last call matches that name and
// doesn't reach the engine.
TEST_F(VrsDefaultScanner, TheEngineIsToldOnceAndARefusalIsTriedAgain)
{
    registerBridge();
    setenv("KF_TEST_VRS_REFUSE", "1", 1);
    EXPECT_FALSE(TrayWatch::SetDefaultScanner("Desk #1"));
    EXPECT_EQ(module.defaultScannerName(), "");
    unsetenv("KF_TEST_VRS_REFUSE");
    EXPECT_TRUE(TrayWatch::SetDefaultScanner("Desk #2")) << "tried again";
    EXPECT_EQ(module.defaultScannerName(), "Desk");
    EXPECT_TRUE(TrayWatch::SetDefaultScanner("Desk")) << "the same model without its instance number";
    EXPECT_EQ(engineCalls(), "Desk\nDesk\n");
}

TEST_F(VrsDefaultScanner, AliasedModelsAreToldByTheEnginesNameAndKeepTheirProfileName)
{
    registerBridge();
    // One device name leads to two others: engine is what the bridge must log, profile the name of
    // the file that is installed. In the first row they differ, in the second both differ from the
    // device.
    struct Case {
        const char* why;
        const char* device;
        const char* engine;
        const char* profile;
    };
    const Case cases[] = {
        {"the engine knows another model's name", "Trevalon Velkin QM 612 #1", "Trevalon Morrant 612", "Trevalon Velkin QM 612"},
        {"both names lose the blank before the number", "Trevalon Velkin QM 538", "Trevalon Velkin QM538",
         "Trevalon Velkin QM538"},
        {"an ordinary model", "Trevalon 9000", "Trevalon 9000", "Trevalon 9000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The log grows with each call, so the row before would show up in this one. The
        // remembered name needs no reset, as each row has a different model.
        fs::remove(calls);
        kf::testing::writeTestFile(profiles / (std::string(c.profile) + ".xml"), "<Scanner/>");
        EXPECT_TRUE(TrayWatch::SetDefaultScanner(c.device));
        EXPECT_EQ(engineCalls(), std::string(c.engine) + "\n");
        EXPECT_TRUE(fs::exists(installed(c.profile)));
    }
}

// Each row sets the product profile, the installed one and the engine's version, then compares the
// installed file. An installed profile is replaced only if the product's version is equal or
// newer; a missing one is written in each case, and loses its MajorMinor attribute unless the
// engine's version is newer.
TEST_F(VrsDefaultScanner, ProductProfilesAreInstalledByTheirEngineVersion)
{
    registerBridge();
    const std::string for9 = "<Scanner MajorMinor=\"9.1\" Name=\"Desk\"/>";
    const std::string for10 = "<Scanner MajorMinor=\"10.0\" Name=\"Desk\"/>";
    // Equal to the two texts above but for the attribute and its blank, so it is the exact result
    // of removing it.
    const std::string without = "<Scanner Name=\"Desk\"/>";
    struct Case {
        const char* why;
        std::string product;            // file bytes
        std::optional<std::string> old; // the installed profile before
        const char* version;            // nullptr: the engine gives none
        std::string after;              // the installed profile after
    };
    // Fields are compared as numbers from the left: 10.0 beats 9.1 because 10 > 9, and 4.20 beats
    // 4.10.040 because 20 > 10 decides before the third field matters.
    const Case cases[] = {
        {"10.0 is newer than 9.1 (as text it sorts first): a missing one is written without the attribute", for10,
         std::nullopt, "9.1", without},
        {"and an installed one is replaced", for10, "old", "9.1", without},
        {"9.1 is older than 10.0 (as text it sorts last): the installed one stays", for9, "old", "10.0", "old"},
        {"and a missing one is copied as it stands", for9, std::nullopt, "10.0", for9},
        {"a missing field counts as 0: 10 equals 10.0", "<Scanner MajorMinor=\"10\" Name=\"Desk\"/>", "old", "10.0",
         without},
        {"engine fields beyond the profile's: 4.10.040 against 4.20", "<Scanner MajorMinor=\"4.20\" Name=\"Desk\"/>",
         "old", "4.10.040", without},
        {"a version that is no dotted version never replaces", "<Scanner MajorMinor=\"10.0b\" Name=\"Desk\"/>", "old",
         "9.1", "old"},
        {"without the attribute: copied unchanged", utf16Bytes(without), std::nullopt, "10.0", utf16Bytes(without)},
        {"without the attribute: never replaces", without, "old", "10.0", "old"},
        {"a UTF-16 profile with the attribute is written as text", utf16Bytes(for10), std::nullopt, "9.1", without},
        {"no engine version: an installed profile stays", for10, "old", nullptr, "old"},
        {"no engine version: a missing one is written without the attribute", for10, std::nullopt, nullptr, without},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Every row uses "Desk". With the name still remembered from the row before, the call
        // would return early and leave the files alone.
        module.setDefaultScannerName("");
        // Rows without an old profile must not find the one the previous row installed.
        fs::remove(installed("Desk"));
        if (c.old) kf::testing::writeTestFile(installed("Desk"), *c.old);
        kf::testing::writeTestFile(profiles / "Desk.xml", c.product);
        // Set or removed in each row, so a version can't carry over into a row that expects none.
        if (c.version) setenv("KF_TEST_VRS_VERSION", c.version, 1);
        else unsetenv("KF_TEST_VRS_VERSION");
        EXPECT_TRUE(TrayWatch::SetDefaultScanner("Desk"));
        // A comparison of bytes, which also tells whether a UTF-16 profile kept its encoding or
        // came out as plain text.
        EXPECT_EQ(kf::core::readFile(installed("Desk")), c.after);
    }
}

TEST_F(VrsDefaultScanner, AProfileNameThatIsNoFileNameInstallsNothingButTheEngineIsTold)
{
    registerBridge();
    // Lies beside the Profiles folder, just where "../Outside" plus ".xml" would lead, so a lookup
    // that followed the name would find a file to copy.
    kf::testing::writeTestFile(root.path() / "Outside.xml", "<Scanner/>");
    for (const char* device : {"../Outside", ".."}) {
        SCOPED_TRACE(device);
        fs::remove(calls);
        module.setDefaultScannerName("");
        EXPECT_TRUE(TrayWatch::SetDefaultScanner(device));
        EXPECT_EQ(engineCalls(), std::string(device) + "\n");
    }
    // Followed on the target side too, the name would put the copy one level above the settings
    // folder. That folder must not even have been created.
    EXPECT_FALSE(fs::exists(kf::shared::vrsScannerSettingsFolder().parent_path() / "Outside.xml"));
    EXPECT_FALSE(fs::exists(kf::shared::vrsScannerSettingsFolder()));
}

} // namespace
