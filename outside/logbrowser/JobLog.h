#pragma once
// One job log of the link log as the log browser reads it: the UTF-16LE file that a link or an agent writes
// for one job, decoded into its header, its lines and the result it ended with. Reading never changes the
// file.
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
};

// Decodes the bytes of a job log. Throws HResultError(ERROR_INVALID_DATA), whose text says why, for bytes
// that do not begin with the UTF-16LE byte-order mark every job log starts with. An odd last byte (a write
// cut short) is left out and a lone surrogate shows as U+FFFD.
JobLog parseJobLog(std::string_view bytes);
// Reads and decodes a job log file. Throws HResultError when the file cannot be read or is no job log.
JobLog readJobLog(const std::filesystem::path& file);

// Whether text is a stamp of the link log, "YYYY_MM_DD hh_mm_ss.mmm".
bool isLogStamp(std::string_view text);
// A stamp as a reader writes a moment, "YYYY-MM-DD hh:mm:ss"; any other text unchanged.
std::string displayStamp(std::string_view stamp);

} // namespace kf::logbrowser
