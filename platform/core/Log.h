#pragma once
// The log of the process. One writer owns the process's log file: the diagnostic lines below and a
// program's own log lines (writeLogText) all go through it, under one process-wide lock that covers
// opening, rotating, writing and closing the file, so no line is lost to a rotation on another thread.
// Diagnostic lines of Warning and above (all of them with KEYFOLD_DEBUG) are also echoed on stderr.
// Nothing here throws; a file that cannot be opened loses the text.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace kf::core {

enum class LogLevel { Debug, Info, Warning, Error };

// One line "<time> [<pid>:<tid>] <level>: <text>". text is written as it stands, never read as a format.
void logMessage(LogLevel level, std::string_view text) noexcept;
inline void logError(std::string_view text) noexcept { logMessage(LogLevel::Error, text); }
inline void logWarning(std::string_view text) noexcept { logMessage(LogLevel::Warning, text); }
inline void logInfo(std::string_view text) noexcept { logMessage(LogLevel::Info, text); }
inline void logDebug(std::string_view text) noexcept { logMessage(LogLevel::Debug, text); }
// Lowest level written; Info by default, Debug when KEYFOLD_DEBUG is set.
void setLogLevel(LogLevel level) noexcept;

// Where the log file lies and when it is rotated.
struct LogFileSettings {
    // The file; empty for "<program>.log" in the log folder.
    std::filesystem::path path;
    // A file longer than this many bytes is rotated before the next write; 0 never rotates. Rotation
    // renames the file to "<path without its last 4 characters>_YYYYMMDDhhmmss.log" (local time; "_2",
    // "_3" ... before ".log" when that name is taken, so no archive replaces another) and starts anew.
    std::uint64_t rotateAboveBytes = 0;
};

// Applies settings to the next write; the file open now is closed first. A program configures its log
// once at start, before its threads write.
void configureLogFile(const LogFileSettings& settings) noexcept;
// Appends text to the log file as it stands (the caller ends its lines), in one piece.
void writeLogText(std::string_view text) noexcept;
// The file written now (or next): the configured path or the default one; empty when none can be had.
std::filesystem::path logFilePath() noexcept;

} // namespace kf::core
