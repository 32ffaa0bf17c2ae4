#pragma once
// UpdateDownload: one update package fetched on a worker thread and checked before anybody may open it.
//
// The package goes into a fresh 0700 folder below the user's temporary folder, under a name taken from
// its address. Once it is complete it must have the list entry's Size and Sha256, and its control data
// must name the entry's Package and Version, newer than the installed one. A package that fails any
// check, and every partial file, is deleted with its folder.
//
// Progress and the end are handed to the thread that created the object, through its message queue;
// nothing is handed on after the object is destroyed. The destructor aborts a running transfer and joins
// the worker. Methods: the creating thread only.
#include "platform/core/HResult.h"
#include "platform/core/Types.h"
#include "updates/UpdateList.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kf::updates {

// How a download ended.
enum class DownloadEnd {
    Verified, // the package passed every check: file() may be handed to the installer
    Refused,  // it arrived but failed a check; it is deleted
    Failed,   // the transfer or the file failed; nothing is kept
    Aborted,  // abort() stopped it; nothing is kept
    NoData,   // the server sent an empty body; nothing is kept
};

struct DownloadEvents {
    // The status string to show: 1002 connecting, 1003 first byte, 1004 complete.
    std::function<void(unsigned stringId)> status;
    // Whole percentages, each once, in order (0 to 100) when the size is known.
    std::function<void(int percent)> percent;
    std::function<void(DownloadEnd end, const std::string& reason)> finished;
};

// The file name a download gets from its address: the last segment of the path, percent-decoded, the
// query and fragment dropped; only letters, digits and "._+~-" and never "." or ".."; "update.deb" when
// nothing usable is left.
std::string downloadFileName(std::string_view url);

// How long a package of the listed size may take, connection included: five minutes plus a second for
// every 64 KiB, so a server that sends slowly but never stops cannot hold the download for good.
std::chrono::milliseconds packageDeadline(std::uint64_t bytes);

class UpdateDownload {
public:
    // The whole transfer must end within deadline (zero: packageDeadline of the entry's size), else
    // finished(Failed) says that the server did not send the whole package in time.
    UpdateDownload(UpdateEntry entry, std::filesystem::path caFile, DownloadEvents events,
                   std::chrono::milliseconds deadline = std::chrono::milliseconds::zero());
    ~UpdateDownload();
    UpdateDownload(const UpdateDownload&) = delete;
    UpdateDownload& operator=(const UpdateDownload&) = delete;

    // Starts the worker. E_UNEXPECTED when already started; the error of making the folder or the file.
    HRESULT start();
    // Stops the transfer at once; finished(Aborted) follows.
    void abort();
    // The package's path (valid after finished(Verified)); its folder is left for the installer.
    const std::filesystem::path& file() const;
    bool isRunning() const;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

} // namespace kf::updates
