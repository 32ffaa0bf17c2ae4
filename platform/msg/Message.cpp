/*
 * Provides Win32-style windows, messages, timers and waits on top of one ThreadQueue per thread. A
 * window has an owner, the thread that made it, and a host, the thread whose queue takes its
 * messages and runs its procedure: the GUI thread where there is one, else the owner. Posted
 * messages go into the host's queue; a send runs the procedure directly on the host thread, or
 * hands it over and waits. The waiting loops note the state of the queue or clear its waker before
 * they look, so nothing that arrives between look and sleep is missed.
 */
#include "platform/msg/Message.h"

#include "platform/core/Log.h"
#include "platform/core/LastError.h"
#include "platform/core/Process.h"
#include "platform/kobj/MessageWaker.h"
#include "platform/msg/ThreadCalls.h"
#include "platform/msg/ThreadMessageHandler.h"
#include "platform/msg/ThreadQueue.h"
#include "platform/msg/WindowTable.h"

#include <QCoreApplication>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace kf::msg::detail;

namespace kf::msg {

// Holds the record and frees it with its own deleter when the last holder goes, unless release
// took the record out first.
struct Payload::Box {
    void* record = nullptr;
    const std::type_info* type = nullptr;
    void (*deleter)(void*) = nullptr;
    ~Box()
    {
        if (record) deleter(record);
    }
};

// Takes ownership of record. A null record gives an empty payload, for which get and release
// answer null and no deleter runs.
Payload::Payload(void* record, const std::type_info& type, void (*deleter)(void*))
{
    if (!record) return;
    m_box = std::make_shared<Box>();
    m_box->record = record;
    m_box->type = &type;
    m_box->deleter = deleter;
}

void* Payload::get() const { return m_box ? m_box->record : nullptr; }

void* Payload::release(const std::type_info& type)
{
    // The type must match exactly. On a mismatch the record stays in the box, which still frees it
    // later.
    if (!m_box || !m_box->record || *m_box->type != type) return nullptr;
    // Leaving null behind keeps the box from freeing what the caller now owns, and makes a second
    // release answer null.
    return std::exchange(m_box->record, nullptr);
}

namespace {

// The records of the messages whose procedures run on this thread now, innermost last.
thread_local std::vector<Payload*> t_dispatching;
// Set by setThreadMessageHandler and used by handleThreadMessage, for this thread alone.
thread_local std::function<void(MSG&)> t_threadMessageHandler;

LRESULT callProcedure(const std::shared_ptr<Window>& window, std::uint32_t message, WPARAM wParam, LPARAM lParam)
{
    // The window may have been destroyed after the caller looked it up, for instance while a sent
    // call was queued; its procedure must not run any more.
    if (!window->alive) return 0;
    // A hosted window's procedure acts for its owner: PostQuitMessage there ends the owner's loop.
    const DWORD previous = quitRedirect();
    const DWORD self = kf::core::currentThreadId();
    setQuitRedirect(window->owner != self ? window->owner : 0);
    const LRESULT result = window->procedure(window->handle, message, wParam, lParam);
    // Restored, not cleared: a procedure may send to another window, and when that inner call
    // returns the outer window's redirect must hold again.
    setQuitRedirect(previous);
    return result;
}

// Queues msg for its window's host thread, or for threadId when it has no window.
BOOL postTo(DWORD threadId, MSG msg)
{
    std::shared_ptr<ThreadQueue> queue;
    // With a window the threadId is ignored. The post fails when the window is unknown, its host
    // queue is gone, the thread has no queue or the queue refuses the message.
    if (msg.hwnd) {
        const auto target = findWindow(msg.hwnd);
        queue = target ? target->host.lock() : nullptr;
    } else {
        queue = findQueue(threadId);
    }
    return queue && queue->post(std::move(msg)) ? TRUE : FALSE;
}

MSG makeMessage(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam)
{
    MSG msg;
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    return msg;
}

} // namespace

BOOL postWithPayload(HWND window, DWORD threadId, std::uint32_t message, WPARAM wParam, Payload payload)
{
    // The address is read before the payload is moved, since afterwards payload may no longer hold
    // it. The message owns the record from here on, so the caller must not free it even when the
    // post fails.
    MSG msg = makeMessage(window, message, wParam, reinterpret_cast<LPARAM>(payload.get()));
    msg.payload = std::move(payload);
    return postTo(threadId, std::move(msg));
}

void* takeDispatchedPayload(LPARAM lParam, const std::type_info& type)
{
    // Looks for the record by its address, innermost dispatch first, so a procedure that
    // dispatches further messages still finds its own. A record already taken reads as null and
    // cannot match, as lParam 0 is ruled out. A wrong type ends the search with null.
    for (auto it = t_dispatching.rbegin(); it != t_dispatching.rend(); ++it)
        if (reinterpret_cast<LPARAM>((*it)->get()) == lParam && lParam != 0) return (*it)->release(type);
    return nullptr;
}

HWND createWindow(WindowProc procedure, void* createParam)
{
    if (!procedure) return nullptr;
    const auto self = currentQueue();
    auto host = guiQueue();
    if (!host) host = self;
    auto window = std::make_shared<Window>();
    window->owner = self->threadId();
    window->host = host;
    window->procedure = std::move(procedure);
    // The window must be in the table before WM_CREATE, because SendMessage finds it by its
    // handle. That message runs on the host thread, which need not be the caller's.
    const HWND handle = addWindow(window);
    CREATESTRUCT create{createParam};
    // An answer of -1 refuses the window. It is then destroyed in the regular way, so its
    // procedure still gets WM_DESTROY and WM_NCDESTROY.
    if (SendMessage(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(handle);
        return nullptr;
    }
    return handle;
}

// Applies to the calling thread only; an empty handler brings back the default treatment in
// handleThreadMessage.
void setThreadMessageHandler(std::function<void(MSG&)> handler)
{
    currentQueue();
    t_threadMessageHandler = std::move(handler);
}

// False while there is no application object, and in a program that has only a plain
// QCoreApplication.
bool isGuiThread()
{
    const auto* app = QCoreApplication::instance();
    return app && app->inherits("QGuiApplication") && QThread::currentThread() == app->thread();
}

bool deliverCall(DWORD threadId, std::function<void()> call, std::function<void()> cancel)
{
    const auto queue = findQueue(threadId);
    return queue && queue->deliver(SentWork{std::move(call), std::move(cancel)});
}

DWORD currentThreadQueueId() { return currentQueue()->threadId(); }

// Below the first handle the window table gives out.
HWND foreignWindow() { return reinterpret_cast<HWND>(std::uintptr_t{1}); }

bool isForeignWindow(HWND window) { return window == foreignWindow(); }

namespace {

// Waits on the queue of the thread that created it, so wait belongs on that thread; complete may
// come from another one, hence the atomic flag.
class QueueAnswerWait final : public AnswerWait {
public:
    explicit QueueAnswerWait(std::shared_ptr<ThreadQueue> queue) : m_queue(std::move(queue)) {}
    void complete() override
    {
        // The flag is set before the wake, so the woken loop sees it; only the first call wakes
        // the queue.
        if (!m_done.exchange(true)) m_queue->wake();
    }
    bool isComplete() const override { return m_done; }
    bool wait(DWORD timeoutMs) override
    {
        std::optional<Clock::time_point> deadline;
        if (timeoutMs != kNoTimeout) deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto seen = m_queue->generation();
            // Serving sent calls while waiting prevents a deadlock: if A sends to B and B's
            // procedure sends back to A, A must run that call before B can answer.
            m_queue->serveSent();
            // Checked before the deadline, so an answer that arrives just in time counts, and a
            // time-out of 0 still serves and looks once.
            if (m_done) return true;
            if (deadline && Clock::now() >= *deadline) return false;
            m_queue->waitForChange(seen, deadline, false);
        }
    }

private:
    std::shared_ptr<ThreadQueue> m_queue;
    std::atomic<bool> m_done{false};
};

} // namespace

std::shared_ptr<AnswerWait> AnswerWait::create() { return std::make_shared<QueueAnswerWait>(currentQueue()); }

namespace detail {

void handleThreadMessage(MSG& msg)
{
    // A handler gets every message, WM_QUIT included, so the application's loop then ends only if
    // the handler sees to it.
    if (t_threadMessageHandler) {
        t_threadMessageHandler(msg);
        return;
    }
    if (msg.message == WM_QUIT) {
        QCoreApplication::exit(static_cast<int>(msg.wParam));
        return;
    }
    kf::core::logDebug("thread message without a handler on the GUI thread dropped");
}

} // namespace detail

} // namespace kf::msg

