#pragma once
// CTrayHandler: the tray program's one server class (TrayHandler). The device service drives it through
// ITrayHandler; configuration pages read the hardware table through it. It owns the user thread with the
// hidden tray window, the hardware table, the scan-job list and the configuration frame.
//
// Threads: bus calls arrive on the thread that registered the class (the program's main thread); one that
// comes while that thread waits for an outgoing call runs inside the wait. RefreshHardware also runs on the
// user thread (configuration frame); the module's refresh lock serialises only the table's update, never an
// outgoing call. The hardware table is published as snapshots, so its readers take no lock.
#include "interfaces/IConfigureCtrl.h"
#include "interfaces/IHardwareStatus.h"
#include "interfaces/ITrayHandler.h"
#include "interfaces/KeyfoldRecords.h"
#include "platform/com/ComObject.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/ui/PropertyPage.h"
#include "tray/HardwareTable.h"
#include "tray/ScanJobs.h"
#include "tray/ScanProcessReserve.h"
#include "tray/SettingsCheck.h"
#include "tray/TrayUi.h"
#include "tray/TrayWindow.h"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kf::tray {

// The device-activity notifier, an outside component told of devices and of the tray's end (class
// CLSID_DeviceActivity). Its slots after IUnknown follow its dispatch ids 1 to 4.
struct IDeviceActivity : IUnknown {
    static constexpr IID iid = makeGuid("3D78B099-E604-43D0-ABDD-CFF567697145");
    virtual HRESULT DeviceNotice(const BSTR& device, BOOL* result) = 0;   // 1: not called
    virtual HRESULT DeviceEvent(const BSTR& device, BOOL* result) = 0;    // 2: a button event of the device
    virtual HRESULT DevicePresent(const BSTR& device, BOOL* result) = 0;  // 3: the device is present
    virtual HRESULT TrayEnds(BOOL* result) = 0;                           // 4: the tray program ends

protected:
    ~IDeviceActivity() = default;
};
constexpr CLSID CLSID_DeviceActivity = makeGuid("5216FB17-5151-492F-860D-96B1E8F0F914");

