// Option switches from the machine's settings and the installed components.
#include "platform/com/testing/LeakCheck.h"
#include "platform/com/Registrar.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "shared/ActiveScannerName.h"
#include "shared/OptionFlags.h"

#include <gtest/gtest.h>

namespace {

using namespace kf::shared;

using kf::registry::Key;

const std::string kMachineProduct = "Software\\Trevalon\\Keyfold 4.0";

class OptionFlags : public kf::com::testing::LeakCheckedTest {
protected:
    // Installs the stand-ins of the enhancement component and the VirtualReScan bridge.
    static void installComponents() { ASSERT_EQ(kf::com::runRegistrar({KF_TEST_ENHANCEMENT}), 0); }

    kf::testing::TempRoot m_root;
};

// The result is the smaller of the argument and a limit, which is the scanner's stored
// MaxPageLength or 38000 when none is stored: 50000 gives 38000 at first, then 50000 once 60000 is
// stored. An empty name does not pick up the value stored for "Scanner" and falls back to 38000.
TEST_F(OptionFlags, MaxPageLengthIsTheSmallerOfTheDefaultAndTheScannersLimit)
{
    EXPECT_EQ(GetMaxPageLength("Scanner", 50000), 38000u) << "without a stored limit";
    EXPECT_EQ(GetMaxPageLength("Scanner", 20000), 20000u);
    Key::create(HKEY_LOCAL_MACHINE, kMachineProduct + "\\Scanner").writeDword("MaxPageLength", 60000);
    EXPECT_EQ(GetMaxPageLength("Scanner", 50000), 50000u);
    // Read as a signed number this would be -1 and win the comparison; unsigned it is the largest
    // limit, so the argument stands.
    Key::create(HKEY_LOCAL_MACHINE, kMachineProduct + "\\Scanner").writeDword("MaxPageLength", 0xFFFFFFFF);
    EXPECT_EQ(GetMaxPageLength("Scanner", 50000), 50000u) << "compared without sign";
    EXPECT_EQ(GetMaxPageLength("", 50000), 38000u);
}

TEST_F(OptionFlags, ProfileLockingIsOnOnlyWithEnabledOneOnTheMachine)
{
    EXPECT_FALSE(IsProfileLockingEnabled());
    Key locking = Key::create(HKEY_LOCAL_MACHINE, kMachineProduct + "\\Global\\ProfileLocking");
    // Nonzero is not enough: this value leaves locking off, and 1 switches it on.
    locking.writeDword("Enabled", 0x77);
    EXPECT_FALSE(IsProfileLockingEnabled());
    locking.writeDword("Enabled", 1);
    EXPECT_TRUE(IsProfileLockingEnabled());
    Key::create(HKEY_CURRENT_USER, kMachineProduct + "\\Global\\ProfileLocking").writeDword("Enabled", 0);
    EXPECT_TRUE(IsProfileLockingEnabled()) << "the user's Global key is not the machine's";
}

TEST_F(OptionFlags, ProfileLockingTakesOnlyAFourByteDword)
{
    Key locking = Key::create(HKEY_LOCAL_MACHINE, kMachineProduct + "\\Global\\ProfileLocking");
    EXPECT_FALSE(IsProfileLockingEnabled()) << "the key without the value";
    // Read little-endian, the first 2, 4 or 8 bytes all give 1, so the binary and DWORD rows below
    // can be refused only for their type or size, not for their value.
    const std::uint8_t one[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* why;
        DWORD type;
        std::size_t size;
    };
    for (const Case& c : {Case{"a binary value", REG_BINARY, 4}, Case{"a DWORD of eight bytes", REG_DWORD, 8},
                          Case{"a DWORD of two bytes", REG_DWORD, 2}, Case{"the text \"1\"", REG_SZ, 0}}) {
        SCOPED_TRACE(c.why);
        if (c.type == REG_SZ) locking.writeString("Enabled", "1");
        else locking.writeBinary("Enabled", one, c.size, c.type);
        EXPECT_FALSE(IsProfileLockingEnabled());
    }
    // The same bytes with the right type and size are accepted, which shows that the refusals
    // above did not come from the key or the data.
    locking.writeBinary("Enabled", one, 4, REG_DWORD);
    EXPECT_TRUE(IsProfileLockingEnabled());
}

TEST_F(OptionFlags, TheEnhancementIsEnabledWhenInstalledAndNotSwitchedOff)
{
    EXPECT_FALSE(IsLucentaEnabled()) << "not installed";
    installComponents();
    EXPECT_TRUE(IsLucentaEnabled());
    // Without a UsagePreference the installed component counts as on; 0 turns it off, while 2
    // leaves it on.
    Key usage = Key::create(HKEY_LOCAL_MACHINE, kMachineProduct + "\\Global\\LucentaEngine");
    usage.writeDword("UsagePreference", 0);
    EXPECT_FALSE(IsLucentaEnabled());
    usage.writeDword("UsagePreference", 2);
    EXPECT_TRUE(IsLucentaEnabled());
}

TEST_F(OptionFlags, AVrsProfileNeedsTheModelsSettingsFileTextAndTheBridge)
{
    const auto folder = kf::core::folderPath(kf::core::Folder::CommonAppData) / "Zezir" / "Vrs" / "Scanner Settings";
    kf::testing::writeTestFile(folder / "Trevalon Velkin QM 612.xml", "<settings/>");
    // The lookup has to drop the trailing #2 and map this model to the file name written above,
    // since the active name and the file's name differ.
    kf::shared::setActiveScannerName("Trevalon Morrant 612 #2");
    EXPECT_FALSE(IsVrsProfileAvailable("ColorMode=3;")) << "bridge not installed";
    installComponents();
    EXPECT_TRUE(IsVrsProfileAvailable("ColorMode=3;")) << "the model's settings are kept under its other name";
    EXPECT_FALSE(IsVrsProfileAvailable(""));
    kf::shared::setActiveScannerName("Trevalon Velkin QM538 #1");
    EXPECT_FALSE(IsVrsProfileAvailable("ColorMode=3;")) << "no settings file for that model";
    // The active name is held outside the fixture, so it is cleared for the tests that run after
    // this one.
    kf::shared::setActiveScannerName("");
}

} // namespace
