#pragma once
// Calls that must run on a given thread, one at a time, through its message loop: the way the bus layer
// hands incoming calls to the thread that exported an object, and the way a thread waits for an answer
// from elsewhere while it keeps serving such calls.
#include "platform/core/Types.h"

#include <functional>
#include <memory>

namespace kf::msg {

constexpr DWORD kNoTimeout = 0xFFFFFFFF;

// Queues call for threadId. It runs on that thread the next time the thread takes messages or waits in
// this layer, ahead of posted messages. When the thread ends before running it, cancel runs instead, on
// the ending thread. Answers false when threadId has no queue (or it has ended); neither has run then.
bool deliverCall(DWORD threadId, std::function<void()> call, std::function<void()> cancel);

// The calling thread's id as this layer knows it (the kernel's thread id); creates its queue.
DWORD currentThreadQueueId();

// A wait for something another thread finishes: the waiting thread keeps handling messages sent to it and
// calls delivered to it until complete() is called.
class AnswerWait {
public:
    // A wait for the calling thread.
    static std::shared_ptr<AnswerWait> create();
    virtual ~AnswerWait() = default;
    // From any thread, any number of times; the first call ends the wait.
    virtual void complete() = 0;
    virtual bool isComplete() const = 0;
    // On the creating thread only. Answers false when timeoutMs passed first.
    virtual bool wait(DWORD timeoutMs = kNoTimeout) = 0;
};

} // namespace kf::msg
