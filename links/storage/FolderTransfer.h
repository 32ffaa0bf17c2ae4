#pragma once
// The folder transfer's work once the broker has given the job's documents: the destination folder with
// its layout subfolder, the CD capacity check, moving every document (with an HTML document's picture
// folder), the CD writer offer and opening the folder. Every step is a line of the job log.
#include "links/storage/StorageSettings.h"
#include "platform/core/HResult.h"
#include "platform/core/Time.h"
#include "shared/LinkLog.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kf::core {
class FolderMoveBatch;
}

namespace kf::links::storage {

// The special-handling word that asks the broker to start the CD writer.
inline constexpr DWORD kBurnToCd = 0x1003;

// The picture folder an HTML document refers to ("Scan0001_Dir" for links "Scan0001_Dir/..."): only
// for file names ending in ".htm" or ".html" (any case), and only when the name is one path component
// naming a real folder (not a symbolic link) beside the document.
std::optional<std::string> htmlPictureFolder(const std::string& document);

class FolderTransfer {
public:
    using Today = std::function<kf::core::LocalTime()>;

    // The log, the job log's name, the destination and the moved-file counter belong to the caller and
    // must outlive the transfer. today gives the date of the layout folders (local time when empty).
    FolderTransfer(kf::agents::LinkLog& log, std::string jobLogName, StorageLinkEntry& entry, int& movedCount,
                   Today today = {});

    // The destination folder before the layout: the entry's location, relocated when it is a stale
    // default archive, created with its parents (the result of that creation is checked later).
    std::string prepareDestination();
    // Files the documents into destination (plus the layout subfolder). S_OK; E_ABORT when the user
    // cancels at the CD notice; E_FAIL when the folder cannot be made or a document cannot be moved.
    // special receives kBurnToCd when the user starts the CD writer.
    HRESULT deliver(std::string destination, const std::vector<std::string>& documents, DWORD& special);
    // Writes one line into the job log.
    void log(const std::string& line);

private:
    HRESULT checkCdCapacity(const std::vector<std::string>& documents, std::uint64_t& total, bool& limitSet);
    HRESULT moveDocument(const std::string& document, const std::string& destination, kf::core::FolderMoveBatch& batch);
    // Removes the sources of the documents the batch copied, once their copies are on disk; logs each that
    // stays. Whether none stays.
    bool removeCopiedSources(kf::core::FolderMoveBatch& batch);
    // Names in the job log the documents of a failed transfer that are still where they were.
    void logKept(const std::vector<std::string>& documents);
    HRESULT movePictureFolder(const std::string& document, const std::string& name, const std::string& destination);
    void offerCdWriter(std::uint64_t total, DWORD& special);
    void openFolder(const std::string& destination);

    kf::agents::LinkLog& m_log;
    std::string m_jobLogName;
    StorageLinkEntry& m_entry;
    int& m_movedCount;
    Today m_today;
};

} // namespace kf::links::storage
