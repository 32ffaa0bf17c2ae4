#pragma once
// PollingThread: calls a function at a fixed period on a thread of its own until it is stopped. Stopping
// wakes the thread at once and waits for the call in progress.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kf::devicekit {

class PollingThread {
public:
    // tick must not throw; it runs first one period after the start.
    PollingThread(std::chrono::milliseconds period, std::function<void()> tick);
    ~PollingThread();
    PollingThread(const PollingThread&) = delete;
    PollingThread& operator=(const PollingThread&) = delete;

    // Ends the thread; calling it again does nothing. Not from inside tick.
    void stop();

private:
    void run();

    std::chrono::milliseconds m_period;
    std::function<void()> m_tick;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace kf::devicekit
