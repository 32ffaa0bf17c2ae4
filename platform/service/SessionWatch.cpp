#include "platform/service/SessionWatch.h"

#include "platform/core/Log.h"
#include "platform/service/PollThread.h"

#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kf::service {

std::optional<bool> isUserActive()
{
    char* state = nullptr;
    if (sd_uid_get_state(::getuid(), &state) < 0 || !state) return std::nullopt;
    const bool active = std::strcmp(state, "active") == 0;
    std::free(state);
    return active;
}

struct SessionWatch::Impl {
    sd_login_monitor* monitor = nullptr;
    std::optional<bool> last;            // touched only by the poll thread once it runs
    std::optional<PollThread> thread;    // ends before the monitor goes
};

SessionWatch::SessionWatch(std::function<void(SessionChange)> onChange) : m_impl(std::make_unique<Impl>())
{
    auto& d = *m_impl;
    // Without logind there is nothing to watch; /run/systemd/seats exists only where it runs.
    if (sd_booted() <= 0 || !isUserActive() || sd_login_monitor_new("uid", &d.monitor) < 0) {
        d.monitor = nullptr;
        kf::core::logInfo("no session notices: no login manager");
        return;
    }
    d.last = isUserActive();
    d.thread.emplace(sd_login_monitor_get_fd(d.monitor), static_cast<short>(sd_login_monitor_get_events(d.monitor)),
                     [&d, onChange = std::move(onChange)] {
                         sd_login_monitor_flush(d.monitor);
                         const auto now = isUserActive();
                         if (!now || now == d.last) return;
                         d.last = now;
                         onChange(*now ? SessionChange::ConsoleConnect : SessionChange::ConsoleDisconnect);
                     });
}

SessionWatch::~SessionWatch()
{
    auto& d = *m_impl;
    d.thread.reset();
    if (d.monitor) sd_login_monitor_unref(d.monitor);
}

bool SessionWatch::isWatching() const { return m_impl->monitor != nullptr; }

} // namespace kf::service
