#pragma once
// ServerLifeWatch: watches, for as long as it lives, that the process serving an object still answers the
// bus, for a caller that waits on a long call into it (a call that has no time limit of its own, such as a
// scan job). Every intervalMs the process is pinged (checkServerProcessAnswers: its bus library answers,
// not the thread busy with the call); once no answer has come for unansweredMs, the process is ended with
// SIGKILL (endServerProcess), which makes the waiting call fail at once. A server that leaves the bus ends
// the watch. Any thread may make and destroy one; the watch runs on a thread of its own.
#include "platform/com/ComPtr.h"
#include "platform/com/Unknown.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kf::ipc {

class ServerLifeWatch {
public:
    ServerLifeWatch(IUnknown* object, int intervalMs, int unansweredMs);
    ~ServerLifeWatch();  // stops the watch within one ping's bound and joins its thread
    ServerLifeWatch(const ServerLifeWatch&) = delete;
    ServerLifeWatch& operator=(const ServerLifeWatch&) = delete;

    // Whether the watch ended the process because it stopped answering.
    bool hasEndedServer() const { return m_ended; }

private:
    void run();

    ComPtr<IUnknown> m_object;
    const int m_intervalMs;
    const int m_unansweredMs;
    std::mutex m_mutex;
    std::condition_variable m_stop;
    bool m_stopping = false;
    std::atomic<bool> m_ended{false};
    std::thread m_thread;
};

} // namespace kf::ipc
