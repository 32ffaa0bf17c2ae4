/*
 * Runs the tray window, whose messages start and end scan and link jobs, drive the icon and its
 * menu, and keep the link defaults current. The icon timer fires once and hands over to the watch
 * timer, which looks for printer, installer and settings changes; the status timer runs only while
 * status messages wait. A button press can take the device's mutex, which stays in a map until the
 * scan thread's done message, or the closing window, releases it. Outside services come in through
 * TrayWindowEnvironment, so they can be replaced.
 */
#include "tray/TrayWindow.h"

#include "interfaces/TrayMessages.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "platform/core/Time.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/print/Printers.h"
#include "platform/service/PackageManager.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/Image.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Messages.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/HALMutex.h"
#include "tray/QuickReference.h"
#include "tray/ScanThread.h"
#include "tray/TrayHandler.h"
#include "tray/TrayUi.h"

#include <algorithm>
#include <map>

namespace kf::tray {

using kf::core::fieldText;

namespace {

constexpr unsigned kIconPeriodMs = 1000;
constexpr unsigned kWatchPeriodMs = 1000;
constexpr unsigned kStatusPeriodMs = 500;
constexpr unsigned kTrayIconId = 102;
constexpr unsigned kToolTipString = 100;
constexpr std::size_t kMaxToolTip = 127;  // bytes of the tip, without its terminator
constexpr unsigned kStartingScanString = 3051;
constexpr unsigned kUpdatingLinksString = 3064;
constexpr DWORD kShortStatusTicks = 10;
constexpr int kQuickReferenceHeight = 550;
constexpr int kQuickReferenceWidth = 750;
// The watch timer's waits.
constexpr DWORD kFingerprintPeriodMs = 15000;
constexpr DWORD kQuietMs = 5000;
constexpr LONG kFingerprintCountdown = 10;
// With no change pending the watch timer ticks once every two fingerprint periods (and a tick more, so that a
// timer that fires a little early still finds the period over): an idle desktop is not woken every second, and
// every tick costs the tray a few wakes (its fingerprint starts the desktop's tool for the mail handler only
// when the lists of defaults have changed). Installer activity, a fingerprint change that settles and a printer
// change held back by queued status messages each bring back the tick a second until they are dealt with.
constexpr unsigned kIdleWatchPeriodMs = 2 * kFingerprintPeriodMs + kWatchPeriodMs;
// What the tray window sends to the status window (WM_STATUSUPDATE).
constexpr WPARAM kStatusShowHide = 0x88;
constexpr WPARAM kStatusShare = 0x99;
constexpr DWORD kJobOutcomeLocked = 0x3000;
constexpr DWORD kJobOutcomeNotLocked = 0x3004;
// The window's thread handles no other message during this wait, so it bounds how long a press on
// a device locked elsewhere holds up the tray.
constexpr DWORD kDeviceLockWaitMs = 500;

// Menu resource 201; its first popup is the icon's context menu.
kf::ui::MenuTemplate trayMenuTemplate()
{
    using kf::ui::MenuItemTemplate;
    kf::ui::MenuTemplate menu;
    menu.id = 201;
    menu.items.push_back(MenuItemTemplate{0, "_RBUTTON_POPUP_", 0,
                                          {
                                              {kCommandShowHardware, "Show &Hardware...", 0, {}},
                                              {0, "", kf::ui::MF_SEPARATOR, {}},
                                              {kCommandUpdates, "Check for Online &Updates...", 0, {}},
                                              {kCommandQuickReference, "Show &Quick Reference...", 0, {}},
                                              {kCommandAbout, "&About...", 0, {}},
                                          }});
    return menu;
}

// The status-window code each WM_OCRPROGRESS code is forwarded as; 0 for codes that forward nothing.
WPARAM ocrStatusCode(WPARAM code)
{
    // The order is not numeric: 1 and 2 become the codes ending in 5 and 6, while 3 and 4 keep
    // their digit. Code 2 is the one whose reply ocrProgress passes back.
    switch (code) {
    case 1: return 0x33330005;
    case 2: return 0x33330006;
    case 3: return 0x33330003;
    case 4: return 0x33330004;
    default: return 0;
    }
}

// The Quick Reference page of the active device, if there is one.
struct ActiveQuickReference {
    std::optional<HardwareRecord> device;
    QuickReferenceLookup lookup;
};
ActiveQuickReference lookUpQuickReference(const HardwareTable& table)
{
    ActiveQuickReference found;
    found.device = quickReferenceDevice(table, Module().activeDeviceIndex.load());
    // The lookup is made only for a device that was found, so a path in the result implies that
    // device is set; onCommand relies on this when it dereferences both.
    if (found.device) found.lookup = findQuickReference(*found.device, kQuickReferencePage);
    return found;
}


} // namespace

DWORD CheckSettingsChanges(CTrayHandler& handler) { return handler.CheckSettingsChanges(); }

TrayWindowEnvironment defaultTrayWindowEnvironment()
{
    // tickCount must be set, because watch calls it untested. The other functions are tested
    // before use, and an empty one merely switches its feature off or takes the fallback path.
    TrayWindowEnvironment env;
    env.countPrinters = kf::print::countPrinters;
    env.tickCount = [] { return kf::core::tickCount(); };
    env.makeIcon = kf::ui::createSystemTrayIcon;
    env.settingsFingerprint = [](CTrayHandler& handler) { return CheckSettingsChanges(handler); };
    env.startUpgradeThread = [](CTrayHandler& handler) { return handler.startUpgradeThread(); };
    env.startScanThread = [](CTrayHandler& handler, ScanJobRecord& job) { return StartScanThread(handler, job); };
    // The thread's function holds the LinkThreads by reference, so that object, the window's
    // m_linkThreads, must outlive the threads it starts.
    env.startLinkThread = [](CTrayHandler&, LinkThreads& threads, LinkJobRecord record) {
        return threads.start(std::move(record), [&threads] { LinkThread(threads); });
    };
    return env;
}

// ---------------------------------------------------------------- hardware mutex map

struct TrayWindow::HalMutexes {
    // Keyed by the device's full name, not its short name. An entry alone does not mean that the
    // mutex is locked: deviceMutex adds entries without locking them.
    std::map<std::string, std::unique_ptr<CHALMutex>> byDevice;
};

TrayWindow::TrayWindow(CTrayHandler& handler, TrayWindowEnvironment environment)
    : m_handler(handler), m_env(std::move(environment)), m_mutexes(std::make_unique<HalMutexes>())
{
}

TrayWindow::~TrayWindow()
{
    // The icon is a GUI object; it goes on the GUI thread.
    if (m_icon) kf::ui::onGuiThread([this] { m_icon.reset(); });
}

bool TrayWindow::holdsDevice(const std::string& deviceName) const
{
    return m_mutexes->byDevice.count(deviceName) != 0;
}

CHALMutex& TrayWindow::deviceMutex(const std::string& deviceName, bool* created)
{
    // Finds the device's mutex or makes an unlocked one, and reports through created which of the
    // two happened. The reference is good until releaseDevice, endJob or onClose erases the entry.
    auto found = m_mutexes->byDevice.find(deviceName);
    if (created) *created = found == m_mutexes->byDevice.end();
    if (found == m_mutexes->byDevice.end())
        found = m_mutexes->byDevice.emplace(deviceName, std::make_unique<CHALMutex>(deviceName)).first;
    return *found->second;
}

void TrayWindow::releaseDevice(const std::string& deviceName)
{
    const auto found = m_mutexes->byDevice.find(deviceName);
    // Releasing a device that has no entry does nothing, so a second release is harmless.
    if (found == m_mutexes->byDevice.end()) return;
    found->second->ReleaseAll();
    m_mutexes->byDevice.erase(found);
}

// ---------------------------------------------------------------- dispatch

LRESULT TrayWindow::procedure(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam)
{
    // No exception may leave the procedure for the message loop; one thrown by a handler is turned
    // into an HRESULT, which is discarded, and the message answers 0.
    try {
        switch (message) {
        case WM_CREATE:
            onCreate(window);
            return 0;
        case WM_CLOSE:
            onClose(window, lParam);
            return DefWindowProc(window, message, wParam, lParam);
        case WM_TIMER:
            // Timers with other ids go on to DefWindowProc.
            if (wParam != kIconTimer && wParam != kWatchTimer && wParam != kStatusTimer) break;
            onTimer(window, wParam);
            return 0;
        case WM_COMMAND:
            onCommand(window, static_cast<int>(kf::ui::LOWORD(wParam)));
            return 0;
        case WM_TRAY_INTERACTION:
            onInteraction(window, wParam, lParam);
            return 0;
        case WM_MANUALBUTTONPRESS:
            // takePayload turns the raw lParam back into an owning pointer, so the record is freed
            // on every way out of startJob, including an exception. The message must therefore be
            // handled once only.
            startJob(wParam, kf::msg::takePayload<ScanJobRecord>(lParam));
            return 0;
        case WM_SCANJOBDONE:
            endJob(static_cast<DWORD>(wParam), kf::msg::takePayload<ScanJobRecord>(lParam));
            return 0;
        case WM_PROGRESSDIALOG:
            return progressDialog(window, static_cast<LONG>(static_cast<std::intptr_t>(wParam)), lParam);
        case WM_OCRPROGRESS:
            return ocrProgress(wParam, lParam);
        case WM_LINKJOB:
            startLinkJob();
            return 0;
        case WM_STATUSQUEUED:
            startStatusTimer(window);
            return 0;
        default:
            break;
        }
    } catch (...) {
        (void)kf::core::hresultFromCurrentException("CTrayHandler::UserThreadMessageQueue");
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

void TrayWindow::onCreate(HWND window)
{
    // The window's user data holds the handler, not this TrayWindow; code that reads it back must
    // cast accordingly.
    SetWindowLongPtr(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&m_handler));
    SetTimer(window, kIconTimer, kIconPeriodMs);
    // Messages queued before the window was made; later ones announce themselves with WM_STATUSQUEUED.
    if (!Module().statusQueue().messages().empty()) startStatusTimer(window);
}

void TrayWindow::startStatusTimer(HWND window)
{
    if (m_statusTimerRuns) return;  // restarting it would put off the next tick
    // The flag is set only if the timer really started, so after a failure the next
    // WM_STATUSQUEUED tries again.
    if (SetTimer(window, kStatusTimer, kStatusPeriodMs)) m_statusTimerRuns = true;
}

void TrayWindow::onClose(HWND window, LPARAM lParam)
{
    // Locks of jobs still under way are given back too. A done message that arrives for such a job
    // later finds no entry, and endJob copes with that.
    while (!m_mutexes->byDevice.empty()) {
        auto first = m_mutexes->byDevice.begin();
        first->second->ReleaseAll();
        m_mutexes->byDevice.erase(first);
    }
    if (m_icon) {
        m_icon->hide();
        m_icon.reset();
    }
    DestroyWindow(window);
    // Comes last, when mutexes, icon and window are gone, because the module's lock may be what
    // still keeps the program alive.
    if (lParam == kCloseWithUnlock) Module().Unlock();
}

void TrayWindow::onTimer(HWND window, UINT_PTR id)
{
    switch (id) {
    case kIconTimer:
        // Makes this timer fire once only. The watch timer is started even when no icon could be
        // made, so change detection does not depend on a notification area.
        KillTimer(window, kIconTimer);
        addIcon(window);
        SetTimer(window, kWatchTimer, kWatchPeriodMs);
        m_watchPeriodMs = kWatchPeriodMs;
        return;
    case kWatchTimer:
        // False means that regenerate has taken over the timer; setting a period then would start
        // ticks again in the middle of a regeneration.
        if (watch(window)) adjustWatchPeriod(window);
        return;
    case kStatusTimer:
        // The timer runs only while messages are queued: a tick that finds none ends it.
        if (!animateStatus()) {
            // A message queued after the empty check is not lost: its WM_STATUSQUEUED is handled
            // after this tick, finds the flag cleared and starts the timer anew.
            KillTimer(window, kStatusTimer);
            m_statusTimerRuns = false;
        }
        return;
    default:
        return;
    }
}

// ---------------------------------------------------------------- icon and menu

void TrayWindow::addIcon(HWND window)
{
    if (!m_env.makeIcon) return;
    m_icon = m_env.makeIcon();
    if (!m_icon) return;  // no notification area on this desktop: the tray runs without an icon
    const kf::ui::Image picture = kf::ui::Image::resource("TrayWatch", kTrayIconId);
    if (!picture.isNull()) m_icon->setIcon(picture);
    // Holds at most 127 bytes and the terminator; a longer resource string is cut.
    char tip[kMaxToolTip + 1];
    kf::core::copyToFieldTruncated(tip, sizeof tip, kf::shared::LoadResourceString(kToolTipString));
    m_icon->setToolTip(fieldText(tip));
    m_icon->setActivationHandler([this, window](kf::ui::TrayIcon::Activation activation, kf::ui::Point point) {
        LPARAM mouse = 0;
        if (activation == kf::ui::TrayIcon::Activation::Click) mouse = WM_LBUTTONDOWN;
        else if (activation == kf::ui::TrayIcon::Activation::ContextMenu) mouse = WM_RBUTTONDOWN;
        else return;
        // Stored before the send, because showMenu, which runs inside it, places the popup at this
        // point.
        m_lastClick = point;
        SendMessage(window, WM_TRAY_INTERACTION, 0, mouse);
    });
    m_icon->show();
}

void TrayWindow::onInteraction(HWND window, WPARAM wParam, LPARAM lParam)
{
    if (lParam == WM_LBUTTONDOWN) {
        WriteLog("CTrayHandler::UserThreadMessageQueue(received WM_TRAY_INTERACTION + WM_LBUTTONDOWN)\n");
        m_handler.ShowPanel(wParam == kInteractionWithEvent);
    } else if (lParam == WM_RBUTTONDOWN) {
        showMenu(window);
    }
}

void TrayWindow::showMenu(HWND window)
{
    const kf::ui::Menu menu(trayMenuTemplate());
    kf::ui::Menu popup = menu.subMenu(0);
    const HardwareSnapshot table = m_handler.hardwareTable();
    // With an empty table the entry stays enabled, and choosing it then does nothing unless a page
    // is found. It is greyed only when a lookup was really made and gave no page.
    if (!table->empty()) {
        const ActiveQuickReference found = lookUpQuickReference(*table);
        if (found.lookup.looked && !found.lookup.path)
            popup.enableItem(kCommandQuickReference, kf::ui::MF_BYCOMMAND | kf::ui::MF_GRAYED);
    }
    // The tray window is no widget: the chosen command comes back to it as the owner's WM_COMMAND would.
    const int command = kf::ui::trackPopupMenu(popup, kf::ui::TPM_RIGHTBUTTON | kf::ui::TPM_RETURNCMD, m_lastClick,
                                               kf::ui::Window());
    // 0 means the menu was dismissed. A chosen command is posted, so it runs from the message loop
    // after the menu code has returned, by the same route as the command main posts for the
    // configuration.
    if (command != 0) PostMessage(window, WM_COMMAND, kf::ui::MAKEWPARAM(static_cast<unsigned>(command), 0), 0);
    PostMessage(window, WM_USER, 0, 0);
}

void TrayWindow::onCommand(HWND, int command)
{
    // These three commands first send an open configuration window its OK command and wait for it
    // to be handled, so that it can finish before the next window opens. The Quick Reference
    // leaves it alone.
    if (command == kCommandShowHardware || command == kCommandAbout || command == kCommandUpdates) {
        if (const HWND configuration = Module().configurationWindow.load())
            SendMessage(configuration, WM_COMMAND, kf::ui::IDOK, 0);
    }
    switch (command) {
    case kCommandShowHardware:
        m_handler.OpenConfigurationFrame(false);
        return;
    case kCommandUpdates:
        m_handler.OpenConfigurationFrame(true);
        return;
    case kCommandQuickReference: {
        const ActiveQuickReference found = lookUpQuickReference(*m_handler.hardwareTable());
        if (found.lookup.path)
            ShowQuickReference(*found.device, *found.lookup.path, kQuickReferenceHeight, kQuickReferenceWidth);
        return;
    }
    case kCommandAbout:
        if (TrayUi* ui = m_handler.ui()) ui->makeAboutBox()->DoModal();
        return;
    default:
        return;
    }
}

// ---------------------------------------------------------------- scan and link jobs

void TrayWindow::startJob(WPARAM wParam, std::unique_ptr<ScanJobRecord> job)
{
    if (!job) return;
    const std::string device = fieldText(job->hardware.name);
    const std::string shortName = fieldText(job->hardware.shortName);
    const std::string eventName = fieldText(job->eventName);
    WriteLog(" * * * UserThread received WM_MANUALBUTTONPRESS . . .\n\r"
             "       Job Info:\n\r"
             "                 hw.shortname: %s\n\r"
             "                 hw.flags:     0x%x\n\r"
             "                 eventname:    %s\n\r"
             "                 jobid:        %d\n\r"
             "                 status:       0x%x\n\r",
             shortName.c_str(), job->hardware.flags, eventName.c_str(), static_cast<int>(job->threadId), job->state);

    // With wParam 0 the job needs no lock, so the outcome starts as locked and the mutex pointer
    // stays null. Otherwise it turns to locked only after both Create and Lock have succeeded.
    DWORD outcome = kJobOutcomeLocked;
    CHALMutex* lock = nullptr;
    if (wParam != 0) {
        WriteLog("        --> Obtain a Lock");
        outcome = kJobOutcomeNotLocked;
        auto found = m_mutexes->byDevice.find(device);
        if (found == m_mutexes->byDevice.end()) {
            WriteLog("        --> Creating a new HAL Mutex and Lock");
            found = m_mutexes->byDevice.emplace(device, std::make_unique<CHALMutex>(device)).first;
        }
        lock = found->second.get();
        // An owner means that a job already has this device, so a second press is dropped rather
        // than queued. Without an owner, an entry left from before is tried again.
        if (lock->ownerThread() == 0) {
            if (lock->Create() && lock->Lock(kDeviceLockWaitMs)) outcome = kJobOutcomeLocked;
        } else {
            WriteLog("        --> This HAL Mutex is locked by someone else");
        }
    }
    if (outcome != kJobOutcomeLocked) return;

    WriteLog("        --> HAL Mutex is locked");
    Module().AddStatusNow(kStatusProgress, kShortStatusTicks, kStartingScanString, {shortName});
    // State and stop event are filled in before the thread starts, since it may read them at once.
    // The record itself is freed when startJob returns, so the thread must not keep a reference to
    // it.
    job->state = kJobQueued;
    job->stopEvent = m_handler.stopEvent();
    if (m_env.startScanThread && m_env.startScanThread(m_handler, *job)) {
        WriteLog("        --> Scan thread created for the job");
        return;
    }
    // Without its thread the job is dropped, and the device must not stay busy until the window closes.
    kf::core::logError("TrayWatch: the scan thread for " + device + " cannot be started; the job is dropped");
    // Only a job that took the lock gives it back; for one started without it, an entry in the map
    // may belong to another job.
    if (lock) {
        lock->ReleaseAll();
        m_mutexes->byDevice.erase(device);
    }
}

void TrayWindow::endJob(DWORD threadId, std::unique_ptr<ScanJobRecord> job)
{
    // A missing record releases nothing, but the thread still gets its answer below; otherwise it
    // would go on waiting.
    if (job) {
        const auto found = m_mutexes->byDevice.find(fieldText(job->hardware.name));
        if (found != m_mutexes->byDevice.end()) {
            found->second->ReleaseAll();
            m_mutexes->byDevice.erase(found);
        }
    }
    // The scan thread waits for this answer before it ends.
    PostThreadMessage(threadId, kScanJobDoneAnswer, 0, 0);
}

void TrayWindow::startLinkJob()
{
    // Each WM_LINKJOB takes one record at most, and an empty queue is no error.
    std::optional<LinkJobRecord> record = Module().linkJobs.pop();
    if (!record) return;
    if (!m_env.startLinkThread || !m_env.startLinkThread(m_handler, m_linkThreads, std::move(*record)))
        kf::core::logError("TrayWatch: the link thread cannot be started; the link job is dropped");
}

// ---------------------------------------------------------------- progress and status

LRESULT TrayWindow::progressDialog(HWND window, LONG code, LPARAM lParam)
{
    // The dialog ends by itself on its OK command: a handle to a dialog that has gone is dropped first.
    if (m_progress && !m_progress->isAlive()) m_progress.reset();
    // Code 0 opens the dialog. It answers -1 if one is already open, 0 if there is no UI, no
    // record or no dialog could be shown, and otherwise the dialog's factor. A dialog that failed
    // is dropped at once, so that the next request can try again.
    if (code == 0) {
        if (m_progress) return -1;
        TrayUi* ui = m_handler.ui();
        if (!ui || lParam == 0) return 0;
        m_progress = ui->makeProgressDialog();
        const DWORD factor = m_progress->ShowProgress(window, reinterpret_cast<const void*>(lParam));
        if (factor == 0) m_progress.reset();
        return static_cast<LRESULT>(factor);
    }
    // Handled before the test below, since asking for the object is valid without a dialog and
    // then answers 0.
    if (code == -2) return m_progress ? reinterpret_cast<LRESULT>(m_progress->object()) : 0;
    if (!m_progress) return 0;
    const char* text = reinterpret_cast<const char*>(lParam);
    // A null pointer becomes an empty line. The codes without text share this step, so their
    // lParam must be null or point to a valid string.
    const std::string line = text ? std::string(text) : std::string();
    switch (code) {
    case -1: m_progress.reset(); break;
    case -3: m_progress->SetLine(line, true); break;
    case -4: m_progress->SetLine(line, false); break;
    case -5: m_progress->DrawLine(line, true, true); break;
    case -6: m_progress->DrawLine(line, true, false); break;
    case -7: m_progress->DrawLine(line, false, true); break;
    case -8: m_progress->DrawLine(line, false, false); break;
    // -9 turns the preview bottom-up: the one way a feeder can say that its lines arrive bottom row
    // first. It never cancels: Cancelled is the user's answer, set only by the dialog's Cancel button.
    case -9: m_progress->SetBottomUp(); break;
    case -10: m_progress->Show(); break;
    default: break;
    }
    return 0;
}

LRESULT TrayWindow::ocrProgress(WPARAM code, LPARAM lParam)
{
    WriteLog("CTrayHandler::UserThreadMessageQueue(...)\r\n");
    const HWND status = Module().statusWindow.load();
    const WPARAM forwarded = ocrStatusCode(code);
    if (!status || forwarded == 0) return 0;
    LRESULT reply = 0;
    // The reply is written through a reference, so update must have run the lambda before it
    // returns.
    Module().statusQueue().update([&](std::deque<StatusMessage>&) { reply = SendMessage(status, WM_STATUSUPDATE, forwarded, lParam); });
    // Only code 2 lets the status window answer back: a nonzero reply tells the sender to abort.
    // The others answer 0 whatever the window said.
    if (code != 2) return 0;
    if (reply != 0) WriteLog("-- ABORTING\r\n");
    return reply;
}

bool TrayWindow::animateStatus()
{
    CExeModule& module = Module();
    bool queued = false;
    module.statusQueue().update([&](std::deque<StatusMessage>& queue) {
        // Taken before anything is removed, so the tick that pops the last message still answers
        // true and the timer ends one tick later.
        queued = !queue.empty();
        if (queue.empty()) return;
        StatusMessage& head = queue.front();
        // A message with 10 ticks remaining is shown on nine ticks, from 10 down to 2, and removed
        // on the tenth: five seconds at 500 ms each. One that arrives with 1 or 0 is removed
        // without being shown.
        if (head.remaining > 1) {
            // The handle is loaded again further down, so that a window brought up by ShowStatus
            // can get its share and text in this same tick.
            if (const HWND open = module.statusWindow.load()) SendMessage(open, WM_STATUSUPDATE, kStatusShowHide, 1);
            else m_handler.ShowStatus();
            LONG remaining = 0;
            LONG added = 0;
            for (StatusMessage& message : queue) {
                remaining += static_cast<LONG>(message.remaining);
                added += static_cast<LONG>(message.timeout);
                message.timeout = 0;  // each message's display time counts once
            }
            // The total grows as messages join, so the share covers the whole queue. One message
            // of 10 ticks starts at 10 * 100 / 10 = 100. If another of 10 joins when 5 are left,
            // the share is 15 * 100 / 20 = 75.
            m_statusTickTotal += added;
            if (const HWND open = module.statusWindow.load()) {
                LONG share = m_statusTickTotal != 0 ? remaining * 100 / m_statusTickTotal : 0;
                share = std::clamp<LONG>(share, 0, 100);
                SendMessage(open, WM_STATUSUPDATE, kStatusShare, share);
                // The entry's line travels typed, as a copy the window reads during the send.
                const StatusUpdate line{head.type, 0, std::string(head.text)};
                SendMessage(open, WM_STATUSTEXT, 0, reinterpret_cast<LPARAM>(&line));
            }
            --head.remaining;
            return;
        }
        queue.pop_front();
        if (queue.empty()) {
            if (const HWND open = module.statusWindow.load()) SendMessage(open, WM_STATUSUPDATE, kStatusShowHide, 0);
            // The next burst of messages starts its share from a new total; a leftover one would
            // make it begin below 100.
            m_statusTickTotal = 0;
        }
    });
    return queued;
}

// ---------------------------------------------------------------- watch timer

bool TrayWindow::watch(HWND window)
{
    CExeModule& module = Module();
    const DWORD now = m_env.tickCount();
    const bool statusWaiting = !module.statusQueue().messages().empty();

    // Worked out anew on each tick; adjustWatchPeriod reads it to keep the fast tick while a
    // printer change is held back.
    m_printerChangeWaits = false;
    if (const std::optional<int> printers = m_env.countPrinters ? m_env.countPrinters() : std::nullopt) {
        // -1 stands for no count yet: the first reading is only the baseline. While status
        // messages wait, a changed count is not stored, so the difference is still there on the
        // next tick. A failed count skips the check and keeps the old number.
        if (m_printerCount == -1) {
            m_printerCount = *printers;
        } else if (*printers != m_printerCount && !statusWaiting) {
            regenerate(window);
            m_printerCount = *printers;
            return false;
        } else if (*printers != m_printerCount) {
            m_printerChangeWaits = true;
        }
    }

    if (kf::service::installerRuns()) {
        // Moved forward on each tick that sees the installer, so the quiet time runs from the last
        // sighting. Returning here also keeps fingerprints from being taken in the middle of an
        // installation.
        m_changeTime = now;
        return true;
    }

    // No new fingerprint is taken while a change is pending.
    if (m_changeTime == 0 && now - m_lastFingerprintTime >= kFingerprintPeriodMs) {
        const DWORD fingerprint = m_env.settingsFingerprint ? m_env.settingsFingerprint(m_handler) : 0;
        m_lastFingerprintTime = now;
        // A previous fingerprint of 0 counts as no baseline, so the first reading after the start
        // triggers nothing.
        if (fingerprint != m_lastFingerprint && m_lastFingerprint != 0) {
            m_countdown = kFingerprintCountdown;
            m_changeTime = now;
        }
        m_lastFingerprint = fingerprint;
    }

    // An open progress dialog or configuration window stops the countdown without resetting it.
    // With ticks exactly a second apart, a fingerprint change found at second 0 is more than 5000
    // ms old from second 6; the countdown goes from 10 to 9 there and reaches 0 at second 15.
    if (m_changeTime != 0 && now - m_changeTime > kQuietMs && !m_progress && !module.configurationWindow.load()) {
        --m_countdown;
        if (m_countdown > 0) return true;
        // If status messages are waiting when the countdown ends, m_changeTime stays set and each
        // later tick tries again.
        if (module.statusQueue().messages().empty()) {
            regenerate(window);
            m_changeTime = 0;
            m_countdown = 0;
            return false;
        }
    }
    return true;
}

void TrayWindow::adjustWatchPeriod(HWND window)
{
    const bool changePending = m_changeTime != 0 || m_printerChangeWaits;
    const unsigned wanted = changePending ? kWatchPeriodMs : kIdleWatchPeriodMs;
    // Set on every tick: the upgrade thread restarts the timer at a second whenever it runs, not only after a
    // regeneration of this window's. Setting it just after it fired keeps its pace.
    if (!SetTimer(window, kWatchTimer, wanted)) return;
    if (wanted != m_watchPeriodMs)
        WriteLog("CTrayHandler watch timer: every %u ms\r\n", wanted);
    m_watchPeriodMs = wanted;
}

void TrayWindow::regenerate(HWND window)
{
    // Stopped first, so that no watch tick can start a second regeneration while this one runs.
    KillTimer(window, kWatchTimer);
    // Whoever starts the timer again (the upgrade thread, or this function) starts it at the tick a second.
    m_watchPeriodMs = kWatchPeriodMs;
    Module().AddStatusNow(kStatusProgress, kShortStatusTicks, kUpdatingLinksString);
    // Once the thread has started, restarting the timer is its task. Without it the defaults are
    // made right here, and the window handles no messages until they are done.
    if (m_env.startUpgradeThread && m_env.startUpgradeThread(m_handler)) return;
    WriteLog("CTrayHandler::UserThreadMessageQueue() GenerateDefaults START\r\n");
    GenerateDefaults(true, false);
    WriteLog("CTrayHandler::UserThreadMessageQueue() GenerateDefaults END\r\n");
    m_handler.RefreshEventConfig(static_cast<LONG>(kEventNamed));
    m_changeTime = 0;
    SetTimer(window, kWatchTimer, kWatchPeriodMs);
}

} // namespace kf::tray
