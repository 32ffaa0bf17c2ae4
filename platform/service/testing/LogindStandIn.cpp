/*
 * Serves a table of sessions over one sd-bus connection, answering ListSessions and property reads
 * and emitting signals on a test's request. A PollThread handles incoming calls while the test's
 * thread makes the changes; both hold the mutex in Impl, since they share connection and table.
 * The sd-bus callbacks therefore run with the mutex already held and must not lock it. Calls that
 * change the table do so before they emit, so a client that asks back on a signal finds the new
 * state.
 */
#include "platform/service/testing/LogindStandIn.h"

#include "platform/service/PollThread.h"

#include <systemd/sd-bus.h>

#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace kf::service::testing {
namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSessionPrefix = "/org/freedesktop/login1/session";
constexpr const char* kSession = "org.freedesktop.login1.Session";

struct Session {
    StandInSession fields;
    std::string path;
    // One of online, active or closing; setActive() never leads out of closing.
    std::string state = "online";
};
using Sessions = std::map<std::string, Session>;  // by object path

// sd-bus reports failure as a negative errno value, hence the sign change for strerror.
void check(int result, const std::string& what)
{
    if (result < 0) throw std::runtime_error("logind stand-in: " + what + ": " + std::strerror(-result));
}

std::string sessionPath(const std::string& id)
{
    char* path = nullptr;
    // Escapes what an object path may not hold, a leading digit included: id "3" ends in /_33,
    // while "c1" stays /c1. The result is allocated with malloc and is the caller's to free.
    check(sd_bus_path_encode(kSessionPrefix, id.c_str(), &path), "session id " + id);
    std::string text = path;
    std::free(path);
    return text;
}

int listSessions(sd_bus_message* call, void* sessions, sd_bus_error*)
{
    sd_bus_message* reply = nullptr;
    // After the first failure the remaining steps are skipped, but the unref below is still
    // reached; it accepts null.
    int result = sd_bus_message_new_method_return(call, &reply);
    if (result >= 0) result = sd_bus_message_open_container(reply, 'a', "(susso)");
    // An entry holds id, uid, user name, seat and object path. The class is not among them, so a
    // client has to read it as a property.
    for (const auto& [path, s] : *static_cast<Sessions*>(sessions))
        if (result >= 0) result = sd_bus_message_append(reply, "(susso)", s.fields.id.c_str(), s.fields.uid, "user", "seat0", path.c_str());
    if (result >= 0) result = sd_bus_message_close_container(reply);
    if (result >= 0) result = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    // A positive result tells sd-bus that the call is dealt with; a negative one makes it answer
    // with an error.
    return result < 0 ? result : 1;
}

int findSession(sd_bus*, const char* path, const char*, void* sessions, void** found, sd_bus_error*)
{
    auto& all = *static_cast<Sessions*>(sessions);
    const auto it = all.find(path);
    // 0 means that there is no object at this path. Otherwise the session found becomes the last
    // pointer argument of property(), unchanged because the offsets in kSessionTable are 0.
    if (it == all.end()) return 0;
    *found = &it->second;
    return 1;
}

int property(sd_bus*, const char*, const char*, const char* name, sd_bus_message* reply, void* found, sd_bus_error*)
{
    const Session& s = *static_cast<Session*>(found);
    const std::string_view which = name;
    if (which == "Id") return sd_bus_message_append(reply, "s", s.fields.id.c_str());
    if (which == "User") return sd_bus_message_append(reply, "(uo)", s.fields.uid, "/org/freedesktop/login1/user/self");
    if (which == "Class") return sd_bus_message_append(reply, "s", s.fields.sessionClass.c_str());
    if (which == "State") return sd_bus_message_append(reply, "s", s.state.c_str());
    return sd_bus_message_append(reply, "b", s.fields.active ? 1 : 0);  // Active
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const sd_bus_vtable kManagerTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("ListSessions", "", "a(susso)", &listSessions, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("SessionNew", "so", 0),
    SD_BUS_SIGNAL("SessionRemoved", "so", 0),
    SD_BUS_SIGNAL("PrepareForShutdown", "b", 0),
    SD_BUS_VTABLE_END,
};
// sd-bus announces changes only for properties flagged for it, here Active. A client learns of a
// new State only by reading it.
const sd_bus_vtable kSessionTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Id", "s", &property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("User", "(uo)", &property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Class", "s", &property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("State", "s", &property, 0, 0),
    SD_BUS_PROPERTY("Active", "b", &property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_SIGNAL("Lock", "", 0),
    SD_BUS_SIGNAL("Unlock", "", 0),
    SD_BUS_VTABLE_END,
};
#pragma GCC diagnostic pop

} // namespace

std::string logindBusAddress()
{
    // Something other than a socket at the path also counts as no bus.
    struct stat status{};
    if (::stat(KF_LOGIND_BUS_SOCKET, &status) != 0 || !S_ISSOCK(status.st_mode)) return {};
    return std::string("unix:path=") + KF_LOGIND_BUS_SOCKET;
}

