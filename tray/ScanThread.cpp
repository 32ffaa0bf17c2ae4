#include "tray/ScanThread.h"

#include "platform/com/Activation.h"
#include "platform/core/Process.h"
#include "platform/core/Text.h"
#include "tray/ExeModule.h"
#include "tray/TrayHandler.h"
#include "tray/TrayMessages.h"

namespace kf::tray {

using kf::core::fieldText;

bool StartScanThread(CTrayHandler& handler, ScanJobRecord job)
{
    job.state = kJobQueued;
    job.stopEvent = handler.stopEvent();
    return handler.scanJobs().start(job, [&handler] { ScanThread(handler); });
}

// Until the scan process is reached from here, a job logs what it would scan and ends through the tray
// window as a real job does.
DWORD ScanThread(CTrayHandler& handler)
{
    WriteLog("CTrayHandler::ScanThread() START\r\n");
    const bool com = SUCCEEDED(CoInitialize(nullptr));
    // The thread's queue exists before the tray window can answer WM_SCANJOBDONE, so the answer is kept.
    MSG msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
    const DWORD self = kf::core::currentThreadId();
    const auto job = handler.scanJobs().claim(self, kJobRunning);
    if (!job) {
        if (com) CoUninitialize();
        return 3;
    }
    WriteLog("CTrayHandler::ScanThread() device %s, event %u %s (no scan process yet)\r\n",
             fieldText(job->hardware.name).c_str(), job->eventIndex, fieldText(job->eventName).c_str());
    const HWND tray = handler.trayWindow();
    if (tray && kf::msg::postMessage(tray, WM_SCANJOBDONE, self, std::make_unique<ScanJobRecord>(*job))) {
        while (GetMessage(&msg, nullptr, 0, 0))
            if (!msg.hwnd && msg.message == kScanJobDoneAnswer) break;
    }
    handler.scanJobs().finish(self);
    if (com) CoUninitialize();
    WriteLog("CTrayHandler::ScanThread() FINISHED\r\n");
    return 0;
}

} // namespace kf::tray
