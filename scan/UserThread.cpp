/*
 * Runs a thread that makes the job's window, publishes its handle in the job and dispatches
 * messages until the window is gone. The starting call blocks until the handle is known, and
 * stopping posts a close message and joins. The thread and the window both use the job by pointer,
 * so it must outlive them.
 */
#include "scan/UserThread.h"

#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "scan/ScanStatus.h"

#include <future>

namespace kf::scan {

namespace {

ScanJob* jobOf(HWND window) { return reinterpret_cast<ScanJob*>(GetWindowLongPtr(window, GWLP_USERDATA)); }

} // namespace

LRESULT userWindowProc(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: {
        const auto* create = reinterpret_cast<const CREATESTRUCT*>(lParam);
        SetWindowLongPtr(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return 0;
    }
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_CONVERSION_STATUS: {
        ScanJob* job = jobOf(window);
        const auto forwarded = forwardedConversionStatus(wParam);
        // Without a stored job or a recognised code there is nothing to forward.
        if (!job || !forwarded) return 0;
        const DWORD answer = job->updateStatus(forwarded->kind, static_cast<DWORD>(lParam));
        return forwarded->answerAsked ? static_cast<LRESULT>(answer) : 0;
    }
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

UserThread::~UserThread() { stop(); }

void UserThread::start(ScanJob& job)
{
    // Assigning to a thread object that is still joinable would terminate the program, so an
    // earlier thread is ended first.
    stop();
    m_job = &job;
    std::promise<HWND> made;
    auto window = made.get_future();
    m_thread = std::thread([&job, &made] {
        kf::core::setCurrentThreadName("Keyfold4UserThread");
        const HWND created = kf::msg::createWindow(&userWindowProc, &job);
        // Stored before the promise is fulfilled, so the handle is in place when start returns.
        job.userWindow = created;
        made.set_value(created);
        if (!created) {
            kf::core::logError("the scan job's user window cannot be made");
            return;
        }
        MSG msg;
        // Destroying the window posts no quit message; without the IsWindow test GetMessage would
        // go on waiting after WM_CLOSE.
        while (IsWindow(created) && GetMessage(&msg, nullptr, 0, 0)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
        if (IsWindow(created)) DestroyWindow(created);
        job.userWindow = nullptr;
    });
    window.wait();
}

void UserThread::stop()
{
    if (!m_thread.joinable()) return;
    // Posted, not destroyed here, because a window can be destroyed only by the thread that
    // created it.
    if (const HWND window = m_job->userWindow.load(); window && IsWindow(window)) PostMessage(window, WM_CLOSE, 0, 0);
    m_thread.join();
    m_job->userWindow = nullptr;
    m_job = nullptr;
}

} // namespace kf::scan
