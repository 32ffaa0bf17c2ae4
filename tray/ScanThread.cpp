#include "tray/ScanThread.h"

#include "interfaces/TrayMessages.h"
#include "platform/com/Activation.h"
#include "platform/core/Process.h"
#include "platform/core/Text.h"
#include "shared/BroadcastEvents.h"
#include "tray/ExeModule.h"
#include "tray/HALMutex.h"
#include "tray/ScanEngine.h"
#include "tray/ScanThreadStatus.h"
#include "tray/TrayHandler.h"
#include "tray/channel/KeyfoldSocket.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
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
        if (!m_taken)
            WriteLog("CTrayHandler::ScanThread() %s not taken, the job runs without it\r\n",
                     m_mutex.mutexName().c_str());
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

// Counts the job among the module's running local scans (the status window stays shown while there is
// one) until it ends, on every way out. Jobs run side by side, so the first to end leaves the others counted.
class LocalScanCount {
public:
    LocalScanCount() { ++Module().localScans; }
    ~LocalScanCount() { --Module().localScans; }
    LocalScanCount(const LocalScanCount&) = delete;
    LocalScanCount& operator=(const LocalScanCount&) = delete;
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

// The scan process died during the call: what its job left (pages, documents) is recovered as soon as the
// process has gone, and the status line says how many pages were saved where and how many sheets are to be
// scanned again. The process may still be ending when the call fails, so the recovery is retried for a
// short while. Answers whether a line was posted.
bool recoverLostJob()
{
    constexpr int kAttempts = 30;
    constexpr auto kPause = std::chrono::milliseconds(100);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const auto recovered = kf::shared::recoverEndedJobs();
        for (const auto& job : recovered)
            WriteLog("recoverLostJob: %d page(s) saved in %zu file(s) in '%s', %d sheet(s) to scan again, %d other file(s) removed\r\n",
                     job.pagesSaved, job.saved.size(), job.folder.string().c_str(), job.sheetsToScanAgain, job.removedFiles);
        const auto lines = statusOfRecoveredJobs(recovered);
        for (const auto& line : lines) postJobStatus(line);
        if (!recovered.empty()) return !lines.empty();
        std::this_thread::sleep_for(kPause);
    }
    WriteLog("recoverLostJob: the lost scan process left no folder\r\n");
    return false;
}

// A job on this computer's device. Answers whether the end-of-job message was posted.
bool runLocalJob(CTrayHandler& handler, const ScanJobRecord& job, std::optional<CScanEngine>& engine)
{
    const std::string shortName = fieldText(job.hardware.shortName);
    bool lostScanProcess = false;
    bool stoppedAnswering = false;
    std::optional<JobStatus> failure;   // a lost process's line waits for its recovery, which tells more
    {
        FeederPollLock feederLock(job.hardware);
        kf::shared::SignalBroadcastEvent(kf::shared::kBroadcastScanStart);
        engine.emplace(job, handler.scanProcesses());
        LocalScanCount counted;
        if (engine->Run()) {
            postJobStatus(statusAfterSuccess(engine->conversionError(), shortName));
            if (const auto kept = statusOfKeptDocuments(engine->conversionError(), engine->errorText(), shortName))
                postJobStatus(*kept);
            kf::shared::SignalBroadcastEvent(engine->conversionError() == 0 ? kf::shared::kBroadcastScanComplete
                                                                          : kf::shared::kBroadcastScanError);
        } else {
            kf::shared::SignalBroadcastEvent(kf::shared::kBroadcastScanError);
            lostScanProcess = engine->lostScanProcess();
            stoppedAnswering = engine->scanProcessStoppedAnswering();
            failure = statusAfterFailure(engine->errorCode(), engine->errorText(), shortName);
            if (!lostScanProcess) postJobStatus(*failure);
        }
    }
    // The job's process has been released: the next press gets a process started now, while none waits.
    handler.scanProcesses().replenish();
    const bool posted = postJobDone(handler, job);
    // After the device is free again: the recovery may wait for the lost process to be gone. A process that
    // stopped answering is named besides what its job left.
    if (lostScanProcess) {
        const bool told = recoverLostJob();
        if (!told || stoppedAnswering) postJobStatus(*failure);
    }
    return posted;
}

