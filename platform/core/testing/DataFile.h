#pragma once
// Test support: a file in the installation's data folder (Profiles, Help, templates) for the life of the
// object. The data folder is the build tree's staging folder, shared by every test program, so a test
// gives its files names of its own (uniqueTestName).
#include <filesystem>
#include <string>
#include <string_view>

namespace kf::testing {

class ScopedDataFile {
public:
    // relativePath below the installation's data folder ("Profiles/<scanner>.kf").
    ScopedDataFile(const std::filesystem::path& relativePath, std::string_view bytes);
    ~ScopedDataFile();
    ScopedDataFile(const ScopedDataFile&) = delete;
    ScopedDataFile& operator=(const ScopedDataFile&) = delete;
    const std::filesystem::path& path() const { return m_path; }
private:
    std::filesystem::path m_path;
};

// "<base> <test name> <pid>": a name no other test or test process uses at the same time.
std::string uniqueTestName(std::string_view base);

} // namespace kf::testing