using kf::msg::Payload;

BOOL PostMessage(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam)
{
    // No window: the calling thread's own queue, as the system does.
    const DWORD threadId = window ? 0 : kf::msg::currentThreadQueueId();
    return kf::msg::postTo(threadId, kf::msg::makeMessage(window, message, wParam, lParam));
}

BOOL PostThreadMessage(DWORD threadId, std::uint32_t message, WPARAM wParam, LPARAM lParam)
{
    return kf::msg::postTo(threadId, kf::msg::makeMessage(nullptr, message, wParam, lParam));
}

LRESULT SendMessage(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam)
{
    const auto target = findWindow(window);
    const auto host = target ? target->host.lock() : nullptr;
    if (!host) return 0;
    // Compares the host, not the owner: a thread that sends to its own window hosted by the GUI
    // thread takes the queued way below.
    if (host == currentQueue()) return kf::msg::callProcedure(target, message, wParam, lParam);

    // Stays 0 when the call is cancelled: the second function only completes the wait, so that the
    // sender does not hang.
    auto result = std::make_shared<LRESULT>(0);
    auto answered = kf::msg::AnswerWait::create();
    const bool queued = host->deliver(SentWork{
        [target, result, answered, message, wParam, lParam] {
            *result = kf::msg::callProcedure(target, message, wParam, lParam);
            answered->complete();
        },
        [answered] { answered->complete(); }});
    if (!queued) return 0;
    answered->wait();
    return *result;
}

