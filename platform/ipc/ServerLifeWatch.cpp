#include "platform/ipc/ServerLifeWatch.h"

#include "platform/core/Log.h"
#include "platform/ipc/Activation.h"

#include <algorithm>
#include <chrono>

namespace kf::ipc {

ServerLifeWatch::ServerLifeWatch(IUnknown* object, int intervalMs, int unansweredMs)
    : m_object(object), m_intervalMs(std::max(intervalMs, 1)), m_unansweredMs(std::max(unansweredMs, 1))
{
    if (m_object) m_thread = std::thread([this] { run(); });
}

ServerLifeWatch::~ServerLifeWatch()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stop.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void ServerLifeWatch::run()
{
    using Clock = std::chrono::steady_clock;
    auto lastAnswer = Clock::now();
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (m_stop.wait_for(lock, std::chrono::milliseconds(m_intervalMs), [this] { return m_stopping; })) return;
        }
        // Each ping waits at most the time still left, so the process is ended when its time is up.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            lastAnswer + std::chrono::milliseconds(m_unansweredMs) - Clock::now());
        const HRESULT answer = checkServerProcessAnswers(m_object.get(), static_cast<int>(std::max<long long>(left.count(), 1)));
        if (answer == S_OK) {
            lastAnswer = Clock::now();
            continue;
        }
        if (answer != RPC_E_TIMEOUT) return;  // the server has gone: the waiting call learns it by itself
        if (Clock::now() - lastAnswer < std::chrono::milliseconds(m_unansweredMs)) continue;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) return;  // the call ended meanwhile: nothing waits on the process any more
        }
        kf::core::logWarning("a server process did not answer for " + std::to_string(m_unansweredMs) + " ms during a call; it is ended");
        m_ended = endServerProcess(m_object.get());
        return;
    }
}

} // namespace kf::ipc
