#pragma once
// One job log of the link log as the log browser reads it: the UTF-16LE file that a link or an agent writes
// for one job, decoded into its header, its lines and the result it ended with. Reading never changes the
// file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::logbrowser {

enum class LineKind {
    Event,  // "<stamp>:<text>", one event of the job
    Text,   // a line without a stamp: the rest of an event text that held a line break
    Result, // "True|False,<count>,<seconds>,<text>", how the job ended
};

struct LogLine {
    LineKind kind = LineKind::Event;
    std::string time;    // an event's moment, "hh:mm:ss.mmm"; empty for the other kinds
    std::string text;    // as written, control characters other than tab escaped ("\xNN")
    bool failed = false; // an error report of an agent (and the lines that continue it), or a failed result
};

struct JobResult {
    bool succeeded = false;
    long long fileCount = 0;
    long long seconds = 0;
    std::string text;
};

struct JobLog {
    // The header line: who wrote the log, for which job, and when it started.
    std::string linkName;
    std::string helperName;
    std::string jobText;
    std::string stamp;
    std::string program;
    std::vector<LogLine> lines;       // every line after the header, the result line included
    std::optional<JobResult> result;  // nothing while the job runs, or when its writer stopped early
    // A log longer than the reader's cap: the bytes after its first part that were not shown (its result
    // line, found at its end, is among lines all the same), and the index in lines where they would be.
    // 0 when the whole log was read.
    std::uint64_t omittedBytes = 0;
    std::size_t omittedAt = 0;
};

// How much of a job log the browser reads: the first kShownLogBytes of a log it shows, the first
// kListedLogBytes of one it only lists (its header), and the last kResultTailBytes for the result line.
inline constexpr std::uint64_t kShownLogBytes = 1 << 20;
inline constexpr std::uint64_t kListedLogBytes = 16 << 10;
inline constexpr std::uint64_t kResultTailBytes = 16 << 10;

// Decodes the bytes of a job log. Throws HResultError(ERROR_INVALID_DATA), whose text says why, for bytes
// that do not begin with the UTF-16LE byte-order mark every job log starts with. An odd last byte (a write
// cut short) is left out and a lone surrogate shows as U+FFFD.
JobLog parseJobLog(std::string_view bytes);
// Reads and decodes a job log file, at most its first maxBytes and its result line. Throws HResultError
// when the file cannot be read or is no job log.
JobLog readJobLog(const std::filesystem::path& file, std::uint64_t maxBytes = kShownLogBytes);
// At most maxBytes of a file from offset; fewer at its end. Throws HResultError when it cannot be read.
std::string readFileBytes(const std::filesystem::path& file, std::uint64_t offset, std::uint64_t maxBytes);

// Whether text is a stamp of the link log, "YYYY_MM_DD hh_mm_ss.mmm".
bool isLogStamp(std::string_view text);
// A stamp as a reader writes a moment, "YYYY-MM-DD hh:mm:ss.mmm"; any other text unchanged.
std::string displayStamp(std::string_view stamp);

} // namespace kf::logbrowser
