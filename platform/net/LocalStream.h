#pragma once
// A stream connection to a local (Unix) socket of this user's programs. The peer's credentials are checked
// at once: a socket served by another user is closed without a byte written to it.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace kf::net {

enum class LocalConnectResult {
    Connected,
    NoServer,   // no socket of that name, or nobody listens on it
    Busy,       // the server's queue is full; worth trying again
    OtherUser,  // the socket is served by another user: closed unused
    Failed,     // any other error (errorCode() tells)
};

class LocalStream {
public:
    LocalStream() = default;
    ~LocalStream();
    LocalStream(const LocalStream&) = delete;
    LocalStream& operator=(const LocalStream&) = delete;

    // Connects to the socket at path (any open connection is closed first).
    LocalConnectResult connect(const std::filesystem::path& path);
    // Writes all bytes, waiting at most timeoutMs for the peer to take them. False on failure or time-out.
    bool write(std::string_view bytes, std::uint32_t timeoutMs);
    void close();

    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }  // -1 when closed
    int errorCode() const { return m_error; } // errno of the last failure, 0 when none

private:
    int m_fd = -1;
    int m_error = 0;
};

} // namespace kf::net
