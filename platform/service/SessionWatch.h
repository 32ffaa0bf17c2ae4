#pragma once
// The user's login sessions and the system's shutdown, as the login manager (systemd-logind, on the
// system bus) announces them. Only the user's own sessions of the "user" class count: those a person
// logged in to, not a greeter's or a background job's.
#include <functional>
#include <memory>
#include <optional>

namespace kf::service {

enum class SessionChange {
    Logon,              // a new session of the user
    Logoff,             // a session of the user ended
    ConsoleConnect,     // a session of the user turned active while none was
    ConsoleDisconnect,  // no session of the user is active any more
    Lock,               // a session of the user is asked to lock its screen
    Unlock,             // ... and to unlock it
    Shutdown,           // the system is about to shut down or restart
    ShutdownCancelled,  // the shutdown announced before does not happen
};

class SessionWatch {
public:
    // Reads the user's sessions, then calls onChange on a thread of its own for every change, until the
    // object goes. The sessions there at the start are not reported.
    explicit SessionWatch(std::function<void(SessionChange)> onChange);
    ~SessionWatch();
    SessionWatch(const SessionWatch&) = delete;
    SessionWatch& operator=(const SessionWatch&) = delete;

    // False when there is no login manager to watch (no system bus or no logind, as in containers).
    bool isWatching() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Whether the user has a login session now, as the running session watch sees it; nothing while no
// watch runs in this process or its connection to the login manager broke.
std::optional<bool> userHasSession();
// Whether one of the user's sessions is the active one of its seat (the session in front, whose person
// is at the machine), as the running session watch sees it; nothing while no watch runs in this process
// or its connection to the login manager broke. Set before the change is reported.
std::optional<bool> userSessionIsActive();

} // namespace kf::service
