/*
 * Real-time clock of the scan jobs: one object without state of its own, whose calls block the
 * calling thread.
 */
#include "scan/JobClock.h"

#include <chrono>
#include <thread>

namespace kf::scan {
namespace {

class SystemJobClock final : public JobClock {
public:
    DWORD waitForAny(std::span<const HANDLE> handles, DWORD timeoutMs) override
    {
        return WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeoutMs);
    }
    void sleep(DWORD ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

} // namespace

JobClock& systemJobClock()
{
    // Built on the first call; later calls get the same object.
    static SystemJobClock clock;
    return clock;
}

} // namespace kf::scan
