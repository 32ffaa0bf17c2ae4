/*
 * Journals a scan job into its own folder while it runs, and reads that journal back to sort the
 * files when the job ends or its process dies. The record methods add lines through one locked
 * append(), and readJournal() turns them into pages, documents and open hand-overs. For a live job
 * release() does the sorting; for dead ones recoverEndedJobs() claims the folders and passes them
 * to recoverFolder(). Both move files with createKeptFolder() and keepFileAs(), as
 * keepUndelivered() does for undelivered documents. Folder names carry the owner's process id and
 * start time, which decide whether a folder may be claimed.
 */
#include "shared/JobFolder.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/Time.h"
#include "platform/image/HeldPageFiles.h"
#include "platform/image/ImageFile.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace kf::shared {
namespace {

// The three prefixes mark a job's folder, a job folder being recovered and a hand-over folder. All
// are followed by the same three fields, so ownerHasEnded() can judge any of them.
constexpr std::string_view kJobPrefix = "~KFjob.";
constexpr std::string_view kClaimedPrefix = "~KFrecover.";
constexpr std::string_view kHandOverPrefix = "~KFnamed.";
// The job's journal, inside its folder: one line a record, fields split by tabs.
constexpr std::string_view kJournal = ".journal";

// "<prefix><pid>.<start time>." of this process: the owner part of a folder's name.
std::string ownerPrefix(std::string_view prefix)
{
    // The start time is there because process ids are reused: a new process with the old id has
    // another start time and is not mistaken for the owner. An unknown start time is written as 0.
    const int pid = kf::core::currentProcessId();
    return std::string(prefix) + std::to_string(pid) + "." + std::to_string(kf::core::processStartTime(pid).value_or(0)) + ".";
}

// Whether the name is "<prefix><pid>.<start time>.<random>" of a process that has ended.
bool ownerHasEnded(std::string_view name, std::string_view prefix)
{
    if (!name.starts_with(prefix)) return false;
    // "~KFjob.4711.88123.ab" splits into 4711, 88123 and ab. A name that does not parse counts as
    // not ended, so a folder whose owner cannot be told is left alone.
    const auto fields = kf::core::split(name.substr(prefix.size()), '.');
    if (fields.size() != 3) return false;
    try {
        std::size_t used = 0;
        const int pid = std::stoi(fields[0], &used);
        // stoi stops at the first character that is no digit: "47x" gives 47 with used at 2 of 3,
        // and is refused here.
        if (used != fields[0].size() || pid <= 0) return false;
        const std::uint64_t startTime = std::stoull(fields[1], &used);
        if (used != fields[1].size()) return false;
        return !kf::core::isProcessAlive(pid, startTime);
    } catch (const std::exception&) {
        return false;
    }
}

// A journal field cannot hold the separators.
bool fitsField(std::string_view text) { return text.find_first_of("\t\n") == std::string_view::npos; }

// What an ended job's journal says.
struct Journal {
    // The sheet number stays text, since it serves just to tell sheets apart when they are
    // counted.
    struct Page {
        std::string sheet;
        std::string secondName;
    };
    std::map<std::string, Page> pages;                                 // by file name
    std::vector<std::string> pageOrder;
    std::vector<std::pair<std::string, std::vector<std::string>>> documents;   // name (may be empty), pages
    // Filled by "H" records and emptied by "G" records, so what is left at the end are the
    // hand-overs nobody confirmed.
    std::map<std::string, std::string> handing;                        // handed path -> document name
    bool sheetWithoutPages = false;                                     // the last sheet fed has no page recorded
    bool feedUnanswered = false;                                        // the last ask of the feeder had no answer

