#pragma once
// The user's login as the service sees it (systemd-logind through sd-login, which reads /run/systemd):
// a session of the user turning active is a console connect, no active session left a disconnect.
// Lock and unlock are not seen.
#include <functional>
#include <memory>
#include <optional>

namespace kf::service {

enum class SessionChange { ConsoleConnect, ConsoleDisconnect };

class SessionWatch {
public:
    // Calls onChange on a thread of its own whenever the user's login turns active or inactive, until
    // the object goes.
    explicit SessionWatch(std::function<void(SessionChange)> onChange);
    ~SessionWatch();
    SessionWatch(const SessionWatch&) = delete;
    SessionWatch& operator=(const SessionWatch&) = delete;

    // False when there is no login manager to watch (no logind, as in containers).
    bool isWatching() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Whether the user has an active session now; nothing when logind cannot tell.
std::optional<bool> isUserActive();

} // namespace kf::service
