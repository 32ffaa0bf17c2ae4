#include "platform/core/Time.h"

#include <ctime>
#include <locale.h>
#include <sys/time.h>

namespace kf::core {

std::uint64_t tickCount64()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

DWORD tickCount() { return static_cast<DWORD>(tickCount64()); }

std::optional<int> utcOffsetSeconds(std::int64_t secondsSinceEpoch)
{
    // localtime_r need not look at TZ again; tzset makes a changed TZ count.
    ::tzset();
    const auto t = static_cast<time_t>(secondsSinceEpoch);
    tm parts{};
    if (!localtime_r(&t, &parts)) return std::nullopt;
    return static_cast<int>(parts.tm_gmtoff);
}

LocalTime localTimeFromUnix(std::int64_t secondsSinceEpoch)
{
    const auto t = static_cast<time_t>(secondsSinceEpoch);
    tm parts{};
    localtime_r(&t, &parts);
    LocalTime lt;
    lt.year = parts.tm_year + 1900;
    lt.month = parts.tm_mon + 1;
    lt.day = parts.tm_mday;
    lt.hour = parts.tm_hour;
    lt.minute = parts.tm_min;
    lt.second = parts.tm_sec;
    lt.dayOfWeek = parts.tm_wday;
    return lt;
}

LocalTime localTimeNow()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    LocalTime lt = localTimeFromUnix(tv.tv_sec);
    lt.milliseconds = static_cast<int>(tv.tv_usec / 1000);
    return lt;
}

namespace {

// The user's time locale for one call: an empty name makes newlocale read LC_ALL, LC_TIME and LANG.
class TimeLocale {
public:
    TimeLocale()
        : m_locale(newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr)))
    {
        if (!m_locale) m_locale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    }
    ~TimeLocale()
    {
        if (m_locale) freelocale(m_locale);
    }
    TimeLocale(const TimeLocale&) = delete;
    TimeLocale& operator=(const TimeLocale&) = delete;
    locale_t get() const { return m_locale; }

private:
    locale_t m_locale;
};

// "%#x" asks for the field without leading zeros; glibc spells that flag "-". "%%" stays a literal.
std::string withGlibcFlags(const char* format)
{
    std::string out;
    for (const char* p = format; *p; ++p) {
        out += *p;
        if (*p != '%' || !p[1]) continue;
        ++p;
        out += *p == '#' ? '-' : *p;
    }
    return out;
}

} // namespace

std::string formatTime(std::int64_t secondsSinceEpoch, const char* format)
{
    if (!format) return {};
    const auto t = static_cast<time_t>(secondsSinceEpoch);
    tm parts{};
    if (!localtime_r(&t, &parts)) return {};
    const TimeLocale locale;
    if (!locale.get()) return {};
    const std::string glibcFormat = withGlibcFlags(format);
    char text[128];
    // strftime_l answers 0 when the text and its terminating zero do not fit, so 127 characters is the most.
    const std::size_t length = strftime_l(text, sizeof text, glibcFormat.c_str(), &parts, locale.get());
    return std::string(text, length);
}

} // namespace kf::core