class CTrayHandler final
    : public kf::com::AggregatableComObject<CTrayHandler, ITrayHandler, kf::ui::IPerPropertyBrowsing> {
public:
    // Holds a module lock for its life.
    CTrayHandler();
    ~CTrayHandler() override;

    // ITrayHandler
    HRESULT Initialize(LONG Address) noexcept override;
    HRESULT UnInitialize() noexcept override;
    HRESULT RefreshHardware(LONG DeviceCount) noexcept override;
    HRESULT EventNotification(const BSTR& eventstr, LONG* handled) noexcept override;
    HRESULT SetActiveEvent(LONG event) noexcept override;
    HRESULT RefreshEventConfig(LONG event) noexcept override;
    HRESULT HardwareLock(const BSTR& hw, const BSTR& usr, DWORD cookie, LONG Address) noexcept override;
    HRESULT HardwareRelease(const BSTR& hw) noexcept override;
    HRESULT LocalHardwareLock(const BSTR& hw, const BSTR& usr) noexcept override;
    HRESULT LocalHardwareRelease(const BSTR& hw) noexcept override;
    HRESULT GetHardwareInfo(LONG index, BSTR* descr, LONG* flags) noexcept override;
    HRESULT GetCount(LONG* count) noexcept override;
    HRESULT GetActiveHardware(HWND hWnd, LONG* index) noexcept override;
    HRESULT ScanQ60Target(HWND hWnd, LONG MsgId, LONG Resolution, LONG xSize, LONG ySize) noexcept override;
    HRESULT GetInteractiveUserSID(BSTR* iSID) noexcept override;

    // IPerPropertyBrowsing
    HRESULT GetDisplayString(kf::ui::DISPID property, std::string* text) noexcept override;
    HRESULT MapPropertyToPage(kf::ui::DISPID property, CLSID* page) noexcept override;
    HRESULT GetPredefinedStrings(kf::ui::DISPID property, std::vector<std::string>* strings,
                                 std::vector<DWORD>* cookies) noexcept override;
    HRESULT GetPredefinedValue(kf::ui::DISPID property, DWORD cookie, VARIANT* value) noexcept override;

    // ---- called by the tray window and the tray menu (user thread)
    // Creates and shows the status window once; later calls do nothing.
    void ShowStatus();
    // Opens the panel (with the current event when withEvent), or closes it when it is open and withEvent
    // is false.
    void ShowPanel(bool withEvent);
    // Opens the configuration property frame (with the updates page first when withUpdates) and returns
    // when it closes; true at once when a frame is already open. Throws HResultError when the page host
    // fails to reset its pages.
    bool OpenConfigurationFrame(bool withUpdates);
    // The tray window's procedure.
    LRESULT TrayWindowProc(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam);
    // The tray window's state; null until the user thread made the window.
    TrayWindow* trayWindowState() const { return m_windowState.get(); }
    // What the tray window asks of the system; set before Initialize (tests inject printers and ticks).
    void setTrayWindowEnvironment(TrayWindowEnvironment environment) { m_windowEnvironment = std::move(environment); }

    // ---- event routing
    // One button event read straight from the user's registry (hardware's "EventProfiles\<eventKey>").
    // Values that are missing, of another type or too long for their field leave the field as it was;
    // false when the key cannot be opened or the key name does not fit its field.
    static bool ReadEventProfile(const std::string& hardware, const std::string& eventKey, _KFEVENT* event);

    // ---- state other parts read
    HardwareSnapshot hardwareTable() const { return m_table.snapshot(); }
    HWND trayWindow() const { return m_trayWindow.load(); }
    HANDLE stopEvent() const { return m_stopEvent.load(); }
    std::string optionString() const { return m_options.get(); }
    // The settings fingerprint over the current hardware table (tray window thread).
    DWORD CheckSettingsChanges();
    bool isFrameOpen() const { return m_frameOpen.load(); }
    // The class and name ("<device>!<event key>") of the last configure-path event.
    std::pair<CLSID, std::string> currentEvent() const
    {
        std::lock_guard lock(m_currentEventMutex);
        return {m_currentEventClass, m_currentEventName};
    }
    std::size_t runningScanJobs() const { return m_jobs.size(); }
    // Upgrade thread: writes the profile list of every device that shows profiles and has none written
    // yet, setting the written flag of those that succeed in a new table snapshot (the update under the refresh
    // lock, the device calls outside it).
    void writeLcdProfileLists();
    // Starts the upgrade thread for the watch timer (a finished earlier one is joined first); true.
    bool startUpgradeThread();
    void joinUpgradeThread();
    // The scan jobs and their threads (ScanThread.h starts and runs them).
    ScanJobList& scanJobs() { return m_jobs; }
    // The scan process kept ready for the next job (started at Initialize and after each local job).
    ScanProcessReserve& scanProcesses() { return m_scanProcesses; }
    // The windows of the tray (stand-ins unless replaced before Initialize).
    void setUi(std::unique_ptr<TrayUi> ui) { m_ui = std::move(ui); }
    TrayUi* ui() const { return m_ui.get(); }
    // Where notices go; by default a notifier object is created per notice (skipped when it cannot be).
    using NotifierFactory = std::function<ComPtr<IDeviceActivity>()>;
    void setNotifierFactory(NotifierFactory factory) { m_notifier = std::move(factory); }

    // Longest texts the lock methods take (bytes, without the terminator).
    static constexpr std::size_t kMaxUserText = 79;
    static constexpr std::size_t kMaxDeviceText = 259;

private:
    struct RefreshResult;
    void userThread();
    HardwareRecord readRecord(IHardwareStatus& service, LONG index, const HardwareTable& old);
    void readUnitName(HardwareRecord& record, int unit);
    void notifyWindows();
    void notify(const std::function<void(IDeviceActivity&)>& notice);
    HRESULT lockRecord(const BSTR& hw, const std::string& user, bool startJob, DWORD cookie, LONG address);
    HRESULT releaseRecord(const BSTR& hw);
    // The internal router: kRouteStartJob, kRouteHandledElsewhere or kRouteNoValidEvent (EventRouting.h).
    int RouteInternalEvent(const CLSID& clsid, const std::string& unit, const std::string& event, bool act);
    // The module's tray window; while the user thread is still making it (the default profiles come
    // first), waits for it up to kUserThreadWaitMs. Null when there is none by then. Main thread.
    HWND trayWindowWhenReady();
    // An "EVENTFEEDER" string: queues its link job.
    HRESULT injectEvent(const std::string& text);

    HardwareTableStore m_table;
    ScanJobList m_jobs;
    ScanProcessReserve m_scanProcesses;
    std::unique_ptr<TrayUi> m_ui;
    NotifierFactory m_notifier;
    std::atomic<HANDLE> m_stopEvent{0};
    std::mutex m_threadMutex;  // the user thread's start and end
    std::thread m_userThread;
    std::mutex m_upgradeMutex;  // the watch timer's upgrade thread
    std::thread m_upgradeThread;
    std::future<void> m_userThreadEnded;
    std::atomic<HWND> m_trayWindow{nullptr};
    TrayWindowEnvironment m_windowEnvironment = defaultTrayWindowEnvironment();
    std::unique_ptr<TrayWindow> m_windowState;
    OptionString m_options;
    MailClientName m_mailClient;
    CLSID m_firstPage{};
    std::atomic<bool> m_frameOpen{false};
    std::unique_ptr<IStatusWindow> m_status;
    std::unique_ptr<IButtonPanel> m_panel;
    mutable std::mutex m_currentEventMutex;  // the event routing writes, the user thread reads
    CLSID m_currentEventClass{};
    std::string m_currentEventName;
};

// The seams of the steps that later parts of the tray program fill in.
// Makes the device's stored profile list match its event profiles (user name, then "::" and each button's
// event name); true when it matches after the call. Device class and hardware-table name; any thread.
bool WriteLCDProfileList(const CLSID& clsid, const std::string& device, LONG index);
// The module's default profile generation (CExeModule::GenerateDefaults).
void GenerateDefaults(bool refresh, bool dynamicUpdate);
// Makes the defaults again, writes missing LCD profile lists, tells the panel and restarts the watch
// timer; runs on a thread of its own.
void UpgradeThread(CTrayHandler* handler);

} // namespace kf::tray
