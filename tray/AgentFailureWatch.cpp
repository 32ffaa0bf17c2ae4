#include "tray/AgentFailureWatch.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/PathWatch.h"
#include "platform/core/Text.h"
#include "tray/ExeModule.h"
#include "tray/StatusQueue.h"

#include <algorithm>
#include <deque>

namespace fs = std::filesystem;

namespace kf::tray {
namespace {

// The folders the agents' logs go to: each agent's link name as its string table or code gives it.
constexpr const char* kAgentLinks[] = {"FTP Transfer", "SMTP Link Agent", "Sharepoint Link"};
constexpr DWORD kFailureTime = 25;
// A wait's bound: an idle tray wakes once in this time.
constexpr std::chrono::hours kWaitBound{1};
constexpr std::size_t kShownKept = 64;

constexpr std::string_view kKeptIn = "The documents not delivered are kept in ";
constexpr std::string_view kStay = "The documents not delivered stay: ";

// The last bytes of a regular file of this user, UTF-16LE as the link log writes it, as UTF-8 text.
std::optional<std::string> tailText(const fs::path& file)
{
    std::unique_ptr<kf::core::OwnedInputFile> input;
    try {
        input = std::make_unique<kf::core::OwnedInputFile>(file);
    } catch (const kf::core::HResultError& error) {
        kf::core::logDebug(std::string("agent log not read: ") + error.what());
        return std::nullopt;
    }
    const std::uint64_t size = input->size();
    // Every character unit takes two bytes after the two of the byte-order mark: an even start is a unit's start.
    std::uint64_t start = size > kTailBytes ? (size - kTailBytes) & ~std::uint64_t{1} : 2;
    if (start >= size) return std::string();
    std::string bytes(static_cast<std::size_t>(size - start), '\0');
    const std::size_t got = input->readAt(start, bytes.data(), bytes.size());
    std::u16string wide(got / 2, u'\0');
    for (std::size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) | static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return kf::core::utf16ToUtf8(wide);
}

// Where a "kept in" line says the documents went: the folder before ": ", which each kept file's path repeats.
std::string keptFolder(std::string_view rest)
{
    for (auto colon = rest.find(": "); colon != std::string_view::npos; colon = rest.find(": ", colon + 1)) {
        const std::string folder(rest.substr(0, colon));
        if (rest.substr(colon + 2).starts_with(folder + "/")) return folder;
    }
    return std::string(rest);
}

void showFailure(const AgentFailure& failure)
{
    Module().AddStatusNow(kStatusFailure, kFailureTime, "%1!s!", {agentFailureText(failure)});
}

} // namespace

std::vector<fs::path> agentLogFolders(const fs::path& logRoot)
{
    std::vector<fs::path> folders;
    for (const char* link : kAgentLinks) folders.push_back(logRoot / link);
    return folders;
}

std::optional<AgentFailure> readAgentFailure(const fs::path& log)
{
    const auto text = tailText(log);
    if (!text) return std::nullopt;
    std::vector<std::string> lines;
    for (std::string& line : kf::core::split(*text, '\n')) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
    }
    if (lines.empty() || !lines.back().starts_with("False,")) return std::nullopt;
    AgentFailure failure;
    failure.link = log.parent_path().filename().string();
    // "False,<count>,<seconds>,<text>"
    const auto fields = kf::core::split(lines.back(), ',');
    if (fields.size() >= 4) failure.result = lines.back().substr(fields[0].size() + fields[1].size() + fields[2].size() + 3);
    for (auto line = lines.rbegin(); line != lines.rend() && failure.kept.empty(); ++line) {
        if (const auto at = line->find(kKeptIn); at != std::string::npos)
            failure.kept = keptFolder(std::string_view(*line).substr(at + kKeptIn.size()));
        else if (const auto stay = line->find(kStay); stay != std::string::npos)
            failure.kept = line->substr(stay + kStay.size());
    }
    return failure;
}

std::string agentFailureText(const AgentFailure& failure)
{
    std::string text = "'" + failure.link + "' did not deliver";
    if (!failure.kept.empty()) return text + "; the documents are kept in " + failure.kept;
    if (!failure.result.empty()) return text + ": " + failure.result;
    return text;
}

AgentFailureWatch::AgentFailureWatch(const fs::path& logRoot, Show show)
    : m_show(show ? std::move(show) : Show(showFailure)),
      m_writes(std::make_unique<kf::core::FolderWrites>(agentLogFolders(logRoot)))
{
    m_thread = std::thread([this] { run(); });
}

AgentFailureWatch::~AgentFailureWatch()
{
    m_writes->stop();
    m_thread.join();
}

void AgentFailureWatch::run()
{
    std::vector<fs::path> written;
    // Each line of a log is a write of its own: a read made late for an earlier line already finds the
    // result, whose own write then comes too. A log is shown once; the newest few are remembered.
    std::deque<fs::path> shown;
    for (;;) {
        const auto wake = m_writes->wait(kWaitBound, written);
        if (wake == kf::core::PathWatch::Wake::Stopped) return;
        for (const fs::path& file : written) {
            if (file.extension() != ".log" || std::find(shown.begin(), shown.end(), file) != shown.end()) continue;
            if (const auto failure = readAgentFailure(file)) {
                shown.push_back(file);
                if (shown.size() > kShownKept) shown.pop_front();
                kf::core::logWarning("an agent did not deliver: " + agentFailureText(*failure));
                m_show(*failure);
            }
        }
    }
}

} // namespace kf::tray
