#pragma once
// TransferJob: one run of the transfer agent: reads the job file, loads the settings, opens one session,
// uploads every listed file into the destination folder and, when nothing went wrong, deletes the job's
// files and the job file. Every step is reported through the agent log.
#include "agents/AgentLog.h"
#include "agents/TransferAgent/TransferSettings.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

namespace kf::core {
class OwnedInputFile;
}
namespace kf::net {
class FileTransfer;
}

namespace kf::agents {

// The agent's exit codes.
constexpr int kExitDone = 0;        // every file uploaded and deleted
constexpr int kExitKept = 1;        // an error was reported: every file and the job file are kept
constexpr int kExitEndedEarly = 255; // the job ended before any session: no job file, settings or protocol

class TransferJob {
public:
    explicit TransferJob(AgentLog& log);
    ~TransferJob();

    // Runs the whole job and answers the exit code. The agent log must already be started.
    int run(const std::filesystem::path& jobFile);
    // Ends the job as soon as possible: the running transfer fails and no further file is sent. Safe in
    // a signal handler.
    void terminate() noexcept;

private:
    bool SetUpSession();
    bool UploadFile(const std::string& localPath, const kf::core::OwnedInputFile& file);
    void OnTransferStart(const std::string& fileName);
    void OnTransferEnd();
    void AbortSessions();
    void reportCallFailure(std::string_view call);
    int finish(int count, int exitCode);

    AgentLog& m_log;
    TransferSettings m_settings;
    std::unique_ptr<kf::net::FileTransfer> m_session;
    std::atomic<kf::net::FileTransfer*> m_active{nullptr};
    std::atomic<bool> m_terminated{false};
    bool m_checksUniqueNames = true; // a name taken at the server is not replaced
    std::uint64_t m_fileCount = 0; // line 2 of the job file
    std::uint64_t m_position = 0;  // of the file being transferred, from 1
};

} // namespace kf::agents
