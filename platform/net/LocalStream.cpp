/*
 * Connects to a Unix socket, checks which user serves it and sends bytes under a deadline.
 * connect() works on its own descriptor and stores it in m_fd only after the peer's user id
 * matches, so write() finds either a checked connection or -1. A failed step leaves its errno
 * value in m_error until the next connect() or failure.
 */
#include "platform/net/LocalStream.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kf::net {

LocalStream::~LocalStream() { close(); }

void LocalStream::close()
{
    // Resetting m_fd lets the destructor and connect() call this whether or not a connection is
    // open.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

LocalConnectResult LocalStream::connect(const std::filesystem::path& path)
{
    close();
    m_error = 0;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The closing NUL must fit too: with Linux's 108-byte sun_path, 107 bytes is the longest path.
    if (text.size() >= sizeof address.sun_path) {
        m_error = ENAMETOOLONG;
        return LocalConnectResult::Failed;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        m_error = errno;
        return LocalConnectResult::Failed;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved before ::close(), which may overwrite errno.
        m_error = errno;
        ::close(fd);
        if (m_error == ENOENT || m_error == ECONNREFUSED) return LocalConnectResult::NoServer;
        if (m_error == EAGAIN) return LocalConnectResult::Busy;
        return LocalConnectResult::Failed;
    }
    // The credentials are those of whoever made the listening socket; only this user's server is trusted.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        m_error = errno;
        ::close(fd);
        return LocalConnectResult::Failed;
    }
    if (peer.uid != ::geteuid()) {
        m_error = EPERM;
        ::close(fd);
        return LocalConnectResult::OtherUser;
    }
    m_fd = fd;
    return LocalConnectResult::Connected;
}

bool LocalStream::write(std::string_view bytes, std::uint32_t timeoutMs)
{
    if (m_fd < 0) {
        m_error = EBADF;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!bytes.empty()) {
        // The socket is non-blocking, so a full buffer gives EAGAIN instead of waiting here.
        // MSG_NOSIGNAL makes a vanished peer an EPIPE error; SIGPIPE would by default end the
        // process.
        const ssize_t written = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno != EAGAIN) {
            m_error = errno;
            return false;
        }
        // The deadline is fixed once per call, so partial sends don't extend it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            m_error = ETIMEDOUT;
            return false;
        }
        pollfd room{.fd = m_fd, .events = POLLOUT, .revents = 0};
        if (::poll(&room, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            m_error = errno;
            return false;
        }
    }
    return true;
}

} // namespace kf::net
