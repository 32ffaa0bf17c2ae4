#pragma once
// AgentLog: how an upload agent reports what it does. Each report becomes a debug line of the process log
// and a line of the job's link log; an error report marks the job failed. At the end the result line
// is written and the log viewer started.
//
// One object per agent process, used from its main thread (the transfer layer calls back on it).
#include "shared/LinkLog.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kf::agents {

// The two agents keep slightly different rules (text bound, name default, finish result, boxes).
enum class AgentVariant { Transfer, Relay };

// Report kinds; any value other than 0 and 2 counts as information.
constexpr int kAgentError = 0;
constexpr int kAgentInformation = 1;
constexpr int kAgentMilestone = 2;

class AgentLog {
public:
    // Shows a message box (text, caption) and waits until it is closed.
    using MessageBox = std::function<void(std::string_view text, std::string_view caption)>;

    // clock: the log's clock (the system clock when empty); launchViewer: starts the log viewer and
    // answers whether it started (LaunchLogBrowser when empty).
    explicit AgentLog(AgentVariant variant, LinkLog::Clock clock = {}, std::function<bool(std::string_view)> launchViewer = {});

    // Starts the job log; true when active (also when it already was). Empty texts take the defaults
    // "UNKNOWN", "Unknown name", "", "", "Success!", "Failure!". False when the log cannot be made.
    bool AgentLogStart(std::string_view tag, std::string_view name, std::string_view program, std::string_view job,
                       std::string_view successText, std::string_view failureText);
    // AgentLogStart with tag "AGENT", the agent's name, the running program's path and the job file.
    bool StartAgentLog(std::string_view agentName, std::string_view jobFile);
    // One report; nothing while the log is not active.
    void AgentReport(std::string_view text, int kind);
    // AgentReport and, with show, a box captioned by the kind (Transfer variant only).
    void AgentMessage(std::string_view text, int kind, bool show);
    // The result line (success = no error was reported) and, with launch, the viewer when the job failed.
    // Ends the log for good. Transfer variant: the viewer's start result when it was started, else false.
    bool AgentLogFinish(int count, bool launch);

    bool isActive() const { return m_active; }
    bool hasError() const { return m_error; }
    const std::string& jobLogName() const { return m_jobLogName; }
    void setMessageBox(MessageBox box) { m_messageBox = std::move(box); }

    static constexpr const char* kSuccessText = "Successfully transferred scan result to the destination server";
    static constexpr const char* kFailureText = "Failed to transfer scan result to the destination server";

private:
    AgentVariant m_variant;
    LinkLog::Clock m_clock;
    std::function<bool(std::string_view)> m_launchViewer;
    MessageBox m_messageBox;
    bool m_active = false;
    bool m_error = false;
    std::string m_tag, m_name, m_program, m_job, m_successText, m_failureText;
    std::unique_ptr<LinkLog> m_log;
    std::string m_jobLogName;
};

} // namespace kf::agents
