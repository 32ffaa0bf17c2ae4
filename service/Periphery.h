#pragma once
// What the service's helper steps around the scanners share: where they report, and the clock and waits
// they run on (injected by tests, so that no test sleeps through a five-second delay).
#include "platform/core/Types.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace kf::deviceservice {

struct PeripheryReport {
    std::function<void(std::string_view)> trace;    // the service's traces
    std::function<void(std::string_view)> warning;  // a step skipped, naming what and why
};

struct PeripheryClock {
    std::function<std::uint64_t()> nowMs;            // a tick count in milliseconds
    std::function<bool(DWORD timeoutMs)> waitForStop; // waits; true as soon as the service stops
};

// A named object exists: it can be opened, or it is there but refused to this user.
bool namedObjectExists(const char* name);

} // namespace kf::deviceservice
