/*
 * Checks how locale settings are derived from the process environment and how a test can inject
 * its own. For each category LC_ALL comes first, then the category's variable, then LANG. The
 * tests change the real environment, so settings left behind would reach later tests in the same
 * process.
 */
#include "platform/core/Locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <locale.h>

using namespace kf::core;

namespace {

TEST(Locale, ReadsMeasurementAndLanguageFromTheEnvironment)
{
    ::unsetenv("LC_ALL");
    ::setenv("LANG", "de_DE.UTF-8", 1);
    ::setenv("LC_MEASUREMENT", "en_US.UTF-8", 1);
    ::setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
    LocaleInfo info = localeFromEnvironment();
    // LC_MEASUREMENT names the United States and LC_MESSAGES French, so both win over the German
    // LANG.
    EXPECT_FALSE(info.isMetric);
    EXPECT_EQ(info.languageName, "French");
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    info = localeFromEnvironment();
    EXPECT_TRUE(info.isMetric) << "LC_ALL overrides every category";
    EXPECT_EQ(info.languageName, "German");
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MEASUREMENT");
    ::unsetenv("LC_MESSAGES");
}

TEST(Locale, DecimalSeparatorComesFromTheNumericLocaleWhenInstalled)
{
    ::setenv("LC_NUMERIC", "C", 1);
    EXPECT_EQ(localeFromEnvironment().decimalSeparator, '.');
    // Opened only to learn whether the system has this locale; the handle is freed at once and the
    // test is skipped without it.
    locale_t german = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
    if (!german) GTEST_SKIP() << "needs the de_DE.UTF-8 locale";
    freelocale(german);
    ::setenv("LC_NUMERIC", "de_DE.UTF-8", 1);
    EXPECT_EQ(localeFromEnvironment().decimalSeparator, ',');
    ::unsetenv("LC_NUMERIC");
}

TEST(Locale, InjectedLocaleWinsUntilItsScopeEnds)
{
    {
        ScopedLocale scoped({.isMetric = false, .decimalSeparator = ',', .languageName = "Dutch", .languageCode = "nl"});
        EXPECT_EQ(currentLocale().decimalSeparator, ',');
        EXPECT_FALSE(currentLocale().isMetric);
    }
    ::setenv("LC_NUMERIC", "C", 1);
    // The injected comma would still show here if the scope had not been undone; the point comes
    // from LC_NUMERIC again.
    EXPECT_EQ(currentLocale().decimalSeparator, '.');
}

} // namespace
