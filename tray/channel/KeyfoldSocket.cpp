#include "tray/channel/KeyfoldSocket.h"

#include "platform/core/Log.h"
#include "platform/net/Address.h"
#include "tray/channel/RemoteRecords.h"

#include <array>
#include <chrono>

namespace kf::tray {

namespace {

constexpr std::uint32_t kAnyAddress = 0;
constexpr std::uint32_t kAllOnes = 0xFFFFFFFFu;
// One listener per job and one expected peer: a queue longer than one only holds strangers.
constexpr int kListenBacklog = 1;
constexpr std::size_t kReceiveBufferSize = 4096;

} // namespace

CKeyfoldSocket::CKeyfoldSocket() : CKeyfoldSocket(KeyfoldSocketOptions{}) {}

CKeyfoldSocket::CKeyfoldSocket(KeyfoldSocketOptions options) : m_options(options) {}

CKeyfoldSocket::~CKeyfoldSocket() = default;

bool CKeyfoldSocket::fail(DWORD error)
{
    m_lastError = error;
    return false;
}

bool CKeyfoldSocket::failErrno(int error) { return fail(static_cast<DWORD>(kf::net::winsockError(error))); }

kf::net::StopCheck CKeyfoldSocket::stopCheck() const
{
    const HANDLE stop = m_options.stopEvent;
    if (!stop) return {};
    return [stop] { return WaitForSingleObject(stop, 0) == WAIT_OBJECT_0; };
}

bool CKeyfoldSocket::Open(DWORD role, LONG address, LONG peerAddress)
{
    if (!m_started) return fail(kChannelNotStarted);
    m_socket.close();
    const auto device = static_cast<std::uint32_t>(address);
    const auto peer = static_cast<std::uint32_t>(peerAddress);
    const bool opened = role == kRoleListen ? openListening(device, peer) : openConnecting(device, peer);
    // A channel that did not open holds no socket: its later waits fail at once with kChannelNoSocket.
    if (!opened) m_socket.close();
    return opened;
}

bool CKeyfoldSocket::openListening(std::uint32_t address, std::uint32_t peerAddress)
{
    // Listening on every interface would take connections meant for no job of ours.
    if (address == kAnyAddress || address == kAllOnes) {
        kf::core::logWarning("CKeyfoldSocket: no listener on " + kf::net::formatIPv4(address) + ", not a device address");
        return fail(kChannelBadAddress);
    }
    kf::net::TcpSocket listener;
    if (const int error = listener.create()) return failErrno(error);
    // Reuse only outlives an earlier job's closing connection; a second listener on the address still fails.
    if (const int error = listener.setReuseAddress()) return failErrno(error);
    if (const int error = listener.bind(address, m_options.port)) return failErrno(error);
    if (const int error = listener.listen(kListenBacklog)) return failErrno(error);

    const auto stop = stopCheck();
    const auto timeout = std::chrono::milliseconds(m_options.channelTimeoutMs);
    const auto acceptDeadline = kf::net::deadlineAfter(timeout);
    kf::net::TcpSocket accepted;
    for (;;) {
        std::uint32_t from = 0;
        if (const int error = listener.accept(accepted, from, acceptDeadline, stop)) return failErrno(error);
        if (from == peerAddress) break;
        kf::core::logWarning("CKeyfoldSocket: refused a connection from " + kf::net::formatIPv4(from) +
                             ", the job's peer is " + kf::net::formatIPv4(peerAddress));
        accepted.close();
    }
    listener.close();
    m_socket = std::move(accepted);
    if (const int error = m_socket.setKeepAlive(m_options.keepAlive)) return failErrno(error);

    // The hello is read whole, however the peer's bytes were split on the way.
    RemoteRecord hello{};
    std::size_t received = 0;
    if (const int error = m_socket.receiveExact(hello, received, kf::net::deadlineAfter(timeout), stop))
        return failErrno(error);
    if (hello != makeRecord(kRecordHello)) return fail(kChannelWrongRecord);
    return true;
}

bool CKeyfoldSocket::openConnecting(std::uint32_t address, std::uint32_t localAddress)
{
    if (const int error = m_socket.create()) return failErrno(error);
    // The listener accepts only the job's peer, so the connection leaves from this host's own address.
    if (localAddress != kAnyAddress)
        if (const int error = m_socket.bind(localAddress, 0)) return failErrno(error);
    const auto stop = stopCheck();
    const auto timeout = std::chrono::milliseconds(m_options.channelTimeoutMs);
    if (const int error = m_socket.connect(address, m_options.port, kf::net::deadlineAfter(timeout), stop))
        return failErrno(error);
    if (const int error = m_socket.setKeepAlive(m_options.keepAlive)) return failErrno(error);
    const RemoteRecord hello = makeRecord(kRecordHello);
    if (const int error = m_socket.sendAll(hello, kf::net::deadlineAfter(timeout), stop)) return failErrno(error);
    return true;
}

bool CKeyfoldSocket::WaitForEnd(void*, const GUID&)
{
    if (!m_started) return fail(kChannelNotStarted);
    if (!m_socket.isOpen()) return fail(kChannelNoSocket);
    const auto stop = stopCheck();
    RecordFramer framer;
    std::array<std::uint8_t, kReceiveBufferSize> buffer{};
    // No deadline of its own: a scan lasts as long as it lasts. A vanished host is noticed by keep-alive,
    // a shutting-down tray by the stop event.
    for (;;) {
        std::size_t received = 0;
        if (const int error = m_socket.receiveSome(buffer, received, kf::net::kNoDeadline, stop)) return failErrno(error);
        if (received == 0) return fail(kChannelClosedEarly);
        switch (framer.feed(std::span(buffer).first(received))) {
        case RecordFramer::Outcome::NeedMore: continue;
        case RecordFramer::Outcome::WrongKind: return fail(kChannelWrongRecord);
        case RecordFramer::Outcome::End:
            if (const int error = m_socket.shutdownSend()) return failErrno(error);
            return closeAfterPeer();
        }
    }
}

bool CKeyfoldSocket::SendEnd()
{
    if (!m_started) return fail(kChannelNotStarted);
    if (!m_socket.isOpen()) return fail(kChannelNoSocket);
    const auto stop = stopCheck();
    const auto timeout = std::chrono::milliseconds(m_options.channelTimeoutMs);
    const RemoteRecord end = makeRecord(kRecordEnd);
    if (const int error = m_socket.sendAll(end, kf::net::deadlineAfter(timeout), stop)) return failErrno(error);
    if (!closeAfterPeer()) return false;
    return true;
}

// Waits, within the channel time-out, for the peer to close its direction (anything it still sends is
// dropped), then closes this side.
bool CKeyfoldSocket::closeAfterPeer()
{
    const auto timeout = std::chrono::milliseconds(m_options.channelTimeoutMs);
    if (const int error = m_socket.drainUntilClosed(kf::net::deadlineAfter(timeout), stopCheck())) return failErrno(error);
    m_socket.shutdownSend();
    m_socket.close();
    return true;
}

} // namespace kf::tray
