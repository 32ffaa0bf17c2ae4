/*
 * Runs a callback periodically on its own thread, using a condition variable as a sleep that
 * stop() can cut short. A wait that times out leads to a tick; one that finds m_stopping set ends
 * the loop.
 */
#include "outside/devicekit/PollingThread.h"

namespace kf::devicekit {

// m_thread is the last member declared, so the mutex, the condition variable and the flag exist
// before run() uses them.
PollingThread::PollingThread(std::chrono::milliseconds period, std::function<void()> tick)
    : m_period(period), m_tick(std::move(tick)), m_thread([this] { run(); })
{
}

PollingThread::~PollingThread()
{
    stop();
}

void PollingThread::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void PollingThread::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_wake.wait_for(lock, m_period, [this] { return m_stopping; })) {
        // The lock is dropped during the tick so that stop() can set the flag without waiting for
        // the callback.
        lock.unlock();
        m_tick();
        lock.lock();
    }
}

} // namespace kf::devicekit
