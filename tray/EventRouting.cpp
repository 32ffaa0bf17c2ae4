// The handler's event routing: button events from the device service and injected events become scan
// jobs, configure requests, internal events or link jobs; the configuration pages redirect jobs.
#include "tray/EventRouting.h"

#include "interfaces/IKFTDevice.h"
#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/TrayMessages.h"
#include "interfaces/UserNoticeNames.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "platform/msg/Message.h"
#include "platform/registry/Registry.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/TrayHandler.h"
#include "tray/TrayHelpers.h"

#include <cstring>

namespace kf::tray {

using kf::core::fieldText;

namespace {

// Compared without regard to case; it has to stay the same text as kStillImageLinkId in
// tray/DefaultProfiles.h, which names the pseudo link.
constexpr std::string_view kStiClientLink = "KEYFOLD4_INTERNAL:STICLIENT";
constexpr std::string_view kUndefinedLink = "<undefined>";
constexpr unsigned kHardwareInUse = 1106;
constexpr unsigned kScanJobScheduled = 1107;
constexpr unsigned kDeviceInUse = 3020;  // "'%1!s!' is in use .."
constexpr DWORD kStatusSeconds = 10;

// Turns a failed call into an exception, so a sequence of calls stops at the first failure;
// success codes other than S_OK, such as S_FALSE, pass.
void check(HRESULT hr)
{
    if (FAILED(hr)) throw kf::core::HResultError(hr);
}

// The unit number after the first "#" of a name: its leading digits (0 without any); noHash when the
// name has no "#".
LONG unitAfterHash(std::string_view name, LONG noHash)
{
    const auto hash = name.find('#');
    if (hash == std::string_view::npos) return noHash;
    LONG unit = 0;
    // The limit stops the loop once unit has six digits, so the largest result is 999999 and LONG
    // cannot overflow. "Model#12b" gives 12, and "Model#" gives 0.
    for (std::size_t i = hash + 1; i < name.size() && name[i] >= '0' && name[i] <= '9' && unit < 100000; ++i)
        unit = unit * 10 + (name[i] - '0');
    return unit;
}

// Whether the device object finds its device held by a program outside this system; a device object
// that cannot tell answers no.
bool isHeldByAnotherProgram(IKFTDevice& device)
{
    _KFSCANINFO info{};
    LONG status = 0;
    // A failed query, a nonzero status or a value other than 1 counts as not held, so the event
    // goes on.
    return SUCCEEDED(device.QueryValue(kf::device::HeldElsewhere, &info, nullptr, &status)) && status == 0 && info.Value == 1;
}

std::optional<HardwareRecord> firstOfClass(const HardwareTable& table, const CLSID& clsid, std::string_view name = {})
{
    // An empty name matches the first record of the class. The record is returned as a copy, so it
    // stays valid after the snapshot is gone.
    for (const auto& record : table)
        if (record.clsid == clsid && (name.empty() || fieldText(record.name) == name)) return record;
    return std::nullopt;
}

std::optional<HardwareRecord> activeRecord(const HardwareTable& table)
{
    // Loaded once, so the range check and the access use the same value. The index is kept apart
    // from the table, and one that lies outside this snapshot counts as no selection.
    const LONG index = Module().activeDeviceIndex.load();
    if (index < 0 || static_cast<std::size_t>(index) >= table.size()) return std::nullopt;
    return table[static_cast<std::size_t>(index)];
}

} // namespace

// ---------------------------------------------------------------- device and injected events

HRESULT CTrayHandler::EventNotification(const BSTR& eventstr, LONG* handled) noexcept
{
    // handled is both input and output: on entry it may carry the configure request, and 1 is
    // stored once the event is dealt with. Injected events branch off before the split and leave
    // it unchanged.
    if (!handled) return E_POINTER;
    try {
        if (eventstr.starts_with(kInjectedPrefix)) return injectEvent(eventstr);
        const auto parts = splitDeviceEvent(eventstr);
        if (!parts) {
            WriteLog("CTrayHandler::EventNotification event string refused (too long): %.*s\r\n",
                     static_cast<int>(std::min<std::size_t>(eventstr.size(), kMaxEventString)), eventstr.c_str());
            return E_INVALIDARG;
        }
        WriteLog("\nEvent string: %s, Handled = 0x%x\n", eventstr.c_str(), static_cast<unsigned>(*handled));
        const CLSID clsid = GUID::parse(parts->classText).value_or(GUID{});
        const bool configure = *handled == kConfigureRequest;
        // A configure request routes with act false, so it neither fires the still-image event nor
        // shows the in-use status; its answer is then ignored and the configuration is asked for
        // whatever the route is.
        const int route = RouteInternalEvent(clsid, parts->unit, parts->event, !configure);
        if (!configure && route == kRouteHandledElsewhere) {
            *handled = 1;
            return S_OK;
        }
        const HardwareSnapshot table = m_table.snapshot();
        if (configure || route == kRouteNoValidEvent) {
            WriteLog("    --> Routing Info is 2: No valid event found");
            const auto first = firstOfClass(*table, clsid);
            if (first) {
                const std::string name = fieldText(first->name);
                notify([&name](IDeviceActivity& notifier) {
                    BOOL result = FALSE;
                    notifier.DeviceEvent(name, &result);
                });
            }
            // Builds the "name!event" form: unit "Model#2" and event "Scan" give "Model#2!Scan".
            // Without a unit the first scanner of the class supplies the name, and with no such
            // scanner the event stands alone.
            std::string eventName = parts->event;
            if (!parts->unit.empty()) eventName = parts->unit + "!" + parts->event;
            else if (first) eventName = fieldText(first->name) + "!" + parts->event;
            {
                // Class and name change together under the lock, and before the message is posted,
                // so that its receiver does not find the values of an earlier event.
                std::lock_guard lock(m_currentEventMutex);
                m_currentEventClass = clsid;
                m_currentEventName = std::move(eventName);
            }
            WriteLog("CTrayHandler::EventNotification(posting WM_TRAY_INTERACTION + WM_LBUTTONDOWN)\n");
            // The module's tray window is the handler's (the user thread makes it for both).
            PostMessage(trayWindowWhenReady(), WM_TRAY_INTERACTION, kConfigureRequest, WM_LBUTTONDOWN);
            *handled = 1;
            return S_OK;
        }
        auto job = std::make_unique<ScanJobRecord>();
        // An empty unit takes the first scanner of the class. With no match the job still goes
        // out, with just the class filled in its hardware record.
        if (const auto record = firstOfClass(*table, clsid, parts->unit)) job->hardware = *record;
        else job->hardware.clsid = clsid;
        CExeModule& module = Module();
        job->peerAddress = job->deviceAddress = module.hostAddress.load();
        job->eventIndex = kEventNamed;
        kf::core::copyToField(job->eventName, parts->event);
        // The message takes over the record; job is empty after the move and must not be used
        // below.
        kf::msg::postMessage(trayWindowWhenReady(), WM_MANUALBUTTONPRESS, kManualPress, std::move(job));
        *handled = 1;
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("CTrayHandler::EventNotification");
    }
}

int CTrayHandler::RouteInternalEvent(const CLSID& clsid, const std::string& unit, const std::string& event, bool act)
{
    // The fallback answer: when the store or the device object cannot be made, or a checked call
    // throws, the button press still starts a scan job.
    int answer = kRouteStartJob;
    try {
        const ComPtr<IKeyfoldConfig> store = CreateSettingsStore();
        if (!store) return answer;
        ComPtr<IKFTDevice> device;
        if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IKFTDevice::iid, device.putVoid()))) return answer;
        BSTR capabilities;
        // One object can serve several scanners here, so the unit is selected before the name and
        // the held state are asked. Unit "Model#3" selects 3, a name without "#" selects -1; a
        // failed selection is not treated as an error.
        if (SUCCEEDED(device->GetCapabilities(&capabilities)) &&
            capabilities.find(kf::device::Capability::MultiScanner) != std::string::npos) {
            _KFSCANINFO info{};
            info.Value = unitAfterHash(unit, -1);
            LONG status = 0;
            device->QueryValue(kf::device::SelectUnit, &info, nullptr, &status);
        }
        BSTR name;
        check(device->GetDeviceName(&name));
        // A scan program of the desktop holds the device: the press is not ours to scan, and the user is
        // told why nothing starts.
        if (isHeldByAnotherProgram(*device)) {
            WriteLog("** DEVICE HELD BY ANOTHER SCAN PROGRAM -- SKIPPING EVENT\r\n");
            if (act) {
                BSTR shortName;
                if (FAILED(device->GetModelName(&shortName))) shortName = name;
                Module().AddStatus(kStatusFailure, kStatusSeconds, kDeviceInUse, {std::string(shortName)});
            }
            return kRouteHandledElsewhere;
        }
        LONG channels = 0;
        std::string key = event;
        // When the device reports a unit number above 0, only the part after the last colon names
        // the event: "2:Scan" becomes "Scan". Otherwise the event text is the key as it stands.
        if (SUCCEEDED(device->GetUnitNumber(&channels)) && channels > 0 && event.find(':') != std::string::npos)
            key = event.substr(event.rfind(':') + 1);
        check(store->SetActiveHardware(clsid, name.c_str()));
        _KFEVENT profile{};
        // The registry is read only when the store gives no details for the event. If both fail,
        // EventNotification posts the request for the configuration instead of a job.
        if (FAILED(store->GetEventDetails(name.c_str(), key.c_str(), &profile)) && !ReadEventProfile(name, key, &profile))
            return answer = kRouteNoValidEvent;
        const std::string link = fieldText(profile.Link);
        if (kf::core::equalsNoCase(link, kStiClientLink)) {
            if (act) {
                WriteLog("- %s\r\n", link.c_str());
                FireStillImageEvent(clsid);
            }
            return answer = kRouteHandledElsewhere;
        }
        // An empty link is not "<undefined>" and therefore starts a job.
        return answer = kf::core::equalsNoCase(link, kUndefinedLink) ? kRouteNoValidEvent : kRouteStartJob;
    } catch (const std::exception& error) {
        WriteLog("CTrayHandler::RouteInternalEvent EXCEPTION %s\r\n", error.what());
        return answer;
    }
}

