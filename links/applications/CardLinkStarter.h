#pragma once
// Starting the business-card program and giving it time to come up. The program is taken as running
// while the per-user named event "BizCard5.0" exists: the program holds it while its window is up, and a
// program that ends, even by a crash, stops holding it.
#include "links/applications/CardLinkRegistration.h"
#include "platform/core/HResult.h"

#include <functional>

namespace kf::applications {

// The business-card program's window, as a named event.
inline constexpr const char* kCardAppWindowEvent = "BizCard5.0";
// How long a new program is given to put its window up.
inline constexpr DWORD kCardAppReadyTimeoutMs = 10000;
// The pause after each card, so that the program takes one card at a time.
inline constexpr DWORD kCardPauseMs = 5000;

// The waits of a transfer. The link's own sleeper really waits; tests put one in its place that records
// the waits and passes no time.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Waits until isReady answers true or timeoutMs have passed; whether it became ready.
    virtual bool waitUntil(const std::function<bool()>& isReady, DWORD timeoutMs) = 0;
    virtual void sleep(DWORD ms) = 0;
};

// The sleeper that waits on the clock, asking isReady every few milliseconds.
class ClockSleeper final : public Sleeper {
public:
    bool waitUntil(const std::function<bool()>& isReady, DWORD timeoutMs) override;
    void sleep(DWORD ms) override;
};

// Whether the business-card program's window is up.
bool isCardAppRunning();

// Makes sure the program runs: nothing when it does; else starts [ExecutablePath], waits until its window
// is up (at most kCardAppReadyTimeoutMs) and then the record's warm-up (AppWarmupSimplex when single
// pages follow, else AppWarmupDuplex; a negative one as 0). S_OK, or the error that kept the program
// from starting (then nothing is waited for).
HRESULT StartCardApp(const CardAppRecord& record, bool forSinglePages, Sleeper& sleeper);

} // namespace kf::applications
