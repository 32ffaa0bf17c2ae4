/*
 * Makes a FAT image in the work folder and mounts it, by the kernel first and by fusefat second;
 * the destructor unmounts with the matching tool. If no step succeeds, the object stays unmounted
 * and m_whyNot holds the reason with the tool's output.
 */
#include "platform/core/testing/FatVolume.h"

#include "platform/core/testing/Programs.h"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace kf::testing {

FatVolume::FatVolume(const fs::path& workFolder) : m_mountPoint(workFolder / "fat")
{
    const fs::path image = workFolder / "fat.img";
    fs::create_directories(m_mountPoint);
    int status = -1;
    // mkfs.vfat counts -C in blocks of 1024 bytes, so 16384 makes a 16 MiB image.
    const std::string made =
        programOutput({"mkfs.vfat", "-C", image.string(), "16384"}, &status, true);
    if (status != 0) {
        m_whyNot = "mkfs.vfat (dosfstools) cannot make a FAT image: " + made;
        return;
    }
    programOutput({"mount", "-t", "vfat", "-o", "loop", image.string(), m_mountPoint.string()}, &status, true);
    if (status == 0) {
        m_mounted = true;
        return;
    }
    const std::string fuse = programOutput({"fusefat", "-o", "rw+", image.string(), m_mountPoint.string()}, &status, true);
    // A zero status is not enough here: a mount point still on the work folder's device has
    // nothing mounted on it.
    if (status == 0 && !sameFileSystem(m_mountPoint, workFolder)) {
        m_mounted = m_fuse = true;
        return;
    }
    m_whyNot = "neither the kernel's vfat (mount -o loop) nor fusefat can mount a FAT image here: " + fuse;
}

FatVolume::~FatVolume()
{
    if (!m_mounted) return;
    if (m_fuse) runProgram({"fusermount", "-u", m_mountPoint.string()});
    else runProgram({"umount", m_mountPoint.string()});
}

bool sameFileSystem(const fs::path& a, const fs::path& b)
{
    struct stat sa{}, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

} // namespace kf::testing
