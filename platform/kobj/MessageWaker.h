#pragma once
// The hook by which a thread's message queue joins its waits on kernel objects: the message layer
// keeps one MessageWaker per queue and waits with waitForObjectsOrMessage; whoever posts a message to
// the queue calls wake().
#include "platform/kobj/KernelObjects.h"

#include <atomic>

namespace kf::kobj {

struct Doorbell;

// A thread's wake-up for messages: the message layer calls wake() (from any thread) when a message
// arrives for the thread that waits; a wait given this waker then returns WAIT_OBJECT_0 + count and
// consumes the wake.
class MessageWaker {
public:
    MessageWaker();
    ~MessageWaker();
    MessageWaker(const MessageWaker&) = delete;
    MessageWaker& operator=(const MessageWaker&) = delete;

    void wake() noexcept;          // thread-safe; a wake before the wait starts is not lost
    bool consume() noexcept;       // clears a pending wake; answers whether there was one
    bool isPending() const noexcept;

private:
    friend class WakerAttachment;
    std::atomic<bool> m_pending{false};
    std::atomic<Doorbell*> m_sleeper{nullptr}; // the doorbell of the thread waiting with this waker
};

// Like WaitForMultipleObjects (any one), but also returns WAIT_OBJECT_0 + count when waker is woken
// (objects signalled at the same time come first). count may be 0: then only the waker and the
// time-out end the wait. One thread at a time waits with a given waker.
DWORD waitForObjectsOrMessage(DWORD count, const HANDLE* handles, DWORD timeoutMs, MessageWaker& waker);

} // namespace kf::kobj
