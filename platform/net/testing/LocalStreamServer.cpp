/*
 * Runs a Unix-domain stream server in a forked child, optionally under another user, and reports
 * what its one client sent. Two pipes lead back to the parent: one carries a single byte once the
 * child is listening, the other a mark for the client followed by its bytes. The constructor waits
 * for the first, received() collects from the second, and the destructor kills and reaps the
 * child.
 */
#include "platform/net/testing/LocalStreamServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kf::testing {

namespace {

// How long the server process waits for its one client before it ends.
constexpr int kServeMs = 30000;

void writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0 && errno != EINTR) return;
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }
}

[[noreturn]] void serve(const std::string& path, uid_t uid, gid_t gid, bool dropUser, int ready, int results)
{
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most one byte less than the field is copied, so the zeroed structure keeps the path
    // terminated; a longer path is cut.
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path - 1));
    ::unlink(path.c_str());
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
    // The peer credentials a client sees are the ones in effect at listen().
    if (dropUser && (::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)) ::_exit(3);
    if (::listen(listener, 4) != 0) ::_exit(4);
    // Sent only after listen() succeeds, so a parent that has read it can connect without a retry.
    writeAll(ready, "R", 1);
    ::close(ready);
    pollfd incoming{.fd = listener, .events = POLLIN, .revents = 0};
    if (::poll(&incoming, 1, kServeMs) <= 0) ::_exit(0);
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) ::_exit(5);
    // The mark separates a client that sent nothing from no client at all.
    writeAll(results, "C", 1);  // a client came
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        writeAll(results, buffer, static_cast<std::size_t>(n));
    }
    ::_exit(0);
}

} // namespace

LocalStreamServer::LocalStreamServer(const std::filesystem::path& path, const char* runAsUser)
{
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (runAsUser) {
        const passwd* user = ::getpwnam(runAsUser);
        // Only root can switch to another user, so nothing is forked otherwise.
        if (!user || ::geteuid() != 0) return;
        uid = user->pw_uid;
        gid = user->pw_gid;
    }
    int ready[2];
    int results[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(results, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    const std::string socketPath = path.string();  // made before the fork: the child allocates nothing
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(ready[0]);
        ::close(results[0]);
        serve(socketPath, uid, gid, runAsUser != nullptr, ready[1], results[1]);
    }
    ::close(ready[1]);
    ::close(results[1]);
    // The parent has closed its own write ends by now; while it held them, reading would never
    // show that the child had ended.
    m_results = results[0];
    char byte = 0;
    pollfd wait{.fd = ready[0], .events = POLLIN, .revents = 0};
    // A child that fails early closes its pipe end by exiting, so read gives 0 and the wait ends
    // without using up the 10 seconds.
    m_ready = m_pid > 0 && ::poll(&wait, 1, 10000) == 1 && ::read(ready[0], &byte, 1) == 1 && byte == 'R';
    ::close(ready[0]);
}

LocalStreamServer::~LocalStreamServer()
{
    if (m_results >= 0) ::close(m_results);
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

// Collects until the server ends, which follows the client's close, or until the timeout; a client
// that stays connected costs the full timeout. Call it once: the bytes are consumed, the leading
// mark included.
std::optional<std::string> LocalStreamServer::received(int timeoutMs)
{
    if (m_results < 0) return std::nullopt;
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd wait{.fd = m_results, .events = POLLIN, .revents = 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        const ssize_t n = ::read(m_results, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the server has ended
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    // "Chello" gives "hello", a lone "C" gives an empty text, and no bytes give nullopt.
    if (bytes.empty() || bytes.front() != 'C') return std::nullopt;
    return bytes.substr(1);
}

} // namespace kf::testing
