#include "platform/ui/InstanceChannel.h"

#include "platform/core/Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace kf::ui {
namespace {

constexpr std::string_view kTaken = "taken\n";

// The socket's path: the user's runtime folder, which the toolkit uses only when it belongs to the user and
// nobody else may enter it, so no other account can listen in the program's place. Programs on another
// session bus of the same user (a private bus of a demo or a test) are another session: the bus's address
// goes into the name.
QString socketPath(const std::string& name)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) return {};
    std::string file = "keyfold4-" + name;
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus && *bus) {
        const QByteArray digest = QCryptographicHash::hash(QByteArray(bus), QCryptographicHash::Sha256).toHex().left(16);
        file += "-" + digest.toStdString();
    }
    return QDir(folder).filePath(QString::fromStdString(file + ".instance"));
}

} // namespace

struct InstanceChannel::Impl {
    std::string name;
    QLocalServer server;
    std::function<void(const std::string&)> onRequest;

    // Reads one request line of a later process (a peer that sends more than a request, or nothing, is
    // dropped), answers that it was taken and hands it on.
    void serve(QLocalSocket* peer)
    {
        QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
            if (!peer->canReadLine()) {
                if (static_cast<std::size_t>(peer->bytesAvailable()) > kMaxRequest) peer->abort();
                return;
            }
            std::string request = peer->readLine(kMaxRequest + 2).toStdString();
            if (!request.empty() && request.back() == '\n') request.pop_back();
            peer->write(kTaken.data(), static_cast<qint64>(kTaken.size()));
            peer->flush();
            peer->disconnectFromServer();
            if (onRequest) onRequest(request);
        });
    }
};

InstanceChannel::InstanceChannel(std::string name) : m_impl(std::make_unique<Impl>())
{
    m_impl->name = std::move(name);
}

InstanceChannel::~InstanceChannel() = default;

bool InstanceChannel::handOver(std::string_view request, int timeoutMs)
{
    const QString path = socketPath(m_impl->name);
    if (path.isEmpty() || request.size() > kMaxRequest || request.find('\n') != std::string_view::npos) return false;
    // One bound for the whole exchange, however the listener spreads its answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto left = [&] {
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(rest.count(), 1));
    };
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(left())) return false;
    const std::string line = std::string(request) + "\n";
    socket.write(line.data(), static_cast<qint64>(line.size()));
    if (!socket.waitForBytesWritten(left())) return false;
    QByteArray answer;
    while (!answer.contains('\n') && answer.size() <= static_cast<qsizetype>(kTaken.size()) &&
           std::chrono::steady_clock::now() < deadline && socket.waitForReadyRead(left()))
        answer += socket.readAll();
    if (answer.toStdString() == kTaken) return true;
    kf::core::logWarning("the running " + m_impl->name + " did not take the request within " + std::to_string(timeoutMs) + " ms");
    return false;
}

bool InstanceChannel::listen(std::function<void(const std::string&)> onRequest)
{
    const QString path = socketPath(m_impl->name);
    if (path.isEmpty()) {
        kf::core::logWarning(m_impl->name + ": no runtime folder for its instance channel");
        return false;
    }
    m_impl->onRequest = std::move(onRequest);
    // No socket options: with them the toolkit binds elsewhere and renames the socket into place, which
    // would replace the socket of a browser that runs. The runtime folder already keeps other users out.
    QObject::connect(&m_impl->server, &QLocalServer::newConnection, &m_impl->server, [impl = m_impl.get()] {
        while (QLocalSocket* peer = impl->server.nextPendingConnection()) impl->serve(peer);
    });
    if (m_impl->server.listen(path)) return true;
    if (m_impl->server.serverError() == QAbstractSocket::AddressInUseError) {
        // Either another process listens (it takes a request at once) or one that ended left its socket.
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(1000)) return false;
        QLocalServer::removeServer(path);
        if (m_impl->server.listen(path)) return true;
    }
    kf::core::logWarning(m_impl->name + ": cannot listen for later starts: " + m_impl->server.errorString().toStdString());
    return false;
}

} // namespace kf::ui