struct LogindStandIn::Impl {
    std::mutex mutex;  // over the bus and the sessions: the test's thread and the serving thread use both
    sd_bus* bus = nullptr;
    Sessions sessions;
    std::optional<PollThread> thread;

    // The caller holds the mutex, and the reference is good only until the session is erased.
    Session& byId(const std::string& id)
    {
        const auto it = sessions.find(sessionPath(id));
        if (it == sessions.end()) throw std::runtime_error("logind stand-in: no session " + id);
        return it->second;
    }
    // Sends what is queued, so that a signal has left when the call that made it returns.
    void flush() { check(sd_bus_flush(bus), "flush"); }
    // sd-bus fetches the value to send through findSession() and property(), so the session must
    // be updated before this call.
    void changed(const Session& s) { check(sd_bus_emit_properties_changed(bus, s.path.c_str(), kSession, "Active", nullptr), "PropertiesChanged"); }
};

LogindStandIn::LogindStandIn() : m_impl(std::make_unique<Impl>())
{
    auto& d = *m_impl;
    check(sd_bus_open_system(&d.bus), "the system bus");
    check(sd_bus_add_object_vtable(d.bus, nullptr, kManagerPath, kManager, kManagerTable, &d.sessions), "the manager object");
    // The fallback covers every path below the prefix, so sessions come and go in the table
    // without being registered one by one.
    check(sd_bus_add_fallback_vtable(d.bus, nullptr, kSessionPrefix, kSession, kSessionTable, &findSession, &d.sessions),
          "the session objects");
    // Claimed last, so that whoever sees the name finds the objects in place. With flags 0, a name
    // owned by another connection is an error instead of a place in the queue.
    check(sd_bus_request_name(d.bus, kLogin, 0), std::string("the name ") + kLogin);
    d.thread.emplace(sd_bus_get_fd(d.bus), static_cast<short>(POLLIN), [&d] {
        std::lock_guard lock(d.mutex);
        int result;
        // One call handles at most one message, and messages already read into sd-bus's own queue
        // no longer make the descriptor readable, so the loop runs until nothing is left.
        while ((result = sd_bus_process(d.bus, nullptr)) > 0) {}
        return result >= 0;
    }, true);
}

LogindStandIn::~LogindStandIn()
{
    // The thread goes first because its callback uses the bus.
    m_impl->thread.reset();
    sd_bus_flush_close_unref(m_impl->bus);
}

void LogindStandIn::addSession(const StandInSession& session)
{
    auto& d = *m_impl;
    std::lock_guard lock(d.mutex);
    const std::string path = sessionPath(session.id);
    // An id that is already there has its session replaced, and SessionNew is sent again.
    d.sessions[path] = Session{session, path, session.active ? "active" : "online"};
    check(sd_bus_emit_signal(d.bus, kManagerPath, kManager, "SessionNew", "so", session.id.c_str(), path.c_str()), "SessionNew");
    d.flush();
}

void LogindStandIn::removeSession(const std::string& id)
{
    auto& d = *m_impl;
    std::lock_guard lock(d.mutex);
    // A copy, as erase() destroys the session that owns the string.
    const std::string path = d.byId(id).path;
    d.sessions.erase(path);
    check(sd_bus_emit_signal(d.bus, kManagerPath, kManager, "SessionRemoved", "so", id.c_str(), path.c_str()), "SessionRemoved");
    d.flush();
}

void LogindStandIn::setActive(const std::string& id, bool active)
{
    auto& d = *m_impl;
    std::lock_guard lock(d.mutex);
    Session& s = d.byId(id);
    s.fields.active = active;
    // A session that was logged out stays closing even when it is made active again.
    if (s.state != "closing") s.state = active ? "active" : "online";
    d.changed(s);
    d.flush();
}

void LogindStandIn::setClosing(const std::string& id)
{
    auto& d = *m_impl;
    std::lock_guard lock(d.mutex);
    Session& s = d.byId(id);
    s.state = "closing";
    // Only Active is announced below; it is the client's cue to read State.
    s.fields.active = false;
    d.changed(s);
    d.flush();
}

void LogindStandIn::lock(const std::string& id)
{
    auto& d = *m_impl;
    std::lock_guard lock(d.mutex);
    // Emitted from the session's own object; the table keeps no locked state.
    check(sd_bus_emit_signal(d.bus, d.byId(id).path.c_str(), kSession, "Lock", ""), "Lock");
    d.flush();
}

void LogindStandIn::unlock(const std::string& id)
{
    auto& d = *m_impl;
    std::lock_guard lock(d.mutex);
    check(sd_bus_emit_signal(d.bus, d.byId(id).path.c_str(), kSession, "Unlock", ""), "Unlock");
    d.flush();
}

void LogindStandIn::prepareForShutdown(bool starting)
{
    auto& d = *m_impl;
    std::lock_guard lock(d.mutex);
    check(sd_bus_emit_signal(d.bus, kManagerPath, kManager, "PrepareForShutdown", "b", starting ? 1 : 0), "PrepareForShutdown");
    d.flush();
}

} // namespace kf::service::testing
