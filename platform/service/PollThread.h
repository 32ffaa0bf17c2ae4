#pragma once
// A thread that waits for one file descriptor to become ready and calls a handler each time, until the
// object is destroyed: the destructor wakes the thread through its own eventfd and joins it, so the
// handler is never running once the destructor returns.
#include <functional>
#include <thread>

namespace kf::service {

class PollThread {
public:
    // Starts waiting at once for `events` (poll(2) bits) on fd.
    PollThread(int fd, short events, std::function<void()> onReady);
    ~PollThread();
    PollThread(const PollThread&) = delete;
    PollThread& operator=(const PollThread&) = delete;

private:
    int m_wake = -1;
    std::thread m_thread;
};

} // namespace kf::service
