/*
 * Keeps the table of scanners for the tray's windows, callers and scan jobs, and runs the thread
 * that owns the tray window. Initialize starts that thread, which makes the default profiles
 * before its window; UnInitialize asks the windows to close, and the destructor joins what still
 * runs. RefreshHardware reads a whole new table from the device service and publishes it, while
 * the lock and release calls change single records in place. Readers work on snapshots, so a table
 * in use is not changed under them, and notifyWindows tells the open windows of a change.
 */
#include "tray/TrayHandler.h"

#include "interfaces/IKFTDevice.h"
#include "interfaces/TrayMessages.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/TaskMemory.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/Text.h"
#include "platform/msg/Message.h"
#include "platform/ui/PropertyFrame.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/ScanThread.h"
#include "tray/TrayHelpers.h"

#include <chrono>
#include <cstring>

namespace kf::tray {

using kf::core::fieldText;
using kf::shared::LoadResourceString;

namespace {

// The text of a record nobody holds: readRecord starts with it and releaseRecord puts it back.
constexpr DWORD kUnknownUser = 1098;
constexpr DWORD kLoggedOnUser = 1005;
constexpr LONG kUserThreadWaitMs = 5000;  // also how long a press waits for the tray window

// CoInitialize for the calling thread, undone on leaving the scope when it counted.
class ComScope {
public:
    // CoInitialize also succeeds on a thread that is already initialised, and each success needs
    // its CoUninitialize; a failure must not be balanced.
    ComScope() : m_initialised(SUCCEEDED(CoInitialize(nullptr))) {}
    ~ComScope()
    {
        if (m_initialised) CoUninitialize();
    }
    // A copy would call CoUninitialize twice for one CoInitialize.
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool m_initialised;
};

// Turns a failed call into an exception, so that the catch blocks of the entry points can give its
// code back to the caller.
void check(HRESULT hr)
{
    if (FAILED(hr)) throw kf::core::HResultError(hr);
}

std::string errorText(HRESULT hr)
{
    char text[64];
    // The cast to unsigned prints a negative HRESULT as its usual eight digits, such as
    // 0x80004005.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return kf::core::messageForHResult(hr) + " (" + text + ")";
}

} // namespace

// ---------------------------------------------------------------- seams of later steps

void GenerateDefaults(bool refresh, bool dynamicUpdate) { Module().GenerateDefaults(refresh, dynamicUpdate); }

HWND CTrayHandler::trayWindowWhenReady()
{
    // A press that arrives while a new tray makes its default profiles goes to the window once it exists.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kUserThreadWaitMs);
    // The wait on m_userThreadEnded serves as the pause of 10 ms between two looks at the slot,
    // and it ends the loop early when the user thread finished without a window. Before Initialize
    // the future is not valid and the slot's value is answered at once. The result can be null, so
    // callers have to test it.
    HWND window = Module().trayWindow.load();
    while (!window && m_userThreadEnded.valid() && std::chrono::steady_clock::now() < deadline &&
           m_userThreadEnded.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        window = Module().trayWindow.load();
    return window;
}

DWORD CTrayHandler::CheckSettingsChanges()
{
    return kf::tray::CheckSettingsChanges(*m_table.snapshot(), m_options, m_mailClient);
}

// ---------------------------------------------------------------- life

CTrayHandler::CTrayHandler() : m_ui(makeTrayUi())
{
    // Paired with the Unlock that ends the destructor.
    Module().Lock();
    // A function instead of a held object: each notice creates its own DeviceActivity, and a
    // failed creation gives an empty pointer, which notify passes over.
    m_notifier = [] {
        ComPtr<IDeviceActivity> notifier;
        if (FAILED(CoCreateInstance(CLSID_DeviceActivity, nullptr, CLSCTX_ALL, IDeviceActivity::iid,
                                    reinterpret_cast<void**>(notifier.put()))))
            return ComPtr<IDeviceActivity>();
        return notifier;
    };
}

CTrayHandler::~CTrayHandler()
{
    // The user thread and the scan threads use this object: both end before it goes.
    if (const HWND tray = m_trayWindow.load()) PostMessage(tray, WM_CLOSE, 0, 0);
    {
        std::lock_guard lock(m_threadMutex);
        // Not joinable when Initialize never ran or UnInitialize has already joined it.
        if (m_userThread.joinable()) m_userThread.join();
    }
    joinUpgradeThread();
    // The event is set before the jobs are joined and closed only after that, so no job is left
    // with a closed handle while it still runs.
    if (const HANDLE stop = m_stopEvent.load()) SetEvent(stop);
    m_jobs.joinAll();
    m_panel.reset();
    // The exchange empties the slot before the handle is closed, so a later look at m_stopEvent
    // finds nothing instead of a dead handle.
    if (const HANDLE stop = m_stopEvent.exchange(0)) CloseHandle(stop);
    Module().Unlock();
}

HRESULT CTrayHandler::Initialize(LONG Address) noexcept
{
    try {
        Module().hostAddress = Address;
        std::lock_guard lock(m_threadMutex);
        // A second call keeps the event and a thread not yet joined; only the host address is
        // replaced. The event is of the manual-reset kind, so once set it stays set for whoever
        // waits on it.
        if (!m_stopEvent.load()) m_stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        if (!m_userThread.joinable()) {
            // std::thread has no join with a time limit. The promise stands in for it: it is
            // fulfilled after userThread returns, and trayWindowWhenReady and UnInitialize wait on
            // its future.
            std::promise<void> ended;
            m_userThreadEnded = ended.get_future();
            m_userThread = std::thread([this, ended = std::move(ended)]() mutable {
                userThread();
                ended.set_value();
            });
        }
        // The first press finds a scan process ready.
        m_scanProcesses.open();
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException(__func__);
    }
}

void CTrayHandler::userThread()
{
    ComScope com;
    WriteLog("CTrayHandler::UserThread() _Module.GenerateDefaults START\n");
    // This comes before the window exists, which is why a press may have to wait in
    // trayWindowWhenReady.
    GenerateDefaults(false, false);
    WriteLog("CTrayHandler::UserThread() _Module.GenerateDefaults END\n");
    kf::ui::Rect area{0, 0, 1000, 800};
    if (!GetTaskbarWorkArea(&area)) area = {0, 0, 1000, 800};
    (void)area;  // the window is hidden; its place matters only to the windows it opens
    // The state must exist before the window does: TrayWindowProc hands messages to the default
    // procedure as long as there is none.
    if (!m_windowState) m_windowState = std::make_unique<TrayWindow>(*this, m_windowEnvironment);
    const HWND window = kf::msg::createWindow(
        [this](HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
            return TrayWindowProc(hwnd, message, wParam, lParam);
        },
        this);
    if (!window) {
        kf::core::logError("TrayWatch: the tray window cannot be created");
        // Returning fulfils the promise behind m_userThreadEnded, so a press waiting for the
        // window gives up before its five seconds are over.
        return;
    }
    m_trayWindow = window;
    Module().trayWindow = window;
    MSG msg;
    // IsWindow is asked first, so that after a message has destroyed the window the thread does
    // not wait in GetMessage again. WM_QUIT ends the loop the other way, with the window still
    // there; it is destroyed below.
    while (IsWindow(window) && GetMessage(&msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    if (IsWindow(window)) DestroyWindow(window);
    HWND expected = window;
    // The module's slot is emptied only while it still holds this window, so a window stored there
    // by someone else meanwhile is not lost.
    Module().trayWindow.compare_exchange_strong(expected, nullptr);
    m_trayWindow = nullptr;
}

LRESULT CTrayHandler::TrayWindowProc(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam)
{
    if (m_windowState) return m_windowState->procedure(window, message, wParam, lParam);
    return DefWindowProc(window, message, wParam, lParam);
}

HRESULT CTrayHandler::UnInitialize() noexcept
{
    try {
        // Listeners hear of the end first, while the scan processes and windows are still there.
        notify([](IDeviceActivity& notifier) {
            BOOL result = FALSE;
            notifier.TrayEnds(&result);
        });
        if (const HANDLE stop = m_stopEvent.load()) SetEvent(stop);
        m_scanProcesses.close();
        CExeModule& module = Module();
        // SendMessage returns once the window has handled the close. The tray window, which the
        // status window and the panel were created with, comes last and by PostMessage; this lets
        // the message loop in userThread come to its end by itself.
        if (const HWND window = module.configurationWindow.load()) SendMessage(window, WM_CLOSE, 0, 0);
        if (const HWND window = module.statusWindow.load()) SendMessage(window, WM_CLOSE, 0, 0);
        if (const HWND window = module.panelWindow.load()) SendMessage(window, WM_COMMAND, kCommandCancel, 0);
        if (const HWND window = m_trayWindow.load()) PostMessage(window, WM_CLOSE, 0, 0);
        std::lock_guard lock(m_threadMutex);
        // The wait is limited to five seconds. A thread that is still busy then, for instance with
        // the default profiles, stays joinable and is left to the destructor.
        if (m_userThread.joinable() &&
            m_userThreadEnded.wait_for(std::chrono::milliseconds(kUserThreadWaitMs)) == std::future_status::ready)
            m_userThread.join();
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException(__func__);
    }
}

// ---------------------------------------------------------------- device table

void CTrayHandler::notify(const std::function<void(IDeviceActivity&)>& notice)
{
    if (!m_notifier) return;
    // Without a notifier the notice is dropped and the caller goes on as if it had been given.
    if (auto notifier = m_notifier()) notice(*notifier);
}

void CTrayHandler::readUnitName(HardwareRecord& record, int unit)
{
    ComPtr<IKFTDevice> device;
    if (FAILED(CoCreateInstance(record.clsid, nullptr, CLSCTX_ALL, IKFTDevice::iid, reinterpret_cast<void**>(device.put()))))
        return;
    _KFSCANINFO* info = nullptr;
    if (FAILED(device->GetScanInfo(&info)) || !info) return;
    LONG status = 0;
    info->Value = unit;
    // The name is read only after the same object has accepted the unit. Both the call's HRESULT
    // and the device's own status must be good, as a call can succeed while the device reports a
    // failure.
    if (SUCCEEDED(device->QueryValue(kf::device::SelectUnit, info, nullptr, &status)) && status == kf::device::Status::Ok) {
        char buffer[kf::device::kUnitNameBufferSize] = {};
        KFSCANADDRESSES addresses;
        addresses.Value = buffer;
        if (SUCCEEDED(device->QueryValue(kf::device::ReadUnitName, info, &addresses, &status)) &&
            status == kf::device::Status::Ok)
            kf::core::copyToFieldTruncated(record.shortName, sizeof record.shortName,
                                           fieldText(buffer, sizeof buffer));
    }
    // The structure came from GetScanInfo and is the caller's to free. The early returns above
    // leave before there is one.
    CoTaskMemFree(info);
}

HardwareRecord CTrayHandler::readRecord(IHardwareStatus& service, LONG index, const HardwareTable& old)
{
    BSTR hw, host, name, shortName;
    LONG address = 0;
    LONG flags = 0;
    // A failure throws and ends the reading of the table; the records before this one are kept by
    // RefreshHardware.
    check(service.RetrieveHardwareInfo(index, &hw, &host, &name, &shortName, &address, &flags));
    WriteLog("CTrayHandler::RefreshHardware %i = RetrieveHardwareInfo(%i,%s,%s,%s,%s,%i)\r\n", flags, index, hw.c_str(),
             host.c_str(), name.c_str(), shortName.c_str(), address);
    HardwareRecord record{};
    const auto clsid = GUID::parse(hw);
    WriteLog("CTrayHandler::RefreshHardware CLSIDFromString End %08X\r\n",
             static_cast<unsigned>(clsid ? S_OK : CO_E_CLASSSTRING));
    // A class text that cannot be parsed leaves the CLSID all zero, and the record still enters
    // the table.
    if (clsid) record.clsid = *clsid;
    // Service texts longer than their fields are cut at a whole character.
    kf::core::copyToFieldTruncated(record.host, sizeof record.host, host);
    kf::core::copyToFieldTruncated(record.name, sizeof record.name, name);
    kf::core::copyToFieldTruncated(record.user, sizeof record.user, LoadResourceString(kUnknownUser));
    record.address = address;
    record.flags = static_cast<DWORD>(flags);

    // The profile list is written once for a device. The mark is carried over from the old table,
    // since the service's flags replace the record's whole set. If writing fails the mark stays
    // off, and the next refresh tries again.
    if (record.flags & kHardwareLcdProfiles) {
        bool written = false;
        for (const auto& previous : old)
            if (isSameDevice(previous, record) && (previous.flags & kHardwareProfilesWritten)) written = true;
        if (!written) written = WriteLCDProfileList(record.clsid, fieldText(record.name), -1);
        if (written) record.flags |= kHardwareProfilesWritten;
    }

    const int unit = unitNumber(fieldText(record.name));
    if (unit >= 500) {
        kf::core::copyToFieldTruncated(record.shortName, sizeof record.shortName, shortName);
        // GetHardwareInfo adds this flag again in its answer, so only code that reads the table
        // directly sees it cleared.
        record.flags &= ~kHardwarePresent;
        readUnitName(record, unit);
    } else {
        kf::core::copyToField(record.shortName, shortNameForUnit(shortName, unit));
    }
    return record;
}

HRESULT CTrayHandler::RefreshHardware(LONG DeviceCount) noexcept
{
    try {
        // A negative count asks for a quiet refresh: no DevicePresent notices and no messages to
        // the windows. Its size is only logged, in 64 bits because the lowest LONG has no positive
        // counterpart in 32.
        const bool quiet = DeviceCount < 0;
        WriteLog("CTrayHandler::RefreshHardware %lld\r\n", quiet ? -static_cast<long long>(DeviceCount) : static_cast<long long>(DeviceCount));
        ComScope com;
        CExeModule& module = Module();

        // The device service and the devices are asked with no lock held: while this thread waits for an
        // answer it serves the calls that reach the tray meanwhile, another refresh among them, and that
        // refresh (or the upgrade thread it joins) must be able to take the lock.
        ComPtr<IHardwareStatus> service;
        HRESULT hr = CoCreateInstance(CLSID_HardwareStatus, nullptr, CLSCTX_LOCAL_SERVER, IHardwareStatus::iid,
                                      reinterpret_cast<void**>(service.put()));
        // One failed start is tried a second time; only the second error goes back to the caller.
        if (FAILED(hr))
            hr = CoCreateInstance(CLSID_HardwareStatus, nullptr, CLSCTX_LOCAL_SERVER, IHardwareStatus::iid,
                                  reinterpret_cast<void**>(service.put()));
        if (FAILED(hr)) return hr;

        HardwareTable table;
        HRESULT readError = S_OK;
        try {
            // This older table serves readRecord alone, for the profile marks. New devices are
            // judged later against the table current at that time.
            const HardwareSnapshot old = m_table.snapshot();
            LONG count = 0;
            check(service->Count(&count));
            for (LONG index = 0; index < count; ++index) {
                table.push_back(readRecord(*service, index, *old));
                if (!quiet) {
                    const std::string name = fieldText(table.back().name);
                    notify([&name](IDeviceActivity& notifier) {
                        BOOL result = FALSE;
                        notifier.DevicePresent(name, &result);
                    });
                }
            }
        } catch (...) {
            readError = kf::core::hresultFromCurrentException("CTrayHandler::RefreshHardware");
        }
        // Released before the lock is taken, because letting go of an object in another process
        // can itself be a call to it.
        service = nullptr;

        // Only the table's update is serialised, and it makes no call. New devices are found against the
        // table as it is now: a refresh that published meanwhile already queued their device jobs.
        bool newDevice = false;
        {
            std::lock_guard refresh(module.refreshLock);
            const HardwareSnapshot current = m_table.snapshot();
            if (SUCCEEDED(readError)) {
                // Done only after a complete reading: a table cut short would drop the entries of
                // the scanners not reached, and the next settings check would take them for
                // changed.
                m_options.set(BuildOptionString(table, m_mailClient));
                for (const auto& record : table) {
                    bool known = false;
                    bool knownWithButtons = false;
                    for (const auto& previous : *current)
                        if (isSameDevice(previous, record)) {
                            known = true;
                            knownWithButtons = knownWithButtons || (previous.flags & kHardwareLcdButtons);
                        }
                    // The test is for the buttons, not for the device: a known scanner that now
                    // reports buttons gets its job too, while a new one without buttons gets none.
                    if ((record.flags & kHardwareLcdButtons) && !knownWithButtons) {
                        DWORD words[4];
                        // A CLSID has 16 bytes, which fill the four words exactly; memcpy carries
                        // them over without reading the structure through a pointer of another
                        // type.
                        std::memcpy(words, &record.clsid, sizeof words);
                        module.AddDeviceJob(fieldText(record.name), words[0], words[1], words[2], words[3]);
                    }
                    if (!known) newDevice = true;
                }
            }
            // Locked records keep who holds them; the lock may also have changed while the table was read.
            // After a failure the records read so far are published.
            m_table.update([&table](HardwareTable& now) {
                // readRecord gave each record the text for an unknown user. A locked record takes
                // its holder from the first matching one in the table; if the device was not
                // there, the unknown user stays.
                for (auto& record : table)
                    if (record.flags & kHardwareLocked)
                        for (const auto& previous : now)
                            if (isSameDevice(previous, record)) {
                                std::memcpy(record.user, previous.user, sizeof record.user);
                                break;
                            }
                // The new table is moved away here, so nothing below may read it; newDevice was
                // worked out before for that reason.
                now = std::move(table);
                return true;
            });
        }
        if (FAILED(readError)) {
            const std::string text = errorText(readError);
            WriteLog("CTrayHandler::RefreshHardware (catch)\r\n");
            WriteLog("CTrayHandler::RefreshHardware Error: %s\r\n", text.c_str());
            if (m_ui) m_ui->showError(text, LoadResourceString(100));
            // The failure has been shown to the user, so the caller gets S_OK. The upgrade and the
            // messages to the windows are left out, although the partial table is already
            // published.
            return S_OK;
        }

        if (newDevice) {
            WriteLog("CTrayHandler::RefreshHardware Create _UpgradeThread\r\n");
            // The thread is joined at once, so the refresh does not return before the upgrade is
            // done. refreshLock was given up at the end of the block above.
            std::thread upgrade(UpgradeThread, this);
            upgrade.join();
        }
        if (!quiet) notifyWindows();
        WriteLog("CTrayHandler::RefreshHardware FINISHED\r\n");
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException(__func__);
    }
}

void CTrayHandler::notifyWindows()
{
    CExeModule& module = Module();
    if (const HWND window = module.configurationWindow.load()) {
        WriteLog("CTrayHandler::RefreshHardware PostMessage(WM_UPDATEHARDWARE) Start\r\n");
        // Posted, as the message carries no data and this thread need not wait for the window.
        PostMessage(window, WM_UPDATEHARDWARE, 0, 0);
    }
    if (const HWND panel = module.panelWindow.load()) {
        WriteLog("CTrayHandler::RefreshHardware SendMessage(WM_UPDATEHARDWARE) Start\r\n");
        HardwareSnapshot table = m_table.snapshot();
        // The panel gets the address of a local variable, so this must be SendMessage: the pointer
        // is good only until the call returns. To keep the table the panel has to copy the
        // snapshot, not the address.
        SendMessage(panel, WM_UPDATEHARDWARE, 0, reinterpret_cast<LPARAM>(&table));
        WriteLog("CTrayHandler::RefreshHardware SendMessage(WM_UPDATEHARDWARE) End\r\n");
    }
}

// ---------------------------------------------------------------- locks

HRESULT CTrayHandler::lockRecord(const BSTR& hw, const std::string& user, bool startJob, DWORD cookie, LONG address)
{
    const auto device = parseDeviceText(hw);
    // A text that names no device, like a device missing from the table below, changes nothing and
    // still answers S_OK.
    if (!device) return S_OK;
    std::optional<HardwareRecord> locked;
    m_table.update([&](HardwareTable& table) {
        const auto index = findLockRecord(table, *device);
        if (!index) return false;
        HardwareRecord& record = table[*index];
        record.flags |= kHardwareLocked;
        kf::core::copyToFieldTruncated(record.user, sizeof record.user, user);
        // The copy is made inside the update, so the job gets the record as it was locked, even if
        // a refresh replaces the table right afterwards.
        locked = record;
        return true;
    });
    if (!locked) return S_OK;
    notifyWindows();
    // Only these two cookies start a scan job; with any other the record is locked and the windows
    // are told, nothing more.
    if (startJob && (cookie == 0 || cookie == 0xFFFFFFFF)) {
        ScanJobRecord job{};
        job.hardware = *locked;
        // The caller's address goes here, and the scanner's own, from the table, into
        // deviceAddress.
        job.peerAddress = address;
        job.deviceAddress = locked->address;
        if (!StartScanThread(*this, job))
            kf::core::logError("TrayWatch: the scan job of " + fieldText(locked->name) + " cannot be started");
    }
    return S_OK;
}

HRESULT CTrayHandler::releaseRecord(const BSTR& hw)
{
    const auto device = parseDeviceText(hw);
    if (!device) return S_OK;
    // Loaded beforehand, so that the table's update only copies a text that is ready.
    const std::string unknown = LoadResourceString(kUnknownUser);
    const bool changed = m_table.update([&](HardwareTable& table) {
        const auto index = findLockRecord(table, *device);
        if (!index) return false;
        table[*index].flags &= ~kHardwareLocked;
        kf::core::copyToFieldTruncated(table[*index].user, sizeof table[*index].user, unknown);
        // Releasing a record that was not locked also counts as a change, so the windows are told
        // again.
        return true;
    });
    if (changed) notifyWindows();
    return S_OK;
}

// A user or device text too long for its field is refused whole: a cut device text could name another
// device, and a cut user would show someone else.
HRESULT CTrayHandler::HardwareLock(const BSTR& hw, const BSTR& usr, DWORD cookie, LONG Address) noexcept
{
    if (usr.size() > kMaxUserText || hw.size() > kMaxDeviceText) return E_INVALIDARG;
    try {
        return lockRecord(hw, usr, true, cookie, Address);
    } catch (...) {
        return kf::core::hresultFromCurrentException(__func__);
    }
}

HRESULT CTrayHandler::HardwareRelease(const BSTR& hw) noexcept
{
    if (hw.size() > kMaxDeviceText) return E_INVALIDARG;
    try {
        return releaseRecord(hw);
    } catch (...) {
        return kf::core::hresultFromCurrentException(__func__);
    }
}

HRESULT CTrayHandler::LocalHardwareLock(const BSTR& hw, const BSTR& usr) noexcept
{
    if (usr.size() > kMaxUserText || hw.size() > kMaxDeviceText) return E_INVALIDARG;
    try {
        // The name shown is that of the user running the tray, not the text passed in, which is
        // only searched for the scan interface.
        std::string user = kf::core::userName();
        if (user.empty()) user = LoadResourceString(kLoggedOnUser);
        // The three searches respect case and are independent: a text with both "WIA" and "TWAIN"
        // gets both additions, in this order.
        if (usr.find("WIA") != std::string::npos) user += LoadResourceString(1103);
        if (usr.find("TWAIN") != std::string::npos) user += LoadResourceString(1104);
        if (usr.find("ISIS") != std::string::npos) user += LoadResourceString(1105);
        // No job is started: a local lock only marks the record and shows its holder.
        return lockRecord(hw, user, false, 0, 0);
    } catch (...) {
        return kf::core::hresultFromCurrentException(__func__);
    }
}

HRESULT CTrayHandler::LocalHardwareRelease(const BSTR& hw) noexcept { return HardwareRelease(hw); }

// ---------------------------------------------------------------- readers

HRESULT CTrayHandler::GetHardwareInfo(LONG index, BSTR* descr, LONG* flags) noexcept
{
    try {
        // The snapshot keeps the table alive while record refers into it. An index is good only
        // for the table it was taken from: after a refresh it may mean another device or be
        // refused here.
        const HardwareSnapshot table = m_table.snapshot();
        if (index < 0 || static_cast<std::size_t>(index) >= table->size()) return E_INVALIDARG;
        const HardwareRecord& record = (*table)[static_cast<std::size_t>(index)];
        if (descr) *descr = hardwareInfoText(record);
        // Set for every record, also for the units from 500 on, whose table entry has it cleared.
        // Either output may be null when the caller does not want it.
        if (flags) *flags = static_cast<LONG>(record.flags | kHardwarePresent);
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException(__func__);
    }
}

HRESULT CTrayHandler::GetCount(LONG* count) noexcept
{
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(m_table.snapshot()->size());
    return S_OK;
}

HRESULT CTrayHandler::GetActiveHardware(HWND hWnd, LONG* index) noexcept
{
    CExeModule& module = Module();
    // Only a window of this process can take the notices sent to the slot. A window of another process
    // (or none) must not replace the window held there: the open frame would be forgotten.
    if (hWnd && !kf::msg::isForeignWindow(hWnd)) module.configurationWindow = hWnd;
    // The index is answered whether or not the window was accepted.
    if (index) *index = module.activeDeviceIndex.load();
    return S_OK;
}

HRESULT CTrayHandler::GetInteractiveUserSID(BSTR* iSID) noexcept
{
    if (!iSID) return E_POINTER;
    try {
        const std::string sid = kf::core::userSidText();
        if (sid.empty()) return E_FAIL;
        *iSID = sid;
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

// ---------------------------------------------------------------- IPerPropertyBrowsing

HRESULT CTrayHandler::GetDisplayString(kf::ui::DISPID, std::string*) noexcept { return S_FALSE; }

HRESULT CTrayHandler::MapPropertyToPage(kf::ui::DISPID property, CLSID* page) noexcept
{
    if (!page) return E_POINTER;
    // This property turns the call round: *page is then the input and is remembered, and any other
    // property gets the remembered page back. OpenConfigurationFrame uses it to choose the page
    // before the frame is shown. The cast is needed because the constant is above the range of a
    // signed 32-bit number.
    if (static_cast<DWORD>(property) == 0x99999999) m_firstPage = *page;
    else *page = m_firstPage;
    return S_OK;
}

HRESULT CTrayHandler::GetPredefinedStrings(kf::ui::DISPID, std::vector<std::string>* strings,
                                           std::vector<DWORD>* cookies) noexcept
{
    if (!strings || !cookies) return E_POINTER;
    strings->clear();
    cookies->clear();
    return S_OK;
}

HRESULT CTrayHandler::GetPredefinedValue(kf::ui::DISPID, DWORD, VARIANT*) noexcept { return E_NOTIMPL; }

// ---------------------------------------------------------------- windows of the user thread

void CTrayHandler::ShowStatus()
{
    CExeModule& module = Module();
    // A status window that is already open is left as it is, with no second one beside it.
    if (module.statusWindow.load() || !m_ui) return;
    m_status = m_ui->makeStatusWindow();
    m_status->Create(m_trayWindow.load());
}

void CTrayHandler::ShowPanel(bool withEvent)
{
    CExeModule& module = Module();
    // Both values live in this call and the panel receives their addresses, so they are sent and
    // not posted: SendMessage returns after the panel has handled them.
    const auto [eventClass, eventName] = currentEvent();
    const HWND open = module.panelWindow.load();
    if (!open) {
        // Held from the snapshot until the panel is created, so no refresh can publish another
        // table in between and leave the new panel with the old one.
        std::unique_lock refresh(module.refreshLock);
        const HardwareSnapshot table = m_table.snapshot();
        if (table->empty() || !m_ui) return;
        m_panel = m_ui->makePanel(table, this);
        const HWND panel = m_panel->Create(m_trayWindow.load());
        // Given up before the event is sent, so the panel handles the message without this thread
        // holding the lock.
        refresh.unlock();
        if (panel && withEvent)
            SendMessage(panel, WM_CONFIGUREEVENT, reinterpret_cast<WPARAM>(&eventClass),
                        reinterpret_cast<LPARAM>(eventName.c_str()));
    } else if (withEvent) {
        SendMessage(open, WM_CONFIGUREEVENT, reinterpret_cast<WPARAM>(&eventClass),
                    reinterpret_cast<LPARAM>(eventName.c_str()));
    } else {
        // A plain press with the panel open closes it again.
        SendMessage(open, WM_COMMAND, kCommandCancel, 0);
    }
}

bool CTrayHandler::OpenConfigurationFrame(bool withUpdates)
{
    bool expected = false;
    // Only one frame at a time. A second request is answered with true at once, even while the
    // first is still refreshing the table.
    if (!m_frameOpen.compare_exchange_strong(expected, true)) return true;
    // Undoes the claim on every way out, also when an exception leaves the function. It is
    // declared before the COM scope and the pointers, so it runs after they are gone. Emptying the
    // slot keeps notifyWindows from posting to a closed frame.
    struct Closed {
        std::atomic<bool>& flag;
        ~Closed()
        {
            flag = false;
            Module().configurationWindow = nullptr;
        }
    } closed{m_frameOpen};

    // Zero is not negative, so this refresh sends its notices. Its result is not looked at: the
    // frame opens with the table there is.
    RefreshHardware(0);
    ComScope com;
    ComPtr<IConfigureCtrl> host;
    // A host that cannot be created is passed over, but a failing ResetPages throws to the caller
    // and no frame opens.
    if (SUCCEEDED(CoCreateInstance(CLSID_ConfigureCtrl, nullptr, CLSCTX_ALL, IConfigureCtrl::iid,
                                   reinterpret_cast<void**>(host.put()))))
        check(host->ResetPages());

    kf::ui::PropertyFrameParams params;
    for (const char* progId : {"TrvKF4.UserUpdates", "TrvKF4.WorkgroupHdrw"}) {
        if (!withUpdates && std::strcmp(progId, "TrvKF4.UserUpdates") == 0) continue;
        CLSID page{};
        // A page whose program identifier is not registered is left out instead of stopping the
        // frame.
        if (SUCCEEDED(CLSIDFromProgID(progId, &page))) params.pages.push_back(page);
    }
    if (!params.pages.empty()) {
        CLSID first = params.pages.front();
        // Stores the first page, so that a later question for the page of a property is answered
        // with it: the updates page if wanted and registered, otherwise the workgroup page.
        MapPropertyToPage(static_cast<kf::ui::DISPID>(0x99999999), &first);
    }
    ComPtr<IUnknown> self;
    // The frame works on this handler itself, and the pointer holds a reference to it until the
    // function ends.
    QueryInterface(IUnknown::iid, reinterpret_cast<void**>(self.put()));
    params.objects.push_back(self);
    params.position = {-500, -500};
    params.locale = 0x400;
    params.initialProperty = 0;
    // The claim on the frame and the window slot are cleared when this function ends, so they
    // cover the frame for as long as this call lasts.
    const HRESULT hr = kf::ui::showPropertyFrame(params);
    if (FAILED(hr)) kf::core::logError("TrayWatch: the configuration frame cannot be opened: " + errorText(hr));
    return true;
}

} // namespace kf::tray
