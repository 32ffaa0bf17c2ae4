/*
 * Checks how the mode bits of a scan record become a configuration's mode, given the modes a
 * device supports. A table covers direct translations, dropped and carried flags, and the fallback
 * when no single known mode is set. A second test captures stderr to check that a translatable
 * mode is silent and an unknown one is logged.
 */
#include "settings/ConfigMode.h"

#include <gtest/gtest.h>

namespace {

using kf::settings::configModeFromScanMode;

constexpr LONG32 kEveryMode = KFSCANMODE_BITONAL | KFSCANMODE_GREY | KFSCANMODE_COLOR | KFSCANMODE_GREY16 | KFSCANMODE_COLOR48;

// scanMode and supported use the KFSCANMODE bits, expected the KFCNFGMODE bits; the two sets give
// some modes different numbers.
struct ModeCase {
    const char* why;
    _KFSCANMODE scanMode;
    LONG32 supported;
    _KFCNFGMODE expected;
};
// The unknown value 8 equals the configuration's 16-bit grey, so code that merely copied the bits
// would fail that row.
constexpr ModeCase kModeCases[] = {
    {"black and white", KFSCANMODE_BITONAL, kEveryMode, KFCNFGMODE_BITONAL},
    {"grey", KFSCANMODE_GREY, kEveryMode, KFCNFGMODE_GREY},
    {"colour", KFSCANMODE_COLOR, kEveryMode, KFCNFGMODE_COLOR},
    {"16-bit grey is 16 in the record, 0x8 in a configuration", KFSCANMODE_GREY16, kEveryMode, KFCNFGMODE_GREY16},
    {"48-bit colour is 32 in the record, 0x10 in a configuration", KFSCANMODE_COLOR48, kEveryMode, KFCNFGMODE_COLOR48},
    {"automatic colour detection is carried over", KFSCANMODE_COLOR | KFSCANMODE_AUTOSCAN, kEveryMode,
     KFCNFGMODE_COLOR | KFCNFGMODE_AUTOSCAN},
    {"the record's other bits stay behind",
     KFSCANMODE_GREY | KFSCANMODE_DSUIONLY | KFSCANMODE_WHITE_BG | KFSCANMODE_BLACK_BG | KFSCANMODE_SUPPORT_VRS |
         KFSCANMODE_SUPPORT_VRS_CERT | KFSCANMODE_LINEAR_GAMMA | KFSCANMODE_USE_LINEAR_GAMMA,
     kEveryMode, KFCNFGMODE_GREY},
    {"no mode: the device's colour", 0, kEveryMode, KFCNFGMODE_COLOR},
    {"no mode on a grey device: grey", 0, KFSCANMODE_BITONAL | KFSCANMODE_GREY16, KFCNFGMODE_GREY},
    {"two modes at once on a black-and-white device", KFSCANMODE_GREY | KFSCANMODE_COLOR, KFSCANMODE_BITONAL, KFCNFGMODE_BITONAL},
    {"an unknown value on a device that names no mode: colour", 8, 0, KFCNFGMODE_COLOR},
    {"automatic detection without a mode keeps the flag", KFSCANMODE_AUTOSCAN, KFSCANMODE_GREY,
     KFCNFGMODE_GREY | KFCNFGMODE_AUTOSCAN},
};

TEST(ConfigMode, EveryScanModeHasItsConfigurationModeAndTheRestTheNearestSupported)
{
    for (const auto& c : kModeCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(configModeFromScanMode(c.scanMode, c.supported), c.expected);
    }
}

TEST(ConfigMode, ModeWithoutCounterpartIsLogged)
{
    ::testing::internal::CaptureStderr();
    configModeFromScanMode(KFSCANMODE_COLOR, kEveryMode);
    // Fetching the text also ends the capture, which must happen before the next one starts, as
    // GoogleTest allows one stderr capture at a time.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::testing::internal::CaptureStderr();
    configModeFromScanMode(8, KFSCANMODE_GREY);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("scan mode 8"), std::string::npos);
}

} // namespace
