#pragma once
// The progress host: the hidden window of the thread "Keyfold4ShowThread" that creates the job's progress
// dialog on message 3141 and destroys its window on 3142. In a program with windows its procedure runs on
// the GUI thread; without an application object 3141 makes no dialog and the job scans on without one.
#include "platform/msg/Message.h"
#include "scan/ScanJob.h"

namespace kf::scan {

constexpr const char* kProgressThreadName = "Keyfold4ShowThread";
// wParam the job, lParam the scan record: makes, arranges and shows the dialog, hands it to the job
// (ScanJob::progressDialog) and answers it (0: none).
constexpr std::uint32_t WM_PROGRESS_CREATE = 3141;
// wParam the job: hides and destroys the job's dialog; answers 0.
constexpr std::uint32_t WM_PROGRESS_DESTROY = 3142;

LRESULT progressHostProc(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam);

// Starts the host thread and answers once its window exists (job.progressWindow; null when it could not
// be made). Call from the Scan thread.
void StartProgressHost(ScanJob& job);
// Sends 3142, closes the window and waits for the thread. Does nothing when no host runs.
void StopProgressHost(ScanJob& job);

} // namespace kf::scan