void PostQuitMessage(int exitCode)
{
    // Set while a hosted window's procedure runs. If the owner's queue is gone the request is
    // dropped, as the fallback below would end the host's loop instead.
    if (const DWORD owner = quitRedirect()) {
        if (const auto queue = findQueue(owner)) queue->requestQuit(exitCode);
        return;
    }
    currentQueue()->requestQuit(exitCode);
}

BOOL GetMessage(MSG* msg, HWND window, std::uint32_t filterMin, std::uint32_t filterMax)
{
    // There are three answers: -1 for a null msg, 0 for WM_QUIT and 1 for any other message. A
    // loop that tests only for non-zero would run on after -1.
    if (!msg) return -1;
    const auto queue = currentQueue();
    for (;;) {
        const auto seen = queue->generation();
        queue->serveSent();
        if (auto taken = queue->take(window, filterMin, filterMax, true)) {
            *msg = std::move(*taken);
            return msg->message == WM_QUIT ? FALSE : TRUE;
        }
        queue->waitForChange(seen, std::nullopt, true);
    }
}

BOOL PeekMessage(MSG* msg, HWND window, std::uint32_t filterMin, std::uint32_t filterMax, std::uint32_t removeFlags)
{
    const auto queue = currentQueue();
    queue->serveSent();
    // Never waits, and unlike GetMessage answers TRUE for WM_QUIT too, so the caller has to check
    // for it. Without PM_REMOVE the message stays in the queue.
    auto taken = queue->take(window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0);
    if (!taken) return FALSE;
    if (msg) *msg = std::move(*taken);
    return TRUE;
}

LRESULT DispatchMessage(const MSG* msg)
{
    if (!msg || !msg->hwnd) return 0;
    const auto target = findWindow(msg->hwnd);
    if (!target) return 0;
    // The record stays reachable for takePayload while the procedure runs.
    Payload payload = msg->payload;
    // Points at the local copy, so the entry must be popped before this function returns. Nested
    // dispatches push and pop in pairs, which keeps the innermost last.
    kf::msg::t_dispatching.push_back(&payload);
    const LRESULT result = kf::msg::callProcedure(target, msg->message, msg->wParam, msg->lParam);
    kf::msg::t_dispatching.pop_back();
    return result;
}

