#pragma once
// Time: the millisecond tick count, local time parts and time texts.
#include "platform/core/Types.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kf::core {

// Milliseconds since an arbitrary start, wrapping at 2^32 like the system's tick count.
DWORD tickCount();
std::uint64_t tickCount64();
// Milliseconds from start to now, correct across one wrap-around.
inline DWORD ticksSince(DWORD start) { return tickCount() - start; }

struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milliseconds = 0;
    int dayOfWeek = 0; // 0 = Sunday
};
LocalTime localTimeNow();
LocalTime localTimeFromUnix(std::int64_t secondsSinceEpoch);
// Seconds by which local time (the TZ in the environment now) is ahead of UTC at the moment: negative west
// of UTC, summer time included. Empty when the moment has no local time.
std::optional<int> utcOffsetSeconds(std::int64_t secondsSinceEpoch);

// The local time of the moment formatted with strftime's format in the user's LC_TIME locale (the C
// locale when that cannot be loaded); the process's own locale is never changed. "%#" (no leading
// zeros) is taken as glibc's "%-". A missing format, a time without a local time or a text longer
// than 127 characters gives an empty text.
std::string formatTime(std::int64_t secondsSinceEpoch, const char* format);

} // namespace kf::core

inline DWORD GetTickCount() { return kf::core::tickCount(); }
