#include "agents/AgentLog.h"

#include "platform/core/Log.h"
#include "platform/core/Text.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

namespace kf::agents {
namespace {

// Cut to at most maxBytes bytes, never inside a UTF-8 sequence.
std::string bounded(std::string text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

std::string orDefault(std::string_view text, std::string_view fallback)
{
    return std::string(text.empty() ? fallback : text);
}

} // namespace

AgentLog::AgentLog(AgentVariant variant, LinkLog::Clock clock, std::function<bool(std::string_view)> launchViewer)
    : m_variant(variant), m_clock(std::move(clock)), m_launchViewer(std::move(launchViewer))
{
    if (!m_clock) m_clock = [] { return std::chrono::system_clock::now(); };
    if (!m_launchViewer) m_launchViewer = [](std::string_view program) { return LaunchLogBrowser(program); };
}

bool AgentLog::AgentLogStart(std::string_view tag, std::string_view name, std::string_view program, std::string_view job,
                             std::string_view successText, std::string_view failureText)
{
    if (m_active) return true;
    m_tag = bounded(orDefault(tag, "UNKNOWN"), 19);
    m_name = orDefault(name, "Unknown name");
    m_program = std::string(program);
    m_job = std::string(job);
    m_successText = orDefault(successText, "Success!");
    m_failureText = orDefault(failureText, "Failure!");
    if (!m_log) {
        m_log = std::make_unique<LinkLog>(m_clock);
        if (!m_log->ready()) {
            kf::core::logError("the agent log could not be started: " + m_log->lastMessage());
            m_log.reset();
            return false;
        }
    }
    // An empty job log name (the job log could not be opened) still leaves the context active: the
    // link log decides where such lines go.
    m_jobLogName = m_log->StartJob(m_name, m_name, m_job, m_program);
    m_active = true;
    m_error = false;
    return true;
}

bool AgentLog::StartAgentLog(std::string_view agentName, std::string_view jobFile)
{
    std::error_code error;
    const std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (program.empty()) return false;
    return AgentLogStart("AGENT", agentName, program, jobFile, kSuccessText, kFailureText);
}

void AgentLog::AgentReport(std::string_view text, int kind)
{
    if (!m_active) return;
    const std::size_t bound = m_variant == AgentVariant::Transfer ? 999 : 1023;
    const std::time_t now = std::chrono::system_clock::to_time_t(m_clock());
    std::tm local{};
    ::localtime_r(&now, &local);
    char date[96]; // room for any int in each field
    std::snprintf(date, sizeof date, "%4d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    // Reports carry server replies and other outside text: a control character or a stray byte must not
    // break a line or reach a terminal that shows the log.
    const std::string body = kf::core::escapeForLog(text);
    std::string debugText, jobText;
    if (kind == kAgentMilestone) {
        debugText = "---> " + m_tag + " milestone reached (" + date + "): " + body;
        jobText = "*** Milestone reached (" + std::string(date) + "): " + body;
    } else if (kind == kAgentError) {
        debugText = "===> " + m_tag + " ERROR (" + date + "): " + body;
        jobText = "Error (" + std::string(date) + "): " + body;
        m_error = true;
    } else {
        debugText = "---> " + m_tag + " info (" + date + "): " + body;
        jobText = "Info (" + std::string(date) + "): " + body;
    }
    kf::core::logDebug(bounded(debugText, bound));
    m_log->WriteLine(m_jobLogName, bounded(jobText, bound));
}

void AgentLog::AgentMessage(std::string_view text, int kind, bool show)
{
    AgentReport(text, kind);
    if (!show || m_variant != AgentVariant::Transfer || !m_messageBox) return;
    const char* caption = kind == kAgentError       ? "FTP Link Error"
                          : kind == kAgentMilestone ? "FTP Link Milestone Reached"
                                                    : "FTP Link Information";
    m_messageBox(text, caption);
}

bool AgentLog::AgentLogFinish(int count, bool launch)
{
    bool result = false;
    if (m_active && m_log) {
        m_log->WriteResult(m_jobLogName, !m_error, count, m_error ? m_failureText : m_successText);
        // The viewer comes up for a job that failed only: a window after every successful upload would
        // pile up on the user's desktop.
        if (launch && m_error) {
            const bool started = m_launchViewer("LogBrowser");
            if (m_variant == AgentVariant::Transfer) result = started;
        }
    }
    m_active = false;
    return result;
}

} // namespace kf::agents
