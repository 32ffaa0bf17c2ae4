/*
 * Forks a child that mounts a tmpfs of limited size in a mount namespace of its own, runs the
 * caller's function there and sends the text back through a pipe. The mount is seen by the child
 * alone and goes away with it. The first byte tells the parent whether the rest is a reason for
 * not running or the answer. A second helper writes to a folder until its file system takes no
 * more.
 */
#include "platform/core/testing/SmallDisk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace kf::testing {

namespace {

void sendAndExit(int fd, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
}

} // namespace

SmallDiskRun runOnSmallDisk(const std::filesystem::path& folder, std::size_t sizeBytes,
                            const std::function<std::string()>& body)
{
    if (::geteuid() != 0) return {false, "needs root to mount a small file system in a mount namespace of its own", {}};
    int channel[2];
    if (::pipe(channel) != 0) return {false, "no pipe", {}};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // The first byte says whether the file system was mounted; the rest is the answer or the reason.
        const std::string options = "size=" + std::to_string(sizeBytes);
        // The new namespace starts with the parent's mount propagation, so everything from / down
        // is made private first; otherwise the tmpfs could show up outside the child.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
            sendAndExit(channel[1], std::string("-no tmpfs in a mount namespace of its own: ") + std::strerror(errno));
        try {
            sendAndExit(channel[1], "+" + body());
        } catch (const std::exception& e) {
            sendAndExit(channel[1], std::string("+exception: ") + e.what());
        }
    }
    ::close(channel[1]);
    std::string text;
    char buffer[4096];
    // Reads to the end before waiting: a child with more text than the pipe holds would block in
    // write and never exit.
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    if (text.empty()) return {false, "the child ended without an answer", {}};
    if (text[0] == '-') return {false, text.substr(1), {}};
    return {true, {}, text.substr(1)};
}

void fillDisk(const std::filesystem::path& folder)
{
    const int fd = ::open((folder / ".fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string chunk(64 * 1024, 'f');
    // Halving the size after each refusal, from 65536 down to 1, also fills the last gap that a
    // larger write does not fit.
    for (std::size_t size = chunk.size(); size > 0; size /= 2)
        while (::write(fd, chunk.data(), size) > 0) {}
    ::close(fd);
}

} // namespace kf::testing
