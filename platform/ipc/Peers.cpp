#include "platform/ipc/Peers.h"

#include "platform/core/Log.h"
#include "platform/ipc/Bus.h"
#include "platform/ipc/BusDaemon.h"
#include "platform/ipc/Exports.h"
#include "platform/ipc/Wire.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusServiceWatcher>

#include <unistd.h>

namespace kf::ipc::detail {

namespace {
// Answers remembered per caller; unique names are never reused on a bus, so an answer stays true.
constexpr std::size_t kMaxRememberedCallers = 4096;
} // namespace

void Peers::attach(const QDBusConnection& connection, QObject* context)
{
    m_watcher = new QDBusServiceWatcher(context);
    m_watcher->setConnection(connection);
    m_watcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, m_watcher,
                     [this](const QString& peer) { vanished(peer); });
}

void Peers::detach() { m_watcher = nullptr; }  // deleted with its context

Peers::Caller Peers::callerOf(const QString& peer)
{
    if (isKnownSameUser(peer)) return Caller::SameUser;
    {
        std::lock_guard lock(m_uidsMutex);
        if (m_uids.contains(peer)) return Caller::OtherUser;
    }
    const auto answer = askBusDaemon(m_bus, QStringLiteral("GetConnectionUnixUser"), {peer});
    const auto uid = numberAnswered(answer);
    if (!uid) {
        // A caller that has already left is not another user; any other failure to say is refused as one.
        return answer.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ? Caller::Gone
                                                                                                : Caller::OtherUser;
    }
    // Compared once here: every later call of the peer only looks the answer up.
    const bool same = *uid == ::getuid();
    std::lock_guard lock(m_uidsMutex);
    if (m_uids.size() >= kMaxRememberedCallers) m_uids.clear();
    m_uids.emplace(peer, same);
    return same ? Caller::SameUser : Caller::OtherUser;
}

bool Peers::isKnownSameUser(const QString& peer) const
{
    std::lock_guard lock(m_uidsMutex);
    const auto it = m_uids.find(peer);
    return it != m_uids.end() && it->second;
}

void Peers::watch(const std::string& peer)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_watched[peer]++ > 0) return;
    }
    m_bus.post([this, peer] {
        if (!m_watcher) return;
        const auto name = toQt(peer);
        m_watcher->addWatchedService(name);
        // A peer that left before the watch began is noticed here instead.
        if (!nameHasOwner(m_bus, name)) vanished(name);
    });
}

void Peers::unwatch(const std::string& peer)
{
    {
        std::lock_guard lock(m_mutex);
        auto it = m_watched.find(peer);
        if (it == m_watched.end() || --it->second > 0) return;
        m_watched.erase(it);
    }
    m_bus.post([this, peer] {
        std::lock_guard lock(m_mutex);
        // Watched again in the meantime: keep following it.
        if (m_watcher && !m_watched.contains(peer)) m_watcher->removeWatchedService(toQt(peer));
    });
}

void Peers::vanished(const QString& peer)
{
    {
        std::lock_guard lock(m_uidsMutex);
        m_uids.erase(peer);
    }
    const auto name = toStd(peer);
    {
        std::lock_guard lock(m_mutex);
        if (!m_watched.erase(name)) return;
    }
    if (m_watcher) m_watcher->removeWatchedService(peer);
    kf::core::logDebug("bus client " + name + " has left; its leases end");
    m_bus.exports().dropPeer(name);
}

} // namespace kf::ipc::detail
