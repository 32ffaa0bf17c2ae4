#include "platform/ipc/Dispatcher.h"

#include "platform/core/Log.h"
#include "platform/ipc/Bus.h"
#include "platform/ipc/Classes.h"
#include "platform/ipc/Exports.h"
#include "platform/ipc/Peers.h"
#include "platform/ipc/Remoting.h"
#include "platform/ipc/Wire.h"
#include "platform/msg/ThreadCalls.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace kf::ipc::detail {

void replyWithHResult(const QDBusConnection& connection, const QDBusMessage& message, HRESULT hr)
{
    if (message.isReplyRequired()) connection.send(message.createReply(QVariantList{QVariant::fromValue(static_cast<qint32>(hr))}));
}

QString Dispatcher::introspect(const QString&) const { return {}; }

bool Dispatcher::handleMessage(const QDBusMessage& message, const QDBusConnection&)
{
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    if (message.interface().startsWith(QLatin1String("org.freedesktop.DBus."))) return false;  // Qt answers these
    // Calls of a caller already known to run as this user go from here to the object's thread at once. A
    // caller's first messages, class requests and given-back leases take the bus thread, in their order.
    const bool objectCall = message.interface() != QLatin1String(kServerInterface) &&
                            (message.interface() != QLatin1String(kObjectInterface) || message.member() == QLatin1String("QueryInterface"));
    if (objectCall && m_bus.peers().isKnownSameUser(message.service())) {
        if (message.interface() == QLatin1String(kObjectInterface)) callObjectService(message);
        else callObject(message);
        return true;
    }
    m_bus.post([this, message] { handleOnBusThread(message); });
    return true;
}

void Dispatcher::handleOnBusThread(const QDBusMessage& message)
{
    if (!m_bus.peers().isSameUser(message.service())) {
        kf::core::logWarning("call from " + toStd(message.service()) + ", which runs as another user, refused");
        replyWithHResult(m_bus.connection(), message, E_ACCESSDENIED);
        return;
    }
    if (message.interface() == QLatin1String(kServerInterface)) m_bus.classes().createInstance(message);
    else if (message.interface() == QLatin1String(kObjectInterface)) callObjectService(message);
    else callObject(message);
}

void Dispatcher::callObject(const QDBusMessage& message)
{
    const auto connection = m_bus.connection();
    const auto exported = m_bus.exports().find(toStd(message.path()));
    if (!exported) return replyWithHResult(connection, message, RPC_E_DISCONNECTED);  // released, or never there
    const auto* remoting = findInterfaceByBusName(toStd(message.interface()));
    if (!remoting) return replyWithHResult(connection, message, E_NOINTERFACE);
    const auto* method = findMethod(*remoting, toStd(message.member()));
    if (!method) return replyWithHResult(connection, message, E_NOTIMPL);

    message.setDelayedReply(true);
    // The call may run after this dispatcher has gone with the connection; the bus itself stays.
    const auto call = [&bus = m_bus, message, exported, remoting, method] {
        const auto connection = bus.connection();
        void* target = Exports::interfaceOf(*exported, remoting->iid);
        if (!target) return replyWithHResult(connection, message, E_NOINTERFACE);
        ReaderState arguments{message.arguments(), 0, toStd(message.service())};
        WriterState answer{{}, toStd(message.service())};
        try {
            Reader in(arguments);
            Writer out(answer);
            method->dispatch(target, in, out);
        } catch (const kf::core::HResultError& error) {
            answer.values = {QVariant::fromValue(static_cast<qint32>(error.hresult()))};
        } catch (...) {
            answer.values = {QVariant::fromValue(static_cast<qint32>(kf::core::hresultFromCurrentException(method->name())))};
        }
        if (message.isReplyRequired()) connection.send(message.createReply(answer.values));
    };
    const auto cancel = [&bus = m_bus, message] { replyWithHResult(bus.connection(), message, RPC_E_DISCONNECTED); };
    if (!kf::msg::deliverCall(exported->apartment, call, cancel)) cancel();
}

void Dispatcher::callObjectService(const QDBusMessage& message)
{
    const auto connection = m_bus.connection();
    const auto values = message.arguments();
    const auto peer = toStd(message.service());
    const auto path = toStd(message.path());
    if (message.member() == QLatin1String("Release")) {
        if (values.size() == 1 && values[0].metaType().id() == QMetaType::UInt) m_bus.exports().release(path, peer, values[0].toUInt());
        return;
    }
    if (message.member() != QLatin1String("QueryInterface")) return replyWithHResult(connection, message, E_NOTIMPL);
    const auto exported = m_bus.exports().find(path);
    if (!exported) return replyWithHResult(connection, message, RPC_E_DISCONNECTED);
    const auto iid = values.size() == 1 ? GUID::parse(toStd(values[0].toString())) : std::nullopt;
    if (!iid) return replyWithHResult(connection, message, E_INVALIDARG);

    message.setDelayedReply(true);
    const auto call = [&bus = m_bus, message, exported, iid = *iid] {
        // Answered only for interfaces that can cross: the caller needs a proxy for it.
        const bool answers = findInterface(iid) && Exports::interfaceOf(*exported, iid);
        replyWithHResult(bus.connection(), message, answers ? S_OK : E_NOINTERFACE);
    };
    const auto cancel = [&bus = m_bus, message] { replyWithHResult(bus.connection(), message, RPC_E_DISCONNECTED); };
    if (!kf::msg::deliverCall(exported->apartment, call, cancel)) cancel();
}

} // namespace kf::ipc::detail
