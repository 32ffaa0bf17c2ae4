#pragma once
// The login manager (systemd-logind) on the system bus, as the session watch needs it: the sessions and
// the signals about them. The one place that knows sd-bus. One thread at a time.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sd_bus;

namespace kf::service {

struct LoginSession {
    std::string path;          // the session's object
    unsigned uid = 0;
    std::string sessionClass;  // "user", "greeter", "background" ...
    std::string state;         // "online", "active" or "closing" (logged out, processes remain)
    bool active = false;       // the session in front on its seat
};

struct LoginSignal {
    enum Kind { SessionNew, SessionRemoved, SessionChanged, Lock, Unlock, PrepareForShutdown };
    Kind kind = SessionNew;
    std::string path;       // the session's object; empty for PrepareForShutdown
    bool starting = false;  // PrepareForShutdown: true before the shutdown, false when it does not happen
};

class LoginBus {
public:
    // Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS when set) and subscribes to the login manager's
    // signals; null when there is no bus.
    static std::unique_ptr<LoginBus> connect();
    ~LoginBus();
    LoginBus(const LoginBus&) = delete;
    LoginBus& operator=(const LoginBus&) = delete;

    // The connection's descriptor, readable when something arrives.
    int fd() const;
    // The sessions of user uid; nothing when the login manager does not answer.
    std::optional<std::vector<LoginSession>> sessionsOf(unsigned uid);
    // One session; nothing when it has gone.
    std::optional<LoginSession> session(const std::string& path);
    // Takes what has arrived and calls onSignal for each of the login manager's signals, in order;
    // onSignal may ask for sessions meanwhile. False when the connection broke.
    bool dispatch(const std::function<void(const LoginSignal&)>& onSignal);

private:
    explicit LoginBus(sd_bus* bus) : m_bus(bus) {}

    sd_bus* m_bus;
    std::vector<LoginSignal> m_arrived;  // what the bus library's callbacks took, in order
};

} // namespace kf::service
