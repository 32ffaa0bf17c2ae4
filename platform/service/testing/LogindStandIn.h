#pragma once
// A stand-in for the login manager (systemd-logind) on the test run's private system bus: it owns
// org.freedesktop.login1, lists its sessions, answers their properties and sends the manager's and the
// sessions' signals when a test asks. Only what the session watch reads is there.
#include <memory>
#include <string>

namespace kf::service::testing {

// The address of the private system bus of the logind_bus ctest fixture; empty when the test does not
// run under that fixture. The test points DBUS_SYSTEM_BUS_ADDRESS at it, for itself and its children.
std::string logindBusAddress();

struct StandInSession {
    std::string id;
    unsigned uid = 0;
    std::string sessionClass = "user";
    bool active = false;
};

class LogindStandIn {
public:
    // Connects to the system bus that DBUS_SYSTEM_BUS_ADDRESS names and takes the login manager's name.
    // Throws std::runtime_error when it cannot.
    LogindStandIn();
    ~LogindStandIn();
    LogindStandIn(const LogindStandIn&) = delete;
    LogindStandIn& operator=(const LogindStandIn&) = delete;

    // Each call has sent its signal when it returns.
    void addSession(const StandInSession& session);          // SessionNew
    void removeSession(const std::string& id);               // SessionRemoved
    void setActive(const std::string& id, bool active);      // PropertiesChanged of Active
    void setClosing(const std::string& id);                  // State "closing" (logged out), PropertiesChanged
    void lock(const std::string& id);                        // the session's Lock
    void unlock(const std::string& id);                      // the session's Unlock
    void prepareForShutdown(bool starting);                  // PrepareForShutdown

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kf::service::testing
