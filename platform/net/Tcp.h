#pragma once
// TCP stream sockets over IPv4 with deadlines instead of blocking calls. Every wait is bounded by a
// deadline and, when the caller gives one, ended early by a stop check (asked at least every
// kStopCheckIntervalMs). Results are errno values: 0 on success, ETIMEDOUT when the deadline passed,
// ECANCELED when the stop check said stop, anything else as the system reported it.
//
// Addresses are 32-bit values in network byte order, as in Address.h; ports are in host order.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace kf::net {

using Deadline = std::chrono::steady_clock::time_point;
using StopCheck = std::function<bool()>;

// A deadline that never comes: the wait ends only on an event, an error or the stop check.
constexpr Deadline kNoDeadline = Deadline::max();
constexpr int kStopCheckIntervalMs = 50;

Deadline deadlineAfter(std::chrono::milliseconds span);

// Keep-alive probing of an idle connection: a peer that vanished without a word is noticed after
// idle + interval * count seconds, and the pending wait ends with ETIMEDOUT.
struct KeepAlive {
    int idleSeconds = 10;
    int intervalSeconds = 2;
    int count = 3;
};

class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // A new non-blocking IPv4 stream socket (any socket held before is closed).
    int create();
    int setReuseAddress();
    int setKeepAlive(const KeepAlive& keepAlive);
    // Binds to address:port; port 0 picks a free one (see localPort()).
    int bind(std::uint32_t address, std::uint16_t port);
    int listen(int backlog);
    // Accepts one connection into accepted, with its peer's address.
    int accept(TcpSocket& accepted, std::uint32_t& peerAddress, Deadline deadline, const StopCheck& stop = {});
    int connect(std::uint32_t address, std::uint16_t port, Deadline deadline, const StopCheck& stop = {});
    // Sends every byte of data.
    int sendAll(std::span<const std::uint8_t> data, Deadline deadline, const StopCheck& stop = {});
    // Receives what is there, at most buffer.size() bytes, once some has arrived; received 0 means the
    // peer closed its sending direction.
    int receiveSome(std::span<std::uint8_t> buffer, std::size_t& received, Deadline deadline, const StopCheck& stop = {});
    // Receives exactly buffer.size() bytes; ECONNRESET-like errors as reported, ENODATA when the peer
    // closed first (received tells how many bytes came).
    int receiveExact(std::span<std::uint8_t> buffer, std::size_t& received, Deadline deadline, const StopCheck& stop = {});
    // Reads and drops whatever arrives until the peer closes its sending direction.
    int drainUntilClosed(Deadline deadline, const StopCheck& stop = {});
    int shutdownSend();
    void close();

    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    std::uint16_t localPort() const;

private:
    explicit TcpSocket(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

// The Winsock number of an errno value, as the tray's texts show network errors (ETIMEDOUT 10060,
// ECONNREFUSED 10061, ECANCELED 10004, ...). Values without a counterpart give 10050 (network down).
int winsockError(int errnoValue);

} // namespace kf::net
