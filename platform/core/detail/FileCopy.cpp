#include "platform/core/detail/FileCopy.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kf::core::detail {
namespace {

constexpr std::size_t kCopyStep = 1 << 20;

// Copies in to out; answers 0 or the errno.
int copyBytes(int in, int out)
{
    bool kernelCopy = true;
    off_t written = 0;
    for (;;) {
        // The kernel copies without a trip through user space (sendfile reads any file into any file),
        // in steps whose write-back starts at once, so that the flush waits for less.
        ssize_t n = kernelCopy ? ::sendfile(out, in, nullptr, kCopyStep) : -1;
        if (n > 0) {
            ::sync_file_range(out, written, n, SYNC_FILE_RANGE_WRITE);
            written += n;
        }
        if (n < 0 && kernelCopy && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            kernelCopy = false;   // not offered between these file systems: copy through a buffer
            continue;
        }
        if (!kernelCopy) {
            char buffer[1 << 16];
            n = ::read(in, buffer, sizeof buffer);
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t step = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
                if (step < 0 && errno == EINTR) continue;
                if (step < 0) return errno;
                done += step;
            }
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
    }
}

} // namespace

int copyIntoNewFile(const std::filesystem::path& from, const std::filesystem::path& to, int& error)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = errno;
        return -1;
    }
    struct stat st{};
    int out = -1;
    if (::fstat(in, &st) != 0) {
        error = errno;
    } else if (out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777); out < 0) {
        error = errno;
    } else if (error = copyBytes(in, out); error != 0) {
        ::close(out);
        ::unlink(to.c_str());
        out = -1;
    }
    ::close(in);
    return out;
}

} // namespace kf::core::detail
