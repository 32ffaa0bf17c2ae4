// Where the value names of the Get/SetConfigRegistry methods point.
#include "settings/ConfigValuePath.h"

#include <gtest/gtest.h>

namespace kf::settings {
namespace {

constexpr std::string_view kActive = "*ACTIVE*";
// Must stand before kCases, whose rows are built from it during static initialisation in order of
// definition.
const std::string kScanner = "Software\\Trevalon\\Keyfold 4.0\\Scanner";

// hasActive tells whether an active configuration is passed in, and readsDefaults whether the
// caller honours the Default/ prefix. An empty expected means that the name is refused.
struct PathCase {
    const char* why;
    std::string_view name;
    bool hasActive;
    bool readsDefaults;
    std::optional<ConfigValueTarget> expected;
};

// The last backslash parts key from value: "EventProfiles\Scan\JPGQuality" gives the key
// EventProfiles\Scan and the value JPGQuality, with no active configuration needed. With
// readsDefaults, "Default/Default/Resolution" loses both prefixes and points at ScanProfiles
// itself instead of the active configuration below it.
const PathCase kCases[] = {
    {"a plain name is a value of the active configuration", "LucentaConfig", true, false,
     ConfigValueTarget{kScanner + "\\ScanProfiles\\*ACTIVE*", "LucentaConfig"}},
    {"a plain name without an active configuration is refused", "LucentaConfig", false, false, std::nullopt},
    {"an event value of the active scanner", "EventProfiles\\Scan\\JPGQuality", false, false,
     ConfigValueTarget{kScanner + "\\EventProfiles\\Scan", "JPGQuality"}},
    {"a value of the EventProfiles key itself", "EventProfiles\\Order", false, false,
     ConfigValueTarget{kScanner + "\\EventProfiles", "Order"}},
    {"a fourth part would reach a key below the event's", "EventProfiles\\Scan\\a\\b", false, false, std::nullopt},
    {"only EventProfiles may come before a backslash", "ScanProfiles\\X\\Name", true, false, std::nullopt},
    {"the EventProfiles prefix is compared exactly", "eventprofiles\\Scan\\Name", true, false, std::nullopt},
    {"string reads take Default/ names from the factory defaults", "Default/Default/Resolution", true, true,
     ConfigValueTarget{kScanner + "\\ScanProfiles", "Resolution"}},
    {"factory defaults need an active configuration too", "Default/Resolution", false, true, std::nullopt},
    {"other methods keep the Default/ prefix in the name", "Default/Resolution", true, false,
     ConfigValueTarget{kScanner + "\\ScanProfiles\\*ACTIVE*", "Default/Resolution"}},
    {"Default/ counts only at the start", "Not Default/Resolution", true, true,
     ConfigValueTarget{kScanner + "\\ScanProfiles\\*ACTIVE*", "Not Default/Resolution"}},
};

TEST(ConfigValuePath, NamesSelectTheKeyAndValueByTheStoresRules)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        const auto target = resolveConfigValue(c.name, "Scanner", c.hasActive ? std::optional(kActive) : std::nullopt,
                                               c.readsDefaults);
        // Has to be an ASSERT: the comparisons below dereference c.expected, which is valid only
        // when both sides hold a target. A mismatch ends the test, so later rows are not run.
        ASSERT_EQ(target.has_value(), c.expected.has_value());
        // Both sides are empty here, which is the refusal the row expects.
        if (!target) continue;
        EXPECT_EQ(target->keyPath, c.expected->keyPath);
        EXPECT_EQ(target->valueName, c.expected->valueName);
    }
}

} // namespace
} // namespace kf::settings
