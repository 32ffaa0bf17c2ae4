#pragma once
// Diagnostic log of the process: one line per message on stderr and, when the log folder can be
// written, in "<program>.log" there. Never throws.
#include <string_view>

namespace kf::core {

enum class LogLevel { Debug, Info, Warning, Error };

void logMessage(LogLevel level, std::string_view text) noexcept;
inline void logError(std::string_view text) noexcept { logMessage(LogLevel::Error, text); }
inline void logWarning(std::string_view text) noexcept { logMessage(LogLevel::Warning, text); }
inline void logInfo(std::string_view text) noexcept { logMessage(LogLevel::Info, text); }
inline void logDebug(std::string_view text) noexcept { logMessage(LogLevel::Debug, text); }
// Lowest level written; Info by default, Debug when KEYFOLD_DEBUG is set.
void setLogLevel(LogLevel level) noexcept;

} // namespace kf::core
