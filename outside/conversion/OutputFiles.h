#pragma once
// Output files that never take the place of a file the component did not write: each is written under a
// hidden name of its own in the output's folder and then given its real name, or the next free variant
// of it ("scan_2.jpg") when another file has that name.
#include <filesystem>
#include <string_view>

namespace kf::conversion {

// The path of file with its extension replaced ("dir/page.bmp", ".jpg" -> "dir/page.jpg").
std::filesystem::path withExtension(const std::filesystem::path& file, std::string_view extension);

class WorkFile {
public:
    // Claims a new empty file beside source whose name ends in extension; it gets source's permissions,
    // which the written file keeps. Throws HResultError.
    WorkFile(const std::filesystem::path& source, std::string_view extension);
    // Removes the file unless it was published.
    ~WorkFile();
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // Gives the written file the name wanted, or the first free "<stem>_<n><extension>" (n from 2), and
    // answers that name. The name is claimed atomically; no file is replaced. Throws HResultError.
    std::filesystem::path publish(const std::filesystem::path& wanted);

private:
    std::filesystem::path m_path;
    bool m_published = false;
};

} // namespace kf::conversion
