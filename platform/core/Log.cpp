#include "platform/core/Log.h"

#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Time.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace kf::core {
namespace {

std::atomic<LogLevel> g_level{std::getenv("KEYFOLD_DEBUG") ? LogLevel::Debug : LogLevel::Info};
std::mutex g_mutex;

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

// The log file of this program, opened once for appending; null when the folder cannot be written.
std::FILE* logFile()
{
    static std::FILE* file = [] {
        try {
            const auto folder = ensureFolder(Folder::Logs);
            const auto self = processInfo(currentProcessId());
            const std::string name = self && !self->name.empty() ? self->name : "keyfold";
            return std::fopen((folder / (name + ".log")).c_str(), "ae");
        } catch (...) {
            return static_cast<std::FILE*>(nullptr);
        }
    }();
    return file;
}

} // namespace

void setLogLevel(LogLevel level) noexcept { g_level = level; }

void logMessage(LogLevel level, std::string_view text) noexcept
{
    if (level < g_level.load()) return;
    try {
        const LocalTime t = localTimeNow();
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%d:%u] %s: ", t.year, t.month, t.day,
                      t.hour, t.minute, t.second, t.milliseconds, currentProcessId(), currentThreadId(), levelName(level));
        std::string line = stamp;
        line.append(text);
        line += '\n';
        std::lock_guard lock(g_mutex);
        if (level >= LogLevel::Warning || std::getenv("KEYFOLD_DEBUG")) std::fputs(line.c_str(), stderr);
        if (std::FILE* f = logFile()) {
            std::fputs(line.c_str(), f);
            std::fflush(f);
        }
    } catch (...) {
    }
}

} // namespace kf::core
