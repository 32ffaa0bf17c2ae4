/*
 * Talks to systemd-logind over a system bus connection of its own, by two routes. Questions go out
 * as blocking method calls: sessionsOf gets object paths from ListSessions, then asks session
 * about each one that belongs to the user. Signals come in through takeSignal, which the library
 * runs from sd_bus_process and which merely appends to m_arrived; dispatch hands that list out
 * after the library has returned. This split lets a signal handler ask for sessions without
 * re-entering the library's message processing.
 */
#include "platform/service/LoginBus.h"

#include "platform/core/Log.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <string_view>

namespace kf::service {
namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
// A login manager that does not answer within this time is taken as absent.
constexpr std::uint64_t kCallTimeoutUs = 5'000'000;

// Owns the error that a bus call fills in. It cannot be copied, because two copies would free the
// same strings.
struct BusError {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&error); }
    // Prefers the message that came with the error; a failure without one has just the negative
    // errno, so -2 becomes strerror(2), "No such file or directory".
    std::string text(int result) const { return error.message ? error.message : std::strerror(-result); }
};

// Holds one reference to a call's answer and drops it on every return path; unref accepts null, so
// a failed call needs no special case. Strings read from the message point into it and must be
// copied before this object goes.
struct Reply {
    sd_bus_message* message = nullptr;
    Reply() = default;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() { sd_bus_message_unref(message); }
};

// The properties of one session out of a GetAll answer (a{sv}); false when the answer is malformed.
bool readSession(sd_bus_message* reply, LoginSession& session)
{
    if (sd_bus_message_enter_container(reply, 'a', "{sv}") < 0) return false;
    int entered;
    // Entering gives a positive number for each dictionary entry, 0 at the end of the array and a
    // negative errno when the data does not fit.
    while ((entered = sd_bus_message_enter_container(reply, 'e', "sv")) > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(reply, "s", &name) < 0) return false;
        const std::string_view property = name;
        int result = 0;
        if (property == "User") {
            std::uint32_t uid = 0;
            const char* userPath = nullptr;
            result = sd_bus_message_read(reply, "v", "(uo)", &uid, &userPath);
            session.uid = uid;
        } else if (property == "Class" || property == "State") {
            const char* text = nullptr;
            result = sd_bus_message_read(reply, "v", "s", &text);
            (property == "Class" ? session.sessionClass : session.state) = text ? text : "";
        } else if (property == "Active") {
            // sd-bus writes a D-Bus boolean as a whole int, so a bool variable here would be
            // overrun.
            int active = 0;
            result = sd_bus_message_read(reply, "v", "b", &active);
            session.active = active != 0;
        } else {
            // Properties that are not needed must still be consumed: the entry cannot be exited
            // while its value is unread.
            result = sd_bus_message_skip(reply, "v");
        }
        if (result < 0 || sd_bus_message_exit_container(reply) < 0) return false;
    }
    // The loop also ends on a negative result, so only 0 means that every entry was read.
    return entered == 0 && sd_bus_message_exit_container(reply) >= 0;
}

// Takes one of the login manager's signals into the list that arrived points to.
int takeSignal(sd_bus_message* message, void* arrived, sd_bus_error*)
{
    // Each path returns 0, which lets the library go on to other handlers; a signal that cannot be
    // read is dropped without an entry in the list.
    const char* memberName = sd_bus_message_get_member(message);
    const std::string_view member = memberName ? memberName : "";
    const char* objectPath = sd_bus_message_get_path(message);
    LoginSignal signal;
    if (member == "SessionNew" || member == "SessionRemoved") {
        const char* id = nullptr;
        const char* path = nullptr;
        if (sd_bus_message_read(message, "so", &id, &path) < 0) return 0;
        signal.kind = member == "SessionNew" ? LoginSignal::SessionNew : LoginSignal::SessionRemoved;
        signal.path = path;
    } else if (member == "PrepareForShutdown") {
        int starting = 0;
        if (sd_bus_message_read(message, "b", &starting) < 0) return 0;
        signal.kind = LoginSignal::PrepareForShutdown;
        signal.starting = starting != 0;
    } else if (objectPath && (member == "Lock" || member == "Unlock" || member == "PropertiesChanged")) {
        // These signals are identified by the object that sent them, so the path comes from the
        // message header and not from its arguments. The changed properties themselves are not
        // read here; a receiver asks session for the current values.
        signal.kind = member == "Lock" ? LoginSignal::Lock : member == "Unlock" ? LoginSignal::Unlock : LoginSignal::SessionChanged;
        signal.path = objectPath;
    } else {
        return 0;
    }
    static_cast<std::vector<LoginSignal>*>(arrived)->push_back(std::move(signal));
    return 0;
}

} // namespace

