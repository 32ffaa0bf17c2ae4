#pragma once
// How long a step that found the user's graphical session missing waits before it looks again: a second at
// first, twice as long after each look that finds it missing still, up to a minute. A machine without a
// desktop then wakes the service once a minute for it, not once a second.
#include "platform/core/Types.h"

#include <algorithm>

namespace kf::deviceservice {

class RetryDelay {
public:
    static constexpr DWORD kFirstMs = 1000;
    static constexpr DWORD kLongestMs = 60000;

    DWORD ms() const { return m_ms; }
    void lengthen() { m_ms = std::min(m_ms * 2, kLongestMs); }
    void reset() { m_ms = kFirstMs; }

private:
    DWORD m_ms = kFirstMs;
};

} // namespace kf::deviceservice
