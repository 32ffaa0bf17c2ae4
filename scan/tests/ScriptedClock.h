#pragma once
// A job clock for tests: every wait is recorded, a hook runs before it (to let a test worker act), then the
// handles are waited on for at most realWaitMs (0: polled once); a wait that finds nothing signalled lets its
// whole time pass at once. A test whose job runs a real page worker gives that worker real time this way.
#include "scan/JobClock.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace kf::scan::testing {

class ScriptedClock final : public JobClock {
public:
    DWORD waitForAny(std::span<const HANDLE> handles, DWORD timeoutMs) override
    {
        waits.push_back(timeoutMs);
        if (beforeWait) beforeWait(waits.size() - 1);
        const DWORD answer = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                                    std::min(timeoutMs, realWaitMs));
        if (answer == WAIT_TIMEOUT) nowMs += timeoutMs;
        return answer;
    }
    void sleep(DWORD ms) override
    {
        sleeps.push_back(ms);
        nowMs += ms;
    }

    std::function<void(std::size_t waitIndex)> beforeWait;
    DWORD realWaitMs = 0;
    std::vector<DWORD> waits;
    std::vector<DWORD> sleeps;
    std::uint64_t nowMs = 0;
};

} // namespace kf::scan::testing
