#pragma once
// The service's event log: numbered entries in the system log (syslog, the service name as ident), and
// in the program's diagnostic log while tracing is on.
#include <string>
#include <string_view>

namespace kf::service {

class EventLog {
public:
    // ident: the name entries carry in the system log; stays open until the object goes.
    explicit EventLog(std::string ident);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Tracing on: every entry also goes to the diagnostic log.
    void setTracing(bool on) { m_tracing = on; }
    bool isTracing() const { return m_tracing; }
    // System log off (a daemon that does not run as the service): entries go to the diagnostic log only.
    void setSystemLog(bool on) { m_systemLog = on; }
    bool hasSystemLog() const { return m_systemLog; }
    // Writes entry id with its text (already formatted) as an information entry: "<id>: <text>".
    void write(unsigned id, std::string_view text);

private:
    std::string m_ident;
    bool m_tracing = false;
    bool m_systemLog = true;
};

} // namespace kf::service
