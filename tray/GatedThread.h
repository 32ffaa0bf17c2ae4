#pragma once
// A thread that waits at a gate before running its body, so that whoever starts it can learn the thread's
// id and record it under that id before the body can look itself up. open(true) lets the body run;
// open(false), or destroying the object unopened, ends the thread without running it. A thread still here
// at destruction is joined; move `thread` out to keep it running.
#include "platform/core/Process.h"

#include <functional>
#include <future>
#include <thread>

namespace kf::tray {

class GatedThread {
public:
    explicit GatedThread(std::function<void()> body)
    {
        std::promise<DWORD> idPromise;
        auto id = idPromise.get_future();
        thread = std::thread([idPromise = std::move(idPromise), gate = m_gate.get_future(), body = std::move(body)]() mutable {
            idPromise.set_value(kf::core::currentThreadId());
            if (gate.get()) body();
        });
        threadId = id.get();
    }
    ~GatedThread()
    {
        if (!m_opened) m_gate.set_value(false);
        if (thread.joinable()) thread.join();
    }
    GatedThread(const GatedThread&) = delete;
    GatedThread& operator=(const GatedThread&) = delete;

    void open(bool run)
    {
        m_opened = true;
        m_gate.set_value(run);
    }

    std::thread thread;
    DWORD threadId = 0;

private:
    std::promise<bool> m_gate;
    bool m_opened = false;
};

} // namespace kf::tray