void FireStillImageEvent(const GUID& clsid)
{
    const std::string fire = stillImageEventName(clsid);
    WriteLog("- Event to fire = %s\r\n", fire.c_str());
    // OpenEvent finds an existing event but does not create one: when no program has made it,
    // nothing fires and the caller is not told. SetEvent needs EVENT_MODIFY_STATE on the handle.
    if (const HANDLE handle = OpenEvent(EVENT_MODIFY_STATE, FALSE, fire.c_str())) {
        WriteLog("- Event FIRED\r\n");
        SetEvent(handle);
        CloseHandle(handle);
    }
}

// Turns an injected text into a link job in stages: parse, pick the scanner, find its event, read
// the documents. Each stage can refuse, and the job is queued only after the last, so a refusal
// leaves no job behind.
HRESULT CTrayHandler::injectEvent(const std::string& text)
{
    const auto injected = parseInjectedEvent(text);
    if (!injected) {
        kf::core::logWarning("an injected event was refused: its text is not an injected event's");
        return E_INVALIDARG;
    }
    const HardwareSnapshot table = m_table.snapshot();
    std::optional<HardwareRecord> scanner;
    // An event with the undefined scanner goes to the first one in the table; a named one has to
    // match in full, case included.
    if (injected->scanner == kUndefinedScanner) {
        if (!table->empty()) scanner = table->front();
    } else {
        for (const auto& record : *table)
            if (fieldText(record.name) == injected->scanner) {
                scanner = record;
                break;
            }
    }
    if (!scanner) {
        kf::core::logWarning(injected->scanner == kUndefinedScanner
                                 ? std::string("an injected event was refused: no scanner is connected")
                                 : "an injected event was refused: no scanner \"" + injected->scanner + "\" is connected");
        return E_INVALIDARG;
    }
    const std::string scannerName = fieldText(scanner->name);

    LinkJobRecord job;
    bool taken = false;
    try {
        const ComPtr<IKeyfoldConfig> store = CreateSettingsStore();
        if (!store) throw kf::core::HResultError(REGDB_E_CLASSNOTREG);
        // The scanner is made active first, then its events are loaded, and GetEvent counts
        // through that loaded list from 0.
        check(store->SetActiveHardware(scanner->clsid, scannerName.c_str()));
        LONG count = 0;
        check(store->LoadEventInfo(scannerName, &count));
        for (LONG index = 0; index < count && !taken; ++index) {
            _KFEVENT event{};
            check(store->GetEvent(index, &event));
            // The undefined button means the event at index 0. Type 'n' compares the key name, any
            // other type the display name.
            if (injected->button == kUndefinedButton) {
                job.button = fieldText(event.name);
                taken = true;
            } else if (injected->type == 'n') {
                taken = fieldText(event.keyname) == injected->button;
                job.button = injected->button;
            } else {
                taken = fieldText(event.name) == injected->button;
                job.button = injected->button;
            }
            if (!taken) continue;
            if (kf::core::equalsNoCase(fieldText(event.Link), kStiClientLink)) {
                kf::core::logWarning("an injected event was refused: the event \"" + job.button + "\" of " + scannerName +
                                     " hands its pages to another program, not to a link");
                return E_INVALIDARG;
            }
            job.eventName = fieldText(event.keyname);
        }
    } catch (...) {
        kf::core::hresultFromCurrentException("CTrayHandler::EventNotification (injected event)");
        return E_FAIL;
    }
    if (!taken) {
        kf::core::logWarning("an injected event was refused: " + scannerName + " has no event \"" + injected->button + "\"" +
                             (injected->type == 'n' ? " (by its key name)" : " (by the name on its button's page)"));
        return E_INVALIDARG;
    }
    job.deviceName = scannerName;
    job.deviceClass = scanner->clsid;
    job.documents = injected->hasListFile ? readListFile(injected->documents) : splitFileNames(injected->documents);
    if (job.documents.empty()) {
        kf::core::logWarning("an injected event was refused: it names no document");
        return E_INVALIDARG;
    }
    CExeModule& module = Module();
    // Pushed before the message is posted: WM_LINKJOB carries no data here, so its receiver has to
    // find the job in the queue.
    module.linkJobs.push(std::move(job));
    PostMessage(module.trayWindow.load(), WM_LINKJOB, 0, 0);
    return S_OK;
}

