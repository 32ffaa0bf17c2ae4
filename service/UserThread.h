#pragma once
// The user thread: creates the tray program's TrayHandler in the user's session, waits on every button
// event, hands each press to the tray as an event string, and carries lock notices to it.
#include "interfaces/ITrayHandler.h"
#include "platform/ipc/Proxy.h"
#include "platform/kobj/KernelObjects.h"
#include "service/ButtonObjects.h"
#include "service/HardwareRow.h"
#include "service/ServiceContext.h"
#include "service/SharedFiles.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kf::deviceservice {

// Messages of the user thread.
constexpr std::uint32_t WM_SESSIONLOGONEVENT = 1026;
constexpr std::uint32_t WM_NOTIFYHRDWCHANGE = 1027;
constexpr std::uint32_t WM_NOTIFYHRDWLOCKS = 1028;
constexpr std::uint32_t WM_NOTIFYLOCALHRDWLOCKS = 1029;

// Notice codes of the current device record.
constexpr DWORD kNoticeRemoved = 0x0F005000, kNoticeAdded = 0x0F005001, kNoticeLocalLock = 0x0F005002,
                kNoticeLocalRelease = 0x0F005003, kNoticeInitial = 0x0F005004;

// A lock (wParam 1, 3) or release (wParam 2) notice of WM_NOTIFYLOCALHRDWLOCKS.
struct LockNotice {
    HardwareRow row;   // a copy, without its device object
    std::string user;  // at most 31 bytes
    std::string host;  // at most 39 bytes
};
// A network device's answer to a lock request (WM_NOTIFYHRDWLOCKS).
struct NetworkLockAnswer {
    std::uint32_t packetType = 0;  // kLockGrantedType grants
    CLSID deviceClass{};
    std::string host;
    LONG address = 0;
    std::string user;
    std::string userHost;
    DWORD cookie = 0;
};

class UserThread {
public:
    explicit UserThread(ServiceContext& context);
    ~UserThread();
    UserThread(const UserThread&) = delete;
    UserThread& operator=(const UserThread&) = delete;

    // Starts the thread when devices exist and none runs (logon: wait 10 s first, or until a stop), and
    // tells every device object that monitoring starts.
    void start(bool logon);
    // Sets the stop event, ends the tray call under way and waits for the thread to finish. A tray that
    // does not answer holds the end up no longer than the 5 s the thread gives its UnInitialize.
    void stop();
    bool isRunning() const;
    // Posts a message to the thread; false when it does not run.
    bool post(std::uint32_t message, WPARAM wParam);
    bool postLockNotice(WPARAM kind, std::unique_ptr<LockNotice> notice);
    bool postNetworkAnswer(std::unique_ptr<NetworkLockAnswer> answer);

private:
    void run();
    bool connectTray();                 // creates the handler, Initialize and RefreshHardware
    HRESULT createTrayHandler();
    void buildObjects();
    void waitLoop();
    void sayFarewell();                 // UnInitialize on the tray, however the loop ended
    void handleMessage(MSG& msg);
    bool dispatch(DWORD index);         // false ends the loop
    // Runs call on the tray handler; when the tray has gone, makes the handler again and runs it once more.
    template <typename Call> HRESULT callTray(const char* what, Call call);
    bool waitForStop(DWORD timeoutMs);  // true when the stop event was set meanwhile
    LONG deviceCount();

    ServiceContext& m_context;
    mutable std::mutex m_mutex;
    std::thread m_thread;
    std::atomic<DWORD> m_threadId{0};
    HANDLE m_stopEvent = 0;
    HANDLE m_finishedEvent = 0;
    HANDLE m_postCalibration = 0;
    // Thrown by stop(): the thread's waiting tray call, and any it makes after, fails at once.
    kf::ipc::CallCancel m_trayCalls;
    SharedFiles m_sharedFiles;
    bool m_logon = false;
    // Owned by the thread itself:
    ComPtr<ITrayHandler> m_tray;
    ButtonObjects m_objects;
    HardwareRow m_current;
    DWORD m_noticeCode = kNoticeInitial;
};

// Ends the stale tray and job processes that this user's programs started.
void endStaleProcesses();

} // namespace kf::deviceservice
