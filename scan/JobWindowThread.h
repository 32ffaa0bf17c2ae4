#pragma once
// A thread that owns one hidden window of the job for as long as the window exists: the user window
// (Keyfold4UserThread) for the whole of Scan, later the progress host (Keyfold4ShowThread) while pages are
// scanned. In a program with a Qt GUI application the window is hosted on the GUI thread, which runs its
// procedure; the thread owns it and waits until it is closed.
#include "scan/ScanJob.h"

#include <string>
#include <thread>

namespace kf::scan {

class JobWindowThread {
public:
    // threadName names the thread; procedure gets WM_CREATE with the job as the creation parameter.
    JobWindowThread(std::string threadName, kf::msg::WindowProc procedure);
    ~JobWindowThread();  // stops the thread
    JobWindowThread(const JobWindowThread&) = delete;
    JobWindowThread& operator=(const JobWindowThread&) = delete;

    // Starts the thread and returns once it has made the window and stored it in window (null when it
    // could not be made). window must outlive the thread.
    void start(ScanJob& job, std::atomic<HWND>& window);
    // Closes the window and waits for the thread to end; the window slot is null afterwards.
    void stop();

private:
    std::string m_threadName;
    kf::msg::WindowProc m_procedure;
    std::thread m_thread;
    std::atomic<HWND>* m_window = nullptr;
};

} // namespace kf::scan