    // The template's name for a file of the folder: a page's own, a document's first page's; empty when none.
    std::string secondNameOf(const std::string& file) const
    {
        // With page a.bmp recorded under the name "Invoice" and document out.pdf holding a.bmp
        // first, both a.bmp and out.pdf answer "Invoice".
        if (const auto page = pages.find(file); page != pages.end()) return page->second.secondName;
        for (const auto& [name, held] : documents)
            if (name == file && !held.empty())
                if (const auto page = pages.find(held.front()); page != pages.end()) return page->second.secondName;
        return {};
    }
};

Journal readJournal(const fs::path& folder)
{
    Journal journal;
    std::error_code ec;
    // The status is taken without following links, so a journal that is a link is not read. A
    // missing journal gives an empty record, and recoverFolder() then finds nothing to keep.
    if (!fs::is_regular_file(fs::symlink_status(folder / kJournal, ec))) return journal;
    std::istringstream lines(kf::core::readFile(folder / kJournal));
    for (std::string line; std::getline(lines, line);) {
        // Records with too few or too many fields are passed over, for example a last line cut
        // short when the process died. A page without a template name ends in an empty fourth
        // field, which has to survive the split for its record to count.
        const auto fields = kf::core::split(line, '\t');
        if (fields.empty()) continue;
        if (fields[0] == "A") {
            journal.feedUnanswered = true;
        } else if (fields[0] == "F") {
            journal.sheetWithoutPages = true;
            journal.feedUnanswered = false;
        } else if (fields[0] == "P" && fields.size() == 4) {
            journal.sheetWithoutPages = false;
            journal.feedUnanswered = false;
            // The first record of a file name wins, and a repeated one does not enter pageOrder
            // again. The separate order list is needed because the map sorts by name, while pages
            // are to be kept in the order they were recorded.
            if (journal.pages.emplace(fields[2], Journal::Page{fields[1], fields[3]}).second) journal.pageOrder.push_back(fields[2]);
        } else if (fields[0] == "D" && fields.size() >= 2) {
            journal.documents.emplace_back(fields[1], std::vector<std::string>(fields.begin() + 2, fields.end()));
        } else if (fields[0] == "H" && fields.size() == 3) {
            journal.handing[fields[1]] = fields[2];
        } else if (fields[0] == "G" && fields.size() == 2) {
            journal.handing.erase(fields[1]);
        }
    }
    return journal;
}

bool isFileOfItsOwn(const fs::path& file)
{
    // A symbolic link is judged as the link itself, so a link, a folder and a missing path all
    // answer false.
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(file, ec));
}

// Writes the whole page a held-page file holds as the bitmap file page (the empty file claimed for it, or
// none); false (logged) when it cannot.
bool writeHeldPage(const fs::path& heldFile, const fs::path& page)
{
    // On failure the page is not kept: recoverFolder() then counts its sheet to scan again, and
    // its final sweep removes whatever was left of the file.
    try {
        kf::image::WriteOptions options;
        options.format = kf::image::ImageFormat::Bmp;
        kf::image::writeImage(page, kf::image::readHeldPage(heldFile), options);
        return true;
    } catch (...) {
        kf::core::hresultFromCurrentException("writing out the page " + page.string() + " an ended scan job held");
        return false;
    }
}

