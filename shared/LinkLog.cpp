/*
 * Keeps job logs as files in one folder per link. Construction settles the log root and the ready
 * flag; StartJob then makes the link's folder, prunes old logs, claims a new file and returns the
 * name that WriteLine and WriteResult need to append to it. No file stays open between calls. One
 * mutex guards the last message and the job start time, and it also keeps the lines written
 * through one object from interleaving.
 */
#include "shared/LinkLog.h"

#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/Time.h"
#include "platform/shell/Launch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace kf::agents {
namespace {

constexpr std::string_view kReadme =
    "This Log folder is used by Keyfold to record the status of link operations on your documents.\r\n"
    "Please do not move, rename or add other files to this folder. Keyfold will automatically manage these "
    "log files for you.";
constexpr std::string_view kNotReady = "Cannot obtain users application data folder path.";
constexpr std::string_view kByteOrderMark = "\xFF\xFE";

// unique_ptr skips the deleter for a null pointer, so a failed open never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openFile(const fs::path& path, const char* mode) { return File(std::fopen(path.c_str(), mode)); }

bool writeBytes(std::FILE* file, std::string_view bytes)
{
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// UTF-8 text as UTF-16LE bytes; malformed UTF-8 becomes U+FFFD, so the line is still written.
std::string utf16LeBytes(std::string_view text)
{
    const std::u16string wide = kf::core::utf8ToUtf16(text);
    std::string bytes;
    bytes.reserve(wide.size() * 2);
    for (char16_t unit : wide) {
        // Low byte first whatever the host's byte order: "A" (U+0041) becomes 41 00.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// A link name as a folder name: "/" is the path separator and becomes "_"; "." and ".." name no folder
// of the link's own and are refused (empty answer).
std::string linkFolderName(std::string_view linkName)
{
    if (linkName == "." || linkName == "..") return {};
    std::string name(linkName);
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

// Whether a file name has the stamp form "????_??_?? ??_??_??*.log".
bool isJobLogName(std::string_view name)
{
    constexpr std::string_view kSuffix = ".log";
    // The stamp up to its seconds has 19 characters, so a name needs at least 23; this check also
    // makes the fixed indexes below valid. Only the separators are tested, not the digits.
    if (name.size() < 19 + kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
    return name[4] == '_' && name[7] == '_' && name[10] == ' ' && name[13] == '_' && name[16] == '_';
}

std::int64_t secondsOf(system_clock::time_point moment)
{
    return std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count();
}

bool makeFolderLevel(const fs::path& folder, bool create)
{
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    if (!create) return false;
    // create_directory answers false for a folder that already exists, so the second test accepts
    // one that another process made in the meantime.
    return fs::create_directory(folder, ec) || fs::is_directory(folder, ec);
}

} // namespace

LinkLog::LinkLog() : LinkLog(Clock{}) {}

// An empty clock is replaced here, so m_clock can be called without a test; the default
// constructor relies on this by passing one.
LinkLog::LinkLog(Clock clock) : m_clock(clock ? std::move(clock) : Clock([] { return system_clock::now(); }))
{
    if (!GetLogFolder(m_logFolder, true)) {
        m_lastMessage = "Unable to get log path";
        return;
    }
    m_ready = true;
    // Claimed with O_EXCL: a readme that exists is never rewritten.
    File readme = openFile(m_logFolder / "readme.txt", "wbx");
    // A readme that fails leaves only a message behind; the log is already ready and takes jobs.
    if (readme) {
        if (!writeBytes(readme.get(), kReadme)) m_lastMessage = "Unable to create README file";
    } else if (errno != EEXIST) {
        m_lastMessage = "Unable to create README file";
    }
}

// Answers a copy made under the lock. Successful calls do not reset the message, so an earlier
// failure stays visible until something replaces it.
std::string LinkLog::lastMessage() const
{
    std::lock_guard lock(m_lock);
    return m_lastMessage;
}

void LinkLog::SetLastMessage(std::string_view text)
{
    std::lock_guard lock(m_lock);
    m_lastMessage = std::string(text);
}

bool LinkLog::GetLogFolder(fs::path& folder, bool create)
{
    // The roaming data home is the parent of the user's application-data folder ("Trevalon"'s parent).
    const fs::path dataHome = kf::core::folderPath(kf::core::Folder::UserAppData).parent_path().parent_path();
    std::error_code ec;
    // The data home itself is created whatever create says; the flag governs only the three levels
    // below it.
    fs::create_directories(dataHome, ec);
    if (!fs::is_directory(dataHome, ec)) return false;
    fs::path path = dataHome;
    for (const char* level : {"Trevalon", "Keyfold 4", "Logs"}) {
        path /= level;
        if (!makeFolderLevel(path, create)) return false;
    }
    // Assigned only after every level exists, so a failed call leaves the caller's path untouched.
    folder = path;
    return true;
}

std::string LinkLog::stamp(system_clock::time_point moment)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count();
    // Rounds down so that the milliseconds stay within 0 to 999 before 1970 too: -1 ms gives
    // second -1 and 999 ms, where plain division would give second 0 and -1 ms.
    const std::int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const kf::core::LocalTime t = kf::core::localTimeFromUnix(seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%4d_%02d_%02d %02d_%02d_%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, static_cast<int>(ms - seconds * 1000));
    return text;
}

std::string LinkLog::StartJob(std::string_view linkName, std::string_view helperName, std::string_view jobText,
                              std::string_view program)
{
    std::lock_guard lock(m_lock);
    if (!m_ready) {
        m_lastMessage = std::string(kNotReady);
        return {};
    }
    const std::string folderName = linkFolderName(linkName);
    const fs::path linkFolder = m_logFolder.string() + "/" + folderName;
    // Refuses "." and ".." only. An empty link name passes, and its logs go directly into the log
    // root.
    if (folderName.empty() && !linkName.empty()) {
        m_lastMessage = "Error creating directory: " + linkFolder.string();
        return {};
    }
    std::error_code ec;
    if (!fs::is_directory(linkFolder, ec)) {
        if (!fs::create_directory(linkFolder, ec) && !fs::is_directory(linkFolder, ec)) {
            m_lastMessage = "Error creating directory: " + linkFolder.string();
            return {};
        }
        // ".sig" keeps the real link name, which the folder name may have changed.
        File sig = openFile(linkFolder / ".sig", "wbx");
        if (!sig) {
            m_lastMessage = "Can't create signature file: " + linkFolder.string() + "/.sig";
            return {};
        }
        const std::string name = utf16LeBytes(linkName);
        writeBytes(sig.get(), kByteOrderMark);
        if (name.empty()) m_lastMessage = "Can't create Unicode signature file.";
        else writeBytes(sig.get(), name);
    }
    // Pruned to one less than the limit before the new file exists: with 20, at most 19 remain and
    // the new log is the twentieth.
    if (m_keepCount > 0) PruneJobLogs(linkFolder, m_keepCount - 1);

    const std::string programText =
        program.empty() ? kf::core::programFolder().string() : std::string(program);
    system_clock::time_point now = m_clock();
    // Taken before the loop below can move now forward, so elapsed time counts from the clock's
    // own reading.
    m_jobStart = secondsOf(now);

    // Each job claims its own file: a stamp already taken (two jobs within one millisecond) moves on to
    // the next millisecond, so no job log is ever opened over another.
    std::string stampText;
    File log;
    fs::path logPath;
    // Tries at most 1000 stamps, one second's worth; an error other than a taken name ends the
    // search at once.
    for (int attempt = 0; attempt < 1000 && !log; ++attempt, now += std::chrono::milliseconds(1)) {
        stampText = stamp(now);
        logPath = linkFolder.string() + "/" + stampText + ".log";
        log = openFile(logPath, "wbx");
        if (!log && errno != EEXIST) break;
    }
    if (!log) {
        m_lastMessage = "Can't create log file: " + logPath.string();
        return {};
    }
    // The header line is separated by commas, so a comma in the job text would shift the stamp and
    // program fields after it.
    std::string job(jobText);
    std::replace(job.begin(), job.end(), ',', ' ');
    // The byte order mark is written once, when the file is claimed; appended lines carry none.
    writeBytes(log.get(), kByteOrderMark);
    writeBytes(log.get(), utf16LeBytes(std::string(linkName) + "," + std::string(helperName) + "," + job + "," +
                                       stampText + "," + programText + "\n"));
    // Uses the stamp actually claimed, relative to the log root and without ".log"; appendLine
    // adds both again.
    return folderName + "/" + stampText;
}

// The caller must hold m_lock. The mutex is not recursive, so the message is set directly here;
// SetLastMessage would lock it a second time.
bool LinkLog::appendLine(std::string_view jobLogName, std::string_view line)
{
    const fs::path path = m_logFolder.string() + "/" + std::string(jobLogName) + ".log";
    File log = openFile(path, "ab");
    if (!log) {
        m_lastMessage = "Can't write to log file: " + path.string();
        return false;
    }
    const std::string bytes = utf16LeBytes(line);
    if (bytes.empty()) {
        m_lastMessage = "Can't create Unicode log.";
        return true;
    }
    // fwrite may only fill the buffer, so a full disk can show first at the flush; the closer
    // discards what fclose reports.
    if (!writeBytes(log.get(), bytes) || std::fflush(log.get()) != 0) {
        m_lastMessage = "Can't write to log file: " + path.string();
        return false;
    }
    return true;
}

bool LinkLog::WriteLine(std::string_view jobLogName, std::string_view text)
{
    std::lock_guard lock(m_lock);
    if (!m_ready) {
        m_lastMessage = std::string(kNotReady);
        return false;
    }
    // The clock is read under the lock, so stamps are taken in the order in which the lines are
    // written.
    return appendLine(jobLogName, stamp(m_clock()) + ":" + std::string(text) + "\n");
}

bool LinkLog::WriteResult(std::string_view jobLogName, bool success, int count, std::string_view text)
{
    std::lock_guard lock(m_lock);
    if (!m_ready) {
        m_lastMessage = std::string(kNotReady);
        return false;
    }
    // A difference of whole seconds: a start at 10.9 s and an end at 12.1 s give 2, though 1.2 s
    // passed.
    const auto elapsed = static_cast<std::int32_t>(secondsOf(m_clock()) - m_jobStart);
    return appendLine(jobLogName, std::string(success ? "True" : "False") + "," + std::to_string(count) + "," +
                                      std::to_string(elapsed) + "," + std::string(text) + "\n");
}

void LinkLog::PruneJobLogs(const fs::path& linkFolder, int keep)
{
    // A negative keep counts as 0 and deletes every job log; unclamped, it would turn into a huge
    // unsigned number below.
    keep = std::max(keep, 0);
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(linkFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (isJobLogName(name) && it->is_regular_file(ec)) names.push_back(name);
    }
    if (names.size() <= static_cast<std::size_t>(keep)) return;
    // The stamp runs from year to millisecond in zero-padded fields, so sorting by text puts the
    // oldest first.
    std::sort(names.begin(), names.end());
    // With 22 names and keep 19, indexes 0 to 2 are removed. A file that cannot be removed is
    // passed over.
    for (std::size_t i = 0; i + keep < names.size(); ++i) fs::remove(linkFolder / names[i], ec);
}

bool LaunchLogBrowser(std::string_view program)
{
    const fs::path folder = kf::core::programFolder();
    if (folder.empty()) return false;
    const std::string path = folder.string() + "/" + std::string(program);
    // Only S_OK counts as started; another success code also answers false.
    return kf::shell::startDetached({path}) == S_OK;
}

} // namespace kf::agents
