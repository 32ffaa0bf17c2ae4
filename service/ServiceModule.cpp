#include "service/ServiceModule.h"

#include "interfaces/UserNoticeNames.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/Time.h"
#include "platform/ipc/LocalServer.h"
#include "platform/msg/ThreadCalls.h"
#include "platform/service/Desktop.h"
#include "platform/service/Runner.h"
#include "platform/service/SessionWatch.h"
#include "platform/service/SingleInstance.h"
#include "service/HardwareStatus.h"

#include <algorithm>

namespace kf::deviceservice {

namespace {

std::atomic<ServiceModule*> g_module{nullptr};

// A removal is looked at one second later, when the system has finished taking the device away.
constexpr std::uint32_t kRemovalDelayMs = 1000;
constexpr std::uint32_t WM_REMOVALSEEN = WM_USER + 0x100;
// How long a COM server without clients stays before it ends.
constexpr DWORD kIdleEndMs = 5000;
// With nothing for the main loop's time-out to do, it still looks once a minute.
constexpr DWORD kIdleLookMs = 60000;

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_HardwareStatus, .progId = "TrvKF4.HardwareStatus.1", .versionIndependentProgId = "TrvKF4.HardwareStatus",
     .description = "HardwareStatus Class", .create = &HardwareStatus::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = kDeviceServiceAppId, .appName = "DeviceService"};

} // namespace

const kf::com::ServerTable& deviceServiceServerTable() { return kServer; }

ServiceModule::ServiceModule(kf::service::EventLog& log)
    : m_context(log),
      m_userThread(std::make_unique<UserThread>(m_context)),
      m_launcher(OutsideProgramPaths::installed()),
      m_fleetdesk(m_launcher, peripheryReport(), peripheryClock(), &kf::service::hasInteractiveDesktop),
      m_desktopHelper(m_launcher, peripheryReport(), peripheryClock(), &kf::service::hasInteractiveDesktop)
{
    // Made before anything runs, so that a stop signal that comes early is not lost.
    m_stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    g_module = this;
}

ServiceModule::~ServiceModule()
{
    if (m_stopEvent) SetEvent(m_stopEvent);
    joinFleetdeskStop();
    m_watcher.reset();
    m_userThread.reset();
    CloseHandle(m_stopEvent);
    g_module = nullptr;
}

ServiceModule* ServiceModule::instance() { return g_module; }

PeripheryReport ServiceModule::peripheryReport()
{
    return {.trace = [this](std::string_view text) { m_context.trace(text); },
            .warning = [](std::string_view text) { kf::core::logWarning(text); }};
}

PeripheryClock ServiceModule::peripheryClock()
{
    // The stop event is made before any helper runs (the constructor's first step) and lives as long.
    return {.nowMs = [] { return kf::core::tickCount64(); },
            .waitForStop = [this](DWORD timeoutMs) { return WaitForSingleObject(m_stopEvent, timeoutMs) == WAIT_OBJECT_0; }};
}

void ServiceModule::joinFleetdeskStop()
{
    std::lock_guard lock(m_fleetdeskStopMutex);
    if (m_fleetdeskStop.joinable()) m_fleetdeskStop.join();
}

void ServiceModule::requestStop()
{
    if (m_stopEvent) SetEvent(m_stopEvent);
    if (const DWORD main = m_mainThread) PostThreadMessage(main, WM_QUIT, 0, 0);
}

void ServiceModule::onDeviceArrival()
{
    if (const DWORD main = m_mainThread) PostThreadMessage(main, WM_DEVICELISTCHANGE, 1, 0);
}

void ServiceModule::onDeviceRemoval()
{
    if (const DWORD main = m_mainThread) PostThreadMessage(main, WM_REMOVALSEEN, 0, 0);
}

void ServiceModule::onConsoleConnect()
{
    m_context.trace("WTS_CONSOLE_CONNECT");
    if (const DWORD main = m_mainThread) PostThreadMessage(main, WM_SESSIONEVENT, 1, 2);
}

void ServiceModule::onConsoleDisconnect()
{
    m_context.trace("WTS_CONSOLE_DISCONNECT");
    const DWORD main = m_mainThread;
    if (!main) return;
    // Another session is in front: the user thread ends, and with it the buttons' objects, until one of
    // the user's sessions is in front again.
    PostThreadMessage(main, WM_SESSIONEVENT, 2, 2);
    // The stop waits up to about 20 s: off the main loop, which goes on with the device table.
    std::lock_guard lock(m_fleetdeskStopMutex);
    if (m_isStoppingFleetdesk.exchange(true)) return;  // one stop at a time
    if (m_fleetdeskStop.joinable()) m_fleetdeskStop.join();
    m_fleetdeskStop = std::thread([this] {
        m_fleetdesk.stop();
        m_isStoppingFleetdesk = false;
    });
}

