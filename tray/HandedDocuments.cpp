#include "tray/HandedDocuments.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace kf::tray {
namespace fs = std::filesystem;
namespace {

// The extensions of the documents a job delivers (images, OCR texts, PDF). The programs' own files in the
// folder (locks, records, job files) have none of them.
constexpr std::array<std::string_view, 16> kDocumentExtensions{
    ".bmp", ".tif", ".tiff", ".gif", ".png", ".jpg", ".jpeg", ".jp2",
    ".pdf", ".txt", ".rtf", ".doc", ".csv", ".xls", ".htm", ".html"};

bool isDocumentName(const fs::path& file)
{
    const std::string extension = kf::core::toLower(file.extension().string());
    return std::find(kDocumentExtensions.begin(), kDocumentExtensions.end(), extension) != kDocumentExtensions.end();
}

bool isOldEnough(fs::file_time_type written, fs::file_time_type now, std::chrono::hours maxAge)
{
    return written <= now && now - written >= maxAge;
}

// Removes one old document; false when it is not one to remove or cannot be removed.
bool removeWhenOld(const fs::path& file, fs::file_time_type now, std::chrono::hours maxAge)
{
    try {
        // Opened without following a link at the name, and only a regular file of this user; the name is
        // removed only while it still names the file that was checked.
        const kf::core::OwnedInputFile opened(file);
        std::error_code ec;
        const auto written = fs::last_write_time(file, ec);
        if (ec || !isOldEnough(written, now, maxAge)) return false;
        if (opened.removeIfSame()) return true;
        kf::core::logWarning("TrayWatch: the old document " + file.string() + " cannot be removed; it stays");
    } catch (const kf::core::HResultError&) {
        // A link, another user's file or one that went meanwhile: not ours to remove.
    }
    return false;
}

} // namespace

int removeOldHandedDocuments(const fs::path& folder, fs::file_time_type now, std::chrono::hours maxAge)
{
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statError;
        // symlink_status: a link is judged as the link, never by what it points at.
        if (it->symlink_status(statError).type() != fs::file_type::regular || statError) continue;
        if (!isDocumentName(it->path())) continue;
        if (removeWhenOld(it->path(), now, maxAge)) ++removed;
    }
    if (ec && ec != std::errc::no_such_file_or_directory)
        kf::core::logWarning("TrayWatch: the folder " + folder.string() + " cannot be read for old documents: " + ec.message());
    return removed;
}

void removeOldHandedDocuments()
{
    try {
        const fs::path folder = kf::core::ensureFolder(kf::core::Folder::Temp);
        const int removed = removeOldHandedDocuments(folder, fs::file_time_type::clock::now(), kHandedDocumentAge);
        kf::core::logInfo("TrayWatch: " + std::to_string(removed) + " document(s) older than " +
                          std::to_string(kHandedDocumentAge.count() / 24) + " days removed from " + folder.string());
    } catch (...) {
        kf::core::hresultFromCurrentException("removing old documents from the temporary folder");
    }
}

} // namespace kf::tray
