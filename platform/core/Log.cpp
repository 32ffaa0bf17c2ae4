/*
 * Formats diagnostic lines and appends them, along with a program's own text, to one log file. The
 * public functions pass through a single LogFile, which opens the file on first use, checks its
 * size before each write and rotates it when it has grown too long. They swallow exceptions, so
 * logging cannot make a caller fail.
 */
#include "platform/core/Log.h"

#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Time.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace kf::core {
namespace {

// The variable only has to exist; its value does not matter.
std::atomic<LogLevel> g_level{std::getenv("KEYFOLD_DEBUG") ? LogLevel::Debug : LogLevel::Info};

const char* levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
    }
    return "?";
}

// The file is named after the running program, or "keyfold" when the process name cannot be had.
std::filesystem::path defaultLogPath()
{
    const auto folder = ensureFolder(Folder::Logs);
    const auto self = processInfo(currentProcessId());
    const std::string name = self && !self->name.empty() ? self->name : "keyfold";
    return folder / (name + ".log");
}

// The one writer of the process's log file. Every member is used under m_mutex only.
class LogFile {
public:
    // Clearing the path makes the next write or path query work it out from the new settings.
    void configure(const LogFileSettings& settings)
    {
        std::lock_guard lock(m_mutex);
        closeFile();
        m_settings = settings;
        m_path.clear();
    }

    void write(std::string_view text)
    {
        std::lock_guard lock(m_mutex);
        // A failed open is tried again on the next write, so logging resumes once the file can be
        // opened.
        if (!m_file && !openFile()) return;
        // The size is checked before writing, so a file can pass the limit by the length of its
        // last text.
        if (m_settings.rotateAboveBytes != 0 && currentSize() > m_settings.rotateAboveBytes) {
            rotate();
            if (!m_file) return;
        }
        std::fwrite(text.data(), 1, text.size(), m_file);
        std::fflush(m_file);
    }

    std::filesystem::path path()
    {
        std::lock_guard lock(m_mutex);
        resolvePath();
        return m_path;
    }

private:
    // Keeps the path once found; after a failure it stays empty and the next call tries again.
    // Runs with m_mutex held, which is not recursive, so nothing called from here may log.
    void resolvePath()
    {
        if (!m_path.empty()) return;
        try {
            m_path = m_settings.path.empty() ? defaultLogPath() : m_settings.path;
        } catch (...) {
            m_path.clear();
        }
    }

    bool openFile()
    {
        resolvePath();
        if (m_path.empty()) return false;
        // Append mode puts each write at the current end of the file, and 'e' closes the
        // descriptor on exec so that child programs do not inherit it.
        m_file = std::fopen(m_path.c_str(), "ae");
        return m_file != nullptr;
    }

    void closeFile()
    {
        if (m_file) std::fclose(m_file);
        m_file = nullptr;
    }

    std::uint64_t currentSize() const
    {
        struct stat info{};
        // Asks the open file itself, so bytes already there before it was opened count too. A
        // failure gives 0, which means no rotation.
        if (::fstat(::fileno(m_file), &info) != 0) return 0;
        return static_cast<std::uint64_t>(info.st_size);
    }

    // Moves the full file aside under a name of its own and opens a new one. The archive name is claimed
    // with a hard link, which fails on a name already taken, so two rotations in one second keep both.
    void rotate()
    {
        closeFile();
        const std::string full = m_path.string();
        const std::string stem = full.size() > 4 ? full.substr(0, full.size() - 4) : std::string();
        const LocalTime t = localTimeNow();
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "_%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
        bool archived = false;
        // For "app.log" this tries "app_<stamp>.log", then "app_<stamp>_2.log" and so on up to
        // 999. Only a taken name is worth another try; any other error ends the loop.
        for (int n = 1; n < 1000 && !archived; ++n) {
            const std::string archive = stem + stamp + (n == 1 ? std::string() : "_" + std::to_string(n)) + ".log";
            archived = ::link(full.c_str(), archive.c_str()) == 0;
            if (!archived && errno != EEXIST) break;
        }
        // Without an archive the file stays and grows: a long log is better than lost lines.
        if (archived) ::unlink(full.c_str());
        // Opens a new file after archiving, or the old one again for appending if that failed. The
        // caller must check m_file, as this can fail too.
        openFile();
    }

    std::mutex m_mutex;
    LogFileSettings m_settings;
    std::filesystem::path m_path;
    std::FILE* m_file = nullptr;
};

LogFile& logFile()
{
    static LogFile* file = new LogFile;  // never destroyed: threads may log while the process exits
    return *file;
}

} // namespace

void setLogLevel(LogLevel level) noexcept { g_level = level; }

void logMessage(LogLevel level, std::string_view text) noexcept
{
    // The level decides before any formatting, so suppressed lines cost little.
    if (level < g_level.load()) return;
    try {
        const LocalTime t = localTimeNow();
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%d:%u] %s: ", t.year, t.month, t.day,
                      t.hour, t.minute, t.second, t.milliseconds, currentProcessId(), currentThreadId(), levelName(level));
        std::string line = stamp;
        line.append(text);
        line += '\n';
        // The echo looks at the variable itself, so setLogLevel does not switch it on or off for
        // lines that pass the level.
        if (level >= LogLevel::Warning || std::getenv("KEYFOLD_DEBUG")) std::fputs(line.c_str(), stderr);
        logFile().write(line);
    } catch (...) {
    }
}

void configureLogFile(const LogFileSettings& settings) noexcept
{
    try {
        logFile().configure(settings);
    } catch (...) {
    }
}

void writeLogText(std::string_view text) noexcept
{
    try {
        logFile().write(text);
    } catch (...) {
    }
}

std::filesystem::path logFilePath() noexcept
{
    try {
        return logFile().path();
    } catch (...) {
        return {};
    }
}

} // namespace kf::core
