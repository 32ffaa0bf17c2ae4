#pragma once
// Stopping and starting the device service's user unit through each user's systemd manager. systemctl
// waits for the unit's start or stop job, which reports when the service runs or has ended.
#include <string>
#include <vector>

namespace kf::service {

class ServiceControl {
public:
    // unit: the user unit's name, "<name>.service".
    explicit ServiceControl(std::string unit, int timeoutMs = 15000);

    // `systemctl --user start|stop <unit>` for the calling user, waited for at most the timeout (the
    // program is killed then). True when systemctl ended with 0.
    bool start() const;
    bool stop() const;

    // For every logged-in user (logind's list): as that user (uid, gid and groups; only when the caller is
    // root, else the caller alone), with XDG_RUNTIME_DIR and the user bus set, stop and then start the
    // unit. True when every stop and start succeeded; the users without a runtime folder are passed over.
    bool restartForLoggedInUsers() const;

    // The users logind reports as logged in (the caller's own uid when logind cannot be asked).
    static std::vector<unsigned> loggedInUsers();

private:
    bool runAs(unsigned uid, const char* verb) const;

    std::string m_unit;
    int m_timeoutMs;
};

} // namespace kf::service
