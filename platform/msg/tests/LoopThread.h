#pragma once
// A thread running a plain message loop (GetMessage/DispatchMessage until WM_QUIT), for tests.
#include "platform/msg/Message.h"
#include "platform/msg/ThreadCalls.h"

#include <functional>
#include <future>
#include <thread>

namespace kf::testing {

class LoopThread {
public:
    // onThreadMessage sees every thread message (hwnd null) the loop takes, WM_QUIT included.
    explicit LoopThread(std::function<void(const MSG&)> onThreadMessage = {})
    {
        std::promise<DWORD> started;
        auto id = started.get_future();
        m_thread = std::thread([this, &started, onThreadMessage] {
            started.set_value(kf::msg::currentThreadQueueId());
            MSG msg;
            BOOL more = TRUE;
            while (more) {
                more = GetMessage(&msg, nullptr, 0, 0);
                if (!msg.hwnd && onThreadMessage) onThreadMessage(msg);
                DispatchMessage(&msg);
            }
            m_exitCode = static_cast<int>(msg.wParam);
        });
        m_id = id.get();
    }
    ~LoopThread() { stop(); }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    DWORD id() const { return m_id; }
    // Runs f on the loop thread and answers its result.
    template <typename F> auto run(F f) -> decltype(f())
    {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        kf::msg::deliverCall(m_id, [&task] { task(); }, {});
        return result.get();
    }
    void stop()
    {
        if (!m_thread.joinable()) return;
        PostThreadMessage(m_id, WM_QUIT, 0, 0);
        m_thread.join();
    }
    // Waits for the loop to end by itself.
    void join()
    {
        if (m_thread.joinable()) m_thread.join();
    }
    int exitCode() const { return m_exitCode; }

private:
    std::thread m_thread;
    DWORD m_id = 0;
    int m_exitCode = -1;
};

} // namespace kf::testing
