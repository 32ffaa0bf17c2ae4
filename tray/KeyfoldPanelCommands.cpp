// The panel's commands: clicks on items and labels start a button's scan job under the device's lock,
// or open the button and device configuration frames through the page host.
#include "tray/KeyfoldPanel.h"

#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/TrayMessages.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "platform/msg/Message.h"
#include "platform/ui/GuiThread.h"
#include "tray/EventRouting.h"
#include "tray/ExeModule.h"
#include "tray/HALMutex.h"
#include "tray/PanelRules.h"
#include "tray/ScanJobs.h"
#include "tray/StatusQueue.h"
#include "tray/TrayHandler.h"

#include <string>

namespace kf::tray {
namespace {

// Turns clicks into either a scan job posted to the tray window or a property frame run on the GUI
// thread. A job passes three gates in order: the scanner must be present at this host, the
// button's link must not be the still image client, and the device's mutex must be obtained, which
// then stays held for the posted job. A frame runs its own message loop, so the panel's tables can
// change or its window can go while one is open. That is why the code works on copies and puts off
// deleting the panel.
constexpr DWORD kStatusTicks = 10;
constexpr DWORD kLockWaitMs = 500;
constexpr kf::ui::DISPID kFirstPageProperty = static_cast<kf::ui::DISPID>(0x99999999);
constexpr kf::ui::Point kFramePosition{-500, -500};
constexpr kf::ui::LCID kUserDefaultLocale = 0x400;
// The one scanner whose button pages are titled by the buttons' display names.
constexpr std::string_view kDisplayNameTitledScanner = "Brenholt Wayline 40";

// COM for the length of one command on the GUI thread.
class ComScope {
public:
    // Only a successful CoInitialize may be balanced by CoUninitialize. S_FALSE, meaning COM was
    // already up on this thread, counts as success and needs the balancing call too.
    ComScope() : m_initialised(SUCCEEDED(CoInitialize(nullptr))) {}
    ~ComScope()
    {
        if (m_initialised) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool m_initialised;
};

// An unregistered program id gives an empty result instead of an error, so the callers can leave
// that page out.
std::optional<CLSID> pageOf(const std::string& progId)
{
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(progId, &clsid))) return std::nullopt;
    return clsid;
}

} // namespace

// ---------------------------------------------------------------- clicks

void CKeyfoldPanel::OnItemClick(bool right, const kf::ui::NotifyInfo& info)
{
    // Only a hit on an item's icon counts. The item's index goes no further: the commands below
    // act on m_currentScanner and m_currentButton, which OnItemChanged sets from the selection.
    const kf::ui::ListView::HitTest hit = listView(kList).hitTest(info.point);
    if (hit.item < 0 || !(hit.flags & kf::ui::LVHT_ONITEMICON)) return;
    switch (m_view) {
    case PANEL_VIEW_SCANNERS:
        if (right) ConfigureDevice();
        else DrillDown();
        break;
    case PANEL_VIEW_BUTTONS:
        if (!m_shown) {
            // The configuration opens when the slide-in ends.
            if (right) m_configurePending = true;
            break;
        }
        DrillDown();
        if (right) ConfigureButton();
        else StartButtonJob();
        break;
    default:
        if (right) ConfigureButton();
        else StartButtonJob();
        break;
    }
}

// ---------------------------------------------------------------- a button's job

void CKeyfoldPanel::StartButtonJob()
{
    ComScope com;
    const HardwareRecord* entry = currentEntry();
    // A current button that is no button entry names no event: nothing starts.
    if (!entry || m_currentButton >= m_buttons.size()) {
        kf::core::logWarning("CKeyfoldPanel::StartButtonJob: the current button is no button of the scanner; no job");
        return;
    }
    // entry points into m_devices, which OnUpdateHardware replaces as a whole; the copy stays
    // valid and is what the job carries.
    const HardwareRecord scanner = *entry;
    const std::string name = kf::core::fieldText(scanner.name);
    const std::string shortName = kf::core::fieldText(scanner.shortName);
    CExeModule& module = Module();
    if (!(scanner.flags & kHardwarePresent)) {
        // Jobs of network scanners are started at the scanner itself.
        module.AddStatusNow(kStatusFailure, kStatusTicks, 3134u);
        return;
    }
    // Comes before the routing check, so the profile is also selected for a button whose event
    // goes to the still image client.
    if (scanner.flags & kHardwareLcdButtons) module.SelectLCDProfile(name, m_currentButton, 0);
    // A routed event ends the command before the device is locked, so this path has no lock to
    // give back.
    if (RouteInternalEvent()) return;

    if (HardwareLock(true) == HWSTATUS_READY) {
        module.AddStatusNow(kStatusProgress, kStatusTicks, 3051u, {shortName});
        auto job = std::make_unique<ScanJobRecord>();
        *job = ScanJobRecord{};
        job->hardware = scanner;
        job->peerAddress = job->deviceAddress = module.hostAddress.load();
        job->eventIndex = m_currentButton;
        // wParam 0: the core starts the scan thread without locking again, since the panel holds the lock.
        if (!kf::msg::postMessage(module.trayWindow.load(), WM_MANUALBUTTONPRESS, 0, std::move(job))) {
            // No job will come to use the lock, so it is given back here; otherwise the next click
            // would find the device still in use.
            module.AddStatusNow(kStatusFailure, kStatusTicks, 3004u, {shortName});
            HardwareLock(false);
        }
    } else {
        module.AddStatus(kStatusFailure, kStatusTicks, 3020u, {shortName});
    }
}

