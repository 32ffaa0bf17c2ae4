#pragma once
// FileLock: an exclusive advisory lock on a lock file, shared by every process of the machine and held
// from construction to destruction, for read-modify-write of files that several processes change. The
// lock file is created when missing and left in place.
#include <filesystem>

namespace kf::core {

class FileLock {
public:
    // Waits for the lock. Throws HResultError when the lock file cannot be opened or locked.
    explicit FileLock(const std::filesystem::path& lockFile);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int m_fd = -1;
};

} // namespace kf::core
