/*
 * Runs IPv4 stream sockets in non-blocking mode and turns would-block results into bounded waits.
 * The connecting, accepting, sending and receiving calls go through waitFor, which polls the
 * descriptor in slices and asks the stop check and the deadline between them. create() has to come
 * first, since the other calls work on the descriptor it stores; a server then binds, listens and
 * accepts, while a client connects. A TcpSocket owns its descriptor alone: moving hands it over
 * and leaves -1 behind. Failures come back as errno values, which winsockError translates for
 * display.
 */
#include "platform/net/Tcp.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

namespace kf::net {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in socketAddress(std::uint32_t address, std::uint16_t port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    result.sin_addr.s_addr = address;
    return result;
}

// Waits until fd is ready for events (an error or hang-up counts as ready: the next call reports it).
int waitFor(int fd, short events, Deadline deadline, const StopCheck& stop)
{
    // Each round asks the stop check before the deadline, so ECANCELED wins when both apply. A
    // poll that times out or is interrupted just starts another round, and the checks at the top
    // decide whether to go on.
    for (;;) {
        if (stop && stop()) return ECANCELED;
        int timeoutMs = -1;
        if (deadline != kNoDeadline) {
            const auto now = Clock::now();
            if (now >= deadline) return ETIMEDOUT;
            // Rounding up matters: with 0.3 ms left, rounding down would give poll a timeout of 0
            // and spin until the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            timeoutMs = static_cast<int>(std::min<long long>(left, INT_MAX));
        }
        // With a stop check, no single poll lasts longer than the check interval. No deadline (-1)
        // becomes 50 ms, 120 ms left becomes 50, and 20 ms left stays 20.
        if (stop) timeoutMs = timeoutMs < 0 ? kStopCheckIntervalMs : std::min(timeoutMs, kStopCheckIntervalMs);
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, timeoutMs);
        if (ready > 0) return 0;
        if (ready < 0 && errno != EINTR) return errno;
    }
}

int setOption(int fd, int level, int name, int value)
{
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : errno;
}

} // namespace

Deadline deadlineAfter(std::chrono::milliseconds span) { return Clock::now() + span; }

