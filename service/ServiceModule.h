#pragma once
// The device service's process: the main loop with its messages and events, the device refresh, the user
// thread's start and stop, and the class HardwareStatus offered on the bus.
#include "platform/com/ClassFactory.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/msg/Message.h"
#include "service/FleetdeskManager.h"
#include "service/InstallerWatch.h"
#include "service/OutsidePrograms.h"
#include "service/ServiceContext.h"
#include "service/UserThread.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace kf::deviceservice {

// Messages of the main thread.
constexpr std::uint32_t WM_DEVICELISTCHANGE = 1025;  // wParam 1 arrival, 2 removal
constexpr std::uint32_t WM_SESSIONEVENT = 1026;      // wParam 1 logon, 2 logoff; lParam the start mode
constexpr std::uint32_t WM_STOPUSERTHREAD = 1030;
constexpr std::uint32_t WM_CONSOLELOGOFF = 1031;

class ServiceModule {
public:
    explicit ServiceModule(kf::service::EventLog& log);
    ~ServiceModule();
    ServiceModule(const ServiceModule&) = delete;
    ServiceModule& operator=(const ServiceModule&) = delete;

    // The module of this process, while one exists (HardwareStatus objects reach the table through it).
    static ServiceModule* instance();

    // Runs the main loop on the calling thread until the stop event, WM_QUIT or (COM-server mode without
    // standAlone) the last client's release. Answers the process's exit code.
    int run(bool serviceMode, bool standAlone);
    // From any thread (a signal, the service manager): ends the main loop.
    void requestStop();
    // Reports of the device and session watches, from any thread.
    void onDeviceArrival();
    void onDeviceRemoval();  // the list is refreshed one second later
    void onConsoleConnect();     // one of the user's sessions is in front: the user thread starts
    void onConsoleDisconnect();  // none is: the user thread stops; also tells the Fleetdesk Manager to end
    void onSessionLogon();       // a new session of the user: the user thread starts (or greets it)
    void onSessionLogoff();      // the user thread stops and starts again once a desktop is there
    void onShutdown();           // the system goes down: the user thread stops
    void onShutdownCancelled();  // ... and starts again when the shutdown does not happen

    ServiceContext& context() { return m_context; }
    UserThread& userThread() { return *m_userThread; }
    // Rebuilds the device table; with notify, tells the user thread (starting it when needed).
    void refresh(bool notify);
    static void logScannerChanges(const DeviceTable::MergeResult& result);

private:
    bool handleMessage(MSG& msg);  // false ends the loop
    // Whether presses are this user's: one of the user's sessions is the active one of its seat, or no
    // login manager runs. Only then does the user thread (the buttons' objects and the tray) run.
    static bool isUserInFront();
    void startUserThread(bool logon);  // the user thread's start, when the user is in front
    DWORD mainLoopTimeoutMs() const;  // how long the main loop waits for an event or a message
    void onTimeout();
    PeripheryReport peripheryReport();
    PeripheryClock peripheryClock();
    void joinFleetdeskStop();

    ServiceContext m_context;
    std::unique_ptr<UserThread> m_userThread;
    std::atomic<DWORD> m_mainThread{0};
    HANDLE m_stopEvent = 0;
    HANDLE m_installerStop = 0;
    HANDLE m_netDeviceChanged = 0;
    bool m_logoffPending = false;
    UINT_PTR m_removalTimer = 0;
    OutsideProgramLauncher m_launcher;
    FleetdeskManager m_fleetdesk;
    DesktopHelper m_desktopHelper;
    std::unique_ptr<ImageControlsWatcher> m_watcher;
    std::mutex m_fleetdeskStopMutex;
    std::thread m_fleetdeskStop;
    std::atomic<bool> m_isStoppingFleetdesk{false};
};

// The class table entry of HardwareStatus and the server table of the program (AppID "DeviceService").
const kf::com::ServerTable& deviceServiceServerTable();
constexpr GUID kDeviceServiceAppId = makeGuid("9DE4103D-89C4-44FB-839C-03B17AB33C51");

} // namespace kf::deviceservice
