#include "outside/logbrowser/JobLog.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Text.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace kf::logbrowser {
namespace {

constexpr std::string_view kByteOrderMark = "\xFF\xFE";
// How an agent writes an error report: "Error (<date>): <text>".
constexpr std::string_view kErrorReport = "Error (";

bool isDigits(std::string_view text)
{
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// "True,<count>,<seconds>,<text>" or "False,...": the line a job log ends with.
std::optional<JobResult> parseResult(std::string_view line)
{
    JobResult result;
    std::string_view rest;
    if (line.starts_with("True,")) {
        result.succeeded = true;
        rest = line.substr(5);
    } else if (line.starts_with("False,")) {
        rest = line.substr(6);
    } else {
        return std::nullopt;
    }
    const auto countEnd = rest.find(',');
    if (countEnd == std::string_view::npos) return std::nullopt;
    const auto secondsEnd = rest.find(',', countEnd + 1);
    if (secondsEnd == std::string_view::npos) return std::nullopt;
    // The seconds are a signed 32-bit difference: a clock set back between start and end makes them negative.
    const std::string_view count = rest.substr(0, countEnd);
    std::string_view seconds = rest.substr(countEnd + 1, secondsEnd - countEnd - 1);
    const bool negative = seconds.starts_with('-');
    if (!isDigits(count) || !isDigits(negative ? seconds.substr(1) : seconds)) return std::nullopt;
    result.fileCount = kf::core::parseInteger(count).value_or(0);
    result.seconds = kf::core::parseInteger(seconds).value_or(0);
    result.text = kf::core::escapeForLog(rest.substr(secondsEnd + 1));
    return result;
}

// The header "<link>,<helper>,<job>,<stamp>,<program>"; the program path may hold commas of its own.
void parseHeader(std::string_view line, JobLog& log)
{
    std::string* fields[] = {&log.linkName, &log.helperName, &log.jobText, &log.stamp};
    for (std::string* field : fields) {
        const auto comma = line.find(',');
        *field = kf::core::escapeForLog(line.substr(0, comma));
        if (comma == std::string_view::npos) return;
        line.remove_prefix(comma + 1);
    }
    log.program = kf::core::escapeForLog(line);
}

// The moment of an event within its job's day: "hh:mm:ss.mmm" of its stamp.
std::string eventTime(std::string_view stamp)
{
    std::string time(stamp.substr(11));
    time[2] = time[5] = ':';
    return time;
}

} // namespace

bool isLogStamp(std::string_view text)
{
    // "YYYY_MM_DD hh_mm_ss.mmm"
    constexpr std::string_view kForm = "dddd_dd_dd dd_dd_dd.ddd";
    if (text.size() != kForm.size()) return false;
    for (std::size_t i = 0; i < kForm.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) return false;
    }
    return true;
}

std::string displayStamp(std::string_view stamp)
{
    if (!isLogStamp(stamp)) return std::string(stamp);
    // The milliseconds stay: the jobs of one press start within the same second.
    std::string text(stamp);
    text[4] = text[7] = '-';
    text[13] = text[16] = ':';
    return text;
}

JobLog parseJobLog(std::string_view bytes)
{
    if (!bytes.starts_with(kByteOrderMark))
        throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                                     "it is no job log: it does not begin with the UTF-16LE byte-order mark");
    const std::string text = kf::core::utf16ToUtf8(kf::core::utf16Units(bytes.substr(kByteOrderMark.size()), false));
    JobLog log;
    bool header = true;
    bool continuesFailure = false;
    for (std::string_view line : kf::core::split(text, '\n')) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (header) {
            parseHeader(line, log);
            header = false;
            continue;
        }
        // Event texts are written as given, so a text that held a line break leaves a line without a stamp
        // (or an empty one) behind it.
        if (line.empty()) continue;
        LogLine shown;
        if (line.size() > 23 && isLogStamp(line.substr(0, 23)) && line[23] == ':') {
            shown.kind = LineKind::Event;
            shown.time = eventTime(line.substr(0, 23));
            shown.text = kf::core::escapeForLog(line.substr(24));
            shown.failed = line.substr(24).starts_with(kErrorReport);
        } else if (const auto result = parseResult(line)) {
            shown.kind = LineKind::Result;
            shown.text = result->text;
            shown.failed = !result->succeeded;
            log.result = result;
        } else {
            shown.kind = LineKind::Text;
            shown.text = kf::core::escapeForLog(line);
            shown.failed = continuesFailure;
        }
        continuesFailure = shown.kind != LineKind::Result && shown.failed;
        log.lines.push_back(std::move(shown));
    }
    return log;
}

std::string readFileBytes(const std::filesystem::path& file, std::uint64_t offset, std::uint64_t maxBytes)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "it cannot be opened: " + file.string());
    std::string bytes(static_cast<std::size_t>(maxBytes), '\0');
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_READ_FAULT), "it cannot be read: " + file.string());
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

JobLog readJobLog(const std::filesystem::path& file, std::uint64_t maxBytes)
{
    std::error_code error;
    const std::uint64_t size = std::filesystem::file_size(file, error);
    if (error) throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "it cannot be read: " + error.message());
    if (size <= maxBytes) return parseJobLog(readFileBytes(file, 0, maxBytes));

    // The first part up to its last whole line: a UTF-16LE line feed at an even offset.
    std::string head = readFileBytes(file, 0, maxBytes & ~std::uint64_t{1});
    std::size_t end = head.size();
    while (end >= 2 && !(head[end - 2] == '\n' && head[end - 1] == '\0')) end -= 2;
    if (end > 2) head.resize(end);
    JobLog log = parseJobLog(head);
    log.omittedAt = log.lines.size();
    log.omittedBytes = size - head.size();

    // The result is the last line a job writes: it is looked for in the file's last bytes only.
    const std::uint64_t tailStart = std::max<std::uint64_t>(head.size(), (size - std::min(size, kResultTailBytes)) & ~std::uint64_t{1});
    const std::string tail = readFileBytes(file, tailStart, size - tailStart);
    const std::string text = kf::core::utf16ToUtf8(kf::core::utf16Units(tail, false));
    std::string_view last = text;
    while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.remove_suffix(1);
    // A write cut short leaves NULs (a hole) where lines were: they end a line as a line feed does.
    if (const auto lineStart = last.find_last_of(std::string_view("\n\0", 2)); lineStart != std::string_view::npos)
        last.remove_prefix(lineStart + 1);
    if (const auto result = parseResult(last)) {
        log.result = result;
        log.lines.push_back({LineKind::Result, {}, result->text, !result->succeeded});
    }
    return log;
}

} // namespace kf::logbrowser
