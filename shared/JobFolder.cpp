#include "shared/JobFolder.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/Time.h"

#include <ctime>
#include <optional>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace kf::shared {
namespace {

constexpr std::string_view kJobPrefix = "~KFjob.";
constexpr std::string_view kClaimedPrefix = "~KFrecover.";
constexpr std::string_view kHandOverPrefix = "~KFnamed.";
// The list of the job's finished documents, inside its folder.
constexpr std::string_view kDocumentList = ".documents";

// "<prefix><pid>.<start time>." of this process: the owner part of a folder's name.
std::string ownerPrefix(std::string_view prefix)
{
    const int pid = kf::core::currentProcessId();
    return std::string(prefix) + std::to_string(pid) + "." + std::to_string(kf::core::processStartTime(pid).value_or(0)) + ".";
}

// Whether the name is "<prefix><pid>.<start time>.<random>" of a process that has ended.
bool ownerHasEnded(std::string_view name, std::string_view prefix)
{
    if (!name.starts_with(prefix)) return false;
    const auto fields = kf::core::split(name.substr(prefix.size()), '.');
    if (fields.size() != 3) return false;
    try {
        std::size_t used = 0;
        const int pid = std::stoi(fields[0], &used);
        if (used != fields[0].size() || pid <= 0) return false;
        const std::uint64_t startTime = std::stoull(fields[1], &used);
        if (used != fields[1].size()) return false;
        return !kf::core::isProcessAlive(pid, startTime);
    } catch (const std::exception&) {
        return false;
    }
}

fs::path newRecoveryFolder()
{
    const fs::path base = kf::core::ensureFolder(kf::core::Folder::UserAppData) / "Recovered Scans";
    fs::create_directories(base);
    return kf::core::createUniqueFolder(kf::core::formatTime(static_cast<std::int64_t>(std::time(nullptr)), "%Y-%m-%d %H.%M.%S "), base);
}

std::set<std::string> documentNames(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    if (!fs::exists(folder / kDocumentList, ec)) return names;
    std::istringstream lines(kf::core::readFile(folder / kDocumentList));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) names.insert(line);
    return names;
}

// Deals with one claimed job folder: saves its documents, removes everything else and the folder.
RecoveredJob recoverFolder(const fs::path& folder)
{
    RecoveredJob job;
    const std::set<std::string> documents = documentNames(folder);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (documents.contains(name) && fs::is_regular_file(fs::symlink_status(entry.path(), ec))) {
            try {
                if (job.folder.empty()) job.folder = newRecoveryFolder();
                const fs::path saved = job.folder / name;
                if (const DWORD error = kf::core::moveFile(entry.path(), saved, false); error != ERROR_SUCCESS)
                    throw kf::core::HResultError(HRESULT_FROM_WIN32(error), "moving " + entry.path().string() + " to " + saved.string());
                job.saved.push_back(saved);
                continue;
            } catch (...) {
                kf::core::hresultFromCurrentException("saving a document of an ended scan job");
                continue;   // the document stays, and so does the folder
            }
        }
        // A raw page, a half-written output or a work file of the ended job.
        if (name != kDocumentList) ++job.removedFiles;
        fs::remove_all(entry.path(), ec);
    }
    if (!fs::remove(folder, ec))
        kf::core::logWarning("the folder of an ended scan job stays: " + folder.string() + (ec ? ": " + ec.message() : std::string()));
    return job;
}

} // namespace

JobFolder::JobFolder() : m_path(kf::core::createUniqueFolder(ownerPrefix(kJobPrefix), kf::core::ensureFolder(kf::core::Folder::Temp))) {}

void JobFolder::recordDocument(const fs::path& file)
{
    if (file.parent_path() != m_path) return;   // only the folder's own files are the job's to save
    std::lock_guard lock(m_lock);
    if (kf::core::appendToPrivateFile(m_path / kDocumentList, file.filename().string() + "\n") || m_recordFailed) return;
    m_recordFailed = true;
    kf::core::logWarning("the job's document list in " + m_path.string() + " cannot be written: should the job's process die, " +
                         file.string() + " is not saved");
}

std::vector<std::pair<fs::path, fs::path>> JobFolder::release()
{
    std::lock_guard lock(m_lock);
    std::vector<std::pair<fs::path, fs::path>> moved;
    const fs::path temp = m_path.parent_path();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m_path, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".")) {
            fs::remove_all(entry.path(), ec);   // the document list and work files nobody finished
            continue;
        }
        const fs::path out = temp / name;
        if (const DWORD error = kf::core::moveFile(entry.path(), out, false); error == ERROR_SUCCESS) {
            moved.emplace_back(entry.path(), out);
            kf::core::logWarning("the job's file " + entry.path().string() + " is kept as " + out.string());
        } else {
            kf::core::logWarning("the job's file " + entry.path().string() + " stays where it is: " + kf::core::messageForWin32(error));
        }
    }
    if (!fs::remove(m_path, ec)) kf::core::logWarning("the job's folder stays: " + m_path.string());
    return moved;
}

fs::path createHandOverFolder()
{
    return kf::core::createUniqueFolder(ownerPrefix(kHandOverPrefix), kf::core::ensureFolder(kf::core::Folder::Temp));
}

std::vector<RecoveredJob> recoverEndedJobs()
{
    std::vector<RecoveredJob> recovered;
    fs::path temp;
    try {
        temp = kf::core::ensureFolder(kf::core::Folder::Temp);
    } catch (...) {
        kf::core::hresultFromCurrentException("looking for the folders of ended scan jobs");
        return recovered;
    }
    std::vector<fs::path> ended;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(temp, ec)) {
        const std::string name = entry.path().filename().string();
        if (!fs::is_directory(fs::symlink_status(entry.path(), ec))) continue;
        if (ownerHasEnded(name, kHandOverPrefix)) fs::remove(entry.path(), ec);   // only when empty
        else if (ownerHasEnded(name, kJobPrefix) || ownerHasEnded(name, kClaimedPrefix)) ended.push_back(entry.path());
    }
    for (const auto& folder : ended) {
        try {
            // Claimed by a rename: of two recoveries at once, only the one whose rename succeeds goes on.
            const fs::path claimed = temp / (ownerPrefix(kClaimedPrefix) + folder.filename().string().substr(folder.filename().string().rfind('.') + 1));
            std::error_code renamed;
            fs::rename(folder, claimed, renamed);
            if (renamed) continue;
            RecoveredJob job = recoverFolder(claimed);
            kf::core::logWarning("the scan job of " + folder.filename().string() + " ended without finishing: " +
                                 std::to_string(job.saved.size()) + " document(s) saved" +
                                 (job.folder.empty() ? std::string() : " in " + job.folder.string()) + ", " +
                                 std::to_string(job.removedFiles) + " other file(s) removed");
            recovered.push_back(std::move(job));
        } catch (...) {
            kf::core::hresultFromCurrentException("recovering " + folder.string());
        }
    }
    return recovered;
}

} // namespace kf::shared
