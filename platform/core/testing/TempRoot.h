#pragma once
// Test support: a fresh KEYFOLD_ROOT below the system temp folder for the life of the object, so a
// test never touches the real user's files. Removed with everything in it afterwards.
#include <filesystem>
#include <string>

namespace kf::testing {

class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    const std::filesystem::path& path() const { return m_path; }
private:
    std::filesystem::path m_path;
    std::string m_previous;
    bool m_hadPrevious = false;
};

// Writes a file with the given bytes, creating its folders.
void writeTestFile(const std::filesystem::path& file, std::string_view bytes);

} // namespace kf::testing
