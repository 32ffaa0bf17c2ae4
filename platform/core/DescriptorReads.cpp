/*
 * Asks an open descriptor for its size and reads from it at given offsets, turning failed system
 * calls into exceptions that name the file.
 */
#include "platform/core/DescriptorReads.h"

#include "platform/core/HResult.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kf::core::detail {

std::uint64_t descriptorSize(int fd, const std::filesystem::path& file)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0) throwErrno(errno, "stat " + file.string());
    return static_cast<std::uint64_t>(st.st_size);
}

std::size_t readFullyAt(int fd, std::uint64_t offset, void* data, std::size_t size, const std::filesystem::path& file)
{
    std::size_t done = 0;
    while (done < size) {
        // pread leaves the descriptor's own position alone. After 300 of 1000 bytes at offset 50,
        // the next call asks for 700 at 350.
        const ssize_t n = ::pread(fd, static_cast<char*>(data) + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "read " + file.string());
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

} // namespace kf::core::detail