BOOL WaitMessage()
{
    const auto queue = currentQueue();
    for (;;) {
        const auto seen = queue->generation();
        queue->serveSent();
        // Only looks: the message stays for the GetMessage or PeekMessage that follows.
        if (queue->take(nullptr, 0, 0, false)) return TRUE;
        queue->waitForChange(seen, std::nullopt, true);
    }
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs, DWORD wakeMask)
{
    if (waitAll) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Only posted messages and timers can be asked for. Sent calls are served in the loop whatever
    // the mask says, and do not end the wait by themselves.
    const bool posted = (wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) != 0;
    const bool timers = (wakeMask & QS_TIMER) != 0;
    const auto queue = currentQueue();
    std::optional<Clock::time_point> deadline;
    if (timeoutMs != INFINITE) deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Cleared before looking: a message that comes after the look rings the waker again.
        queue->waker().consume();
        queue->serveSent();
        // Looked at before the handles, so input wins when both are ready.
        if (queue->hasInput(posted, timers)) return WAIT_OBJECT_0 + count;
        auto until = deadline;
        // Sleeps until the deadline or the next timer, whichever is first. With a time-out of 500
        // ms and a timer due in 200, the wait ends after 200, the deadline is not reached, and the
        // next round finds the timer as input.
        if (const auto due = timers ? queue->nextTimerDue() : std::nullopt; due && (!until || *due < *until)) until = due;
        DWORD waitMs = INFINITE;
        // A moment already past gives a negative number, which as a DWORD would become a very long
        // wait; hence the floor of 0.
        if (until) waitMs = static_cast<DWORD>(std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now()).count()));
        const DWORD result = kf::kobj::waitForObjectsOrMessage(count, handles, waitMs, queue->waker());
        // The waker rang, but perhaps only for a sent call or a message outside the mask, so the
        // loop looks again before it answers.
        if (result == WAIT_OBJECT_0 + count) continue;
        if (result != WAIT_TIMEOUT) return result;
        if (deadline && Clock::now() >= *deadline) return WAIT_TIMEOUT;
    }
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, std::uint32_t elapseMs)
{
    if (!window) return currentQueue()->setTimer(nullptr, id, elapseMs);
    const auto target = findWindow(window);
    const auto host = target ? target->host.lock() : nullptr;
    // The timer is kept in the host's queue, where KillTimer looks for it too. 0 means that the
    // window or its host is gone.
    return host ? host->setTimer(window, id, elapseMs) : 0;
}

BOOL KillTimer(HWND window, UINT_PTR id)
{
    if (!window) return currentQueue()->killTimer(nullptr, id) ? TRUE : FALSE;
    const auto target = findWindow(window);
    const auto host = target ? target->host.lock() : nullptr;
    return host && host->killTimer(window, id) ? TRUE : FALSE;
}

BOOL DestroyWindow(HWND window)
{
    const auto target = findWindow(window);
    if (!target) return FALSE;
    if (target->destroying.exchange(true)) return TRUE;  // already on its way (DestroyWindow from WM_DESTROY)
    // Both messages go out while the window is still alive and in the table, since SendMessage and
    // callProcedure would otherwise skip it.
    SendMessage(window, WM_DESTROY, 0, 0);
    SendMessage(window, WM_NCDESTROY, 0, 0);
    target->alive = false;
    removeWindow(window);
    const auto host = target->host.lock();
    // Dropped after the window has left the table, when new posts can no longer find it and add to
    // what is being cleared.
    if (host) host->dropWindow(window);
    // A hosted window's owner may loop while the window exists: wake its GetMessage with a no-op message.
    if (host && host->threadId() != target->owner) {
        // Goes straight into the owner's queue: PostMessage would look up the window, which is no
        // longer there.
        if (const auto owner = findQueue(target->owner)) {
            MSG wakeUp;
            wakeUp.hwnd = window;
            wakeUp.message = WM_NULL;
            owner->post(std::move(wakeUp));
        }
    }
    return TRUE;
}

BOOL IsWindow(HWND window) { return findWindow(window) ? TRUE : FALSE; }

LRESULT DefWindowProc(HWND window, std::uint32_t message, WPARAM, LPARAM)
{
    // Other messages get 0, which also lets WM_CREATE succeed.
    if (message == WM_CLOSE) DestroyWindow(window);
    return 0;
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId)
{
    const auto target = findWindow(window);
    if (!target) return 0;
    if (processId) *processId = static_cast<DWORD>(::getpid());
    // Names the thread that made the window, even when another one hosts it and runs its
    // procedure.
    return target->owner;
}

LONG_PTR SetWindowLongPtr(HWND window, int index, LONG_PTR value)
{
    const auto target = findWindow(window);
    if (!target || index != GWLP_USERDATA) return 0;
    // Answers the value before. A 0 is ambiguous: nothing was stored yet, the window is unknown,
    // or the index is not GWLP_USERDATA.
    return target->userData.exchange(value);
}

LONG_PTR GetWindowLongPtr(HWND window, int index)
{
    const auto target = findWindow(window);
    if (!target || index != GWLP_USERDATA) return 0;
    return target->userData.load();
}
