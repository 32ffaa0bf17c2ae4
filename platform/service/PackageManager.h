#pragma once
// Whether the package manager is at work: dpkg (and apt, which runs it) holds a lock on its frontend lock
// file for as long as it installs or removes anything, and the kernel drops that lock when dpkg ends,
// however it ends. The lock is only looked at, never taken, so asking never delays an installation.
#include <filesystem>

namespace kf::service {

enum class LockState { Free, Held, Unknown };

// dpkg's frontend lock: /var/lib/dpkg/lock-frontend; with KEYFOLD_ROOT set, the same path below it, so
// tests and demos never see this machine's dpkg.
std::filesystem::path packageManagerLock();

// Whether any process holds a lock on the file. Where the file can be read the kernel is asked directly
// (an open file description's lock test); where it cannot (dpkg's lock is 0640 root), the kernel's list of
// locks, which every user may read, is searched for the file's device and inode. A missing file is Free;
// Unknown when neither way answers (the folder cannot be searched, the list cannot be read).
LockState lockState(const std::filesystem::path& file);

// Whether an installer runs now: packageManagerLock() is held. Unknown answers false and is logged once.
bool installerRuns();

} // namespace kf::service
