#include "scan/ProgressHost.h"

#include "scan/JobWindowThread.h"

namespace kf::scan {

LRESULT progressHostProc(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam)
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
    case WM_PROGRESS_CREATE:
        // TODO: the progress dialog is made here once it exists; until then the job has none and the
        // device gets no activity-status object.
        return 0;
    case WM_PROGRESS_DESTROY:
        return 0;
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

void StartProgressHost(ScanJob& job)
{
    if (!job.progressThread) job.progressThread = std::make_unique<JobWindowThread>(kProgressThreadName, &progressHostProc);
    job.progressThread->start(job, job.progressWindow);
}

void StopProgressHost(ScanJob& job)
{
    if (!job.progressThread) return;
    if (const HWND window = job.progressWindow.load())
        SendMessage(window, WM_PROGRESS_DESTROY, reinterpret_cast<WPARAM>(&job), 0);
    job.progressThread->stop();
}

} // namespace kf::scan