// Takes or gives back the mutex filed under the current scanner's name. HWSTATUS_READY from a lock
// request means the caller now holds the device and owes a release; a missing scanner or lock
// table counts as in use. The release looks the current scanner up again, so it must still be the
// one that was locked.
DWORD CKeyfoldPanel::HardwareLock(bool lock)
{
    const HardwareRecord* entry = currentEntry();
    if (!entry) return HWSTATUS_IN_USE;
    const std::string name = kf::core::fieldText(entry->name);
    if (!lock) {
        if (m_env.releaseDevice) m_env.releaseDevice(name);
        return HWSTATUS_READY;
    }
    bool created = false;
    CHALMutex* mutex = m_env.deviceMutex ? m_env.deviceMutex(name, &created) : nullptr;
    if (!mutex) {
        kf::core::logWarning("CKeyfoldPanel::HardwareLock: no held-lock table for " + name + "; the device counts as in use");
        return HWSTATUS_IN_USE;
    }
    if (created) WriteLog("Creating new Mutex for <%s>\n", name.c_str());
    else WriteLog("HAL Lookup returned our Mutex");
    // Any owner refuses the request, this thread included. A Windows mutex can be taken again by
    // the thread that owns it, so without this test a second click could start a second job on a
    // held device.
    if (mutex->ownerThread() != 0) {
        WriteLog("The Mutex is already locked!");
        return HWSTATUS_IN_USE;
    }
    const bool locked = mutex->Create() && mutex->Lock(kLockWaitMs);
    WriteLog("Lock acquisition %s\n", locked ? "succeded" : "failed");
    // A lock that was not taken leaves no entry behind: the table lists only devices held for a job.
    if (!locked && created && m_env.releaseDevice) m_env.releaseDevice(name);
    return locked ? HWSTATUS_READY : HWSTATUS_IN_USE;
}

// Answers true only when the event went to the still image client and no scan job may follow. A
// missing button, store or event record answers false, so StartButtonJob carries on with an
// ordinary job. The caller must have initialised COM on this thread.
bool CKeyfoldPanel::RouteInternalEvent()
{
    WriteLog("CKeyfoldPanel::RouteInternalEvent()\r\n");
    const HardwareRecord* entry = currentEntry();
    if (!entry || m_currentButton >= m_buttons.size()) return false;
    ComPtr<IKeyfoldConfig> store;
    if (FAILED(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid()))) return false;
    _KFEVENT event{};
    if (FAILED(store->GetEventDetails(entry->name, m_buttons[m_currentButton].keyname.c_str(), &event))) {
        WriteLog("GetEventDetails failed");
        return false;
    }
    const std::string link = kf::core::fieldText(event.Link);
    // The same signature marks the Still Image Client entry that applyLinkLoad adds to the link
    // list.
    if (!kf::core::equalsNoCase(link, kStiClientSignature)) return false;
    WriteLog("- %s\r\n", link.c_str());
    FireStillImageEvent(entry->clsid);
    return true;
}

// ---------------------------------------------------------------- frames

void CKeyfoldPanel::ConfigureDevice()
{
    // Declared first and so destroyed last: the interface pointers below are released before
    // CoUninitialize runs.
    ComScope com;
    ComPtr<IUnknown> handler;
    if (m_handler && SUCCEEDED(m_handler->QueryInterface(IUnknown::iid, handler.putVoid()))) {
        if (const ComPtr<IConfigureCtrl> host = m_env.createHost ? m_env.createHost() : ComPtr<IConfigureCtrl>())
            if (FAILED(host->ResetPages())) kf::core::logWarning("CKeyfoldPanel::ConfigureDevice: the page host did not reset its pages");
        kf::ui::PropertyFrameParams params;
        if (const auto page = pageOf("TrvKF4.WorkgroupHdrw")) {
            params.pages.push_back(*page);
            CLSID first = *page;
            m_handler->MapPropertyToPage(kFirstPageProperty, &first);
        }
        params.owner = window();
        params.position = kFramePosition;
        params.caption = TwainInterfaceShown() ? "DO NOT CHECK BUSY HARDWARE" : "Device Configuration";
        params.objects.push_back(handler);
        params.locale = kUserDefaultLocale;
        m_frameOpen = true;
        const HRESULT hr = m_env.showFrame ? m_env.showFrame(params) : E_NOTIMPL;
        m_frameOpen = false;
        if (FAILED(hr)) kf::core::logError("CKeyfoldPanel::ConfigureDevice: the frame cannot be opened: " + kf::core::messageForHResult(hr));
    }
    Module().configurationWindow = nullptr;
    if (m_destroyPending) postToDelete();
}

