#include "platform/core/FolderMoveBatch.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/detail/FileCopy.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kf::core {
namespace {

// Copies kept open for their flush; past this many the open ones are flushed at once, so a job of any
// size stays within the process's descriptors.
constexpr int kMostOpenCopies = 64;

bool onOtherFileSystem(const fs::path& source, const fs::path& folder, bool& isRegularFile)
{
    struct stat file{};
    struct stat directory{};
    isRegularFile = ::lstat(source.c_str(), &file) == 0 && S_ISREG(file.st_mode);
    return isRegularFile && ::stat(folder.c_str(), &directory) == 0 && file.st_dev != directory.st_dev;
}

// Waits for the copy's data and size to reach the disk and closes it. Answers 0 or the errno.
int flushAndClose(int& descriptor)
{
    int error = ::fdatasync(descriptor) == 0 ? 0 : errno;
    if (::close(std::exchange(descriptor, -1)) != 0 && error == 0) error = errno;
    return error;
}

} // namespace

FolderMoveBatch::FolderMoveBatch(fs::path folder) : m_folder(std::move(folder)) {}

FolderMoveBatch::~FolderMoveBatch()
{
    for (auto& [source, copy] : m_copies) {
        if (copy.descriptor >= 0) ::close(copy.descriptor);
        if (!copy.named) ::unlink(copy.companion.c_str());
    }
}

void FolderMoveBatch::stage(const fs::path& source)
{
    bool isRegularFile = false;
    if (m_copies.contains(source) || !onOtherFileSystem(source, m_folder, isRegularFile)) return;
    if (m_copies.empty()) detail::removeStaleCompanions(m_folder);
    if (m_openCopies >= kMostOpenCopies && flushCopies() != ERROR_SUCCESS) return;
    Copy copy{companionPath(m_folder / source.filename())};
    int error = 0;
    copy.descriptor = detail::copyIntoNewFile(source, copy.companion, error);
    if (copy.descriptor < 0) return;   // move() tries this source on its own and reports what fails
    m_copies.emplace(source, std::move(copy));
    ++m_openCopies;
    m_flushed = false;
}

DWORD FolderMoveBatch::flushCopies()
{
    // The disk has been writing every copy since it was made: waiting for each in turn mostly finds it done.
    int failure = 0;
    for (auto it = m_copies.begin(); it != m_copies.end();) {
        Copy& copy = it->second;
        if (copy.descriptor >= 0) {
            --m_openCopies;
            if (const int error = flushAndClose(copy.descriptor); error != 0) {
                // Not known to be on disk: the copy goes, and its source moves on its own.
                ::unlink(copy.companion.c_str());
                it = m_copies.erase(it);
                if (failure == 0) failure = error;
                continue;
            }
        }
        ++it;
    }
    m_flushed = true;
    return failure == 0 ? ERROR_SUCCESS : win32FromErrno(failure);
}

DWORD FolderMoveBatch::move(const fs::path& source, const fs::path& target)
{
    if (!m_flushed) flushCopies();
    const auto it = m_copies.find(source);
    if (it == m_copies.end()) return moveFile(source, target, false);
    if (it->second.named) return ERROR_FILE_NOT_FOUND;   // moved already: its source only waits for finish()
    const int error = detail::linkWithoutReplacing(it->second.companion, target);
    if (error == EEXIST) return ERROR_FILE_EXISTS;
    if (error != 0) return win32FromErrno(error);
    it->second.named = true;
    return ERROR_SUCCESS;
}

bool FolderMoveBatch::hasMoved(const fs::path& source) const
{
    const auto it = m_copies.find(source);
    return it != m_copies.end() && it->second.named;
}

std::vector<FolderMoveBatch::KeptSource> FolderMoveBatch::finish()
{
    std::vector<KeptSource> kept;
    bool anyNamed = false;
    for (const auto& [source, copy] : m_copies) anyNamed = anyNamed || copy.named;
    if (!anyNamed) return kept;
    const int folderError = detail::syncFolder(m_folder);
    for (auto it = m_copies.begin(); it != m_copies.end();) {
        if (!it->second.named) {
            ++it;
            continue;
        }
        if (folderError != 0) kept.push_back({it->first, win32FromErrno(folderError)});
        else if (::unlink(it->first.c_str()) != 0) kept.push_back({it->first, win32FromErrno(errno)});
        it = m_copies.erase(it);
    }
    return kept;
}

} // namespace kf::core
