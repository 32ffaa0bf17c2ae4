// The LCD of devices with a display and UP/DOWN buttons: the selected event profile, its description on
// the display, the index kept per device, and the list of the device's event-profile names written into
// the device's own memory.
#include "interfaces/IKFTDevice.h"
#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/core/Format.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/HALMutex.h"
#include "tray/TrayHandler.h"
#include "tray/TrayHelpers.h"
#include "tray/TrayOptions.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kf::tray {

using kf::core::fieldText;

namespace {

using DeviceLock = std::lock_guard<std::recursive_mutex>;

// Numbers of table texts. The inch and metric texts come in pairs, and describeProfile picks from
// the first pair only when its vrs flag is set.
constexpr unsigned kTextDriverInterface = 1075;
constexpr unsigned kTextVrsInches = 105;
constexpr unsigned kTextVrsMetric = 111;
constexpr unsigned kTextInches = 120;
constexpr unsigned kTextMetric = 121;
constexpr unsigned kTextAutoColour = 110;
// The LCD texts' conversions; a table text with any other is refused and nothing is sent.
constexpr std::string_view kLcdConversions = "dsf";

// The device holds a profile list of at most 511 characters in a 512-byte buffer.
constexpr LONG kProfileBufferSize = 512;
// One byte of the buffer is kept for the closing zero.
constexpr std::size_t kProfileListMaximum = kProfileBufferSize - 1;
constexpr DWORD kProfileListLockWaitMs = 5000;
constexpr LONG kResultPreset = static_cast<LONG>(0xC0000000);

// The device's button names: after the last ":" when the device has channels, then split at ",".
// Empty entries are kept so that positions match the device's own count.
std::optional<std::vector<std::string>> buttonEntries(IKFTDevice& device)
{
    BSTR names;
    if (FAILED(device.GetButtonNames(&names))) return std::nullopt;
    LONG channels = 0;
    // The channel prefix is cut only if the device reports channels, so a colon in the names of
    // any other device stays part of the name.
    if (SUCCEEDED(device.GetUnitNumber(&channels)) && channels > 0)
        if (const auto colon = names.rfind(':'); colon != std::string::npos) names = names.substr(colon + 1);
    std::vector<std::string> entries;
    std::size_t start = 0;
    for (;;) {
        const auto comma = names.find(',', start);
        entries.push_back(names.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // Just one empty entry is dropped at the end, the one a trailing comma leaves: "Scan,,Copy,"
    // gives "Scan", "" and "Copy". An empty list gives no entries at all.
    if (!entries.empty() && entries.back().empty()) entries.pop_back();
    return entries;
}

// A table text with its arguments; nothing (logged) when the text's conversions are not the LCD's.
std::optional<std::string> lcdText(unsigned id, const std::vector<kf::core::CheckedArg>& args)
{
    const std::string format = kf::shared::LoadResourceString(id);
    auto text = kf::core::formatChecked(format, kLcdConversions, args);
    if (!text) kf::core::logWarning("TrayWatch: the LCD text " + std::to_string(id) + " does not fit its values; nothing is shown");
    return text;
}

// The text the device shows for the event and its scan profile (index is 0-based).
std::optional<std::string> describeProfile(IKeyfoldConfig& store, LONG index, const _KFEVENT& event, const _KFCONFIG& config,
                                           bool metric)
{
    // The display counts from 1, so index 0 is shown as 1.
    const std::int64_t number = index + 1;
    const std::string name = fieldText(event.name);
    // This kind of profile returns early with only its number, name and interface text. Format,
    // colour and page size are not looked up for it.
    if (IsDriverInterfaceMode(config)) {
        std::string interfaceText = GetDriverInterfaceText(config);
        std::erase(interfaceText, '-');
        return lcdText(kTextDriverInterface, {number, name, interfaceText});
    }
    const std::string format = GetTransferExtension(event.transfer);
    std::string colour = GetColourModeText(config);
    const std::string vrsConfig = fieldText(config.VRSConfig);
    bool vrs = false;
    std::string settings;
    if (IsLucentaActive()) {
        BSTR value;
        // The profile's own setting comes first. The default is tried only if that read fails and
        // the profile has a VRSConfig. A read that succeeds with an empty value ends the search,
        // and the state is then "OFF".
        if (SUCCEEDED(store.GetConfigRegistryString("LucentaConfig", &value))) {
            settings = value;
        } else if (!vrsConfig.empty() && SUCCEEDED(store.GetConfigRegistryString("Default/LucentaConfig", &value))) {
            settings = value;
        }
        if (!settings.empty() && GetAutoColorDetect(settings)) colour = kf::shared::LoadResourceString(kTextAutoColour);
    } else if (TrayWatch::IsVRS_Active(vrsConfig)) {
        vrs = true;
        if (IsFlagTrue(vrsConfig.c_str())) colour = kf::shared::LoadResourceString(kTextAutoColour);
    }
    const std::string state = !settings.empty() || vrs ? "ON" : "OFF";
    const std::int64_t resolution = config.Xresolution;
    if (metric) {
        // Millimetres cut to a whole number, as the device's own menus show them.
        const auto millimetres = [](LONG thousandths) { return static_cast<std::int64_t>(thousandths * 25.4 / 1000); };
        return lcdText(vrs ? kTextVrsMetric : kTextMetric, {number, name, format, colour, millimetres(config.PageWidth),
                                                            millimetres(config.PageHeight), resolution, state});
    }
    // Here the sizes go in as fractions, 8500 as 8.5, while the metric branch passes whole
    // numbers. The table texts must use conversions that match, or lcdText refuses them.
    return lcdText(vrs ? kTextVrsInches : kTextInches, {number, name, format, colour, config.PageWidth / 1000.0,
                                                        config.PageHeight / 1000.0, resolution, state});
}

// The hardware key of a device object: its name, or for a multi-unit device the selected unit's entry of
// the name list ("Panel #1:Panel #2"), since the whole list names no scanner of the settings.
std::string hardwareKey(IKFTDevice& device, const std::string& deviceName, bool multiUnit)
{
    BSTR names;
    if (FAILED(device.GetDeviceName(&names))) return deviceName;
    // A single-unit device, or a list without a colon, answers with the device's own name, which
    // may differ from deviceName.
    if (!multiUnit || names.find(':') == std::string::npos) return names;
    std::size_t start = 0;
    for (;;) {
        const auto colon = names.find(':', start);
        const std::string entry = names.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Whole entries are compared, so "Panel #1" does not match "Panel #10".
        if (entry == deviceName) return entry;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return deviceName;
}

// Reads the digits after the first "#": "Panel #2" gives 2, and a name without "#" or without
// digits after it gives 0. The loop takes no further digit once the value has reached 100000, so
// the result stays at or below 999999 and cannot overflow.
LONG unitOf(const std::string& deviceName)
{
    LONG unit = 0;
    if (const auto hash = deviceName.find('#'); hash != std::string::npos)
        for (std::size_t i = hash + 1; i < deviceName.size() && deviceName[i] >= '0' && deviceName[i] <= '9' && unit < 100000; ++i)
            unit = unit * 10 + (deviceName[i] - '0');
    return unit;
}

// Begin, prepare, read, compare and (when different) write the profile list; end always follows.
bool exchangeProfileList(IKFTDevice& device, const std::string& list)
{
    _KFSCANINFO info{};
    KFSCANADDRESSES addresses;
    // The preset is not zero, so a device that reports success without filling in a result does
    // not count as having begun the job.
    LONG result = kResultPreset;
    bool matches = false;
    const bool begun = SUCCEEDED(device.QueryValue(kf::device::BeginJob, &info, nullptr, &result)) && result == 0;
    if (begun && SUCCEEDED(device.QueryValue(kf::device::ProfileListPrepare, &info, nullptr, &result))) {
        std::array<char, kProfileBufferSize> buffer{};
        info.MaxBufferSize = kProfileBufferSize;
        addresses.Value = buffer.data();
        if (SUCCEEDED(device.QueryValue(kf::device::ProfileListRead, &info, &addresses, &result)) && result == 0) {
            // Whatever the device left in the buffer, the comparison reads no further than byte 511.
            buffer[kProfileListMaximum] = '\0';
            // A device that already holds this list is not written to again, and that counts as
            // success.
            if (list == buffer.data()) {
                matches = true;
            } else {
                // Clearing the whole buffer first ends the new text with a zero and leaves nothing
                // of the old list behind it. The copy relies on the caller having checked that the
                // list has at most 511 bytes.
                std::fill(buffer.begin(), buffer.end(), '\0');
                std::memcpy(buffer.data(), list.data(), list.size());
                addresses.Value = buffer.data();
                matches = SUCCEEDED(device.QueryValue(kf::device::ProfileListWrite, &info, &addresses, &result)) && result == 0;
                if (matches) WriteLog("CExeModule::WriteLCDProfileList written: %s\r\n", list.c_str());
            }
        }
    }
    // The job is ended even if it could not be begun or a step failed. The outcome of this call
    // does not change the answer.
    device.QueryValue(kf::device::EndJob, &info, nullptr, &result);
    return matches;
}

} // namespace

void CExeModule::SelectLCDProfile(const std::string& device, DWORD index, DWORD source)
{
    // The lock is held through UpdateLCD, so the record found in m_devices is used under the same
    // lock that covered the lookup.
    DeviceLock lock(deviceLock);
    const auto it = m_devices.find(device);
    if (it == m_devices.end()) return;
    CButtonEvent& record = *it->second;
    LONG selected = static_cast<LONG>(index);
    // An index past the end selects the last profile: 9 with a count of 5 becomes 4. The test for
    // negative values must come second, because a count of 0 yields -1 here, which then becomes 0.
    if (selected >= record.profileCount) selected = record.profileCount - 1;
    if (selected < 0) selected = 0;
    record.currentProfile = selected;
    UpdateLCD(record, source);
}

// Scrolling wraps at both ends: with 3 profiles, up from 2 goes to 0 and down from 0 goes to 2.
// Any other direction leaves the index as it is and only refreshes the display. With no profiles,
// down gives -1, which UpdateLCD turns away.
void CExeModule::ScrollLCDProfile(const std::string& device, DWORD direction, DWORD)
{
    DeviceLock lock(deviceLock);
    const auto it = m_devices.find(device);
    if (it == m_devices.end()) return;
    CButtonEvent& record = *it->second;
    LONG index = record.currentProfile.load();
    if (direction == kChannelUp) {
        if (++index >= record.profileCount) index = 0;
    } else if (direction == kChannelDown) {
        if (--index < 0) index = record.profileCount - 1;
    }
    record.currentProfile = index;
    UpdateLCD(record, 1);
}

// Answers true on every path, even when nothing was sent, so callers cannot tell from it whether
// the display changed. Exceptions are caught here and do not reach the button handling above.
bool CExeModule::UpdateLCD(CButtonEvent& record, DWORD source)
{
    WriteLog("CExeModule::UpdateLCD %s %u\r\n", record.deviceName.c_str(), source);
    try {
        if (!record.device) return true;
        const LONG index = record.currentProfile.load();
        const auto entries = buttonEntries(*record.device);
        if (!entries) return true;
        std::int16_t count = 0;
        if (FAILED(record.device->GetButtonCount(&count))) return true;
        std::optional<std::string> button;
        // The index comes from the record, the count from the device and the entries from its name
        // list. These can disagree, so the index must lie within both before it is used.
        if (index >= 0 && index < count && static_cast<std::size_t>(index) < entries->size())
            button = (*entries)[static_cast<std::size_t>(index)];
        auto store = CreateSettingsStore();
        if (!store || !button) return true;
        _KFEVENT event{};
        if (FAILED(store->GetEventDetails(record.deviceName.c_str(), button->c_str(), &event))) return true;
        // The index is stored as soon as the event is found, before the configuration is read. It
        // is therefore kept even if no text can be made for the display.
        kf::registry::Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\" + record.deviceName)
            .writeDword("LastPressedNumber", static_cast<DWORD>(index));
        _KFCONFIG config{};
        if (FAILED(store->GetConfigDetails(record.deviceName.c_str(), event.config, &config))) return true;
        const auto text = describeProfile(*store, index, event, config, isMetric());
        if (!text) return true;
        _KFSCANINFO info{};
        // The source of the request travels to the device in the Negative field of the scan
        // record.
        info.Negative = static_cast<LONG>(source);
        KFSCANADDRESSES addresses;
        // The address record takes plain char pointers, hence the casts. They point into button
        // and text, which live until the call has returned.
        addresses.Intensity = const_cast<char*>(button->c_str());
        addresses.Value = const_cast<char*>(text->c_str());
        LONG status = 0;
        record.device->QueryValue(kf::device::LcdText, &info, &addresses, &status);
    } catch (...) {
        kf::core::hresultFromCurrentException("CExeModule::UpdateLCD");
    }
    return true;
}

// Works with a device object of its own and not with a CButtonEvent record, so it does not take
// deviceLock; the named mutex further down guards the exchange instead. COM must be initialised on
// the calling thread.
bool WriteLCDProfileList(const CLSID& clsid, const std::string& deviceName, LONG)
{
    try {
        const std::string user = kf::core::userName();
        ComPtr<IKFTDevice> device;
        if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IKFTDevice::iid, device.putVoid()))) return false;
        BSTR capabilities;
        if (FAILED(device->GetCapabilities(&capabilities))) return false;
        const bool multiUnit = capabilities.find(kf::device::Capability::MultiScanner) != std::string::npos;
        if (multiUnit) {
            _KFSCANINFO info{};
            info.Value = unitOf(deviceName);
            LONG status = 0;
            // The unit is selected before the button count and names are read, and a device that
            // refuses the selection ends the attempt.
            if (FAILED(device->QueryValue(kf::device::SelectUnit, &info, nullptr, &status))) return false;
        }
        auto store = CreateSettingsStore();
        if (!store) return false;
        std::int16_t count = 0;
        if (FAILED(device->GetButtonCount(&count)) || count == 0) return false;
        const std::string key = hardwareKey(*device, deviceName, multiUnit);
        const auto entries = buttonEntries(*device);
        if (!entries) return false;

        // The user's name opens the list and each event follows after "::". User "ann" with the
        // events "Mail" and "Archive" gives "ann::Mail::Archive".
        std::string list = user;
        int found = 0;
        for (const auto& entry : *entries) {
            if (entry.empty()) continue;
            _KFEVENT event{};
            if (FAILED(store->GetEventDetails(key.c_str(), entry.c_str(), &event))) continue;
            list += "::" + fieldText(event.name);
            ++found;
        }
        // It is all or nothing: if the device counts 3 buttons and only 2 have an event, nothing
        // is written. Skipped empty names do not add to the number found, so they too make the
        // counts differ.
        if (found == 0 || found != count) {
            WriteLog("CExeModule::WriteLCDProfileList %s: %d of %d buttons have an event profile\r\n", key.c_str(), found, count);
            return false;
        }
        // A list the device cannot hold whole is not written: a cut list would name the wrong profiles.
        if (list.size() > kProfileListMaximum) {
            kf::core::logWarning("TrayWatch: the profile list of " + key + " has " + std::to_string(list.size()) +
                                 " bytes, more than the device's " + std::to_string(kProfileListMaximum) + "; not written");
            return false;
        }
        // The mutex is taken only after the list is complete, so the device is not held during the
        // settings lookups. Its name comes from the hardware key, and the wait ends after 5
        // seconds.
        CHALMutex mutex(key);
        if (!mutex.Create() || !mutex.Lock(kProfileListLockWaitMs)) {
            WriteLog("CExeModule::WriteLCDProfileList %s: the device is busy\r\n", key.c_str());
            return false;
        }
        const bool written = exchangeProfileList(*device, list);
        mutex.ReleaseAll();
        return written;
    } catch (...) {
        // Any exception ends as a plain false, the same answer as for a busy device or an
        // incomplete list.
        kf::core::hresultFromCurrentException("CExeModule::WriteLCDProfileList");
        return false;
    }
}

} // namespace kf::tray
