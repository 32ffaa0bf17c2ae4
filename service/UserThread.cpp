/*
 * Runs the thread that links the scanners' buttons with the tray program. start() launches run(),
 * which shares the files, builds the button objects, waits for a desktop, connects the tray and
 * then stays in waitLoop(). Other threads reach it through posted messages, and button presses
 * arrive as signalled handles; both can lead to calls on the tray object. stop() cancels calls in
 * flight, sets the stop event and joins the thread. The device table is shared with other threads
 * and is used under its lock.
 */
#include "service/UserThread.h"

#include "interfaces/UserNoticeNames.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassFactory.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "platform/ipc/Activation.h"
#include "platform/ipc/LaunchRecord.h"
#include "platform/msg/Message.h"
#include "platform/msg/ThreadCalls.h"
#include "platform/service/Desktop.h"

#include <future>

namespace kf::deviceservice {

namespace {

// Used twice: as the pause after a logon before the tray is connected, and as the interval between
// looks for a desktop.
constexpr DWORD kLogonDelayMs = 10000;
constexpr DWORD kRetryDelayMs = 20000;
constexpr DWORD kStopWaitMs = 15000;
// How long the tray may take to answer UnInitialize at the thread's end.
constexpr auto kFarewellWait = std::chrono::seconds(5);
// Ten failed connections, each followed by a 20 s pause, make about 200 s besides the calls
// themselves; then the thread ends.
constexpr int kAttempts = 10;

std::string upper(const std::filesystem::path& file) { return kf::core::toUpper(file.filename().string()); }

std::string userOnHost(const LockNotice& notice) { return notice.user + " on " + notice.host; }

} // namespace

// Compares the upper-cased file name without its folder, and by prefix, so "TrayWatch" and
// "traywatch.bin" both match.
void endStaleProcesses()
{
    kf::ipc::endLaunchedServers(
        [](const kf::ipc::LaunchedServer& s) {
            const auto name = upper(s.executable);
            return name.starts_with("TRAYWATCH") || name.starts_with("JOBRUNNER");
        },
        std::chrono::seconds(2));
}

UserThread::UserThread(ServiceContext& context)
    : m_context(context),
      m_sharedFiles({.trace = [this](std::string_view text) { m_context.trace(text); },
                     .warning = [](std::string_view text) { kf::core::logWarning(text); }})
{
    // Made once, auto-reset; the calibration step runs when somebody sets it.
    m_postCalibration = CreateEvent(nullptr, FALSE, FALSE, kPostCalibrationEventName);
}

// The thread is stopped first because it waits on these handles. The stop and finished events are
// null if start() never got as far as making them.
UserThread::~UserThread()
{
    stop();
    for (HANDLE h : {m_postCalibration, m_stopEvent, m_finishedEvent})
        if (h) CloseHandle(h);
}

// A thread that came to its end by itself is still joinable but has cleared its id, so both are
// checked.
bool UserThread::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_thread.joinable() && m_threadId != 0;
}

LONG UserThread::deviceCount()
{
    auto held = m_context.table().lock();
    return static_cast<LONG>(m_context.table().rows().size());
}

// Without devices no thread is started. If one is running already, logon is ignored and only the
// device commands at the end are sent again.
void UserThread::start(bool logon)
{
    const LONG count = deviceCount();
    if (count == 0) return;
    {
        std::lock_guard lock(m_mutex);
        if (!(m_thread.joinable() && m_threadId != 0)) {
            // Assigning to a std::thread that is still joinable would terminate the process.
            if (m_thread.joinable()) m_thread.join();  // finished before
            if (!m_stopEvent) m_stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
            if (!m_finishedEvent) m_finishedEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
            // Both events are manual-reset and stay set after a run. Left so, the new thread would
            // stop at once and the next stop() would not wait for it to finish.
            ResetEvent(m_stopEvent);
            ResetEvent(m_finishedEvent);
            m_trayCalls.reset();
            m_logon = logon;
            std::promise<DWORD> started;
            auto id = started.get_future();
            m_thread = std::thread([this, &started] {
                started.set_value(kf::msg::currentThreadQueueId());  // its queue exists before anyone posts
                run();
            });
            // Blocks until the new thread has given its id, so that a post() after this has a
            // queue to go to.
            m_threadId = id.get();
        }
    }
    // The commands are sent under the table lock, because the device objects belong to the table.
    auto held = m_context.table().lock();
    for (auto& row : m_context.table().rows())
        if (row.device) sendDeviceCommand(row.device.get(), kf::device::MonitoringStarts, count);
}

