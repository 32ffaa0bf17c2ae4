#pragma once
// TrayWindow: the procedure of the tray window (CTrayHandler::UserThreadMessageQueue) and the state it
// keeps. It owns the notification-area icon and its menu, starts a scan job under the device's hardware
// mutex and frees the mutex when the job ends, starts link jobs, animates the status window from the
// status queue, relays progress to the status and progress windows, shows the Quick Reference, and
// watches printers, installer activity and the settings fingerprint to regenerate the default profiles.
//
// Threads: the window is hosted on the GUI thread, so every handler runs there (the hardware mutex map
// is touched only there, and each device mutex is locked and released by that one thread). The status
// queue, the scan-job list and the link-job queue are shared with other threads under their own locks.
#include "platform/core/Types.h"
#include "platform/msg/Message.h"
#include "platform/ui/TrayIcon.h"
#include "tray/LinkThreads.h"
#include "tray/ScanJobs.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kf::tray {

class CTrayHandler;
class CHALMutex;
class IProgressDialog;

// Timer ids of the tray window.
constexpr UINT_PTR kIconTimer = 0x9999;    // one shot: adds the icon, then starts the watch timer
constexpr UINT_PTR kWatchTimer = 0x8888;   // printers, installer, settings fingerprint
constexpr UINT_PTR kStatusTimer = 0x7777;  // status queue animation, while messages are queued
// Tray menu commands.
constexpr int kCommandShowHardware = 0x8000;
constexpr int kCommandAbout = 0x8001;
constexpr int kCommandUpdates = 0x8002;
constexpr int kCommandQuickReference = 0x8003;
// wParam of WM_TRAY_INTERACTION from event routing: show the panel with the current event.
constexpr WPARAM kInteractionWithEvent = 0x7777;
// lParam of WM_CLOSE that also releases one module lock.
constexpr LPARAM kCloseWithUnlock = 0x9999;

constexpr std::uint32_t WM_OCRPROGRESS = 0x40C;

// What the tray window asks of the system, replaceable before the window is made (tests inject them).
struct TrayWindowEnvironment {
    // The number of printers; nothing when it cannot be had.
    std::function<std::optional<int>()> countPrinters;
    std::function<DWORD()> tickCount;
    // The notification-area icon; null when the desktop has none (the tray then runs without one).
    std::function<std::unique_ptr<kf::ui::TrayIcon>()> makeIcon;
    // The settings fingerprint; 0 when it cannot be taken.
    std::function<DWORD(CTrayHandler&)> settingsFingerprint;
    // Starts the thread that regenerates the default profiles and restarts the watch timer; false when it
    // cannot be started (the window then regenerates on its own thread).
    std::function<bool(CTrayHandler&)> startUpgradeThread;
    // Starts the scan thread of a job (the record's thread id is filled in); false when it cannot be
    // started or its record cannot be kept.
    std::function<bool(CTrayHandler&, ScanJobRecord&)> startScanThread;
    // Starts the link thread of a link job; false when it cannot be started or its record kept.
    std::function<bool(CTrayHandler&, LinkThreads&, LinkJobRecord)> startLinkThread;
};

// The system's printers, clock, icon and threads.
TrayWindowEnvironment defaultTrayWindowEnvironment();

// The settings fingerprint of the handler (CTrayHandler::CheckSettingsChanges).
DWORD CheckSettingsChanges(CTrayHandler& handler);

class TrayWindow {
public:
    TrayWindow(CTrayHandler& handler, TrayWindowEnvironment environment);
    ~TrayWindow();
    TrayWindow(const TrayWindow&) = delete;
    TrayWindow& operator=(const TrayWindow&) = delete;

    LRESULT procedure(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam);

    // The icon while it is shown (tests click it); null before the icon timer or without a desktop tray.
    kf::ui::TrayIcon* icon() const { return m_icon.get(); }
    // Whether the device's hardware mutex is held for a job of this program (GUI thread).
    bool holdsDevice(const std::string& deviceName) const;
    // The device's lock object of the held-lock table, made and added when there is none (created tells
    // which). The table keeps it until releaseDevice or the end of the device's job (GUI thread).
    CHALMutex& deviceMutex(const std::string& deviceName, bool* created);
    // Releases the device's lock object and takes it out of the table; nothing when there is none.
    void releaseDevice(const std::string& deviceName);
    // The running link threads and their records.
    LinkThreads& linkThreads() { return m_linkThreads; }
    // The watch timer's period now: a second while a change is pending, longer at rest (GUI thread).
    unsigned watchPeriodMs() const { return m_watchPeriodMs; }
    // Whether the status timer runs: only while status messages are queued (GUI thread).
    bool statusTimerRuns() const { return m_statusTimerRuns; }

private:
    struct HalMutexes;

    void onCreate(HWND window);
    void onClose(HWND window, LPARAM lParam);
    void onTimer(HWND window, UINT_PTR id);
    void addIcon(HWND window);
    void onInteraction(HWND window, WPARAM wParam, LPARAM lParam);
    void showMenu(HWND window);
    void onCommand(HWND window, int command);
    void startJob(WPARAM wParam, std::unique_ptr<ScanJobRecord> job);
    void endJob(DWORD threadId, std::unique_ptr<ScanJobRecord> job);
    void startLinkJob();
    LRESULT progressDialog(HWND window, LONG code, LPARAM lParam);
    LRESULT ocrProgress(WPARAM code, LPARAM lParam);
    void startStatusTimer(HWND window);
    bool animateStatus();  // false when the queue was empty
    bool watch(HWND window);  // false when the tick regenerated (the timer is then restarted by the regeneration)
    void adjustWatchPeriod(HWND window);
    void regenerate(HWND window);

    CTrayHandler& m_handler;
    TrayWindowEnvironment m_env;
    std::unique_ptr<kf::ui::TrayIcon> m_icon;
    std::unique_ptr<HalMutexes> m_mutexes;
    std::unique_ptr<IProgressDialog> m_progress;
    LinkThreads m_linkThreads;
    kf::ui::Point m_lastClick{};
    // The watch timer's memory.
    LONG m_printerCount = -1;
    DWORD m_changeTime = 0;
    DWORD m_lastFingerprint = 0;
    DWORD m_lastFingerprintTime = 0;
    LONG m_countdown = 0;
    bool m_printerChangeWaits = false;  // a printer change held back by queued status messages
    unsigned m_watchPeriodMs = 0;       // 0 while the watch timer has not been started
    bool m_statusTimerRuns = false;
    // The display time of every status message queued since the queue was last empty, in status ticks.
    LONG m_statusTickTotal = 0;
};

} // namespace kf::tray
