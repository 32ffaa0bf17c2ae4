#pragma once
// CExeModule: the tray program's module object, reached by every part of the program through Module().
// It keeps the lock count that decides the program's life (with the shutdown monitor), the main thread's
// job queue, the status queue, the program's log, the module-wide window handles and addresses, and the
// named events that tell other programs the tray program runs.
//
// One object exists for the life of the program; main() builds it. Tests build their own (the newest
// object is the one Module() answers). Every operation may be called from any thread.
#include "platform/core/Format.h"
#include "platform/core/Types.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/msg/Message.h"
#include "tray/ButtonChannels.h"
#include "tray/LinkJobs.h"
#include "tray/ScannerDescriptions.h"
#include "tray/StatusQueue.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kf::tray {

// Posted (0, 0) to the tray window when a status message is queued: the window's status timer runs only
// while messages are queued, and this starts it.
constexpr std::uint32_t WM_STATUSQUEUED = 0x4F4;

// One job for the main thread (copied into and out of the job map).
struct JobItem {
    std::string device;
    DWORD kind = 0;  // 1 device attached, 2 LCD profile index, 3 device value, 4 button channel
    DWORD number1 = 0;
    DWORD number2 = 0;
    DWORD number3 = 0;
    DWORD number4 = 0;
};

// The log settings below HKEY_LOCAL_MACHINE "software\trevalon\keyfold 4.0\TrayWatch".
struct TrayLogSettings {
    bool enabled = false;                 // "LogEnabled": a non-zero DWORD
    DWORD sizeLimit = 2'097'152;          // "LogSize": taken only when a DWORD greater than 10
    std::filesystem::path path;           // "LogFile" when absolute, else TrayWatch.log in the log folder
};
// Reads the settings; a missing key or value keeps the defaults.
TrayLogSettings readTrayLogSettings();

class CExeModule {
public:
    // Creates the active event "KF4Active" (signalled; a name of the user's own, so that nobody else can
    // pass for this user's tray) and takes the locale's measurement system.
    CExeModule();
    // Stops the shutdown monitor if it still runs and closes the active event.
    ~CExeModule();
    CExeModule(const CExeModule&) = delete;
    CExeModule& operator=(const CExeModule&) = delete;

    // ---- lifetime
    LONG Lock();
    // Lowers the lock count; at zero marks activity and wakes the shutdown monitor. Answers the new count.
    LONG Unlock();
    LONG GetLockCount() const { return m_lockCount.load(); }
    // The thread whose message loop receives WM_PROCESSJOB and the monitor's WM_QUIT.
    void setMainThreadId(DWORD id) { m_mainThreadId = id; }
    DWORD mainThreadId() const { return m_mainThreadId; }
    // Starts the shutdown monitor: it holds "TRAYWATCH_IS_ACTIVE" while it runs and posts WM_QUIT to
    // the main thread once the lock count has stayed zero with no activity for kIdleMs. False when it
    // could not be started.
    bool StartMonitor();
    static constexpr DWORD kIdleMs = 1200;

    // ---- jobs of the main thread
    // Stores the item under the next serial and posts WM_PROCESSJOB (serial) to the main thread.
    DWORD QueueJob(const JobItem& item);
    // Runs the job of that serial (on the main thread); an unknown serial is ignored.
    void ProcessJob(DWORD serial);
    void AddDeviceJob(const std::string& device, DWORD number1, DWORD number2, DWORD number3, DWORD number4);
    // Removes every queued job without running it; answers how many there were.
    std::size_t DiscardJobs();
    // The job steps (device attach and values, button channels, LCD profile selection), each under the
    // device lock.
    // Attaches a device with buttons (class id in the four words): creates its device object, registers
    // the record as its button sink and adds it to the device list. A device that cannot be created or
    // refuses the sink gets no record.
    void AddDevice(const std::string& device, DWORD number1, DWORD number2, DWORD number3, DWORD number4);
    void SelectLCDProfile(const std::string& device, DWORD index, DWORD source);
    // A non-zero value: the device is back (its LCD is updated); 0: the device is gone and its record goes.
    void DeviceState(const std::string& device, DWORD value);
    // Channels 0 and 1 signal the channel, 2 and 3 move the LCD selection.
    void ButtonJob(const std::string& device, DWORD channel, DWORD value);
    // Hands a SIMPLEX (0) or DUPLEX (1) press to the device service: a non-zero value sets the device's
    // Configure event first; the channel semaphore is released by the current profile index + 1 and the
    // channel event set.
    void SignalChannel(const std::string& device, DWORD channel, DWORD value);
    void ScrollLCDProfile(const std::string& device, DWORD direction, DWORD value);
    // Writes the device's LCD (source: 1 the device or the program, 0 the panel); true.
    bool UpdateLCD(CButtonEvent& record, DWORD source);
    // At program end: closes every device object and empties the device list (on the main thread).
    void CloseDevices();
    // The current profile index of a listed device; nothing when it is not listed.
    std::optional<LONG> currentProfileIndex(const std::string& device);
    // The record of a listed device (exact name); null when it is not listed.
    ComPtr<CButtonEvent> findDevice(const std::string& device);
    std::size_t deviceCount();
    // Guards the device list; the LCD steps hold it as well.
    std::recursive_mutex deviceLock;

