#pragma once
// The folder of a test fixture for the ctest run this process belongs to, so that two runs on one build
// never share (and restart) each other's servers.
#include <filesystem>

namespace kf::testing {

// base/run-<pid of the nearest ctest ancestor>; base itself outside ctest, or when a process on the way
// cannot be read.
std::filesystem::path ctestRunFolder(const std::filesystem::path& base);

} // namespace kf::testing
