#pragma once
// The user's locale as the system reads it: measurement system, decimal separator and the English
// name of the language. Read from the environment (LC_ALL, LC_MEASUREMENT, LC_NUMERIC, LANG) without
// changing the process's C locale; tests inject their own.
#include <string>

namespace kf::core {

struct LocaleInfo {
    bool isMetric = true;
    char decimalSeparator = '.';
    std::string languageName = "English"; // English name of the user interface language
    std::string languageCode = "en";      // ISO 639-1
};

// The locale in effect: the injected one if any, else the environment's.
LocaleInfo currentLocale();
LocaleInfo localeFromEnvironment();
// Replaces the locale for the whole process until the returned scope ends (tests).
class ScopedLocale {
public:
    explicit ScopedLocale(LocaleInfo info);
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
private:
    bool m_hadPrevious;
    LocaleInfo m_previous;
};

} // namespace kf::core
