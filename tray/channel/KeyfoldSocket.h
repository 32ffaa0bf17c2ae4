#pragma once
// CKeyfoldSocket: the TCP channel two tray programs hold open for a scan job that involves both hosts.
// The host that owns the device listens (role 0) and accepts only the job's peer; the requesting host
// connects (role 1) from its own address and greets with the hello record. The side that finishes sends
// the end record, the other waits for it, and both close.
//
// Every wait is bounded: the channel time-out from the wait's start for a connection, the hello and the
// close; a vanished host through TCP keep-alive; the handler's stop event for all of them. Failures
// answer false and leave a Winsock-numbered code in LastError(). One channel serves one job, on the thread
// that made it.
#include "platform/core/Guid.h"
#include "platform/core/Types.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/net/Tcp.h"

#include <cstdint>

namespace kf::tray {

// Errors set by the channel itself (Winsock's numbering).
constexpr DWORD kChannelStopped = 10004;       // the stop event was set during a wait
constexpr DWORD kChannelNoMemory = 10055;
constexpr DWORD kChannelNoSocket = 10057;
constexpr DWORD kChannelTimedOut = 10060;
constexpr DWORD kChannelNotStarted = 10093;
constexpr DWORD kChannelWrongRecord = 10043;   // a record of the wrong kind
constexpr DWORD kChannelClosedEarly = 10101;   // the peer closed before the record the wait was for
constexpr DWORD kChannelBadAddress = 10049;    // no usable address to listen on

constexpr std::uint16_t kRemoteScanPort = 4443;
constexpr DWORD kRoleListen = 0;
constexpr DWORD kRoleConnect = 1;

struct KeyfoldSocketOptions {
    std::uint16_t port = kRemoteScanPort;
    DWORD channelTimeoutMs = 10000;
    HANDLE stopEvent = 0;                 // not owned; when set, a pending wait ends with kChannelStopped
    kf::net::KeepAlive keepAlive{};
};

class CKeyfoldSocket {
public:
    CKeyfoldSocket();
    explicit CKeyfoldSocket(KeyfoldSocketOptions options);
    virtual ~CKeyfoldSocket();
    CKeyfoldSocket(const CKeyfoldSocket&) = delete;
    CKeyfoldSocket& operator=(const CKeyfoldSocket&) = delete;

    // role 0: listen on address (this host's device address) and accept only peerAddress, which must
    // then greet. role 1: connect from peerAddress (this host's own address; 0 leaves it to the system)
    // to address and greet. Addresses in network byte order. True when the channel is up; on failure no
    // socket is kept.
    bool Open(DWORD role, LONG address, LONG peerAddress);
    // Waits for the end record (progress records are skipped), then closes. The arguments take no part.
    bool WaitForEnd(void* handler, const GUID& deviceClass);
    // Sends the end record, waits for the peer to close, then closes.
    bool SendEnd();
    DWORD LastError() const { return m_lastError; }
    bool isOpen() const { return m_socket.isOpen(); }

private:
    bool fail(DWORD error);
    bool failErrno(int error);
    kf::net::StopCheck stopCheck() const;
    bool openListening(std::uint32_t address, std::uint32_t peerAddress);
    bool openConnecting(std::uint32_t address, std::uint32_t localAddress);
    bool closeAfterPeer();

    KeyfoldSocketOptions m_options;
    kf::net::TcpSocket m_socket;
    bool m_started = true;   // there is no library to start: the channel is always usable
    DWORD m_lastError = 0;
};

} // namespace kf::tray