std::mutex g_timingMutex;
RemoteScanTiming g_timing;

KeyfoldSocketOptions channelOptions(const ScanJobRecord& job)
{
    const RemoteScanTiming timing = remoteScanTiming();
    KeyfoldSocketOptions options;
    options.port = timing.port;
    options.channelTimeoutMs = timing.channelTimeoutMs;
    options.stopEvent = job.stopEvent;
    return options;
}

// This host asked for another host's device: connect to the device's host and wait for its end record.
// The other host reports the job's end to its own tray window; this side posts none.
void runRequestingJob(const ScanJobRecord& job)
{
    const std::string shortName = fieldText(job.hardware.shortName);
    Module().AddStatusNow(kStatusAttention, 60, 3025, {shortName, fieldText(job.hardware.host)});
    CKeyfoldSocket channel(channelOptions(job));
    if (!channel.Open(kRoleConnect, job.deviceAddress, job.peerAddress)) {
        Module().AddStatusNow(kStatusFailure, 60, 3029, {static_cast<std::int64_t>(channel.LastError())});
        return;
    }
    if (channel.WaitForEnd(nullptr, job.hardware.clsid))
        Module().AddStatusNow(kStatusProgress, 4, 3038, {shortName});
    else
        Module().AddStatusNow(kStatusFailure, 60, 3039, {shortName, static_cast<std::int64_t>(channel.LastError())});
}

// Another host asked for this host's device: listen for that host, show the SCANNING frames, then send
// the end record. Answers whether the end-of-job message was posted.
bool runServingJob(CTrayHandler& handler, const ScanJobRecord& job)
{
    const std::string shortName = fieldText(job.hardware.shortName);
    Module().AddStatusNow(kStatusAttention, 20, 3026, {shortName, fieldText(job.hardware.user)});
    CKeyfoldSocket channel(channelOptions(job));
    if (!channel.Open(kRoleListen, job.deviceAddress, job.peerAddress)) {
        Module().AddStatusNow(kStatusFailure, 60, 3029, {static_cast<std::int64_t>(channel.LastError())});
        return postJobDone(handler, job);
    }
    handler.scanJobs().claim(kf::core::currentThreadId(), kJobServing);
    const DWORD frameMs = remoteScanTiming().frameIntervalMs;
    for (const unsigned frame : {3044u, 3045u, 3046u, 3047u}) {
        Module().AddStatusNow(kStatusProgress, 4, frame, {shortName});
        // A shutting-down tray ends the frames early; the end record still goes out.
        if (job.stopEvent && WaitForSingleObject(job.stopEvent, frameMs) == WAIT_OBJECT_0) break;
        if (!job.stopEvent) std::this_thread::sleep_for(std::chrono::milliseconds(frameMs));
    }
    if (channel.SendEnd())
        Module().AddStatusNow(kStatusProgress, 4, 3038, {shortName});
    else
        Module().AddStatusNow(kStatusFailure, 60, 3027, {static_cast<std::int64_t>(channel.LastError())});
    return postJobDone(handler, job);
}

} // namespace

void setRemoteScanTiming(const RemoteScanTiming& timing)
{
    std::lock_guard lock(g_timingMutex);
    g_timing = timing;
}

RemoteScanTiming remoteScanTiming()
{
    std::lock_guard lock(g_timingMutex);
    return g_timing;
}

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
    else if (job->peerAddress == host) runRequestingJob(*job);
    else if (job->deviceAddress == host) posted = runServingJob(handler, *job);
    if (posted) waitForJobDoneAnswer(job->stopEvent);
    handler.scanJobs().finish(self);
    engine.reset();
    if (com) CoUninitialize();
    WriteLog("CTrayHandler::ScanThread() FINISHED\r\n");
    return 0;
}

} // namespace kf::tray
