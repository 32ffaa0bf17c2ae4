#pragma once
// Test support: a small file system that a test can fill, for the faults of a full disk.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace kf::testing {

struct SmallDiskRun {
    bool ran = false;
    std::string skipReason;  // why the machine could not give the file system, when it did not run
    std::string answer;      // what body answered
};

// Runs body in a child process with a mount namespace of its own, where a tmpfs of sizeBytes is mounted
// on folder (which must exist); body's answer comes back as text. Needs root (as CI runs); otherwise, or
// when the kernel refuses, nothing runs and skipReason says why.
SmallDiskRun runOnSmallDisk(const std::filesystem::path& folder, std::size_t sizeBytes,
                            const std::function<std::string()>& body);

// Fills the file system that holds folder until a write fails for lack of space.
void fillDisk(const std::filesystem::path& folder);

} // namespace kf::testing
