#include "platform/core/Time.h"

#include <ctime>
#include <sys/time.h>

namespace kf::core {

std::uint64_t tickCount64()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

DWORD tickCount() { return static_cast<DWORD>(tickCount64()); }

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

} // namespace kf::core