TcpSocket::~TcpSocket() { close(); }

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept
{
    if (this != &other) {
        // The descriptor held so far is closed before it is overwritten, or it would leak. The
        // self-assignment test above keeps this from closing the very socket being moved.
        close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void TcpSocket::close()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

int TcpSocket::create()
{
    close();
    // Non-blocking mode is what leaves the waiting to waitFor; on a blocking socket the calls
    // below could outlast their deadline. SOCK_CLOEXEC keeps the descriptor out of programs this
    // process starts.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    return m_fd >= 0 ? 0 : errno;
}

int TcpSocket::setReuseAddress() { return setOption(m_fd, SOL_SOCKET, SO_REUSEADDR, 1); }

// Stops at the first option that fails, and the options set before it stay in effect.
int TcpSocket::setKeepAlive(const KeepAlive& keepAlive)
{
    if (const int error = setOption(m_fd, SOL_SOCKET, SO_KEEPALIVE, 1)) return error;
    if (const int error = setOption(m_fd, IPPROTO_TCP, TCP_KEEPIDLE, keepAlive.idleSeconds)) return error;
    if (const int error = setOption(m_fd, IPPROTO_TCP, TCP_KEEPINTVL, keepAlive.intervalSeconds)) return error;
    if (const int error = setOption(m_fd, IPPROTO_TCP, TCP_KEEPCNT, keepAlive.count)) return error;
    // Unacknowledged data is given up after the same span, so a send to a vanished host ends too.
    const int totalMs = (keepAlive.idleSeconds + keepAlive.intervalSeconds * keepAlive.count) * 1000;
    // The option takes milliseconds: the default settings give (10 + 2 * 3) * 1000 = 16000.
    return setOption(m_fd, IPPROTO_TCP, TCP_USER_TIMEOUT, totalMs);
}

int TcpSocket::bind(std::uint32_t address, std::uint16_t port)
{
    const sockaddr_in local = socketAddress(address, port);
    return ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 ? 0 : errno;
}

int TcpSocket::listen(int backlog) { return ::listen(m_fd, backlog) == 0 ? 0 : errno; }

// Waits before the first try, unlike sendAll and receiveSome, so a deadline already passed gives
// ETIMEDOUT even with a connection queued. The accepted and peerAddress arguments are written only
// on success.
int TcpSocket::accept(TcpSocket& accepted, std::uint32_t& peerAddress, Deadline deadline, const StopCheck& stop)
{
    for (;;) {
        if (const int error = waitFor(m_fd, POLLIN, deadline, stop)) return error;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        // The new descriptor does not inherit these flags from the listener on Linux, so they are
        // asked for again; waitFor needs the non-blocking one here too.
        const int fd = ::accept4(m_fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            // The move assignment closes whatever socket accepted held before.
            accepted = TcpSocket(fd);
            peerAddress = peer.sin_addr.s_addr;
            return 0;
        }
        // A connection that was reset while queued is gone; the next one may still come in time.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) return errno;
    }
}

// A timeout or a stop leaves the descriptor open with the attempt possibly still under way in the
// kernel; the caller drops it with close() or create().
int TcpSocket::connect(std::uint32_t address, std::uint16_t port, Deadline deadline, const StopCheck& stop)
{
    const sockaddr_in remote = socketAddress(address, port);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) return 0;
    // Both values mean the handshake goes on in the background, so its end is awaited instead of
    // calling connect again.
    if (errno != EINPROGRESS && errno != EINTR) return errno;
    if (const int error = waitFor(m_fd, POLLOUT, deadline, stop)) return error;
    int error = 0;
    socklen_t length = sizeof error;
    // The socket turns writable whether the handshake worked or failed. SO_ERROR tells which: 0
    // when connected, otherwise the reason, such as ECONNREFUSED.
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

// Tries to send first and waits only when the kernel's buffer is full, so deadline and stop check
// are not asked while data keeps flowing. After an error the caller cannot tell how much was
// already handed over.
int TcpSocket::sendAll(std::span<const std::uint8_t> data, Deadline deadline, const StopCheck& stop)
{
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE; without it SIGPIPE could end the process.
        const ssize_t sent = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            // The kernel may take only part: if 4096 of 10000 bytes go, the next round offers the
            // remaining 5904.
            data = data.subspan(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return errno;
        if (const int error = waitFor(m_fd, POLLOUT, deadline, stop)) return error;
    }
    return 0;
}

// Reads before waiting, so bytes that are already there are delivered even after the deadline. The
// buffer must not be empty: recv would then give 0, which callers take for the peer's close.
int TcpSocket::receiveSome(std::span<std::uint8_t> buffer, std::size_t& received, Deadline deadline, const StopCheck& stop)
{
    received = 0;
    for (;;) {
        const ssize_t got = ::recv(m_fd, buffer.data(), buffer.size(), 0);
        if (got >= 0) {
            received = static_cast<std::size_t>(got);
            return 0;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return errno;
        if (const int error = waitFor(m_fd, POLLIN, deadline, stop)) return error;
    }
}

int TcpSocket::receiveExact(std::span<std::uint8_t> buffer, std::size_t& received, Deadline deadline, const StopCheck& stop)
{
    received = 0;
    while (received < buffer.size()) {
        std::size_t got = 0;
        // receiveSome resets its count at the start, so it gets a separate variable, and the total
        // in received stays right when an error ends the loop midway.
        if (const int error = receiveSome(buffer.subspan(received), got, deadline, stop)) return error;
        if (got == 0) return ENODATA;
        received += got;
    }
    return 0;
}

int TcpSocket::drainUntilClosed(Deadline deadline, const StopCheck& stop)
{
    std::uint8_t scratch[4096];
    for (;;) {
        std::size_t got = 0;
        if (const int error = receiveSome(scratch, got, deadline, stop)) return error;
        if (got == 0) return 0;
    }
}

// Ends only the sending direction. The peer reads end of stream, while this side can still
// receive, for instance with drainUntilClosed.
int TcpSocket::shutdownSend() { return ::shutdown(m_fd, SHUT_WR) == 0 ? 0 : errno; }

std::uint16_t TcpSocket::localPort() const
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // Port 0 stands for both a closed socket and a failed query.
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

int winsockError(int errnoValue)
{
    struct Row { int errnoValue; int winsock; };
    // Several errno values may share a number, as EPIPE and ECONNRESET share 10054, so the mapping
    // cannot be reversed. EAGAIN equals EWOULDBLOCK on Linux and needs no row of its own.
    static constexpr Row kRows[] = {
        {0, 0},
        {EINTR, 10004},         {ECANCELED, 10004},    {EBADF, 10009},         {EACCES, 10013},
        {EFAULT, 10014},        {EINVAL, 10022},       {EMFILE, 10024},        {ENFILE, 10024},
        {EWOULDBLOCK, 10035},   {EINPROGRESS, 10036},  {EALREADY, 10037},      {ENOTSOCK, 10038},
        {EDESTADDRREQ, 10039},  {EMSGSIZE, 10040},     {EPROTOTYPE, 10041},    {ENOPROTOOPT, 10042},
        {EPROTONOSUPPORT, 10043}, {EOPNOTSUPP, 10045}, {EAFNOSUPPORT, 10047},  {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},     {ENETUNREACH, 10051},   {ENETRESET, 10052},
        {ECONNABORTED, 10053},  {ECONNRESET, 10054},   {EPIPE, 10054},         {ENOBUFS, 10055},
        {ENOMEM, 10055},        {EISCONN, 10056},      {ENOTCONN, 10057},      {ESHUTDOWN, 10058},
        {ETIMEDOUT, 10060},     {ECONNREFUSED, 10061}, {EHOSTDOWN, 10064},     {EHOSTUNREACH, 10065},
        {ENODATA, 10101},
    };
    for (const auto& row : kRows)
        if (row.errnoValue == errnoValue) return row.winsock;
    return 10050;
}

} // namespace kf::net