// ---------------------------------------------------------------- requests of the configuration pages

HRESULT CTrayHandler::SetActiveEvent(LONG event) noexcept
{
    // Posted, so the call does not wait for the panel. Without a panel window there is nothing to
    // switch, and the answer is still S_OK.
    if (const HWND panel = Module().panelWindow.load()) PostMessage(panel, WM_EVENTCONFIG, static_cast<WPARAM>(event), 0);
    return S_OK;
}

HRESULT CTrayHandler::RefreshEventConfig(LONG event) noexcept
{
    try {
        const HWND panel = Module().panelWindow.load();
        if (!panel) return S_OK;
        const auto record = activeRecord(*m_table.snapshot());
        if (record && (record->flags & kHardwareLcdProfiles)) WriteLCDProfileList(record->clsid, fieldText(record->name), event);
        const bool linksOnly = event == static_cast<LONG>(kEventCalibration) || event == static_cast<LONG>(kEventNamed);
        PostMessage(panel, WM_EVENTCONFIG, static_cast<WPARAM>(event), linksOnly ? 2 : 1);
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("CTrayHandler::RefreshEventConfig");
    }
}

HRESULT CTrayHandler::ScanQ60Target(HWND hWnd, LONG MsgId, LONG Resolution, LONG xSize, LONG ySize) noexcept
{
    try {
        WriteLog("CTrayHandler::ScanQ60Target()\r\n");
        if (kf::msg::isForeignWindow(hWnd)) {
            // The answers point to texts of this process; a page of another process would wait for them in vain.
            WriteLog("CTrayHandler::ScanQ60Target() refused: the reply window belongs to another process\r\n");
            return E_HANDLE;
        }
        const auto record = activeRecord(*m_table.snapshot());
        if (!record) return E_INVALIDARG;  // no device is selected: nothing to scan
        // SendMessage returns after the window has handled the message, so text outlives its use;
        // a posted message would leave the window a dangling pointer. The page must copy the text
        // if it wants to keep it.
        const auto answer = [&](WPARAM code, unsigned stringId) {
            if (!hWnd) return;  // a request without a window wants no answer
            const std::string text = kf::shared::LoadResourceString(stringId);
            SendMessage(hWnd, static_cast<std::uint32_t>(MsgId), code, reinterpret_cast<LPARAM>(text.c_str()));
        };
        // A locked scanner is answered with code 1 and gets no job; the call itself still returns
        // S_OK, so the page learns of it only from the message.
        if (record->flags & kHardwareLocked) {
            answer(1, kHardwareInUse);
            return S_OK;
        }
        auto job = std::make_unique<ScanJobRecord>();
        CExeModule& module = Module();
        job->hardware = *record;
        job->peerAddress = job->deviceAddress = module.hostAddress.load();
        job->eventIndex = kEventCalibration;
        job->replyWindow = hWnd;
        job->replyMessage = static_cast<DWORD>(MsgId);
        job->resolution = Resolution;
        job->xSize = xSize;
        job->ySize = ySize;
        // Ownership of the job passes to the message. Code 2 follows at once and says just that
        // the job is scheduled, not that it ran.
        kf::msg::postMessage(module.trayWindow.load(), WM_MANUALBUTTONPRESS, kManualPress, std::move(job));
        answer(2, kScanJobScheduled);
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("CTrayHandler::ScanQ60Target");
    }
}