std::unique_ptr<LoginBus> LoginBus::connect()
{
    sd_bus* bus = nullptr;
    if (const int result = sd_bus_open_system(&bus); result < 0) {
        kf::core::logInfo(std::string("the system bus cannot be reached: ") + std::strerror(-result));
        return nullptr;
    }
    sd_bus_set_method_call_timeout(bus, kCallTimeoutUs);
    // From here on the object owns the connection, so the early return below closes it too.
    std::unique_ptr<LoginBus> login(new LoginBus(bus));
    // The bus delivers only what the login manager itself sends: nobody else can announce a shutdown.
    const std::string fromLogin = std::string("type='signal',sender='") + kLogin + "',";
    // The Session matches name no path, so they cover the sessions of all users, and receivers
    // must pick out their own. The arg0 condition keeps out property changes of other interfaces.
    const std::string matches[] = {
        fromLogin + "path='" + kManagerPath + "',interface='" + kManager + "',member='SessionNew'",
        fromLogin + "path='" + kManagerPath + "',interface='" + kManager + "',member='SessionRemoved'",
        fromLogin + "path='" + kManagerPath + "',interface='" + kManager + "',member='PrepareForShutdown'",
        fromLogin + "interface='" + kSession + "',member='Lock'",
        fromLogin + "interface='" + kSession + "',member='Unlock'",
        fromLogin + "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',arg0='" + kSession + "'",
    };
    // No slot is kept, which ties each subscription to the life of the connection. The callbacks
    // get the address of m_arrived, which stays put because the object lives on the heap and
    // cannot be copied.
    for (const auto& match : matches)
        if (const int result = sd_bus_add_match(bus, nullptr, match.c_str(), &takeSignal, &login->m_arrived); result < 0) {
            kf::core::logWarning("the login manager's signals cannot be subscribed to: " + std::string(std::strerror(-result)));
            return nullptr;
        }
    return login;
}

// The connection closes in the destructor's body, before m_arrived is destroyed, so no callback
// can outlive the list it writes to.
LoginBus::~LoginBus() { sd_bus_flush_close_unref(m_bus); }

int LoginBus::fd() const { return sd_bus_get_fd(m_bus); }

std::optional<std::vector<LoginSession>> LoginBus::sessionsOf(unsigned uid)
{
    BusError error;
    Reply reply;
    if (const int result = sd_bus_call_method(m_bus, kLogin, kManagerPath, kManager, "ListSessions", &error.error, &reply.message, "");
        result < 0) {
        kf::core::logInfo("the login manager does not list the sessions: " + error.text(result));
        return std::nullopt;
    }
    // The paths are copied out first, as the strings belong to the reply.
    std::vector<std::string> paths;
    if (sd_bus_message_enter_container(reply.message, 'a', "(susso)") < 0) return std::nullopt;
    const char *id = nullptr, *user = nullptr, *seat = nullptr, *path = nullptr;
    std::uint32_t owner = 0;
    int read;
    while ((read = sd_bus_message_read(reply.message, "(susso)", &id, &owner, &user, &seat, &path)) > 0)
        if (owner == uid) paths.emplace_back(path);
    if (read < 0) return std::nullopt;
    std::vector<LoginSession> sessions;
    // A session that ends between the listing and this question is left out and does not fail the
    // whole call. An empty list therefore means that no session could be described, while nullopt
    // means that the listing itself failed.
    for (const auto& each : paths)
        if (auto found = session(each)) sessions.push_back(std::move(*found));
    return sessions;
}

std::optional<LoginSession> LoginBus::session(const std::string& path)
{
    // A failed call is not logged, since a session may end at any moment before it is asked about.
    BusError error;
    Reply reply;
    if (sd_bus_call_method(m_bus, kLogin, path.c_str(), "org.freedesktop.DBus.Properties", "GetAll", &error.error, &reply.message, "s",
                           kSession) < 0)
        return std::nullopt;
    LoginSession session;
    session.path = path;
    if (!readSession(reply.message, session)) {
        kf::core::logWarning("the login manager describes session " + path + " in a form not understood");
        return std::nullopt;
    }
    return session;
}

bool LoginBus::dispatch(const std::function<void(const LoginSignal&)>& onSignal)
{
    for (;;) {
        int result;
        // Each call handles at most one message, so it is repeated until nothing is left. Stopping
        // earlier could leave messages in the library's buffer, where polling the descriptor would
        // not show them.
        while ((result = sd_bus_process(m_bus, nullptr)) > 0) {}
        if (result < 0) return false;
        if (m_arrived.empty()) return true;
        // Handling may call the login manager, which reads further messages into the library's buffer:
        // they are taken on the next round.
        auto arrived = std::move(m_arrived);
        // A moved-from vector is valid but its content is not promised, so it is emptied
        // explicitly before callbacks append to it again.
        m_arrived.clear();
        for (const auto& signal : arrived) onSignal(signal);
    }
}

} // namespace kf::service
