#pragma once
// FTP has no store that refuses to replace a file: the choice of a free name and the start of its store
// (when the server creates the file) are one step for this user's agents, under a lock of the user's
// private temporary folder. The wait for it is bounded.
#include <chrono>
#include <string>

namespace kf::net::detail {

class NameClaimLock {
public:
    NameClaimLock() = default;
    NameClaimLock(const NameClaimLock&) = delete;
    NameClaimLock& operator=(const NameClaimLock&) = delete;
    ~NameClaimLock() { release(); }

    // Empty when the lock is had; else why not: the lock file cannot be opened, or another upload holds the
    // lock longer than timeout.
    std::string acquire(std::chrono::milliseconds timeout);
    void release() noexcept;

private:
    int m_fd = -1;
};

} // namespace kf::net::detail