// ---------------------------------------------------------------- the event profile from the registry

bool CTrayHandler::ReadEventProfile(const std::string& hardware, const std::string& eventKey, _KFEVENT* event)
{
    if (!event) return false;
    try {
        const auto key = kf::registry::Key::tryOpen(
            HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\" + hardware + "\\EventProfiles\\" + eventKey);
        if (!key) return false;
        if (!kf::core::copyToField(event->keyname, eventKey)) return false;
        // A text that does not fit its field counts as missing and leaves the field as it was.
        const auto text = [&key](std::string_view name, char* field, std::size_t width) {
            // The size has to stay below the width to leave room for the terminating zero: a
            // 32-byte field takes at most 31 bytes.
            if (const auto value = key->readString(name); value && value->size() < width)
                kf::core::copyToField(field, width, *value);
        };
        text("Name", event->name, sizeof event->name);
        text("ScanConfig", event->config, sizeof event->config);
        text("Link", event->Link, sizeof event->Link);
        // Missing numbers keep what the caller put into the record. RouteInternalEvent passes a
        // zeroed one, so a missing Link there stays empty and the route becomes kRouteStartJob.
        if (const auto flags = key->readDword("Flags")) event->flags = *flags;
        if (const auto transfer = key->readDword("Transfer")) event->transfer = *transfer;
        if (const auto quality = key->readDword("JPGQuality")) event->JPGQuality = *quality;
        if (const auto quality = key->readDword("PDFQuality")) event->PDFQuality = *quality;
        return true;
    } catch (...) {
        kf::core::hresultFromCurrentException("CTrayHandler::ReadEventProfile");
        return false;
    }
}

} // namespace kf::tray
