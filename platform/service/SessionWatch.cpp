#include "platform/service/SessionWatch.h"

#include "platform/core/Log.h"
#include "platform/service/LoginBus.h"
#include "platform/service/PollThread.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace kf::service {
namespace {

// What the watch knows of the user's sessions: -1 nothing (no watch runs), 0 none, 1 at least one.
std::atomic<int> g_presence{-1};
// ... and of their activity: -1 nothing, 0 none is active on its seat, 1 one is.
std::atomic<int> g_activity{-1};

// A session that a person logged in to, and not one that has already been logged out of and only waits
// for its last processes.
bool counts(const LoginSession& session, unsigned uid)
{
    return session.uid == uid && session.sessionClass.starts_with("user") && session.state != "closing";
}

// A word of the watch: nothing while no watch knows it.
std::optional<bool> knownWord(const std::atomic<int>& word)
{
    const int value = word.load();
    if (value < 0) return std::nullopt;
    return value > 0;
}

} // namespace

std::optional<bool> userHasSession() { return knownWord(g_presence); }

std::optional<bool> userSessionIsActive() { return knownWord(g_activity); }

struct SessionWatch::Impl {
    std::function<void(SessionChange)> onChange;
    const unsigned uid = ::getuid();
    std::unique_ptr<LoginBus> bus;
    // Touched by the constructor, then only by the watch thread:
    std::map<std::string, bool> sessions;  // the user's sessions by object path: whether active
    bool wasActive = false;
    std::optional<PollThread> thread;       // ends before the bus goes

    void publish() { g_presence = sessions.empty() ? 0 : 1; }

    void reportActivity()
    {
        const bool active = std::any_of(sessions.begin(), sessions.end(), [](const auto& s) { return s.second; });
        if (active == wasActive) return;
        wasActive = active;
        g_activity = active ? 1 : 0;
        onChange(active ? SessionChange::ConsoleConnect : SessionChange::ConsoleDisconnect);
    }

    void sessionGone(const std::string& path)
    {
        if (sessions.erase(path) == 0) return;
        publish();
        onChange(SessionChange::Logoff);
        reportActivity();
    }

    void handle(const LoginSignal& signal)
    {
        switch (signal.kind) {
        case LoginSignal::SessionNew: {
            if (sessions.contains(signal.path)) return;
            const auto session = bus->session(signal.path);
            if (!session || !counts(*session, uid)) return;
            sessions[signal.path] = session->active;
            publish();
            onChange(SessionChange::Logon);
            reportActivity();
            return;
        }
        case LoginSignal::SessionRemoved: sessionGone(signal.path); return;
        case LoginSignal::SessionChanged: {
            const auto it = sessions.find(signal.path);
            if (it == sessions.end()) return;
            const auto session = bus->session(signal.path);
            if (!session) return;  // removed meanwhile: its own signal follows
            if (session->state == "closing") return sessionGone(signal.path);
            it->second = session->active;
            reportActivity();
            return;
        }
        case LoginSignal::Lock:
        case LoginSignal::Unlock:
            if (sessions.contains(signal.path))
                onChange(signal.kind == LoginSignal::Lock ? SessionChange::Lock : SessionChange::Unlock);
            return;
        case LoginSignal::PrepareForShutdown:
            onChange(signal.starting ? SessionChange::Shutdown : SessionChange::ShutdownCancelled);
            return;
        }
    }
};

SessionWatch::SessionWatch(std::function<void(SessionChange)> onChange) : m_impl(std::make_unique<Impl>())
{
    auto& d = *m_impl;
    d.onChange = std::move(onChange);
    d.bus = LoginBus::connect();
    const auto listed = d.bus ? d.bus->sessionsOf(d.uid) : std::nullopt;
    if (!listed) {
        d.bus.reset();
        kf::core::logInfo("no session notices: no login manager on the system bus");
        return;
    }
    for (const auto& session : *listed)
        if (counts(session, d.uid)) d.sessions[session.path] = session.active;
    d.wasActive = std::any_of(d.sessions.begin(), d.sessions.end(), [](const auto& s) { return s.second; });
    g_activity = d.wasActive ? 1 : 0;
    d.publish();
    // Signals that came while the sessions were listed already sit in the library's buffer: the thread
    // takes them before its first wait.
    d.thread.emplace(d.bus->fd(), static_cast<short>(POLLIN), [&d] {
        if (d.bus->dispatch([&d](const LoginSignal& signal) { d.handle(signal); })) return true;
        kf::core::logWarning("no more session notices: the connection to the login manager broke");
        g_presence = -1;
        g_activity = -1;
        return false;
    }, true);
}

SessionWatch::~SessionWatch()
{
    m_impl->thread.reset();
    if (m_impl->bus) {
        g_presence = -1;
        g_activity = -1;
    }
}

bool SessionWatch::isWatching() const { return m_impl->bus != nullptr; }

} // namespace kf::service
