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

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace kf::ipc::detail {

namespace {

// How long the bus library's thread stays for the answer of a call it handed on. An empty call answers
// within a few microseconds of its thread waking; sending that answer from here saves waking this thread
// once more. Longer calls are answered by their own thread.
constexpr auto kAnswerStay = std::chrono::microseconds(150);
// Looks at the hand-over between two offers of the processor, about a microsecond of them.
constexpr int kLooksBeforeYield = 64;

// Tells the processor that this thread is waiting in a loop.
inline void pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

// The answer of one call, between the object's thread and the bus library's thread.
struct AnswerHandover {
    enum State { Waiting, Answered, Left };
    std::atomic<int> state{Waiting};
    QVariantList values;  // written by the object's thread before it marks Answered

    bool answered() const { return state.load(std::memory_order_acquire) != Waiting; }

    // On the bus library's thread: waits up to kAnswerStay when stay is true, then leaves. Answers true when
    // the answer is there, to be sent by the caller; false when the object's thread will send it.
    bool takeOver(bool stay)
    {
        if (stay) {
            const auto until = std::chrono::steady_clock::now() + kAnswerStay;
            while (!answered() && std::chrono::steady_clock::now() < until) {
                // A short look without a system call first, then the processor is offered to others: the
                // object's thread may be waiting for this very one.
                for (int look = 0; look < kLooksBeforeYield && !answered(); ++look) pause();
                if (!answered()) std::this_thread::yield();
            }
        }
        return state.exchange(Left, std::memory_order_acq_rel) == Answered;
    }
};

void replyWithHResult(Bus& bus, const QDBusMessage& message, HRESULT hr)
{
    if (message.isReplyRequired()) bus.send(message.createReply(QVariantList{QVariant::fromValue(static_cast<qint32>(hr))}));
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
        else callObject(message, true);
        return true;
    }
    m_bus.post([this, message] { handleOnBusThread(message); });
    return true;
}

void Dispatcher::handleOnBusThread(const QDBusMessage& message)
{
    switch (m_bus.peers().callerOf(message.service())) {
    case Peers::Caller::SameUser:
        break;
    case Peers::Caller::Gone:
        // Nobody waits for the answer; a caller that left is no sign of another user.
        kf::core::logDebug("call from " + toStd(message.service()) + ", which has left the bus, dropped");
        replyWithHResult(m_bus, message, E_ACCESSDENIED);
        return;
    case Peers::Caller::OtherUser:
        kf::core::logWarning("call from " + toStd(message.service()) + ", which runs as another user, refused");
        replyWithHResult(m_bus, message, E_ACCESSDENIED);
        return;
    }
    if (message.interface() == QLatin1String(kServerInterface)) m_bus.classes().createInstance(message);
    else if (message.interface() == QLatin1String(kObjectInterface)) callObjectService(message);
    else callObject(message, false);
}

void Dispatcher::callObject(const QDBusMessage& message, bool waitsBriefly)
{
    const auto exported = m_bus.exports().find(toStd(message.path()));
    if (!exported) return replyWithHResult(m_bus, message, RPC_E_DISCONNECTED);  // released, or never there
    const auto* remoting = findInterfaceByBusName(toStd(message.interface()));
    if (!remoting) return replyWithHResult(m_bus, message, E_NOINTERFACE);
    const auto* method = findMethod(*remoting, toStd(message.member()));
    if (!method) return replyWithHResult(m_bus, message, E_NOTIMPL);

    message.setDelayedReply(true);
    // The answer goes out on the bus library's thread. When that thread hands the call on, it stays a
    // moment for the answer of a short call and sends it itself; an answer that comes later is sent by
    // the object's thread. Either way once: whoever comes second to the hand-over sends. Messages the
    // object's thread sent during the call (a lease given back, a one-way call) still go out before the
    // answer: the bus library's thread sends it at once only when none of them waits.
    const auto handover = std::make_shared<AnswerHandover>();
    // The call may run after this dispatcher has gone with the connection; the bus itself stays.
    const auto call = [&bus = m_bus, message, exported, remoting, method, handover] {
        void* target = Exports::interfaceOf(*exported, remoting->iid);
        WriterState answer{{}, toStd(message.service())};
        if (!target) {
            answer.values = {QVariant::fromValue(static_cast<qint32>(E_NOINTERFACE))};
        } else {
            ReaderState arguments{message.arguments(), 0, toStd(message.service())};
            try {
                Reader in(arguments);
                Writer out(answer);
                method->dispatch(target, in, out);
            } catch (const kf::core::HResultError& error) {
                answer.values = {QVariant::fromValue(static_cast<qint32>(error.hresult()))};
            } catch (...) {
                answer.values = {QVariant::fromValue(static_cast<qint32>(kf::core::hresultFromCurrentException(method->name())))};
            }
        }
        if (!message.isReplyRequired()) return;
        handover->values = std::move(answer.values);
        if (handover->state.exchange(AnswerHandover::Answered, std::memory_order_acq_rel) == AnswerHandover::Left)
            bus.send(message.createReply(handover->values));
    };
    const auto cancel = [&bus = m_bus, message] { replyWithHResult(bus, message, RPC_E_DISCONNECTED); };
    if (!kf::msg::deliverCall(exported->apartment, call, cancel)) return cancel();
    if (!message.isReplyRequired()) return;
    if (handover->takeOver(waitsBriefly)) m_bus.send(message.createReply(handover->values));
}

void Dispatcher::callObjectService(const QDBusMessage& message)
{
    const auto values = message.arguments();
    const auto peer = toStd(message.service());
    const auto path = toStd(message.path());
    if (message.member() == QLatin1String("Release")) {
        if (values.size() == 1 && values[0].metaType().id() == QMetaType::UInt) m_bus.exports().release(path, peer, values[0].toUInt());
        return;
    }
    if (message.member() != QLatin1String("QueryInterface")) return replyWithHResult(m_bus, message, E_NOTIMPL);
    const auto exported = m_bus.exports().find(path);
    if (!exported) return replyWithHResult(m_bus, message, RPC_E_DISCONNECTED);
    const auto iid = values.size() == 1 ? GUID::parse(toStd(values[0].toString())) : std::nullopt;
    if (!iid) return replyWithHResult(m_bus, message, E_INVALIDARG);

    message.setDelayedReply(true);
    const auto call = [&bus = m_bus, message, exported, iid = *iid] {
        // Answered only for interfaces that can cross: the caller needs a proxy for it.
        const bool answers = findInterface(iid) && Exports::interfaceOf(*exported, iid);
        replyWithHResult(bus, message, answers ? S_OK : E_NOINTERFACE);
    };
    const auto cancel = [&bus = m_bus, message] { replyWithHResult(bus, message, RPC_E_DISCONNECTED); };
    if (!kf::msg::deliverCall(exported->apartment, call, cancel)) cancel();
}

} // namespace kf::ipc::detail
