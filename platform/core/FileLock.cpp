/*
 * Opens a lock file and holds flock's exclusive lock through that descriptor until the destructor
 * closes it.
 */
#include "platform/core/FileLock.h"

#include "platform/core/HResult.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kf::core {

FileLock::FileLock(const std::filesystem::path& lockFile)
{
    m_fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (m_fd < 0) throwErrno(errno, "open " + lockFile.string());
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            // close can change errno, so the cause is kept first for the exception.
            const int error = errno;
            ::close(m_fd);
            throwErrno(error, "lock " + lockFile.string());
        }
    }
}

FileLock::~FileLock()
{
    ::close(m_fd);
}

} // namespace kf::core
