#pragma once
// The link operation log: per user, one folder per link, one UTF-16LE log file per job, one line per
// event and a result line at the end. Links and agents write it; the log viewer reads it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace kf::agents {

class LinkLog {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Prepares the log root (creating it) and writes "readme.txt" there when it is missing. A log that
    // could not find its root is not ready and refuses every job call. The clock is the system clock
    // unless a test gives its own.
    LinkLog();
    explicit LinkLog(Clock clock);
    LinkLog(const LinkLog&) = delete;
    LinkLog& operator=(const LinkLog&) = delete;

    bool ready() const { return m_ready; }
    const std::filesystem::path& logFolder() const { return m_logFolder; }
    // "OK", or the text of the last failure.
    std::string lastMessage() const;
    void SetLastMessage(std::string_view text);

    // The per-user log root (the data home's "Trevalon/Keyfold 4/Logs"); each missing level is created
    // when create is true, else the answer is false.
    static bool GetLogFolder(std::filesystem::path& folder, bool create);

    // Opens the log of a new job below the link's folder and answers its JobLogName ("<link>/<stamp>"),
    // or the empty text on failure. An empty program text records the running program's folder.
    std::string StartJob(std::string_view linkName, std::string_view helperName, std::string_view jobText,
                         std::string_view program);
    // Appends one stamped event line; false when the log could not be opened.
    bool WriteLine(std::string_view jobLogName, std::string_view text);
    // Appends the result line: "True"/"False", the count, the whole seconds since StartJob, the text.
    bool WriteResult(std::string_view jobLogName, bool success, int count, std::string_view text);

    // Deletes all but the newest keep job logs (by their stamp names) of one link folder; other files stay.
    static void PruneJobLogs(const std::filesystem::path& linkFolder, int keep);

    // The stamp of a moment in local time: "YYYY_MM_DD hh_mm_ss.mmm".
    static std::string stamp(std::chrono::system_clock::time_point moment);

    static constexpr int kKeepCount = 20;

private:
    bool appendLine(std::string_view jobLogName, std::string_view line);

    Clock m_clock;
    bool m_ready = false;
    std::filesystem::path m_logFolder;
    std::string m_lastMessage = "OK";
    std::int64_t m_jobStart = 0;
    int m_keepCount = kKeepCount;
    mutable std::mutex m_lock;
};

// Starts the log viewer at the path relative to the running program's folder, without arguments and
// without waiting; false when it cannot be started.
bool LaunchLogBrowser(std::string_view program);

} // namespace kf::agents
