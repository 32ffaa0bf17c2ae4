#include "platform/ipc/CallChannel.h"

#include "platform/ipc/Bus.h"
#include "platform/msg/ThreadCalls.h"

#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>

#include <chrono>
#include <climits>
#include <memory>

namespace kf::ipc::detail {

namespace {

HRESULT hresultOfError(const QDBusError& error, std::chrono::milliseconds elapsed, int timeoutMs)
{
    switch (error.type()) {
    case QDBusError::NoReply:
        // The same error tells a call that ran out of time from one whose server left the bus. The bus
        // library's timer is a coarse one, which may fire up to 5 % early.
        return timeoutMs != INT_MAX && elapsed + std::chrono::milliseconds(timeoutMs / 16 + 2) >= std::chrono::milliseconds(timeoutMs)
                   ? RPC_E_TIMEOUT
                   : RPC_E_DISCONNECTED;
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return RPC_E_TIMEOUT;
    case QDBusError::ServiceUnknown:
    case QDBusError::Disconnected:
    case QDBusError::UnknownObject:
        return RPC_E_DISCONNECTED;
    case QDBusError::AccessDenied:
        return E_ACCESSDENIED;
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownInterface:
        return E_NOTIMPL;
    case QDBusError::InvalidArgs:
    case QDBusError::InvalidSignature:
        return RPC_E_INVALID_DATA;
    case QDBusError::NoMemory:
        return E_OUTOFMEMORY;
    default:
        // A call to a unique name that has left the bus.
        return error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ? RPC_E_DISCONNECTED : E_FAIL;
    }
}

} // namespace

CallOutcome callAndWait(Bus& bus, const QDBusMessage& call, int timeoutMs)
{
    const auto started = std::chrono::steady_clock::now();
    auto answered = kf::msg::AnswerWait::create();
    // Ends the wait when the last holder lets go: after the answer is kept, or when the work below is
    // dropped unrun because the bus stopped meanwhile.
    struct Completion {
        explicit Completion(std::shared_ptr<kf::msg::AnswerWait> w) : wait(std::move(w)) {}
        Completion(const Completion&) = delete;
        Completion& operator=(const Completion&) = delete;
        ~Completion() { wait->complete(); }
        std::shared_ptr<kf::msg::AnswerWait> wait;
    };
    auto completion = std::make_shared<Completion>(answered);
    const auto reply = std::make_shared<QDBusMessage>();
    // The call is sent and its answer noticed on the bus library's thread in one piece of work: sent from
    // there, the message goes out at once instead of being handed over a second time.
    const bool sent = bus.postToLibraryThread([&bus, call, timeoutMs, reply, completion = std::move(completion)]() mutable {
        auto* watcher = new QDBusPendingCallWatcher(bus.connection().asyncCall(call, timeoutMs));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [reply, completion = std::move(completion), watcher]() mutable {
                             *reply = watcher->reply();
                             completion.reset();
                             watcher->deleteLater();
                         });
    });
    if (!sent) answered->complete();  // the bus has stopped: nothing is sent
    answered->wait();
    CallOutcome outcome;
    outcome.reply = *reply;
    if (outcome.reply.type() == QDBusMessage::ErrorMessage) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        outcome.channel = hresultOfError(QDBusError(outcome.reply), elapsed, timeoutMs);
    } else if (outcome.reply.type() != QDBusMessage::ReplyMessage) {
        outcome.channel = RPC_E_DISCONNECTED;
    }
    return outcome;
}

} // namespace kf::ipc::detail