    // ---- status queue (0 when the text cannot be made)
    DWORD AddStatusNow(DWORD type, DWORD timeout, const char* format, const std::vector<kf::core::FormatArg>& inserts = {});
    DWORD AddStatusNow(DWORD type, DWORD timeout, unsigned stringId, const std::vector<kf::core::FormatArg>& inserts = {});
    DWORD AddStatus(DWORD type, DWORD timeout, unsigned stringId, const std::vector<kf::core::FormatArg>& inserts = {});
    DWORD PrivateAddStatus(bool now, DWORD type, DWORD timeout, const std::string& format,
                           const std::vector<kf::core::FormatArg>& inserts);
    StatusQueue& statusQueue() { return m_status; }

    // ---- installed programs
    // Whether an e-mail program is installed: the desktop's default "mailto" handler names a visible
    // desktop entry whose program exists and is executable.
    static bool IsMailClientInstalled();

    // ---- default profiles
    // Gives every scanner with a template in the profiles folder its factory events and configurations, or
    // upgrades its existing events (refresh: rebuild the link cache first; dynamicUpdate: move events
    // whose destination is gone). Each of scanners that has no template of its own and reports buttons
    // gets its defaults from the device template and what its device object reports, when it has no
    // events yet or RegenerateDefaults asks for them; its events are not upgraded. Runs one at a time in
    // this program and, across users, under the named mutex "Global\PROFILES"; a run that cannot take
    // that mutex within 5 s changes nothing. Always true.
    bool GenerateDefaults(bool refresh, bool dynamicUpdate, const std::vector<ScannerUnit>& scanners = {});
    // The folder whose "*.kf" templates the generation walks (the installation's Profiles folder unless
    // set; tests set their own).
    std::filesystem::path profilesFolder() const;
    void setProfilesFolder(std::filesystem::path folder);

    // ---- VirtualReScan
    // The model name last made the engine's default scanner; empty until one is.
    std::string defaultScannerName() const;
    void setDefaultScannerName(std::string name);

    // ---- log
    // Applies the settings: the process's log file (diagnostic lines always) and whether WriteLog writes.
    void configureLog(const TrayLogSettings& settings);
    bool isLogEnabled() const { return m_logEnabled.load(); }

    // ---- module-wide state
    std::atomic<HWND> configurationWindow{nullptr};
    std::atomic<HWND> panelWindow{nullptr};
    std::atomic<HWND> statusWindow{nullptr};
    std::atomic<HWND> trayWindow{nullptr};
    std::atomic<LONG> hostAddress{0};
    std::atomic<LONG> activeDeviceIndex{-1};
    std::atomic<int> localScans{0};  // local scan jobs running now; the status window stays shown while any runs
    const bool isWindows9x = false;
    bool isMetric() const { return m_metric.load(); }
    void setMetric(bool metric) { m_metric = metric; }
    // Serialises the device-table refresh, the upgrade thread and the panel. Recursive: a refresh may
    // open the panel's paths again on the same thread.
    std::recursive_mutex refreshLock;
    // Link jobs queued by event routing for the tray window (WM_LINKJOB).
    LinkJobQueue linkJobs;

private:
    void monitor(HANDLE shutdownEvent);

    std::atomic<LONG> m_lockCount{0};
    std::atomic<bool> m_activity{false};
    std::atomic<DWORD> m_mainThreadId{0};
    std::atomic<HANDLE> m_shutdownEvent{0};
    std::atomic<bool> m_stopMonitor{false};
    std::thread m_monitor;
    HANDLE m_activeEvent = 0;
    std::atomic<bool> m_metric{false};
    std::mutex m_generateLock;  // one generation at a time in this program
    mutable std::mutex m_stateLock;  // the profiles folder and the default scanner name
    std::optional<std::filesystem::path> m_profilesFolder;
    std::string m_defaultScanner;

    void closeDevice(CButtonEvent& record);
    // Attached devices with buttons, by exact (case-sensitive) name; under deviceLock.
    std::map<std::string, ComPtr<CButtonEvent>> m_devices;

    std::mutex m_jobLock;
    std::map<DWORD, JobItem> m_jobs;
    DWORD m_jobSerial = 0;

    StatusQueue m_status;
    std::atomic<bool> m_logEnabled{false};
};

// The module of the program (the newest live CExeModule).
CExeModule& Module();
// The module while one exists, else null (for windows that outlive a test's module at their end).
CExeModule* ModuleIfAny();

// Writes a printf-style message to the tray log when logging is on, followed by its identity line
// (process, account, thread, tick count). Outside text is always an argument, never the format.
void WriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A named event that only this user (and the scanner group for "Global\" names) can reach; null on failure.
HANDLE CreateSecureEvent(DWORD access, BOOL manualReset, BOOL initialState, const char* name);

} // namespace kf::tray
