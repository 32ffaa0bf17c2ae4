#include "platform/ipc/CallChannel.h"

#include "platform/ipc/Bus.h"
#include "platform/ipc/Proxy.h"
#include "platform/msg/ThreadCalls.h"

#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>

#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>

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

namespace {

// What the waiting thread, the bus library's thread and a cancelling thread share of one call: the first
// of the answer and a cancel settles it, and the other is dropped.
struct PendingCall {
    std::mutex mutex;
    bool isSettled = false;
    bool isCancelled = false;
    QDBusMessage reply;
};

// The switch that ends the calls of this thread, or none.
thread_local CallCancel* t_cancel = nullptr;

} // namespace

struct CallCancelAccess {
    // Registers the end of a call waiting on the switch; nothing when the switch is already thrown.
    static std::optional<std::uint64_t> begin(CallCancel& cancel, std::function<void()> end)
    {
        std::lock_guard lock(cancel.m_mutex);
        if (cancel.m_isCancelled) return std::nullopt;
        cancel.m_endWaits.emplace_back(++cancel.m_lastWait, std::move(end));
        return cancel.m_lastWait;
    }
    static void finish(CallCancel& cancel, std::uint64_t wait)
    {
        std::lock_guard lock(cancel.m_mutex);
        std::erase_if(cancel.m_endWaits, [wait](const auto& entry) { return entry.first == wait; });
    }
    static CallCancel*& current() { return t_cancel; }
};

CallOutcome callAndWait(Bus& bus, const QDBusMessage& call, int timeoutMs)
{
    const auto started = std::chrono::steady_clock::now();
    auto answered = kf::msg::AnswerWait::create();
    const auto pending = std::make_shared<PendingCall>();
    // The thread's switch when the call starts is the one that can end its wait.
    CallCancel* const cancel = t_cancel;
    std::optional<std::uint64_t> cancelWait;
    if (cancel) {
        cancelWait = CallCancelAccess::begin(*cancel, [pending, answered] {
            {
                std::lock_guard lock(pending->mutex);
                if (!pending->isSettled) pending->isSettled = pending->isCancelled = true;
            }
            answered->complete();
        });
        if (!cancelWait) return {E_ABORT, {}};
    }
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
    // The call is sent and its answer noticed on the bus library's thread in one piece of work: sent from
    // there, the message goes out at once instead of being handed over a second time.
    const bool sent = bus.postToLibraryThread([&bus, call, timeoutMs, pending, completion = std::move(completion)]() mutable {
        auto* watcher = new QDBusPendingCallWatcher(bus.connection().asyncCall(call, timeoutMs));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [pending, completion = std::move(completion), watcher]() mutable {
                             {
                                 std::lock_guard lock(pending->mutex);
                                 if (!pending->isSettled) {
                                     pending->reply = watcher->reply();
                                     pending->isSettled = true;
                                 }
                             }
                             completion.reset();
                             watcher->deleteLater();
                         });
    });
    if (!sent) answered->complete();  // the bus has stopped: nothing is sent
    answered->wait();
    if (cancel) CallCancelAccess::finish(*cancel, *cancelWait);
    CallOutcome outcome;
    {
        std::lock_guard lock(pending->mutex);
        pending->isSettled = true;  // an answer that comes now is dropped
        if (pending->isCancelled) return {E_ABORT, {}};
        outcome.reply = pending->reply;
    }
    if (outcome.reply.type() == QDBusMessage::ErrorMessage) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        outcome.channel = hresultOfError(QDBusError(outcome.reply), elapsed, timeoutMs);
    } else if (outcome.reply.type() != QDBusMessage::ReplyMessage) {
        outcome.channel = RPC_E_DISCONNECTED;
    }
    return outcome;
}

} // namespace kf::ipc::detail

namespace kf::ipc {

void CallCancel::cancel()
{
    std::lock_guard lock(m_mutex);
    m_isCancelled = true;
    for (const auto& [wait, end] : m_endWaits) end();
}

void CallCancel::reset()
{
    std::lock_guard lock(m_mutex);
    m_isCancelled = false;
}

CallCancel::Scope::Scope(CallCancel& cancel) : m_previous(detail::CallCancelAccess::current())
{
    detail::CallCancelAccess::current() = &cancel;
}

CallCancel::Scope::~Scope() { detail::CallCancelAccess::current() = m_previous; }

} // namespace kf::ipc
