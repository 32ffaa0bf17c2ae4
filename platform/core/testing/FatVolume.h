#pragma once
// Test support: a small FAT file system in an image file, mounted for the life of the object, for tests
// of file systems without hard links. The kernel's vfat is used through a loop device when it can be,
// else fusefat; when neither can mount, mounted() is false and whyNot() says why.
#include <filesystem>
#include <string>

namespace kf::testing {

class FatVolume {
public:
    explicit FatVolume(const std::filesystem::path& workFolder);
    ~FatVolume();
    FatVolume(const FatVolume&) = delete;
    FatVolume& operator=(const FatVolume&) = delete;

    bool mounted() const { return m_mounted; }
    // True for the kernel's vfat, which renames without replacing; fusefat refuses such renames.
    bool kernelDriver() const { return m_mounted && !m_fuse; }
    const std::string& whyNot() const { return m_whyNot; }
    const std::filesystem::path& path() const { return m_mountPoint; }

private:
    std::filesystem::path m_mountPoint;
    std::string m_whyNot;
    bool m_mounted = false;
    bool m_fuse = false;
};

// Whether two existing paths lie on one file system.
bool sameFileSystem(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace kf::testing
