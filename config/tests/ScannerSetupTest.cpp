// What the button page reads from the scanner at set-up: limits, the removal rule, the scan side, and
// the TWAIN manager's sources over the SANE test backend.
#include "config/ScannerSetup.h"

#include "platform/msg/Message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace kf::config;

namespace {

// Every SANE call of these tests sees only the test backend of the test data.
const bool kSaneConfigured = [] {
    // Runs during static initialization, so the variable is in place before a test makes its first
    // SANE call. The last argument of setenv replaces a value already present. Without test data
    // the result is false and the TWAIN test stops on it.
    const char* data = std::getenv("KF_TEST_DATA");  // unset while ctest only lists the tests
    if (data) ::setenv("SANE_CONFIG_DIR", (std::filesystem::path(data) / "sane").c_str(), 1);
    return data != nullptr;
}();

// The three counts say which transports exist. Both beds always get sizes, in thousandths of an
// inch, even when the transport is absent, so a test notices if the size of a missing bed is used.
// The beds differ in both directions to show which one was read.
_KFSCANINFO transports(LONG flatbed, LONG sheetfed, LONG adf, _KFSCANHRDW hardware = KFSCANHRDW_UNKNOWN)
{
    _KFSCANINFO info{};
    info.Flatbed = flatbed;
    info.Sheetfed = sheetfed;
    info.ADF = adf;
    info.BedWidth = 8500;
    info.BedHeight = 11690;
    info.ADFBedWidth = 8660;
    info.ADFBedHeight = 14000;
    info.ScanHardware = hardware;
    return info;
}

// GetMaxPageLength without a machine setting: the smaller of the default and 38000.
unsigned noMachineLimit(std::string_view, unsigned defaultLength) { return std::min(defaultLength, 38000u); }

// Sizes are in the same thousandths of an inch as the beds. Color is the default type because it
// is an ordinary mode for which the size check matters.
_KFCONFIG sized(LONG width, LONG height, _KFCNFGMODE type = KFCNFGMODE_COLOR)
{
    _KFCONFIG config{};
    config.PageWidth = width;
    config.PageHeight = height;
    config.DataType = type;
    return config;
}

} // namespace