// Deals with one claimed job folder: keeps what the journal names as the user's, removes everything else
// and the folder.
RecoveredJob recoverFolder(const fs::path& folder, const fs::path& temp)
{
    // The order of the steps matters: hand-overs first, then documents in the folder, then loose
    // pages. Each step adds to accounted, which stops a page already saved inside a document from
    // being saved a second time as a raw page.
    RecoveredJob job;
    const Journal journal = readJournal(folder);
    std::set<std::string> accounted;   // pages delivered, handed over, kept or dropped on purpose
    std::set<std::string> handled;     // files of the folder dealt with
    // The kept folder is made at the first file that needs it, so a job with nothing to keep
    // leaves no empty folder behind. A template name takes the file's own extension: "Invoice" for
    // a.bmp becomes Invoice.bmp. Pages are counted after the move has succeeded.
    auto keep = [&](const fs::path& file, const std::string& secondName, int pages) {
        try {
            if (job.folder.empty()) job.folder = createKeptFolder();
            const std::string name = secondName.empty() ? file.filename().string() : secondName + file.extension().string();
            job.saved.push_back(keepFileAs(file, job.folder, name));
            job.pagesSaved += pages;
            return true;
        } catch (...) {
            kf::core::hresultFromCurrentException("keeping " + file.string() + " of an ended scan job");
            return false;
        }
    };
    // Documents a link had not finished with when the process died.
    std::set<std::string> handedDocuments;
    for (const auto& [handed, document] : journal.handing) {
        // Named before its move: a document still in the folder never left, and the place is another's.
        if (isFileOfItsOwn(folder / document)) continue;
        const fs::path path(handed);
        const fs::path parent = path.parent_path();
        // The path comes from the journal, so it is touched just in two places: directly in the
        // temporary folder, or in a hand-over folder directly below it. temp/x.pdf and
        // temp/~KFnamed.1.2.r/x.pdf qualify, temp/other/x.pdf does not.
        const bool ours = parent == temp || (parent.parent_path() == temp && parent.filename().string().starts_with(kHandOverPrefix));
        if (!ours || !isFileOfItsOwn(path)) continue;
        // The pages are looked up for the count in the report; a document recorded twice under one
        // name takes its last record.
        std::vector<std::string> pages;
        for (const auto& [name, held] : journal.documents)
            if (name == document) pages = held;
        if (keep(path, std::string(), static_cast<int>(pages.size()))) handedDocuments.insert(document);
    }
    for (const auto& [document, pages] : journal.documents) {
        // An empty name stands for pages dropped on purpose, which need no file to count as dealt
        // with.
        bool done = document.empty() || handedDocuments.contains(document);
        if (!done) {
            const fs::path path = folder / document;
            done = !isFileOfItsOwn(path);   // it left the folder: a link took it
            if (!done && keep(path, journal.secondNameOf(document), static_cast<int>(pages.size()))) {
                handled.insert(document);
                done = true;
            }
        }
        // When keeping a document failed, its pages stay out of accounted, and the loop below
        // tries to save them one by one as raw pages.
        if (done) accounted.insert(pages.begin(), pages.end());
    }
    // Raw pages no finished document holds: complete pages are kept, a page still being scanned is not one.
    // A page the process held in memory is written out from its held-page file first.
    std::error_code ec;
    const auto heldPages = kf::image::findHeldPages(folder);
    for (const auto& name : journal.pageOrder) {
        if (accounted.contains(name)) continue;
        const fs::path path = folder / name;
        // An empty file is merely a name claimed for a page, so it does not count as written;
        // neither does one whose size cannot be read.
        const bool written = isFileOfItsOwn(path) && fs::file_size(path, ec) > 0 && !ec;
        if (!written && (!heldPages.contains(name) || !writeHeldPage(heldPages.at(name), path))) continue;
        if (keep(path, journal.pages.at(name).secondName, 1)) {
            accounted.insert(name);
            handled.insert(name);
        }
    }
    // A set, so that two sides of one sheet count once: pages a.bmp and b.bmp of sheet 4, both
    // lost, make one sheet to scan again. A sheet fed last with no page recorded has no entry in
    // pages and is added separately.
    std::set<std::string> sheetsToScanAgain;
    for (const auto& [name, page] : journal.pages)
        if (!accounted.contains(name)) sheetsToScanAgain.insert(page.sheet);
    job.sheetsToScanAgain = static_cast<int>(sheetsToScanAgain.size()) + (journal.sheetWithoutPages ? 1 : 0);
    if (journal.feedUnanswered)
        kf::core::logWarning("the scan job of " + folder.filename().string() + " ended while its device was asked for a sheet: "
                             "should the sheet have left the feeder, it is to scan again as well");
    // This sweep has to come last because it takes the journal too. A recovery that dies earlier
    // leaves a claimed folder with its journal, which a later recovery can take up again.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (handled.contains(name)) continue;
        // A half-written output, an unfinished multi-page document whose pages were kept, a work file.
        if (name != kJournal) ++job.removedFiles;
        fs::remove_all(entry.path(), ec);
    }
    // Removes the folder just when it is empty. If something could not be deleted, the folder
    // stays under this process's claim and is tried again by a recovery after this process has
    // ended.
    if (!fs::remove(folder, ec))
        kf::core::logWarning("the folder of an ended scan job stays: " + folder.string() + (ec ? ": " + ec.message() : std::string()));
    return job;
}

} // namespace

