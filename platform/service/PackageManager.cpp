#include "platform/service/PackageManager.h"

#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kf::service {
namespace {

constexpr const char* kLockFile = "/var/lib/dpkg/lock-frontend";
constexpr const char* kKernelLockList = "/proc/locks";

// Asks the kernel whether a write lock on the whole file would conflict with anybody's lock.
LockState testLock(int fd)
{
    struct flock probe{};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return LockState::Unknown;
    return probe.l_type == F_UNLCK ? LockState::Free : LockState::Held;
}

// Searches the kernel's lock list for a lock on the file. Its lines read
// "<n>: POSIX  ADVISORY  WRITE <pid> <major>:<minor>:<inode> <start> <end>", major and minor in hex; a
// line whose kind is "->" is a process waiting for a lock, not holding one.
LockState searchLockList(const struct stat& file)
{
    std::ifstream list(kKernelLockList);
    if (!list) return LockState::Unknown;
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, " %02x:%02x:%llu ", major(file.st_dev), minor(file.st_dev),
                  static_cast<unsigned long long>(file.st_ino));
    std::string line;
    while (std::getline(list, line)) {
        if (line.find(" -> ") != std::string::npos) continue;
        if (line.find(wanted) != std::string::npos) return LockState::Held;
    }
    return list.bad() ? LockState::Unknown : LockState::Free;
}

} // namespace

std::filesystem::path packageManagerLock()
{
    const std::filesystem::path root = kf::core::keyfoldRoot();
    return root.empty() ? std::filesystem::path(kLockFile) : root / std::filesystem::path(kLockFile).relative_path();
}

LockState lockState(const std::filesystem::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        const LockState state = testLock(fd);
        ::close(fd);
        return state;
    }
    if (errno == ENOENT) return LockState::Free;
    if (errno != EACCES && errno != EPERM) return LockState::Unknown;
    struct stat status{};
    if (::stat(file.c_str(), &status) != 0) return errno == ENOENT ? LockState::Free : LockState::Unknown;
    return searchLockList(status);
}

bool installerRuns()
{
    const auto file = packageManagerLock();
    const LockState state = lockState(file);
    static std::atomic<bool> toldUnknown{false};
    if (state == LockState::Unknown && !toldUnknown.exchange(true))
        kf::core::logWarning("whether an installer runs is not known: the lock " + file.string() +
                             " can be neither tested nor found in the kernel's lock list; taken as none");
    return state == LockState::Held;
}

} // namespace kf::service