// A SideBox is written as {enabled, checked}. In these cases the boxes can be changed only when a
// flatbed and a sheet feeder are both present; with a flatbed and an ADF both are checked but
// fixed.
TEST(ScannerSetup, SideBoxesFollowTheTransports)
{
    struct Case {
        const char* why;
        _KFSCANINFO info;
        DWORD flags;
        DWORD expectedFlags;
        SideBox feeder, flatbed;
    };
    const Case cases[] = {
        {"flatbed and feeder: both fixed and checked", transports(1, 0, 1), 0, 0, {false, true}, {false, true}},
        {"feeder only", transports(0, 1, 0), 0, 0, {false, true}, {false, false}},
        {"flatbed only", transports(1, 0, 0), 0, 0, {false, false}, {false, true}},
        {"flatbed and sheet feeder: the event's flags choose", transports(1, 1, 0), KFCNFGFLAG_USEADF,
         KFCNFGFLAG_USEADF, {true, true}, {true, false}},
        {"an event without a side on a feeder scanner gains the feeder", transports(1, 1, 0, KFSCANHRDW_ADF), 0,
         KFCNFGFLAG_USEADF, {true, true}, {true, false}},
        {"an event without a side on a flatbed scanner gains the flatbed", transports(1, 1, 0, KFSCANHRDW_FLATBED), 0,
         KFCNFGFLAG_USEFB, {true, false}, {true, true}},
        {"a side the event names stays", transports(1, 1, 0, KFSCANHRDW_ADF), KFCNFGFLAG_USEFB, KFCNFGFLAG_USEFB,
         {true, false}, {true, true}},
        {"no transport: nothing checked", transports(0, 0, 0), 0, 0, {false, false}, {false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The flags come back with the boxes because an event that names no side can gain one.
        // This happens only where there is a choice: with transports 1, 1, 0 and ADF hardware,
        // flags of 0 become USEADF, while an event already naming USEFB keeps it.
        const auto side = scannerSide(c.info, c.flags);
        EXPECT_EQ(side.flags, c.expectedFlags);
        EXPECT_EQ(side.feeder.enabled, c.feeder.enabled);
        EXPECT_EQ(side.feeder.checked, c.feeder.checked);
        EXPECT_EQ(side.flatbed.enabled, c.flatbed.enabled);
        EXPECT_EQ(side.flatbed.checked, c.flatbed.checked);
    }
}

// The limits carry the name of the scanner they were read for, so values left from another scanner
// are never taken for the current one.
TEST(ScannerSetup, LimitsBelongToTheScannerTheyWereReadFor)
{
    // Plays the earlier result of a different scanner. With no transport to read from, its values
    // must be dropped and not carried over.
    const PageLimits other{"Other #1", 8500, 11690};
    struct Case {
        const char* why;
        _KFSCANINFO info;
        std::optional<LONG> minimumLength;
        PageLimits previous;
        LONG width, height;
        LONG flatbedWidth, flatbedHeight;
        bool known;
    };
    // With feeder and flatbed the feeder's 8660 x 14000 is the main size and the flatbed's 8500 x
    // 11690 is kept beside it; with a single transport the flatbed fields stay 0. A minimum length
    // of 5000 yields 50000, above the 38000 that noMachineLimit can return, so that cap does not
    // hold it down.
    const Case cases[] = {
        {"the feeder's bed, and the flatbed's beside it", transports(1, 0, 1), std::nullopt, {}, 8660, 14000, 8500, 11690, true},
        {"a feeder alone", transports(0, 0, 1), std::nullopt, {}, 8660, 14000, 0, 0, true},
        {"the flatbed's bed", transports(1, 0, 0), std::nullopt, {}, 8500, 11690, 0, 0, true},
        {"the device's minimum length 5000 raises the height to 50000", transports(0, 1, 0), 5000, {}, 8660, 50000, 0, 0, true},
        {"no transport keeps no other scanner's limits", transports(0, 0, 0), std::nullopt, other, 0, 0, 0, 0, false},
        {"no transport keeps this scanner's earlier limits", transports(0, 0, 0), std::nullopt,
         PageLimits{"Scanner #1", 8660, 14000, 11700, 17000}, 8660, 14000, 11700, 17000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto limits = readPageLimits("Scanner #1", c.info, c.minimumLength, c.previous, noMachineLimit);
        EXPECT_EQ(limits.width, c.width);
        EXPECT_EQ(limits.height, c.height);
        EXPECT_EQ(limits.flatbedWidth, c.flatbedWidth);
        EXPECT_EQ(limits.flatbedHeight, c.flatbedHeight);
        EXPECT_EQ(limits.knownFor("Scanner #1"), c.known);
        // Checked for each case, including the one whose previous limits were those of this other
        // scanner.
        EXPECT_FALSE(limits.knownFor("Other #1"));
    }
}

// A configuration is called unusable only on firm knowledge. Limits of another scanner, absent
// limits or an unknown TWAIN answer leave it usable.
TEST(ScannerSetup, OnlyKnownLimitsAndAKnownTwainAnswerMakeConfigurationsUnusable)
{
    const PageLimits limits{"Scanner #1", 8500, 11690};
    // A feeder of 8.66 x 14 inches beside a flatbed of 11.7 x 17 inches.
    const PageLimits both{"Scanner #1", 8660, 14000, 11700, 17000};
    struct Case {
        const char* why;
        _KFCONFIG config;
        std::string_view scanner;
        PageLimits limits;
        TwainAnswer twain;
        bool unusable;
    };
    // A page has to fit one bed in both directions, and an equal size still fits. With both beds,
    // 8500 x 14000 goes through the feeder and 11000 x 17000 onto the flatbed, but 11000 x 18000
    // is too wide for the 8660 feeder and too long for the 17000 flatbed. TWAIN configurations
    // have size 0 x 0 here, so only the source answer decides for them.
    const Case cases[] = {
        {"wider than the scanner", sized(8660, 11000), "Scanner #1", limits, TwainAnswer::Yes, true},
        {"longer than the scanner", sized(8500, 14000), "Scanner #1", limits, TwainAnswer::Yes, true},
        {"fits exactly", sized(8500, 11690), "Scanner #1", limits, TwainAnswer::Yes, false},
        {"Legal through the feeder", sized(8500, 14000), "Scanner #1", both, TwainAnswer::Yes, false},
        {"Tabloid on the larger flatbed", sized(11000, 17000), "Scanner #1", both, TwainAnswer::Yes, false},
        {"wider than the feeder and longer than the flatbed", sized(11000, 18000), "Scanner #1", both, TwainAnswer::Yes, true},
        {"an unplugged scanner has no limits", sized(8660, 14000), "Scanner #1", PageLimits{}, TwainAnswer::Unknown, false},
        {"another scanner's limits", sized(8660, 14000), "Scanner #2", limits, TwainAnswer::Yes, false},
        {"TWAIN without a source", sized(0, 0, KFCNFGMODE_TWAIN), "Scanner #1", limits, TwainAnswer::No, true},
        {"TWAIN when SANE did not start", sized(0, 0, KFCNFGMODE_TWAIN), "Scanner #1", limits, TwainAnswer::Unknown, false},
        {"TWAIN with its source", sized(0, 0, KFCNFGMODE_TWAIN), "Scanner #1", limits, TwainAnswer::Yes, false},
        {"no source makes only TWAIN ones unusable", sized(8500, 11000), "Scanner #1", limits, TwainAnswer::No, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(isUnusableNow(c.config, c.scanner, c.limits, c.twain), c.unusable);
    }
}

TEST(ScannerSetup, TwainSourceOfTheScannerOverSane)
{
    // Stops here without the test configuration, because SANE would then search the machine's own
    // devices and the expected answers would mean nothing.
    ASSERT_TRUE(kSaneConfigured) << "fixture: KF_TEST_DATA";
    // The search is given a window by address, so the window has to exist for all the calls and is
    // destroyed only after the last one.
    HWND window = kf::msg::createWindow(DefWindowProc);
    struct Case {
        const char* why;
        const char* scanner;
        TwainAnswer answer;
    };
    const Case cases[] = {
        {"the test backend's first unit", "Noname frontend-tester #1", TwainAnswer::Yes},
        {"names compare without case", "NONAME FRONTEND-TESTER #1", TwainAnswer::Yes},
        {"a scanner SANE does not know", "Virtual Scanner #1", TwainAnswer::No},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(findTwainSource(c.scanner, &window), c.answer);
    }
    // The walk closed the manager: it opens again.
    EXPECT_EQ(findTwainSource("Noname frontend-tester #1", &window), TwainAnswer::Yes);
    DestroyWindow(window);
}
