/*
 * Serialises uploads across processes with an exclusive flock on a file in the temporary folder.
 * acquire() polls for the lock until its timeout, and release() or the destructor gives it up by
 * closing the descriptor.
 */
#include "platform/net/detail/NameClaimLock.h"

#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace kf::net::detail {

// Call release() before acquiring again, because the new descriptor overwrites m_fd.
std::string NameClaimLock::acquire(std::chrono::milliseconds timeout)
{
    std::filesystem::path file;
    try {
        file = kf::core::ensureFolder(kf::core::Folder::Temp) / "ftp-names.lock";
    } catch (const kf::core::HResultError& error) {
        return std::string("The lock of the upload names cannot be made: ") + error.what();
    }
    m_fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) return "The lock of the upload names " + file.string() + " cannot be opened: " + std::strerror(errno);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, since closing the file in release() may change errno.
        const int error = errno;
        if (error != EWOULDBLOCK && error != EINTR) {
            release();
            return "The lock of the upload names " + file.string() + " cannot be taken: " + std::strerror(error);
        }
        // Checked after an attempt, so a timeout of zero still tries once.
        if (std::chrono::steady_clock::now() >= deadline) {
            release();
            return "Another upload held the choice of names for longer than " +
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s.";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

void NameClaimLock::release() noexcept
{
    // Closing drops the lock; the file itself stays for the next upload.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

} // namespace kf::net::detail
