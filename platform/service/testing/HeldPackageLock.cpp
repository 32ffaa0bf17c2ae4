/*
 * Takes a write lock without waiting and gives it up by closing the descriptor.
 */
#include "platform/service/testing/HeldPackageLock.h"

#include "platform/service/PackageManager.h"

#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace kf::service::testing {

HeldPackageLock::HeldPackageLock()
{
    const auto file = packageManagerLock();
    std::filesystem::create_directories(file.parent_path());
    m_fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    // Zeroed start and length cover the whole file; F_OFD_SETLK also demands a zero l_pid.
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (m_fd < 0 || ::fcntl(m_fd, F_OFD_SETLK, &lock) != 0) {
        release();
        throw std::runtime_error("the package manager's lock cannot be taken: " + file.string());
    }
}

HeldPackageLock::~HeldPackageLock() { release(); }

void HeldPackageLock::release()
{
    if (m_fd >= 0) ::close(m_fd);
    // Makes a second release, such as the destructor's, do nothing.
    m_fd = -1;
}

} // namespace kf::service::testing
