#pragma once
// The other processes on the bus: which user each caller runs as, and the clients that hold leases, whose
// departure from the bus (also when killed) ends their leases. Private to this layer.
#include <QHash>
#include <QString>

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

class QDBusConnection;
class QDBusServiceWatcher;
class QObject;

namespace kf::ipc::detail {

class Bus;

class Peers {
public:
    explicit Peers(Bus& bus) : m_bus(bus) {}

    // On the bus thread.
    void attach(const QDBusConnection& connection, QObject* context);
    void detach();
    // Which user peer (a unique name) runs as; asks the bus once per peer, so it may wait. Gone when the
    // bus no longer knows the peer (it left before it was asked about), so that nobody can say.
    enum class Caller { SameUser, OtherUser, Gone };
    Caller callerOf(const QString& peer);
    // From any thread, without waiting: whether peer is already known to run as this process's user.
    bool isKnownSameUser(const QString& peer) const;

    // From any thread: follows peer until unwatch is called as often as watch was.
    void watch(const std::string& peer);
    void unwatch(const std::string& peer);

private:
    void vanished(const QString& peer);  // on the bus thread

    Bus& m_bus;
    QDBusServiceWatcher* m_watcher = nullptr;  // lives on the bus thread
    std::mutex m_mutex;  // over m_watched; held across calls into the bus library
    std::map<std::string, int> m_watched;
    // Over m_uids, never held across a call: the bus library's thread takes it for every call it hands on,
    // while the bus library may wait for that thread under m_mutex.
    mutable std::mutex m_uidsMutex;
    std::unordered_map<QString, bool> m_uids;  // whether each caller asked about runs as this process's user
};

} // namespace kf::ipc::detail