JobFolder::JobFolder() : m_path(kf::core::createUniqueFolder(ownerPrefix(kJobPrefix), kf::core::ensureFolder(kf::core::Folder::Temp))) {}

void JobFolder::append(const std::string& line)
{
    // The lock covers the write and the flag, so records of two threads go in one after the other.
    // Writing is tried on every call, even after a failure; m_recordFailed just keeps the warning
    // from repeating, and the job goes on without its record.
    std::lock_guard lock(m_lock);
    if (kf::core::appendToPrivateFile(m_path / kJournal, line + "\n") || m_recordFailed) return;
    m_recordFailed = true;
    kf::core::logWarning("the job's journal in " + m_path.string() + " cannot be written: should the job's process die, what it "
                         "holds is not kept (" + line + ")");
}

void JobFolder::recordPage(const fs::path& page, DWORD sheet, const std::string& secondName)
{
    if (page.parent_path() != m_path || !fitsField(page.filename().string())) return;   // only the folder's own files
    // A template name holding a tab or line break is written as empty, so the page is still
    // recorded and merely loses that name.
    append("P\t" + std::to_string(sheet) + "\t" + page.filename().string() + "\t" + (fitsField(secondName) ? secondName : std::string()));
}

void JobFolder::recordDocument(const fs::path& document, const std::vector<fs::path>& pages)
{
    // An empty document passes this check and gives a "D" line with an empty name. Pages outside
    // the folder are left out of the line without a message.
    if (!document.empty() && (document.parent_path() != m_path || !fitsField(document.filename().string()))) return;
    std::string line = "D\t" + document.filename().string();
    for (const auto& page : pages)
        if (page.parent_path() == m_path && fitsField(page.filename().string())) line += "\t" + page.filename().string();
    append(line);
}

void JobFolder::recordHandOver(const fs::path& handed, const fs::path& document)
{
    // The handed path is written in full because it lies outside the folder; the document goes by
    // its file name, the key its "D" record uses.
    if (!fitsField(handed.string()) || !fitsField(document.filename().string())) return;
    append("H\t" + handed.string() + "\t" + document.filename().string());
}

void JobFolder::handOverDone(const fs::path& handed)
{
    // readJournal() matches this record to the hand-over by the exact path text, so handed must be
    // spelled as it was in recordHandOver().
    if (fitsField(handed.string())) append("G\t" + handed.string());
}

std::vector<std::pair<fs::path, fs::path>> JobFolder::release()
{
    // The lock is held to the end and is not recursive, so nothing called from here may go through
    // append().
    std::lock_guard lock(m_lock);
    std::vector<std::pair<fs::path, fs::path>> moved;
    // Read before the loop, which deletes the journal along with the other dot files; the template
    // names are needed until the last file has moved.
    const Journal journal = readJournal(m_path);
    fs::path kept;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m_path, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".")) {
            fs::remove_all(entry.path(), ec);   // the journal and work files nobody finished
            continue;
        }
        if (fs::is_regular_file(fs::symlink_status(entry.path(), ec)) && fs::file_size(entry.path(), ec) == 0 && !ec) {
            fs::remove(entry.path(), ec);   // a page name claimed for a page that was never written
            continue;
        }
        try {
            // One new folder below keptPagesFolder() takes all files of the job, made when the
            // first file needs it.
            if (kept.empty()) kept = createKeptFolder();
            const std::string secondName = journal.secondNameOf(name);
            const fs::path out = keepFileAs(entry.path(), kept, secondName.empty() ? name : secondName + entry.path().extension().string());
            moved.emplace_back(entry.path(), out);
            kf::core::logWarning("the job's file " + entry.path().string() + " is kept as " + out.string());
        } catch (...) {
            kf::core::hresultFromCurrentException("keeping the job's file " + entry.path().string() + "; it stays where it is");
        }
    }
    if (!fs::remove(m_path, ec)) kf::core::logWarning("the job's folder stays: " + m_path.string());
    return moved;
}

