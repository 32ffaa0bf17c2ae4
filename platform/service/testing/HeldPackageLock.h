#pragma once
// Test support: holds dpkg's frontend lock as dpkg does while it installs, at packageManagerLock() (below the
// test's KEYFOLD_ROOT), for the life of the object. The lock belongs to the object's own open file, so the
// asking code of the same process cannot drop it by closing its own descriptor of the file.
#include <filesystem>

namespace kf::service::testing {

class HeldPackageLock {
public:
    HeldPackageLock();  // throws std::runtime_error when the lock cannot be taken
    ~HeldPackageLock();
    HeldPackageLock(const HeldPackageLock&) = delete;
    HeldPackageLock& operator=(const HeldPackageLock&) = delete;
    void release();

private:
    int m_fd = -1;
};

} // namespace kf::service::testing