void ServiceModule::onSessionLogon()
{
    m_context.trace("WTS_SESSION_LOGON");
    m_userThread->post(WM_SESSIONLOGONEVENT, 0);
    if (const DWORD main = m_mainThread) PostThreadMessage(main, WM_SESSIONEVENT, 1, 0);
}

void ServiceModule::onSessionLogoff()
{
    m_context.trace("WTS_SESSION_LOGOFF");
    const DWORD main = m_mainThread;
    if (!main) return;
    PostThreadMessage(main, WM_SESSIONEVENT, 2, 0);
    m_context.trace("CTRL_LOGOFF_EVENT");
    PostThreadMessage(main, WM_CONSOLELOGOFF, 0, 0);
}

void ServiceModule::onShutdown()
{
    m_context.trace("SERVICE_CONTROL_SHUTDOWN");
    if (const DWORD main = m_mainThread) PostThreadMessage(main, WM_STOPUSERTHREAD, 0, 0);
}

void ServiceModule::onShutdownCancelled()
{
    m_context.trace("shutdown cancelled");
    if (const DWORD main = m_mainThread) PostThreadMessage(main, WM_SESSIONEVENT, 1, 0);
}

bool ServiceModule::isUserInFront()
{
    // Without a login manager there is no seat to be in front of: the user's own objects serve the buttons.
    return kf::service::userSessionIsActive().value_or(true);
}

void ServiceModule::startUserThread(bool logon)
{
    if (!isUserInFront()) {
        kf::core::logInfo("the buttons are not served: no session of the user is in front of its seat");
        return;
    }
    m_userThread->start(logon);
}

// The log names each scanner as it comes, with the buttons its device object reports, and as it goes: what
// the user reads first when a scanner or a button does nothing.
void ServiceModule::logScannerChanges(const DeviceTable::MergeResult& result)
{
    for (const auto& row : result.added) {
        std::string buttons;
        std::int16_t count = 0;
        if (row.device && SUCCEEDED(row.device->GetButtonCount(&count)) && count > 0) row.device->GetButtonNames(&buttons);
        kf::core::logInfo("scanner found: " + row.nameText() +
                          (buttons.empty() ? std::string(", no buttons (its events are reached from the panel)") : ", buttons: " + buttons));
    }
    for (const auto& row : result.removed) kf::core::logInfo("scanner gone: " + row.nameText());
}

void ServiceModule::refresh(bool notify)
{
    auto found = findDevices(m_context.host(), [this](const std::string& name) { m_context.entry(Entry::FoundHardware, name); });
    bool wasEmpty = false;
    bool isEmpty = false;
    DeviceTable::MergeResult result;
    {
        auto held = m_context.table().lock();
        wasEmpty = m_context.table().rows().empty();
        result = m_context.table().merge(std::move(found));
        isEmpty = m_context.table().rows().empty();
        logScannerChanges(result);  // under the table lock: the device objects are the table's
    }
    if (wasEmpty && !isEmpty) startUserThread(false);
    if (result.changed && notify) {
        if (!m_userThread->isRunning()) startUserThread(false);
        m_userThread->post(WM_NOTIFYHRDWCHANGE, 1);
    }
}

bool ServiceModule::handleMessage(MSG& msg)
{
    switch (msg.message) {
    case WM_QUIT: return false;
    case WM_DEVICELISTCHANGE: {
        refresh(true);
        auto held = m_context.table().lock();
        if (m_context.table().rows().empty()) {
            held.unlock();
            m_userThread->stop();
        }
        return true;
    }
    case WM_REMOVALSEEN:
        if (m_removalTimer) KillTimer(nullptr, m_removalTimer);
        m_removalTimer = SetTimer(nullptr, 0, kRemovalDelayMs);
        return true;
    case WM_TIMER:
        if (msg.wParam == m_removalTimer && m_removalTimer) {
            KillTimer(nullptr, m_removalTimer);
            m_removalTimer = 0;
            PostThreadMessage(m_mainThread, WM_DEVICELISTCHANGE, 2, 0);
        }
        return true;
    case WM_SESSIONEVENT:
        if (msg.wParam == 1) {
            m_fleetdesk.request(static_cast<int>(msg.lParam));
            m_desktopHelper.retrySoon();
            startUserThread(true);
        }
        else if (msg.wParam == 2) m_userThread->stop();
        return true;
    case WM_STOPUSERTHREAD: m_userThread->stop(); return true;
    case WM_CONSOLELOGOFF:
        m_userThread->stop();
        m_logoffPending = true;
        return true;
    default: DispatchMessage(&msg); return true;
    }
}