// Holds the mutex through the join, so the user thread itself must not call stop() or isRunning().
// A second call finds nothing to join and returns.
void UserThread::stop()
{
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable()) return;
    // Cancelled before the stop event is set: the thread lets calls through again for its farewell only
    // once it has seen the event, so this stop never cancels the farewell.
    m_trayCalls.cancel();
    SetEvent(m_stopEvent);
    // The thread uses this object and the service's context to its end, so it is never left running.
    if (WaitForSingleObject(m_finishedEvent, kStopWaitMs) != WAIT_OBJECT_0)
        kf::core::logError("the user thread did not finish within 15 s; the stop waits for it");
    m_thread.join();
    m_threadId = 0;
}

// True says that the message was queued, not that it was handled; false includes the case that no
// thread runs.
bool UserThread::post(std::uint32_t message, WPARAM wParam)
{
    const DWORD id = m_threadId;
    return id != 0 && PostThreadMessage(id, message, wParam, 0);
}

// The notice travels with the message until handleMessage() takes it back with takePayload(). With
// no thread running it is freed here on return.
bool UserThread::postLockNotice(WPARAM kind, std::unique_ptr<LockNotice> notice)
{
    const DWORD id = m_threadId;
    return id != 0 && kf::msg::postThreadMessage(id, WM_NOTIFYLOCALHRDWLOCKS, kind, std::move(notice));
}

bool UserThread::postNetworkAnswer(std::unique_ptr<NetworkLockAnswer> answer)
{
    const DWORD id = m_threadId;
    return id != 0 && kf::msg::postThreadMessage(id, WM_NOTIFYHRDWLOCKS, 0, std::move(answer));
}

// A sleep that a stop can interrupt: true means stop, false that the time has passed. The event is
// manual-reset, so once it is set the later waits return at once too.
bool UserThread::waitForStop(DWORD timeoutMs) { return WaitForSingleObject(m_stopEvent, timeoutMs) == WAIT_OBJECT_0; }

// Gets the class factory of the console session through a moniker and creates the tray object from
// it. On failure m_tray is left empty, which the checks for a missing tray rely on.
HRESULT UserThread::createTrayHandler()
{
    endStaleProcesses();
    m_context.trace("Call CoCreateOnActiveDesktop");
    // Takes 36 characters from the second on: the CLSID text without its braces.
    std::string moniker = "Session:Console!clsid:" + CLSID_TrayHandler.toString().substr(1, 36);
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetObject(moniker.c_str(), nullptr, IID_IClassFactory, factory.putVoid());
    // Plain local-server activation is tried only when the moniker could not be opened or parsed;
    // other errors go back to the caller.
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_ITrayHandler, m_tray.putVoid());
    else if (hr == MK_E_CANTOPENFILE || hr == MK_E_SYNTAX)
        hr = CoCreateInstance(CLSID_TrayHandler, nullptr, CLSCTX_LOCAL_SERVER, IID_ITrayHandler, m_tray.putVoid());
    char text[64];
    std::snprintf(text, sizeof text, "CoCreateOnActiveDesktop returns 0x%08X", static_cast<unsigned>(hr));
    m_context.trace(text);
    if (FAILED(hr)) m_tray.reset();
    return hr;
}

// True means that the tray object exists and has been sent the host address and then the device
// count.
bool UserThread::connectTray()
{
    const HRESULT hr = createTrayHandler();
    if (FAILED(hr)) {
        char text[64];
        std::snprintf(text, sizeof text, "UserThread(CoCreateOnActiveDesktop) 0x%08X", static_cast<unsigned>(hr));
        // hr is passed along, so ten attempts that fail with the same code add one entry at most.
        m_context.consoleFailure(kf::core::messageForHResult(hr) + " " + text, hr);
        return false;
    }
    m_context.trace("UserThread Spinning");
    m_context.trace("Init on Tray Handler");
    m_tray->Initialize(m_context.host().address);
    const LONG count = deviceCount();
    m_tray->RefreshHardware(count);
    m_context.trace("m_pTrayhandler->RefreshHardware: " + std::to_string(count) + " !!!!!!!!!!!!!");
    return true;
}

// Makes a tray call and, if the tray program has gone, repeats it once on a new one, so the call
// must be fit to run twice. If the reconnection fails, the disconnect error is what the caller
// gets.
template <typename Call> HRESULT UserThread::callTray(const char* what, Call call)
{
    if (!m_tray) return E_POINTER;
    HRESULT hr = call(m_tray.get());
    if (hr == RPC_E_DISCONNECTED) {
        // The tray program has gone (ended or killed): start a new one and hand it the same call once.
        kf::core::logWarning(std::string("the tray program has gone during ") + what + "; it is started again");
        m_tray.reset();
        if (connectTray()) hr = call(m_tray.get());
    }
    // No hr is passed, so each failed call is logged even when the code repeats.
    if (FAILED(hr)) m_context.consoleFailure(kf::core::messageForHResult(hr));
    return hr;
}

