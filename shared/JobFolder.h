#pragma once
// A scan job's working folder in the private temporary folder, named after the process that made it:
// "~KFjob.<pid>.<start time>.<random>". The job's page files, the conversion's outputs and its work files
// live there; a document handed to a link leaves the folder first, so the folder holds only what is still
// the job's. When the job ends it releases the folder; when its process dies instead (killed, crashed),
// the next job or the tray program recovers it: the finished documents are saved into a recovery folder
// of the user's, everything else (raw page files, half-written outputs) is removed with the folder.
#include <filesystem>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace kf::shared {

class JobFolder {
public:
    // Creates this job's folder (0700) in the temporary folder. Throws HResultError.
    JobFolder();
    // Leaves the folder where it is unless release() was called: a job that did not end stays recoverable.
    ~JobFolder() = default;
    JobFolder(const JobFolder&) = delete;
    JobFolder& operator=(const JobFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // A finished document in the folder (a conversion's output, or a page that is its own output): it is
    // saved, not removed, should the process die. Any thread.
    void recordDocument(const std::filesystem::path& file);
    // The job has ended: the files still in the folder (pages whose conversion failed, documents that no
    // link took) move out into the temporary folder under their own names, hidden work files are removed,
    // and the folder goes. Answers each moved file's old and new path; a file that cannot move stays, and
    // so does the folder then (logged).
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> release();

private:
    std::filesystem::path m_path;
    std::mutex m_lock;   // the scan thread and the page worker both record
    bool m_recordFailed = false;
};

// A folder of this process in the temporary folder for documents handed to a link whose name is taken
// there ("~KFnamed.<pid>.<start time>.<random>"); recoverEndedJobs() removes it once it is empty and its
// process has gone. Throws HResultError.
std::filesystem::path createHandOverFolder();

// What the recovery of one ended job did.
struct RecoveredJob {
    std::filesystem::path folder;              // where its documents were saved; empty when it had none
    std::vector<std::filesystem::path> saved;  // the saved documents, at their new place
    int removedFiles = 0;                      // raw pages and work files removed
};

// Recovers every job folder in the temporary folder whose process has ended: each document it recorded is
// moved into a new folder "<date> <time> <random>" below "Recovered Scans" in the user's application data
// (made on first need), every other file is removed, and so is the folder; empty hand-over folders of
// ended processes go too. Two callers never recover one folder twice: a folder is claimed by renaming it
// first. Answers one entry per job folder recovered; failures are logged and leave what they concern.
std::vector<RecoveredJob> recoverEndedJobs();

} // namespace kf::shared
