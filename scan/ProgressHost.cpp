#include "scan/ProgressHost.h"

#include "platform/core/Log.h"
#include "platform/ui/Application.h"
#include "scan/JobWindowThread.h"
#include "scan/ProgressDialog.h"

namespace kf::scan {
namespace {

// 3141 on the GUI thread: the job's progress dialog, made, laid out for the record and shown. Null when
// the process has no windows or the window cannot be made: the job scans on without one.
CProgressDialog* createProgressDialog(ScanJob* job, const _KFSCANINFO* record)
{
    if (!job || !record) return nullptr;
    if (!kf::ui::Application::exists()) {
        kf::core::logWarning("the scan process has no windows; the job's progress is not shown");
        return nullptr;
    }
    auto dialog = CProgressDialog::make(job->shortName, job->friendlyName, record->Duplex != 0, job->inDeviceEnhancement);
    // Owned by no window: the host is a window of the message layer only.
    if (!dialog->create()) {
        kf::core::logWarning("the progress dialog cannot be made; the job's progress is not shown");
        return nullptr;
    }
    dialog->window().setTopmost(true);
    dialog->Arrange(*record);
    job->setProgressDialog(dialog);
    return dialog.get();
}

} // namespace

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
        return reinterpret_cast<LRESULT>(createProgressDialog(reinterpret_cast<ScanJob*>(wParam),
                                                              reinterpret_cast<const _KFSCANINFO*>(lParam)));
    case WM_PROGRESS_DESTROY:
        if (auto* job = reinterpret_cast<ScanJob*>(wParam)) {
            if (const auto dialog = job->progressDialog()) dialog->Close();
            job->setProgressDialog(nullptr);
        }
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
