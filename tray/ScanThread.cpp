#include "tray/ScanThread.h"

#include "platform/com/Activation.h"
#include "platform/core/Process.h"
#include "platform/core/Text.h"
#include "scan/JobEvents.h"
#include "tray/ExeModule.h"
#include "tray/HALMutex.h"
#include "tray/ScanEngine.h"
#include "tray/ScanThreadStatus.h"
#include "tray/TrayHandler.h"
#include "tray/TrayMessages.h"

#include <memory>
#include <optional>

namespace kf::tray {

using kf::core::fieldText;

namespace {

// The feeder-poll lock of a device: "<device name> Block ADF Poll", taken for the job when it can be had
// in time. The job runs either way; only a lock that was taken is released, by this thread, at the end.
class FeederPollLock {
public:
    explicit FeederPollLock(const HardwareRecord& device)
        : m_mutex(fieldText(device.name) + " Block ADF Poll")
    {
        m_taken = m_mutex.Create() && m_mutex.Lock(kFeederPollLockWaitMs);
        if (!m_taken) WriteLog("CTrayHandler::ScanThread() %s not taken, the job runs without it\r\n", m_mutex.mutexName().c_str());
    }
    ~FeederPollLock()
    {
        if (m_taken) m_mutex.ReleaseAll();
    }
    FeederPollLock(const FeederPollLock&) = delete;
    FeederPollLock& operator=(const FeederPollLock&) = delete;

private:
    CHALMutex m_mutex;
    bool m_taken = false;
};

// The module's local-scan flag (the status window stays shown while it is set), cleared on every way out.
class LocalScanFlag {
public:
    LocalScanFlag() { Module().localScan = true; }
    ~LocalScanFlag() { Module().localScan = false; }
    LocalScanFlag(const LocalScanFlag&) = delete;
    LocalScanFlag& operator=(const LocalScanFlag&) = delete;
};

// Posts WM_SCANJOBDONE with a copy of the record to the tray window; false when there is no window to
// take it (then no answer will come).
bool postJobDone(CTrayHandler& handler, const ScanJobRecord& job)
{
    const HWND tray = handler.trayWindow();
    return tray && kf::msg::postMessage(tray, WM_SCANJOBDONE, kf::core::currentThreadId(),
                                        std::make_unique<ScanJobRecord>(job));
}

// Takes the thread's messages until the tray window's answer (or WM_QUIT) arrives. The handler's stop
// event also ends the wait: once the handler shuts down its tray window may be gone with the message
// unread, and the record travels as the message's own copy, so nothing needs this thread any more.
void waitForJobDoneAnswer(HANDLE stopEvent)
{
    for (;;) {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) return;
            if (!msg.hwnd && msg.message == kScanJobDoneAnswer) return;
            DispatchMessage(&msg);
        }
        const DWORD woken = MsgWaitForMultipleObjects(stopEvent ? 1 : 0, &stopEvent, FALSE, INFINITE, QS_ALLINPUT);
        if (stopEvent && woken == WAIT_OBJECT_0) return;
    }
}

// A job on this computer's device. Answers whether the end-of-job message was posted.
bool runLocalJob(CTrayHandler& handler, const ScanJobRecord& job, std::optional<CScanEngine>& engine)
{
    const std::string shortName = fieldText(job.hardware.shortName);
    {
        FeederPollLock feederLock(job.hardware);
        kf::scan::SignalBroadcastEvent(kf::scan::kBroadcastScanStart);
        engine.emplace(job);
        LocalScanFlag localScan;
        if (engine->Run()) {
            postJobStatus(statusAfterSuccess(engine->conversionError(), shortName));
            kf::scan::SignalBroadcastEvent(engine->conversionError() == 0 ? kf::scan::kBroadcastScanComplete
                                                                          : kf::scan::kBroadcastScanError);
        } else {
            kf::scan::SignalBroadcastEvent(kf::scan::kBroadcastScanError);
            postJobStatus(statusAfterFailure(engine->errorCode(), engine->errorText(), shortName));
        }
    }
    return postJobDone(handler, job);
}

// A job between this computer and another host's. The exchange runs over the remote scan channel, which
// this program does not have yet: the job is logged and ends; a served job still reports its end.
// TODO: the requesting and serving sides of a workgroup scan, once the remote scan channel exists.
bool runWorkgroupJob(CTrayHandler& handler, const ScanJobRecord& job, bool serving)
{
    WriteLog("CTrayHandler::ScanThread() workgroup scan of %s %s: no remote scan channel, nothing done\r\n",
             fieldText(job.hardware.name).c_str(), serving ? "served" : "requested");
    return serving && postJobDone(handler, job);
}

} // namespace

bool StartScanThread(CTrayHandler& handler, ScanJobRecord job)
{
    job.state = kJobQueued;
    job.stopEvent = handler.stopEvent();
    return handler.scanJobs().start(job, [&handler] { ScanThread(handler); });
}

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
    std::optional<CScanEngine> engine;
    const LONG host = Module().hostAddress.load();
    bool posted = false;
    if (job->deviceAddress == job->peerAddress) posted = runLocalJob(handler, *job, engine);
    else if (job->peerAddress == host) posted = runWorkgroupJob(handler, *job, false);
    else if (job->deviceAddress == host) posted = runWorkgroupJob(handler, *job, true);
    if (posted) waitForJobDoneAnswer(job->stopEvent);
    handler.scanJobs().finish(self);
    engine.reset();
    if (com) CoUninitialize();
    WriteLog("CTrayHandler::ScanThread() FINISHED\r\n");
    return 0;
}

} // namespace kf::tray
