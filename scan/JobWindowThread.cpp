/*
 * Runs a job window on a thread of its own: start waits until the window is made or has failed,
 * the thread pumps messages while the window exists, and stop closes it and joins.
 */
#include "scan/JobWindowThread.h"

#include "platform/core/Log.h"
#include "platform/core/Process.h"

#include <future>

namespace kf::scan {

JobWindowThread::JobWindowThread(std::string threadName, kf::msg::WindowProc procedure)
    : m_threadName(std::move(threadName)), m_procedure(std::move(procedure))
{
}

JobWindowThread::~JobWindowThread() { stop(); }

void JobWindowThread::start(ScanJob& job, std::atomic<HWND>& window)
{
    stop();
    m_window = &window;
    std::promise<HWND> made;
    auto created = made.get_future();
    // The promise is captured by reference and lives on start's stack, which holds only because
    // start waits for it. job and window are used longer and must outlive the thread.
    m_thread = std::thread([this, &job, &window, &made] {
        kf::core::setCurrentThreadName(m_threadName);
        const HWND own = kf::msg::createWindow(m_procedure, &job);
        window = own;
        made.set_value(own);
        if (!own) {
            kf::core::logError("the scan job's window " + m_threadName + " cannot be made");
            return;
        }
        MSG msg;
        while (IsWindow(own) && GetMessage(&msg, nullptr, 0, 0)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
        if (IsWindow(own)) DestroyWindow(own);
        window = nullptr;
    });
    created.wait();
}

void JobWindowThread::stop()
{
    if (!m_thread.joinable()) return;
    // Posted, not sent, so stop does not wait for the window procedure here; the join does the
    // waiting.
    if (const HWND window = m_window->load(); window && IsWindow(window)) PostMessage(window, WM_CLOSE, 0, 0);
    m_thread.join();
    *m_window = nullptr;
    m_window = nullptr;
}

} // namespace kf::scan
