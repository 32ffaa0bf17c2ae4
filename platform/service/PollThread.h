#pragma once
// A thread that waits for one file descriptor to become ready and calls a handler each time, until the
// handler answers false or the object is destroyed: the destructor wakes the thread through its own
// eventfd and joins it, so the handler is never running once the destructor returns.
#include <functional>
#include <thread>

namespace kf::service {

class PollThread {
public:
    // Starts waiting at once for `events` (poll(2) bits) on fd. onReady answers whether to go on
    // watching; false ends the thread (a connection that broke). With callAtStart, onReady also runs
    // once before the first wait, for input that a library has already read from fd into its buffer.
    PollThread(int fd, short events, std::function<bool()> onReady, bool callAtStart = false);
    ~PollThread();
    PollThread(const PollThread&) = delete;
    PollThread& operator=(const PollThread&) = delete;

private:
    int m_wake = -1;
    std::thread m_thread;
};

} // namespace kf::service
