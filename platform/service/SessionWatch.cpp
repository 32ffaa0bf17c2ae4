#include "platform/service/SessionWatch.h"

#include "platform/core/Log.h"

#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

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
    int wake = -1;
    std::thread thread;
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
    d.wake = eventfd(0, EFD_CLOEXEC);
    d.thread = std::thread([this, onChange = std::move(onChange)] {
        std::optional<bool> last = isUserActive();
        pollfd fds[2] = {{sd_login_monitor_get_fd(m_impl->monitor), static_cast<short>(sd_login_monitor_get_events(m_impl->monitor)), 0},
                         {m_impl->wake, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            sd_login_monitor_flush(m_impl->monitor);
            const auto now = isUserActive();
            if (!now || now == last) continue;
            last = now;
            onChange(*now ? SessionChange::ConsoleConnect : SessionChange::ConsoleDisconnect);
        }
    });
}

SessionWatch::~SessionWatch()
{
    auto& d = *m_impl;
    if (d.thread.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(d.wake, &one, sizeof one);
        d.thread.join();
    }
    if (d.wake >= 0) ::close(d.wake);
    if (d.monitor) sd_login_monitor_unref(d.monitor);
}

bool SessionWatch::isWatching() const { return m_impl->monitor != nullptr; }

} // namespace kf::service