DWORD ServiceModule::mainLoopTimeoutMs() const
{
    if (m_logoffPending) return 10000;
    // The time-out's work waits (a requested Fleetdesk Manager start, the desktop helper's first start): a
    // look after a second, less often while the session they wait for stays missing. With none waiting,
    // only events and messages wake the loop, and a look now and then.
    DWORD timeoutMs = kIdleLookMs;
    if (m_fleetdesk.isRequested()) timeoutMs = std::min(timeoutMs, m_fleetdesk.retryDelayMs());
    if (!m_desktopHelper.isStarted()) timeoutMs = std::min(timeoutMs, m_desktopHelper.retryDelayMs());
    return timeoutMs;
}

void ServiceModule::onTimeout()
{
    if (m_fleetdesk.isRequested()) m_fleetdesk.start();
    if (!m_desktopHelper.isStarted()) m_desktopHelper.start();
    if (m_logoffPending && kf::service::hasInteractiveDesktop()) {
        m_logoffPending = false;
        PostThreadMessage(m_mainThread, WM_SESSIONEVENT, 1, 0);
    }
}

int ServiceModule::run(bool serviceMode, bool standAlone)
{
    m_context.setServiceMode(serviceMode);
    m_mainThread = kf::msg::currentThreadQueueId();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    registerHardwareStatusRemoting();
    registerTrayHandlerRemoting();
    if (!kf::service::isOnlyInstance()) {
        kf::core::logInfo("another DeviceService serves this user; this one ends");
        return 0;
    }
    DWORD cookie = 0;
    if (FAILED(kf::ipc::registerClassObject(kClasses[0], kf::ipc::ClassUse::Multiple, &cookie))) {
        m_context.entry(Entry::InitFailed);
        kf::core::logError("HardwareStatus cannot be offered on the session bus");
        return 1;
    }
    m_context.entry(Entry::Started);
    const kf::service::ServiceRecord record(kUnitName);
    if (serviceMode) kf::service::notifyReady();
    else if (!standAlone) kf::ipc::exitWhenUnused(kIdleEndMs);  // COM-server mode ends with its last client

    refresh(false);
    // Processes of this user killed earlier (a crash, a logout) leave their objects behind.
    kf::kobj::removeLeftovers();
    m_installerStop = CreateEvent(nullptr, FALSE, FALSE, kInstallerStopRequest);
    m_netDeviceChanged = CreateEvent(nullptr, FALSE, FALSE, kNetDeviceStatusChangedName);
    m_watcher = std::make_unique<ImageControlsWatcher>(
        ImageControlsWatcher::installedFolder(),
        [main = DWORD(m_mainThread)](WPARAM wParam, LPARAM lParam) { PostThreadMessage(main, WM_SESSIONEVENT, wParam, lParam); },
        peripheryReport());
    m_watcher->start();
    const HANDLE events[3] = {m_stopEvent, m_installerStop, m_netDeviceChanged};
    for (bool running = true; running;) {
        MSG msg;
        if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE) && !handleMessage(msg)) break;
        const DWORD result = MsgWaitForMultipleObjects(3, events, FALSE, mainLoopTimeoutMs(), QS_ALLINPUT);
        switch (result) {
        case WAIT_OBJECT_0: running = false; break;
        case WAIT_OBJECT_0 + 1:
            kf::core::logInfo("an installer asked the service to stop");
            handOverToInstaller(m_launcher, peripheryReport());
            running = false;
            break;
        case WAIT_OBJECT_0 + 2: refresh(true); break;
        case WAIT_TIMEOUT: onTimeout(); break;
        default: break;  // a message: taken at the top
        }
    }
    if (serviceMode) kf::service::notifyStopping();
    SetEvent(m_stopEvent);  // ends the helpers' waits
    m_watcher->stop();
    m_userThread->stop();
    kf::ipc::revokeClassObject(cookie);
    m_context.entry(Entry::Stopped);
    m_context.table().clear();
    for (HANDLE h : {m_installerStop, m_netDeviceChanged})
        if (h) CloseHandle(h);
    m_installerStop = m_netDeviceChanged = 0;
    m_mainThread = 0;
    joinFleetdeskStop();
    CoUninitialize();
    return 0;
}

} // namespace kf::deviceservice