fs::path createHandOverFolder()
{
    return kf::core::createUniqueFolder(ownerPrefix(kHandOverPrefix), kf::core::ensureFolder(kf::core::Folder::Temp));
}

HandOverFolders::HandOverFolders(const std::vector<std::string>& files)
{
    // The folders are worked out now, from the paths, because the files may have gone by the time
    // the destructor runs. A file lying directly in the temporary folder adds nothing, and several
    // files of one folder add it once.
    const fs::path temp = kf::core::folderPath(kf::core::Folder::Temp);
    for (const std::string& file : files) {
        const fs::path folder = fs::path(file).parent_path();
        if (folder.parent_path() == temp && folder.filename().string().starts_with(kHandOverPrefix) &&
            std::find(m_folders.begin(), m_folders.end(), folder) == m_folders.end())
            m_folders.push_back(folder);
    }
}

HandOverFolders::~HandOverFolders()
{
    std::error_code ec;
    for (const fs::path& folder : m_folders) fs::remove(folder, ec);   // removes only an empty folder
}

fs::path keptPagesFolder()
{
    return kf::core::folderPath(kf::core::Folder::Documents) / "My Keyfold Archive" / "Not Delivered";
}

fs::path createKeptFolder()
{
    const fs::path base = keptPagesFolder();
    std::error_code ec;
    // A base folder that already exists is no error here.
    fs::create_directories(base, ec);
    if (ec) throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "creating " + base.string() + ": " + ec.message());
    return kf::core::createUniqueFolder(kf::core::formatTime(static_cast<std::int64_t>(std::time(nullptr)), "%Y-%m-%d %H.%M.%S "), base);
}

fs::path keepFileAs(const fs::path& file, const fs::path& folder, const std::string& name)
{
    fs::path wanted;
    try {
        // A name that childPath() refuses falls back to the file's own name instead of failing the
        // move.
        wanted = kf::core::childPath(folder, name);
    } catch (const kf::core::HResultError&) {
        wanted = folder / file.filename();
    }
    const std::string stem = wanted.stem().string();
    const std::string extension = wanted.extension().string();
    DWORD error = ERROR_FILE_EXISTS;
    // Starts as "exists" so that the first try runs. With Invoice.pdf taken, the next tries are
    // Invoice_2.pdf, then Invoice_3.pdf. Any other error ends the loop at once and is thrown
    // below, as is "exists" after 9999 tries.
    for (int n = 1; n < 10000 && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS); ++n) {
        const fs::path target = n == 1 ? wanted : folder / (stem + "_" + std::to_string(n) + extension);
        error = kf::core::moveFile(file, target, false);
        if (error == ERROR_SUCCESS) return target;
    }
    throw kf::core::HResultError(HRESULT_FROM_WIN32(error), "moving " + file.string() + " into " + folder.string());
}