void UserThread::buildObjects()
{
    std::vector<DeviceButtons> devices;
    {
        // Only the reading is done under the lock; the objects are built after its release, so the
        // table is not blocked meanwhile.
        auto held = m_context.table().lock();
        devices = readDeviceButtons(m_context.table().rows());
    }
    m_objects.build(devices, [this](const std::string& line) { m_context.trace(line); });
}

void UserThread::run()
{
    // Lives until run() returns, so it spans the first connection as well as the farewell.
    const kf::ipc::CallCancel::Scope cancellable(m_trayCalls);
    m_context.trace("UserThread STARTUP");
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    m_sharedFiles.prepare();
    buildObjects();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (m_logon) {
            // Cleared first, so the logon pause is taken once and not again before each retry.
            m_logon = false;
            if (waitForStop(kLogonDelayMs)) break;
        }
        m_context.trace("CheckForInteractiveShell START");
        bool stopped = false;
        // Looks every 10 s for as long as no desktop is there; this uses up no attempt.
        while (!kf::service::hasInteractiveDesktop())
            if ((stopped = waitForStop(kLogonDelayMs))) break;
        if (stopped) break;
        m_context.trace("CheckForInteractiveShell FINISH");
        if (!m_tray && !connectTray()) {
            if (waitForStop(kRetryDelayMs)) break;
            continue;
        }
        waitLoop();
        // Closed before the farewell, so the button objects do not stay open while the tray takes
        // its time to answer.
        m_objects.close();
        m_context.trace("UserThread Finishing");
        sayFarewell();
        m_tray.reset();
        break;
    }
    // Each way out of the loop comes here, including a stop during a pause. The tray pointer must
    // be released before CoUninitialize ends the apartment.
    m_objects.close();
    m_tray.reset();
    CoUninitialize();
    // Cleared before the finished event is set, so that post() refuses messages nobody would read
    // and start() can tell that this thread is over.
    m_threadId = 0;
    m_context.trace("UserThread FINISHED");
    SetEvent(m_finishedEvent);
}

void UserThread::sayFarewell()
{
    if (!m_tray) return;
    // The stop ended the calls in flight; the tray is still told of the end, within a bound, so that one
    // that does not answer cannot hold the thread.
    m_trayCalls.reset();
    const kf::ipc::CallDeadline deadline(kFarewellWait);
    // Called directly, because callTray() would start a new tray program if this one had gone.
    const HRESULT hr = m_tray->UnInitialize();
    if (FAILED(hr)) kf::core::logWarning("the tray program did not take UnInitialize: " + kf::core::nameForHResult(hr));
}

// Ends on the stop event or a failed wait; WM_QUIT is only traced.
void UserThread::waitLoop()
{
    for (;;) {
        MSG msg;
        if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) m_context.trace("UserThread <WM_QUIT>");
            else handleMessage(msg);
        }
        // Collected anew on each pass, because a message may have rebuilt the button objects.
        // dispatch() relies on this order: with 3 button handles, 0 to 2 are buttons, 3 is the
        // stop event, 4 is calibration, and a result of 5 means a message.
        std::vector<HANDLE> handles = m_objects.waitHandles();
        handles.push_back(m_stopEvent);
        handles.push_back(m_postCalibration);
        const DWORD count = static_cast<DWORD>(handles.size());
        const DWORD result = MsgWaitForMultipleObjects(count, handles.data(), FALSE, INFINITE, QS_ALLPOSTMESSAGE);
        if (result == WAIT_FAILED) {
            char text[64];
            std::snprintf(text, sizeof text, "Wait Failed on Event Array [0x%08X]", static_cast<unsigned>(GetLastError()));
            m_context.trace(text);
            m_context.consoleFailure("Wait Failed on Event Array");
            return;
        }
        if (result == WAIT_OBJECT_0 + count) continue;  // a message: taken at the top
        if (!dispatch(result - WAIT_OBJECT_0)) return;
    }
}

