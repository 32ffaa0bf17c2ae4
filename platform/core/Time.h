#pragma once
// Time: the millisecond tick count and local time parts.
#include "platform/core/Types.h"

#include <cstdint>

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

} // namespace kf::core

inline DWORD GetTickCount() { return kf::core::tickCount(); }
