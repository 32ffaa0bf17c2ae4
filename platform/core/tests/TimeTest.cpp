/*
 * Checks formatTime and utcOffsetSeconds against fixed moments, so the results do not depend on
 * when the tests run. Both functions take the zone from the environment, and formatTime takes its
 * language from there too. Each test therefore sets these variables through a TimeEnvironment,
 * whose destructor restores them for the next test. The German names need an installed locale, and
 * that test reports itself skipped where it is missing.
 */
#include "platform/core/Time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <locale.h>
#include <string>

using namespace kf::core;

namespace {

// Thursday 5 March 2026, 07:08:09 UTC.
constexpr std::int64_t kThursdayMorning = 1772694489;

// Runs a test in UTC with the given time locale and puts the environment back afterwards.
class TimeEnvironment {
public:
    // All three variables are saved before the first is changed. LC_ALL is removed because it
    // would override LC_TIME, and tzset makes the C library take up the new TZ.
    explicit TimeEnvironment(const char* lcTime)
    {
        save("TZ", m_tz);
        save("LC_ALL", m_lcAll);
        save("LC_TIME", m_lcTime);
        ::setenv("TZ", "UTC", 1);
        ::unsetenv("LC_ALL");
        ::setenv("LC_TIME", lcTime, 1);
        ::tzset();
    }
    ~TimeEnvironment()
    {
        restore("TZ", m_tz);
        restore("LC_ALL", m_lcAll);
        restore("LC_TIME", m_lcTime);
        ::tzset();
    }

private:
    // A variable that was unset is kept apart from one set to empty text, so that restore can
    // unset it again. The value is copied because a later setenv may invalidate getenv's pointer.
    struct Saved { bool present = false; std::string value; };
    static void save(const char* name, Saved& saved)
    {
        if (const char* v = std::getenv(name)) saved = {true, v};
    }
    static void restore(const char* name, const Saved& saved)
    {
        if (saved.present) ::setenv(name, saved.value.c_str(), 1);
        else ::unsetenv(name);
    }
    Saved m_tz, m_lcAll, m_lcTime;
};

TEST(Time, FormatsLocalTimeWithTheWindowsNoZeroFlagAndTheLengthLimit)
{
    TimeEnvironment env("C");
    const std::string longest(127, 'x');
    struct Case { const char* why; std::int64_t when; const char* format; std::string expected; };
    // The last case fails because the year of the largest 64-bit second count does not fit the int
    // that struct tm keeps it in.
    const Case cases[] = {
        {"date fields", kThursdayMorning, "%Y-%m-%d %H.%M.%S", "2026-03-05 07.08.09"},
        {"'#' drops leading zeros", kThursdayMorning, "%#d.%#m.%Y %#H", "5.3.2026 7"},
        {"a literal percent before '#' is no flag", kThursdayMorning, "100%%#d", "100%#d"},
        {"names in the C locale", kThursdayMorning, "%A %B", "Thursday March"},
        {"127 characters fit", kThursdayMorning, longest.c_str(), longest},
        {"empty format", kThursdayMorning, "", ""},
        {"no format", kThursdayMorning, nullptr, ""},
        {"time without a local time", std::numeric_limits<std::int64_t>::max(), "%Y", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(formatTime(c.when, c.format), c.expected);
    }
}

TEST(Time, TextLongerThan127CharactersIsEmptyNotCut)
{
    TimeEnvironment env("C");
    // The format itself has only 124 + 2 = 126 characters, so this shows that the limit applies to
    // the result and not to the format.
    const std::string format = std::string(124, 'x') + "%Y"; // 128 characters once formatted
    EXPECT_EQ(formatTime(kThursdayMorning, format.c_str()), "");
    EXPECT_EQ(formatTime(kThursdayMorning, std::string(128, 'x').c_str()), "");
}

TEST(Time, UsesTheUsersTimeLocaleWithoutChangingTheProcessLocale)
{
    // Passing null only queries the locale. The name is copied because a later setlocale call may
    // overwrite the returned text.
    const std::string before = ::setlocale(LC_TIME, nullptr);
    {
        TimeEnvironment env("xx_NOWHERE.UTF-8");
        EXPECT_EQ(formatTime(kThursdayMorning, "%A"), "Thursday") << "an unknown locale falls back to C";
    }
    // Tries out whether the locale is installed: newlocale answers null when it is not.
    locale_t german = newlocale(LC_TIME_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
    if (german) {
        freelocale(german);
        TimeEnvironment env("de_DE.UTF-8");
        EXPECT_EQ(formatTime(kThursdayMorning, "%A %#d. %B"), "Donnerstag 5. M\xC3\xA4rz");
    }
    EXPECT_EQ(::setlocale(LC_TIME, nullptr), before) << "the process's locale stays as it was";
    // The skip comes last, so the fallback and the unchanged process locale are checked even
    // without the German locale.
    if (!german) GTEST_SKIP() << "needs the de_DE.UTF-8 locale for the translated names";
}

} // namespace

namespace {

// 15 January and 15 July 2026, 12:00 UTC: winter and summer in the northern zones.
constexpr std::int64_t kMidJanuary = 1768478400;
// 181 days of 86400 seconds after kMidJanuary.
constexpr std::int64_t kMidJuly = 1784116800;

// The offset is in seconds, positive east of UTC: 5 * 3600 + 1800 = 19800 for Kolkata, and -12600
// for St. John's in winter.
struct ZoneCase { const char* why; const char* tz; std::int64_t when; int offset; };
constexpr ZoneCase kZoneCases[] = {
    {"UTC itself", "UTC", kMidJanuary, 0},
    {"east, half-hour zone", "Asia/Kolkata", kMidJuly, 5 * 3600 + 1800},
    {"west, half-hour zone in winter", "America/St_Johns", kMidJanuary, -(3 * 3600 + 1800)},
    {"summer time counts", "Europe/Berlin", kMidJuly, 2 * 3600},
    {"winter time", "Europe/Berlin", kMidJanuary, 3600},
};

TEST(Time, UtcOffsetFollowsTheZoneAtTheMomentAsked)
{
    TimeEnvironment environment("C");
    for (const auto& c : kZoneCases) {
        SCOPED_TRACE(c.why);
        ::setenv("TZ", c.tz, 1);   // no tzset here: the offset must pick up the new zone by itself
        EXPECT_EQ(utcOffsetSeconds(c.when), c.offset);
    }
}

} // namespace
