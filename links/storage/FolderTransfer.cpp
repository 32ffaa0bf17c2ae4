/*
 * Files a job's documents into a storage folder and writes the steps to the job log.
 * prepareDestination settles and creates the base folder; deliver takes that path, adds the layout
 * subfolder, asks checkCdCapacity, stages the readable documents in a FolderMoveBatch and moves
 * them one by one. Sources the batch has copied go only when removeCopiedSources finishes it, so
 * that call follows the moves on success and on failure alike. The first failing step ends the
 * transfer with its result, and logKept then names the documents still at their source. The CD
 * offer and the opening of the folder come last and do not change the result.
 */
#include "links/storage/FolderTransfer.h"

#include "links/storage/StorageLocation.h"
#include "platform/core/Files.h"
#include "platform/core/FolderMoveBatch.h"
#include "platform/core/Format.h"
#include "platform/core/Text.h"
#include "platform/shell/Launch.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Messages.h"
#include "shared/Directories.h"
#include "shared/ResourceStrings.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace kf::links::storage {
namespace {

// "/in/a.htm" gives "/in"; a path without a slash gives an empty string.
std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string fileNameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool endsWithNoCase(std::string_view text, std::string_view suffix)
{
    // The size test comes first: without it the subtraction would wrap around for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() && kf::core::equalsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

bool isFolder(const std::string& path)
{
    // With the error_code overload a path that cannot be examined counts as no folder instead of
    // throwing.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// A document the transfer can take: a regular file that opens for reading.
bool opensForReading(const std::string& document)
{
    std::error_code ec;
    if (document.empty() || !fs::is_regular_file(document, ec)) return false;
    std::ifstream file(document, std::ios::binary);
    return file.is_open();
}

// The free names a document may try in its destination before the transfer gives up on it.
constexpr int kNameAttempts = 10000;

std::string joinFolder(const std::string& folder, const std::string& name)
{
    // A folder that ends in a slash gets no second one: "/out/" and "/out" both give "/out/a.jpg".
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

} // namespace

std::optional<std::string> htmlPictureFolder(const std::string& document)
{
    const std::string fileName = fileNameOf(document);
    if (!endsWithNoCase(fileName, ".htm") && !endsWithNoCase(fileName, ".html")) return std::nullopt;
    std::string text;
    try {
        text = kf::core::readFile(document);
    } catch (...) {
        // A page that cannot be read counts as one without pictures, so the search itself never
        // ends a transfer.
        return std::nullopt;
    }
    // Only the first "_Dir/" counts, and the name runs back from it to the nearest quote. In <img
    // src="Scan0001_Dir/p1.jpg"> the text before the marker ends in "Scan0001, the quote and all
    // before it are dropped, and "_Dir" is put back: Scan0001_Dir.
    const auto marker = text.find("_Dir/");
    if (marker == std::string::npos) return std::nullopt;
    std::string_view before(text.data(), marker);
    if (const auto quote = before.rfind('"'); quote != std::string_view::npos) before.remove_prefix(quote + 1);
    const std::string name = std::string(before) + "_Dir";
    // The name comes from the document's content: it must stay one folder beside the document.
    fs::path folder;
    try {
        folder = kf::core::childPath(folderOf(document), name);
    } catch (const kf::core::HResultError&) {
        return std::nullopt;
    }
    std::error_code ec;
    // symlink_status looks at the entry itself and does not follow it, so a link to a folder is
    // turned down here.
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return std::nullopt;
    return name;
}

// entry and movedCount are held by reference, so the count goes up in the caller's own variable.
// An empty today is replaced at once, because calling an empty std::function throws.
FolderTransfer::FolderTransfer(kf::agents::LinkLog& log, std::string jobLogName, StorageLinkEntry& entry, int& movedCount,
                               Today today)
    : m_log(log), m_jobLogName(std::move(jobLogName)), m_entry(entry), m_movedCount(movedCount),
      m_today(today ? std::move(today) : Today([] { return kf::core::localTimeNow(); }))
{
}

void FolderTransfer::log(const std::string& line) { m_log.WriteLine(m_jobLogName, line); }

void FolderTransfer::logKept(const std::vector<std::string>& documents)
{
    // Existence is tested now, after the failure, so documents that have already left their source
    // are not listed. Empty names are skipped, and with nothing left no line is written.
    std::string kept;
    std::error_code ec;
    for (const std::string& document : documents)
        if (!document.empty() && fs::exists(document, ec)) kept += (kept.empty() ? "" : ", ") + document;
    if (!kept.empty()) log("The documents not delivered stay where they are: " + kept);
}

std::string FolderTransfer::prepareDestination()
{
    // The relocation must come before Location is read, or the stale path would be created and
    // returned.
    relocateDefaultArchive(m_entry);
    const std::string destination = m_entry.Location;
    // A relative location would land wherever the broker happens to run: it is never created.
    if (isUsableLocation(destination)) kf::shared::CreateDirectoryPath(destination);
    // An unusable location is returned as it stands; deliver refuses it and names it in the log.
    return destination;
}

HRESULT FolderTransfer::deliver(std::string destination, const std::vector<std::string>& documents, DWORD& special)
{
    const std::string first = documents.empty() ? std::string() : documents.front();
    if (isUsableLocation(destination)) {
        // No layout folder comes back for the root layout, or for the type layout when the first
        // document has no extension; the documents then go straight into the destination.
        // Otherwise one subfolder, chosen once from the date or the first document, takes the
        // whole job.
        if (const auto layout = layoutFolder(m_entry.Layout, m_today(), first)) {
            destination = joinFolder(destination, layout->name);
            std::error_code ec;
            fs::create_directory(destination, ec);   // one level; whether it exists is checked below
            log(layout->logLine);
        }
    }
    // The location is tested again because a relative path might happen to name a folder under the
    // working directory and would then pass isFolder alone.
    if (!isUsableLocation(destination) || !isFolder(destination)) {
        log(kf::core::formatMessage(kf::shared::LoadResourceString(1009), {destination}));
        logKept(documents);
        return E_FAIL;
    }

    std::uint64_t total = 0;
    bool limitSet = false;
    // Asked before anything is staged or moved, so a cancel leaves each document at its source.
    if (const HRESULT hr = checkCdCapacity(documents, total, limitSet); hr != S_OK) {
        logKept(documents);
        return hr;
    }

    // Documents from another file system are copied ahead and reach the disk together; each is named, and
    // its source goes, only once its copy is on disk.
    kf::core::FolderMoveBatch batch(destination);
    // Unreadable documents are passed over here without a word; moveDocument logs them and fails
    // when their turn comes.
    for (const std::string& document : documents)
        if (opensForReading(document)) batch.stage(document);
    for (auto document = documents.begin(); document != documents.end(); ++document)
        if (const HRESULT hr = moveDocument(*document, destination, batch); hr != S_OK) {
            // Documents moved before the failing one stay delivered, so their copied sources must
            // still be removed. The kept list starts at the failing document and runs to the end
            // of the job.
            removeCopiedSources(batch);
            logKept({document, documents.end()});
            return hr;
        }
    // A source that stays behind fails the transfer even though its copy has arrived. The whole
    // list goes to logKept, which picks out those still there.
    if (!removeCopiedSources(batch)) {
        logKept(documents);
        return E_FAIL;
    }

    if (limitSet) offerCdWriter(total, special);
    openFolder(destination);
    return S_OK;
}

HRESULT FolderTransfer::checkCdCapacity(const std::vector<std::string>& documents, std::uint64_t& total, bool& limitSet)
{
    // For other destinations, or with the notice switched off, limitSet stays false and deliver
    // later skips the CD writer offer.
    if (!m_entry.IsCdEntry || !m_entry.NotifyReadyToBurn5inch) return S_OK;
    limitSet = true;
    total = stagedKilobytes(m_entry.Location);
    const auto firstKb = documents.empty() ? std::nullopt : fileKilobytes(documents.front());
    // Without a size for the first document the job cannot be estimated: the check passes, and
    // total holds only what is staged already.
    if (!firstKb) return S_OK;
    const std::uint64_t count = documents.size();
    if (total + estimatedJobKilobytes(count, *firstKb) > kCdLimitKb) {
        const std::string notice = kf::shared::LoadResourceString(1000);
        const std::string caption = kf::shared::LoadResourceString(1001);
        log(notice + ": " + caption);
        if (kf::ui::messageBox(kf::ui::Window(), notice, caption, kf::ui::MB_OKCANCEL | kf::ui::MB_ICONINFORMATION) !=
            kf::ui::IDOK) {
            log("User cancelled transfer operation.");
            return E_ABORT;
        }
    }
    // The first document's size stands for each of them: with 1000 KB staged, 10 documents and a
    // first one of 200 KB, total becomes 1000 + 10 * 200 = 3000 KB. offerCdWriter compares this
    // sum.
    total += count * *firstKb;
    return S_OK;
}

bool FolderTransfer::removeCopiedSources(kf::core::FolderMoveBatch& batch)
{
    // finish hands back the sources it could not remove, each with its error; an empty list is
    // success.
    const auto kept = batch.finish();
    for (const auto& source : kept)
        log("- Unable to remove " + source.source.string() + " after its copy (last error value " + std::to_string(source.error) +
            " (\"" + kf::core::messageForWin32(source.error) + "\"))");
    return kept.empty();
}

HRESULT FolderTransfer::moveDocument(const std::string& document, const std::string& destination, kf::core::FolderMoveBatch& batch)
{
    // A source moved already (a document listed twice) only waits for its removal: it is gone as a document.
    if (!opensForReading(document) || batch.hasMoved(document)) {
        log("Unable to find source file \"" + document + "\".");
        return E_FAIL;
    }
    // Looked up before the move, because the page is read at its source path, which may be gone
    // afterwards.
    const std::optional<std::string> pictures = htmlPictureFolder(document);
    // A file (or a link) that has the name already stays as it is: the document takes the next free name
    // ("scan_2.jpg", "scan_3.jpg" ...), each claimed without replacing anything.
    const std::string name = fileNameOf(document);
    // Only the last point splits the name: "a.tar.gz" becomes "a.tar" and ".gz", so the next try
    // is "a.tar_2.gz". A name that only begins with a point, such as ".scan", is all stem and
    // becomes ".scan_2".
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    std::string target = joinFolder(destination, name);
    DWORD error = batch.move(document, target);
    // Only a taken name leads to another try; any other error ends the loop at once and goes on to
    // the plain copy below. n runs from 2 to 9999.
    for (int n = 2; (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) && n < kNameAttempts; ++n) {
        const std::string taken = target;
        target = joinFolder(destination, stem + "_" + std::to_string(n) + extension);
        if (n == 2) log("- " + taken + " exists: the document takes the next free name");
        error = batch.move(document, target);
    }
    if (error == ERROR_SUCCESS) {
        log("- Moved " + document + " to " + target);
        ++m_movedCount;
    } else {
        log("- Unable to move " + document + " to " + target);
        if (kf::core::copyFile(document, target, false) != ERROR_SUCCESS) {
            log("- Unable to copy " + document + " to " + target + ", either");
            return E_FAIL;
        }
        log("- Copied " + document + " to " + target);
        kf::core::deleteFile(document);
    }
    // The picture folder goes with its document, after a copy too: left behind, the moved page has no pictures.
    return pictures ? movePictureFolder(document, *pictures, destination) : S_OK;
}

HRESULT FolderTransfer::movePictureFolder(const std::string& document, const std::string& name, const std::string& destination)
{
    // The folder keeps its name at the destination, unlike a document whose name is taken, because
    // the links inside the page spell that name out. If the move fails, the transfer fails
    // although the page itself has arrived.
    const std::string source = joinFolder(folderOf(document), name);
    const DWORD error = kf::core::moveFile(source, joinFolder(destination, name), false);
    if (error == ERROR_SUCCESS) {
        log("- Moved files referenced by HTML doc from \"" + source + "\" to \"" + destination + "\" using MoveFile()\r\n");
        return S_OK;
    }
    log("- Unable to move files referenced by HTML doc from \"" + source + "\" to \"" + destination +
        "\" using MoveFileEx (last error value " + std::to_string(error) + " (\"" + kf::core::messageForWin32(error) +
        "\"))\r\n");
    return E_FAIL;
}

void FolderTransfer::offerCdWriter(std::uint64_t total, DWORD& special)
{
    // A total equal to the threshold brings no offer yet. special is written only when the user
    // accepts; otherwise the caller's value stands.
    if (total <= kCdWizardKb) return;
    const std::string offer = kf::shared::LoadResourceString(1002);
    const std::string caption = kf::shared::LoadResourceString(1001);
    log(offer + ": " + caption);
    if (kf::ui::messageBox(kf::ui::Window(), offer, caption, kf::ui::MB_OKCANCEL | kf::ui::MB_ICONINFORMATION) ==
        kf::ui::IDOK) {
        log("User started CD writer wizard.");
        special = kBurnToCd;
    }
}

void FolderTransfer::openFolder(const std::string& destination)
{
    if (!m_entry.OpenFolder) {
        log("User does not wish to open the folder containing the destination file.");
        return;
    }
    log("User wishes to open the folder containing the destination file.");
    // The documents are already in place, so a folder that does not open is only logged.
    if (kf::shell::openWithDefaultProgram(destination) == S_OK) log("The folder has been opened.");
    else log("We were unable to open the folder.");
}

} // namespace kf::links::storage
