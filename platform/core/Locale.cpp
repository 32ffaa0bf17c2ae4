/*
 * Works out the measurement system, decimal separator and language from environment variables,
 * each from its own locale category. A value injected by ScopedLocale takes precedence over all of
 * that and is shared by the whole process under one mutex. What the environment does not settle
 * keeps the defaults of LocaleInfo.
 */
#include "platform/core/Locale.h"

#include <cstdlib>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <optional>
#include <string_view>

namespace kf::core {
namespace {

std::mutex g_mutex;
std::optional<LocaleInfo> g_injected;

// The locale name that governs a category, by the POSIX precedence LC_ALL > LC_<category> > LANG.
std::string localeName(const char* category)
{
    // A variable that is set but empty counts as unset, so an empty LC_ALL lets the category or
    // LANG decide.
    for (const char* variable : {"LC_ALL", category, "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return value;
    }
    return "C";
}

// "en_US.UTF-8" gives "US"; a name without an underscore, such as "C", gives an empty string,
// which the caller treats as metric.
std::string territoryOf(const std::string& name)
{
    const auto underscore = name.find('_');
    if (underscore == std::string::npos) return {};
    return name.substr(underscore + 1, 2);
}

struct Language {
    std::string_view code;
    std::string_view englishName;
};
constexpr Language kLanguages[] = {
    {"en", "English"}, {"de", "German"}, {"fr", "French"}, {"es", "Spanish"}, {"it", "Italian"},
    {"nl", "Dutch"}, {"pt", "Portuguese"}, {"sv", "Swedish"}, {"da", "Danish"}, {"no", "Norwegian"},
    {"nb", "Norwegian"}, {"fi", "Finnish"}, {"pl", "Polish"}, {"cs", "Czech"}, {"hu", "Hungarian"},
    {"ru", "Russian"}, {"tr", "Turkish"}, {"el", "Greek"}, {"ja", "Japanese"}, {"zh", "Chinese"},
    {"ko", "Korean"},
};

} // namespace

LocaleInfo localeFromEnvironment()
{
    LocaleInfo info;
    // Measurement: the United States, Liberia and Myanmar use US units.
    const std::string territory = territoryOf(localeName("LC_MEASUREMENT"));
    info.isMetric = !(territory == "US" || territory == "LR" || territory == "MM");

    // Decimal separator from the numeric locale, read through a locale object of its own.
    const std::string numeric = localeName("LC_NUMERIC");
    // newlocale fails for a locale the system does not have; the separator then stays '.'.
    if (locale_t l = newlocale(LC_NUMERIC_MASK, numeric.c_str(), static_cast<locale_t>(nullptr))) {
        const char* radix = nl_langinfo_l(RADIXCHAR, l);
        // The field holds one char, so a separator of several bytes is passed over.
        if (radix && radix[0] && !radix[1]) info.decimalSeparator = radix[0];
        freelocale(l);
    }

    const std::string messages = localeName("LC_MESSAGES");
    const std::string code = messages.substr(0, 2);
    // "de_AT.UTF-8" is looked up as "de". A code outside the table, such as "C", leaves the
    // English defaults.
    for (const auto& language : kLanguages)
        if (language.code == code) {
            info.languageCode = std::string(language.code);
            info.languageName = std::string(language.englishName);
        }
    return info;
}

// The injected value is copied while the lock is held. Without one, the environment is read anew
// on each call.
LocaleInfo currentLocale()
{
    {
        std::lock_guard lock(g_mutex);
        if (g_injected) return *g_injected;
    }
    return localeFromEnvironment();
}

// Saves the value it replaces, so scopes can be nested; they must end in reverse order for each to
// restore the right one.
ScopedLocale::ScopedLocale(LocaleInfo info)
{
    std::lock_guard lock(g_mutex);
    m_hadPrevious = g_injected.has_value();
    if (m_hadPrevious) m_previous = *g_injected;
    g_injected = std::move(info);
}

ScopedLocale::~ScopedLocale()
{
    std::lock_guard lock(g_mutex);
    if (m_hadPrevious)
        g_injected = m_previous;
    else
        g_injected.reset();
}

} // namespace kf::core
