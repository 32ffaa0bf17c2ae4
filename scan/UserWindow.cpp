/*
 * Handles the messages of the job's window: creation stores the job pointer in the window's user
 * data, and later status messages read it back to reach the job's status update.
 */
#include "scan/UserWindow.h"

#include "interfaces/ScanStatus.h"
#include "scan/ScanJob.h"

namespace kf::scan {

namespace {

// Null until WM_CREATE has stored the pointer; Windows sends some messages before that one.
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
        if (!job || !forwarded) return 0;
        const DWORD answer = job->updateStatus(forwarded->kind, static_cast<DWORD>(lParam));
        // A return value reaches only a sender that waits for it; for a posted message it is
        // dropped.
        return forwarded->answerAsked ? static_cast<LRESULT>(answer) : 0;
    }
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

} // namespace kf::scan
