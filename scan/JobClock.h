#pragma once
// The time a job waits and sleeps by. The system clock waits on the kernel objects in real time; a test
// injects a clock whose time passes only when it says so, so that a ten-minute wait takes no time.
#include "platform/core/Types.h"
#include "platform/kobj/KernelObjects.h"

#include <span>

namespace kf::scan {

class JobClock {
public:
    virtual ~JobClock() = default;
    // WAIT_OBJECT_0 + i for the first signalled handle, WAIT_TIMEOUT once timeoutMs of this clock have
    // passed, WAIT_FAILED when a handle cannot be waited on.
    virtual DWORD waitForAny(std::span<const HANDLE> handles, DWORD timeoutMs) = 0;
    virtual void sleep(DWORD ms) = 0;
};

// Real time; shared by every job of the process.
JobClock& systemJobClock();

} // namespace kf::scan
