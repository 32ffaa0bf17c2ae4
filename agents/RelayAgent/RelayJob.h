#pragma once
// RelayJob: one run of the mail agent: reads the job file, loads the settings, opens every listed file,
// checks the batch size, sends one message with every file attached and, once the server accepted it,
// deletes the job's files and the job file. Every step is reported through the agent log.
#include "agents/AgentLog.h"
#include "agents/RelayAgent/RelaySettings.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kf::core {
class OwnedInputFile;
}
namespace kf::net {
class MailSession;
}

namespace kf::agents {

// The agent's exit codes.
constexpr int kRelayExitSent = 0;        // the message was sent and every file deleted
constexpr int kRelayExitKept = 1;        // an error was reported (nothing sent, or a deletion failed)
constexpr int kRelayExitEndedEarly = 255; // the job ended before its settings were loaded

class RelayJob {
public:
    explicit RelayJob(AgentLog& log);
    ~RelayJob();

    // Runs the whole job and answers the exit code. The agent log must already be started.
    int run(const std::filesystem::path& jobFile);
    // Ends the job as soon as possible: a running send fails and nothing is deleted. Safe in a signal
    // handler.
    void terminate() noexcept;

private:
    bool SendMailWithImages(const std::vector<std::string>& paths, const std::vector<std::unique_ptr<kf::core::OwnedInputFile>>& files);
    int finish(int count, int exitCode);

    AgentLog& m_log;
    RelaySettings m_settings;
    std::unique_ptr<kf::net::MailSession> m_session;
    std::atomic<kf::net::MailSession*> m_active{nullptr};
    std::atomic<bool> m_terminated{false};
};

} // namespace kf::agents
