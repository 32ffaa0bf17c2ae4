#pragma once
// AgentFailureWatch: tells the user when an upload agent failed to deliver. The FTP/SFTP, SMTP and SharePoint
// agents are processes of their own, started after the scan job; each writes a job log per job in its link
// folder of the link log and ends it with a result line. The tray watches those folders (a wake only when a
// file there is written, no timer) and reads the end of each log written after the watch started: a "False"
// result shows a failure status naming the link and where the documents were kept. Logs finished before the
// start are never read.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kf::core {
class FolderWrites;
}

namespace kf::tray {

struct AgentFailure {
    std::string link;    // the link folder's name
    std::string result;  // the result line's text
    std::string kept;    // where the documents not delivered were kept; empty when the log does not say
};

// The link folders the agents write below the link log root.
std::vector<std::filesystem::path> agentLogFolders(const std::filesystem::path& logRoot);

// The failure a finished job log reports. Nothing for a success, a log whose last line is no result yet, or
// a name that is not a regular file of this user (a symbolic link is not followed, a FIFO not read). Reads
// only the last kTailBytes of the file.
std::optional<AgentFailure> readAgentFailure(const std::filesystem::path& log);
constexpr std::size_t kTailBytes = 16 * 1024;

// The status text of a failure.
std::string agentFailureText(const AgentFailure& failure);

class AgentFailureWatch {
public:
    using Show = std::function<void(const AgentFailure&)>;

    // Watches the agents' folders below logRoot from now on; show (the tray's failure status when empty)
    // is called on the watch's own thread for each failed job.
    explicit AgentFailureWatch(const std::filesystem::path& logRoot, Show show = {});
    ~AgentFailureWatch();
    AgentFailureWatch(const AgentFailureWatch&) = delete;
    AgentFailureWatch& operator=(const AgentFailureWatch&) = delete;

private:
    void run();

    Show m_show;
    std::unique_ptr<kf::core::FolderWrites> m_writes;
    std::thread m_thread;
    std::vector<std::filesystem::path> m_folders;
};

} // namespace kf::tray
