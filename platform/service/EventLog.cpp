#include "platform/service/EventLog.h"

#include "platform/core/Log.h"

#include <syslog.h>

namespace kf::service {

EventLog::EventLog(std::string ident) : m_ident(std::move(ident))
{
    // openlog keeps the pointer: m_ident lives as long as the log is open.
    ::openlog(m_ident.c_str(), LOG_PID, LOG_USER);
}

EventLog::~EventLog() { ::closelog(); }

void EventLog::write(unsigned id, std::string_view text)
{
    std::string entry = std::to_string(id) + ": ";
    entry.append(text);
    // Texts end with a line break as the message table gives them; the logs keep one line per entry.
    while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) entry.pop_back();
    if (m_systemLog) ::syslog(LOG_INFO, "%s", entry.c_str());
    if (m_tracing) kf::core::logInfo(entry);
}

} // namespace kf::service
