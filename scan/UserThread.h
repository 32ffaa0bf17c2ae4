#pragma once
// The job's user thread: it owns the job's hidden user window, which other steps use as the owner of
// message boxes and as the window the conversion component posts its status to (WM_CONVERSION_STATUS).
// The window forwards those posts to the caller's sink. In a program with a Qt GUI application the window
// is hosted on the GUI thread; the user thread owns it and runs until it is closed.
#include "scan/ScanJob.h"

#include <thread>

namespace kf::scan {

class UserThread {
public:
    UserThread() = default;
    ~UserThread();  // stops the thread
    UserThread(const UserThread&) = delete;
    UserThread& operator=(const UserThread&) = delete;

    // Starts the thread and returns once it has made the window (job.userWindow) or failed to (null).
    void start(ScanJob& job);
    // Closes the window and waits for the thread to end; job.userWindow is null afterwards.
    void stop();

private:
    std::thread m_thread;
    ScanJob* m_job = nullptr;
};

// The user window's procedure: WM_CREATE keeps the job (the creation parameter), WM_CLOSE destroys the
// window, WM_CONVERSION_STATUS codes 1-4 go to the sink's UpdateStatus (forwardedConversionStatus) and
// answer 0, or the sink's answer for code 2; other codes answer 0 without a call.
LRESULT userWindowProc(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam);

} // namespace kf::scan