// Answers false only for the stop event. Nothing changes the button objects between the wait and
// this call, so the count here matches the one waited on.
bool UserThread::dispatch(DWORD index)
{
    const DWORD buttons = static_cast<DWORD>(m_objects.waitHandles().size());
    if (index == buttons) return false;  // the stop event
    if (index == buttons + 1) {
        m_context.trace("PostCalibrationEvent");
        m_sharedFiles.prepare();
        return true;
    }
    // A press that comes while no tray is connected is dropped, not kept for later.
    if (!m_tray) return true;
    auto notice = m_objects.noticeFor(static_cast<int>(index));
    if (!notice) return true;
    m_context.trace("Event triggered for '" + notice->text + "' - " + (notice->code == kConfigureCode ? "Configure" : "invoke"));
    const std::string text = notice->text;
    const LONG code = notice->code;
    callTray("EventNotification", [&](ITrayHandler* tray) {
        LONG handled = code;  // handed again unchanged when the tray is made anew
        return tray->EventNotification(text, &handled);
    });
    return true;
}

void UserThread::handleMessage(MSG& msg)
{
    switch (msg.message) {
    case WM_SESSIONLOGONEVENT:
        m_context.trace("UserThread <WM_SESSIONLOGONEVENT>");
        if (!m_tray) connectTray();
        else {
            m_tray->Initialize(m_context.host().address);
            m_tray->RefreshHardware(deviceCount());
        }
        return;
    case WM_NOTIFYHRDWCHANGE: {
        m_context.trace("UserThread <WM_NOTIFYHRDWCHANGE>");
        // Only wParam 1 rebuilds the button objects. The tray is not told of a count of 0.
        if (msg.wParam == 1) buildObjects();
        const LONG count = deviceCount();
        if (m_tray && count > 0) callTray("RefreshHardware", [&](ITrayHandler* tray) { return tray->RefreshHardware(count); });
        m_context.entry(Entry::Started, "Tray Hardware update DONE");
        return;
    }
    case WM_NOTIFYHRDWLOCKS: {
        m_context.trace("UserThread <WM_NOTIFYHRDWLOCKS>");
        // Takes the answer back from the message, so it is freed on each return below.
        const auto answer = kf::msg::takePayload<NetworkLockAnswer>(msg);
        if (!answer) return;
        const bool granted = answer->packetType == kLockGrantedType;
        {
            // The lock ends with this block, before the tray is called, since that call can wait
            // on another process.
            auto held = m_context.table().lock();
            for (auto& row : m_context.table().rows())
                if (row.deviceClass == answer->deviceClass && row.address == answer->address) {
                    // Changes the one bit and keeps the row's other flags.
                    row.flags = granted ? (row.flags | RowFlag::Locked) : (row.flags & ~RowFlag::Locked);
                    break;
                }
        }
        // Network answers name the device as host and class joined by a backslash; the local
        // notices below use the class alone.
        const std::string hw = answer->host + "\\" + answer->deviceClass.toString();
        if (granted)
            callTray("HardwareLock", [&](ITrayHandler* tray) {
                return tray->HardwareLock(hw, answer->user + " on " + answer->userHost, answer->cookie, answer->address);
            });
        else
            callTray("HardwareRelease", [&](ITrayHandler* tray) { return tray->HardwareRelease(hw); });
        return;
    }
    case WM_NOTIFYLOCALHRDWLOCKS: {
        m_context.trace("UserThread <WM_NOTIFYLOCALHRDWLOCKS>");
        const auto notice = kf::msg::takePayload<LockNotice>(msg);
        if (!notice) return;
        m_current = notice->row;
        const std::string hw = notice->row.deviceClass.toString();
        // Kinds 1 and 3 are both locks and differ in the tray method: 1 goes to LocalHardwareLock,
        // 3 to HardwareLock with cookie 0. Kind 2 is the release.
        if (msg.wParam == 1 || msg.wParam == 3) {
            m_context.trace("ProcessLockRequest::Posting message KF_PENDING_DEVICE_LOCKED");
            m_noticeCode = kNoticeLocalLock;
            if (msg.wParam == 1)
                callTray("LocalHardwareLock", [&](ITrayHandler* tray) { return tray->LocalHardwareLock(hw, userOnHost(*notice)); });
            else
                callTray("HardwareLock", [&](ITrayHandler* tray) {
                    return tray->HardwareLock(hw, userOnHost(*notice), 0, notice->row.address);
                });
        } else if (msg.wParam == 2) {
            m_noticeCode = kNoticeLocalRelease;
            callTray("LocalHardwareRelease", [&](ITrayHandler* tray) { return tray->LocalHardwareRelease(hw); });
        }
        return;
    }
    default: DispatchMessage(&msg); return;
    }
}

} // namespace kf::deviceservice
