/*
 * Reads and writes an existing file in place through one descriptor, which the constructor opens
 * and the destructor closes. Each read or write names its own offset, so no file position is
 * shared between calls. A failed open, write, flush or truncate ends in throwErrno with the
 * operation and the path.
 */
#include "platform/core/UpdateFile.h"

#include "platform/core/DescriptorReads.h"
#include "platform/core/HResult.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kf::core {

UpdateFile::UpdateFile(const fs::path& file) : m_path(file), m_fd(::open(file.c_str(), O_RDWR | O_CLOEXEC))
{
    if (m_fd < 0) throwErrno(errno, "open " + file.string());
}

UpdateFile::~UpdateFile()
{
    ::close(m_fd);
}

std::uint64_t UpdateFile::size() const { return detail::descriptorSize(m_fd, m_path); }

std::size_t UpdateFile::readAt(std::uint64_t offset, void* data, std::size_t size) const
{
    return detail::readFullyAt(m_fd, offset, data, size, m_path);
}

void UpdateFile::writeAt(std::uint64_t offset, std::string_view bytes)
{
    while (!bytes.empty()) {
        // pwrite may take fewer bytes than asked: if 4096 of 10000 go out, the loop continues with
        // 5904 bytes at offset + 4096.
        const ssize_t n = ::pwrite(m_fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "write " + m_path.string());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
}

void UpdateFile::flush()
{
    if (::fsync(m_fd) != 0) throwErrno(errno, "fsync " + m_path.string());
}

void UpdateFile::truncate(std::uint64_t size)
{
    while (::ftruncate(m_fd, static_cast<off_t>(size)) != 0)
        if (errno != EINTR) throwErrno(errno, "truncate " + m_path.string());
}

} // namespace kf::core