void CKeyfoldPanel::ConfigureButton()
{
    // The frame's loop can deliver another click or configure message while this call is still on
    // the stack; the flag turns the nested call away.
    if (m_configuring) return;
    m_configuring = true;
    ComScope com;
    const HardwareRecord* entry = currentEntry();
    // Scanner, buttons and current index are copied because the members can be replaced while the
    // frame is open. The pages built below and the job queued afterwards then speak of the same
    // scanner and button.
    const std::optional<HardwareRecord> scanner = entry ? std::optional<HardwareRecord>(*entry) : std::nullopt;
    const std::vector<ButtonEntry> buttons = m_buttons;
    const DWORD current = m_currentButton;
    ComPtr<IUnknown> handler;
    if (scanner && m_handler && SUCCEEDED(m_handler->QueryInterface(IUnknown::iid, handler.putVoid()))) {
        try {
            const std::string name = kf::core::fieldText(scanner->name);
            const bool multiFunction = (scanner->flags & kHardwareMultiFunction) != 0;
            kf::ui::PropertyFrameParams params;
            params.objects.push_back(handler);
            const ComPtr<IConfigureCtrl> host = m_env.createHost ? m_env.createHost() : ComPtr<IConfigureCtrl>();
            // The frame opens on the current button's page, else on the first.
            std::size_t firstPage = 0;
            if (host) {
                ComPtr<IUnknown> hostObject;
                kf::core::throwIfFailed(host->QueryInterface(IUnknown::iid, hostObject.putVoid()), "asking the page host for its object");
                params.objects.push_back(hostObject);
                kf::core::throwIfFailed(host->ResetPages(), "resetting the page host");
                kf::core::throwIfFailed(host->SetActiveHardware(scanner->clsid.toString(), name), "naming the scanner to the page host");
                if (multiFunction) {
                    kf::core::throwIfFailed(host->SetActiveChannel(static_cast<LONG>(current)), "naming the function to the page host");
                    if (const auto page = pageOf("TrvKF4.KeyfoldMFEvent")) params.pages.push_back(*page);
                } else {
                    for (std::size_t i = 0; i < buttons.size(); ++i) {
                        // Class names count buttons, while page numbers count the pages found.
                        // With three buttons and no class for KeyfoldEvent1, button 2 becomes page
                        // 1, and if it is the current button, firstPage is 1 too.
                        const auto page = pageOf("TrvKF4.KeyfoldEvent" + std::to_string(i));
                        if (!page) continue;   // later pages take its page number
                        const std::string& title = name == kDisplayNameTitledScanner ? buttons[i].name : buttons[i].keyname;
                        kf::core::throwIfFailed(host->DefinePage(static_cast<DWORD>(params.pages.size()), title), "defining a button page");
                        // Read before push_back, so the size is the index this page is about to
                        // get, the same number DefinePage was given.
                        if (i == current) firstPage = params.pages.size();
                        params.pages.push_back(*page);
                    }
                }
            }
            if (const auto page = pageOf("TrvKF4.KeyfoldProps")) params.pages.push_back(*page);
            if (scanner->flags & kHardwarePresent)
                if (const auto page = pageOf("TrvKF4.Q60Calibrate")) params.pages.push_back(*page);
            if (!params.pages.empty()) {
                // firstPage stays 0 when the current button has no page of its own, and the frame
                // then opens on the first page in the list.
                CLSID first = params.pages[firstPage < params.pages.size() ? firstPage : 0];
                m_handler->MapPropertyToPage(kFirstPageProperty, &first);
            }
            params.position = kFramePosition;
            params.caption = "<:::" + DisplayedScannerName(*scanner) + ":::>";
            params.locale = kUserDefaultLocale;
            m_frameOpen = true;
            const HRESULT hr = m_env.showFrame ? m_env.showFrame(params) : E_NOTIMPL;
            m_frameOpen = false;
            if (FAILED(hr)) kf::core::logError("CKeyfoldPanel::ConfigureButton: the frame cannot be opened: " + kf::core::messageForHResult(hr));
        } catch (const std::exception& error) {
            m_frameOpen = false;
            WriteLog("CKeyfoldPanel::ConfigureButton EXCEPTION %s\r\n", error.what());
            kf::core::logError(std::string("CKeyfoldPanel::ConfigureButton EXCEPTION ") + error.what());
        }
    }
    // Queued whether the frame opened, failed or threw, with the values copied at the start.
    if (scanner && (scanner->flags & kHardwareLcdButtons))
        Module().QueueJob(JobItem{kf::core::fieldText(scanner->name), 2, current, 0, 0, 0});
    m_configuring = false;
    if (m_destroyPending) postToDelete();
}

void CKeyfoldPanel::postToDelete()
{
    // The window went while a frame ran its loop inside one of this panel's handlers: the object goes
    // once that handler has returned.
    m_destroyPending = false;
    // Deleting here would pull the object from under the handler that is still running. The flag
    // is already cleared, so a later check does not post a second delete for the same object.
    kf::ui::postToGuiThread([this] { delete this; });
}

} // namespace kf::tray
