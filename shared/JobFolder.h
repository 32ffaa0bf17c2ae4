#pragma once
// A scan job's working folder in the private temporary folder, named after the process that made it:
// "~KFjob.<pid>.<start time>.<random>". The job's page files, the conversion's outputs and its work files
// live there. The job keeps a journal in the folder: every sheet it asks the feeder for and every sheet the
// feeder gave, every page it began (with its sheet and the name the button's template gives it), every
// finished document with the pages it holds, and every document it is handing to a link until the link is
// done with it. When the job ends it releases the folder; when its process dies instead (killed, crashed),
// the next job or the tray program recovers it from the journal: finished documents, complete raw pages,
// whole pages the process held in memory (read back from their held-page files and written as bitmap
// files) and documents a link had not finished with are kept, under their template names, in a new folder
// below keptPagesFolder(); half-written outputs, half-filled pages and work files go.
#include "platform/core/Types.h"

#include <filesystem>
#include <mutex>
#include <string>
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
    // A page the job began to scan: side of sheet (numbered from 1), its file in the folder (written or still
    // to be written) and the name the template gives its document (empty: the file's own). Any thread.
    void recordPage(const std::filesystem::path& page, DWORD sheet, const std::string& secondName);
    // The device is about to be asked for a sheet from its feeder. Until it answers, the feeder may still
    // hold the sheet: a dead job's recovery does not count an ask alone (it logs it). Any thread.
    void recordFeedAsked() { append("A"); }
    // The device has given a sheet from its feeder; the pages recorded next are its. Until they are, a dead
    // job's recovery counts the sheet to scan again. Any thread.
    void recordSheetFed() { append("F"); }
    // A finished document in the folder holding the pages (a conversion's output, a page that is its own
    // output, or a multi-page document once it is closed, never before). An empty document stands for pages
    // the job dropped on purpose (blank pages). Any thread.
    void recordDocument(const std::filesystem::path& document, const std::vector<std::filesystem::path>& pages);
    // The document of the folder recorded as `document` is being handed to a link at `handed` (outside the
    // folder), recorded before it moves there; until handOverDone(handed) a dead job's recovery keeps it for
    // the user once it has left the folder (while it is still in the folder, handed is not its place).
    void recordHandOver(const std::filesystem::path& handed, const std::filesystem::path& document);
    void handOverDone(const std::filesystem::path& handed);
    // The job has ended: the files still in the folder (pages whose conversion failed, documents that no
    // link took) move out into the temporary folder under their own names, hidden work files are removed,
    // and the folder goes. Answers each moved file's old and new path; a file that cannot move stays, and
    // so does the folder then (logged).
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> release();

private:
    void append(const std::string& line);

    std::filesystem::path m_path;
    std::mutex m_lock;   // the scan thread and the page worker both record
    bool m_recordFailed = false;
};

// A folder of this process in the temporary folder for documents handed to a link whose name is taken
// there ("~KFnamed.<pid>.<start time>.<random>"); recoverEndedJobs() removes it once it is empty and its
// process has gone. Throws HResultError.
std::filesystem::path createHandOverFolder();
// For a program that takes documents handed over (an upload agent): when it goes, each hand-over folder that
// held one of the files is removed once it is empty, so that the last document leaving it leaves nothing of
// the job in the temporary folder.
class HandOverFolders {
public:
    explicit HandOverFolders(const std::vector<std::string>& files);
    ~HandOverFolders();
    HandOverFolders(const HandOverFolders&) = delete;
    HandOverFolders& operator=(const HandOverFolders&) = delete;

private:
    std::vector<std::filesystem::path> m_folders;
};

// The user's persistent folder for what the system keeps for them (pages of a scan that did not end,
// documents a link could not deliver): "Not Delivered" in "My Keyfold Archive" of the user's documents
// folder. Never below the temporary folder, which the system empties at boot. Not created.
std::filesystem::path keptPagesFolder();
// A new folder "<date> <time> <random>" below keptPagesFolder() (made with its parents). Throws HResultError.
std::filesystem::path createKeptFolder();
// Moves file into folder as name, or "<stem>_2<ext>" ... when that is taken (never over another file); an
// empty or unusable name takes the file's own. Answers the new path. Throws HResultError; the file then
// stays where it was.
std::filesystem::path keepFileAs(const std::filesystem::path& file, const std::filesystem::path& folder, const std::string& name);

// Documents a delivery could not deliver: each of files that lies in the private temporary folder (or a
// folder of it) moves into one new folder from createKeptFolder(), under its own name; files elsewhere
// are not the system's to move and stay. Answers the folder (empty when nothing moved) and the files'
// paths afterwards, in order. Failures are logged; a file that cannot move stays where it was.
struct KeptFiles {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> files;
};
KeptFiles keepUndelivered(const std::vector<std::filesystem::path>& files);
// Keeps files (keepUndelivered) and answers the log line that says where they are:
// "The documents not delivered are kept in <folder>: <file>, <file>"; empty when files is empty.
std::string keepUndeliveredAndSay(const std::vector<std::string>& files);

// What the recovery of one ended job did.
struct RecoveredJob {
    std::filesystem::path folder;              // where its pages were kept; empty when it had none
    std::vector<std::filesystem::path> saved;  // the kept files, at their new place
    int pagesSaved = 0;                        // pages the kept files hold
    int sheetsToScanAgain = 0;                 // sheets begun with a page neither kept nor handed to a link, and
                                               // a sheet the feeder gave before any page of it was named
    int removedFiles = 0;                      // half-written outputs and work files removed
};

// Recovers every job folder in the temporary folder whose process has ended, as the journal tells (see
// JobFolder), and removes it; empty hand-over folders of ended processes go too. Two callers never recover
// one folder twice: a folder is claimed by renaming it first. Answers one entry per job folder recovered;
// failures are logged and leave what they concern.
std::vector<RecoveredJob> recoverEndedJobs();

} // namespace kf::shared