KeptFiles keepUndelivered(const std::vector<fs::path>& files)
{
    KeptFiles kept;
    fs::path temp;
    try {
        temp = kf::core::ensureFolder(kf::core::Folder::Temp);
    } catch (...) {
        kf::core::hresultFromCurrentException("keeping the documents not delivered");
        // Without the temporary folder it cannot be told which files may move, so all are answered
        // at their old paths.
        kept.files = files;
        return kept;
    }
    for (const auto& file : files) {
        // Resolves ".." in the text first, so that temp/../x.pdf is not taken for a file in the
        // temporary folder.
        const fs::path path = file.lexically_normal();
        // Compares whole path elements, not characters: with /t/kf as the temporary folder,
        // /t/kf/a/b.pdf lies inside and /t/kfx/b.pdf does not. If rest is at the end, the path is
        // the temporary folder itself.
        const auto [end, rest] = std::mismatch(temp.begin(), temp.end(), path.begin(), path.end());
        if (end != temp.end() || rest == path.end() || !isFileOfItsOwn(path)) {
            kept.files.push_back(file);
            continue;
        }
        try {
            if (kept.folder.empty()) kept.folder = createKeptFolder();
            kept.files.push_back(keepFileAs(path, kept.folder, path.filename().string()));
        } catch (...) {
            kf::core::hresultFromCurrentException("keeping the document not delivered " + path.string());
            // One path is added per input file on each branch, which keeps the answer in step with
            // files.
            kept.files.push_back(file);
        }
    }
    return kept;
}

std::string keepUndeliveredAndSay(const std::vector<std::string>& files)
{
    if (files.empty()) return {};
    const KeptFiles kept = keepUndelivered(std::vector<fs::path>(files.begin(), files.end()));
    std::string names;
    // Full paths are listed, so a file that stayed elsewhere can be told from those in the kept
    // folder.
    for (const auto& file : kept.files) names += (names.empty() ? "" : ", ") + file.string();
    if (kept.folder.empty()) return "The documents not delivered stay: " + names;
    return "The documents not delivered are kept in " + kept.folder.string() + ": " + names;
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
    // Collected first and recovered afterwards, because the renames below would change the
    // directory while it is being read. Folders claimed by a recovery that died itself are
    // collected as well.
    std::vector<fs::path> ended;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(temp, ec)) {
        const std::string name = entry.path().filename().string();
        if (!fs::is_directory(fs::symlink_status(entry.path(), ec))) continue;
        if (ownerHasEnded(name, kHandOverPrefix)) fs::remove(entry.path(), ec);   // only when empty
        else if (ownerHasEnded(name, kJobPrefix) || ownerHasEnded(name, kClaimedPrefix)) ended.push_back(entry.path());
    }
    for (const auto& folder : ended) {
        // The claimed name keeps the random part and takes this process as owner: ~KFjob.100.5.ab
        // claimed by process 200 started at 9 becomes ~KFrecover.200.9.ab. Other recoveries then
        // see a living owner and leave it alone.
        try {
            // Claimed by a rename: of two recoveries at once, only the one whose rename succeeds goes on.
            const fs::path claimed = temp / (ownerPrefix(kClaimedPrefix) + folder.filename().string().substr(folder.filename().string().rfind('.') + 1));
            std::error_code renamed;
            fs::rename(folder, claimed, renamed);
            if (renamed) continue;
            RecoveredJob job = recoverFolder(claimed, temp);
            kf::core::logWarning("the scan job of " + folder.filename().string() + " ended without finishing: " +
                                 std::to_string(job.pagesSaved) + " page(s) saved in " + std::to_string(job.saved.size()) + " file(s)" +
                                 (job.folder.empty() ? std::string() : " in " + job.folder.string()) + ", " +
                                 std::to_string(job.sheetsToScanAgain) + " sheet(s) to scan again, " +
                                 std::to_string(job.removedFiles) + " other file(s) removed");
            recovered.push_back(std::move(job));
        } catch (...) {
            // A failure ends the work on this folder alone; the loop goes on with the next.
            kf::core::hresultFromCurrentException("recovering " + folder.string());
        }
    }
    return recovered;
}

} // namespace kf::shared
