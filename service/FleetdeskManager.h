#pragma once
// The Fleetdesk Manager, an outside program for network scanners: started on request after a logon or a
// console connect, told to end when the console disconnects.
#include "service/OutsidePrograms.h"
#include "service/Periphery.h"
#include "service/RetryDelay.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace kf::deviceservice {

class FleetdeskManager {
public:
    // isShellRunning: whether the user's graphical session is there.
    FleetdeskManager(const OutsideProgramLauncher& launcher, PeripheryReport report, PeripheryClock clock,
                     std::function<bool()> isShellRunning);

    // A start request (mode 0 session logon, 2 console connect). Kept only when the program is there.
    void request(int mode);
    bool isRequested() const { return m_requested; }
    // When a pending request is to be tried next: a second, longer while the session stays missing.
    DWORD retryDelayMs() const { return m_retry.ms(); }
    // A pending request, tried at each time-out of the main loop: a console connect's start waits until
    // 5000 ms after its request; a logon's is left when the user has settings of the program already.
    void start();
    // Asks a running Fleetdesk Manager to end through its socket and waits up to about 20 s for it to go.
    // Blocks: run it off the main loop's thread. Every wait ends when the service stops.
    void stop();

private:
    const OutsideProgramLauncher& m_launcher;
    PeripheryReport m_report;
    PeripheryClock m_clock;
    std::function<bool()> m_isShellRunning;
    std::atomic<bool> m_requested{false};
    int m_mode = 0;
    std::uint64_t m_requestMs = 0;
    RetryDelay m_retry;
};

// The desktop helper KF_DT: started once, at a time-out of the main loop when the session is there.
class DesktopHelper {
public:
    DesktopHelper(const OutsideProgramLauncher& launcher, PeripheryReport report, PeripheryClock clock,
                  std::function<bool()> isShellRunning);

    bool isStarted() const { return m_started; }
    // When start() is to be tried next: a second, longer while the session stays missing.
    DWORD retryDelayMs() const { return m_retry.ms(); }
    // A session has come (a logon): the next try comes within a second again.
    void retrySoon() { m_retry.reset(); }
    // Starts it unless it runs already; a missing program counts as started. Gives it 5 s to come up
    // (ended early when the service stops).
    void start();

private:
    const OutsideProgramLauncher& m_launcher;
    PeripheryReport m_report;
    PeripheryClock m_clock;
    std::function<bool()> m_isShellRunning;
    bool m_started = false;
    RetryDelay m_retry;
};

} // namespace kf::deviceservice
