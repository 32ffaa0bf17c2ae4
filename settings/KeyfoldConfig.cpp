// The configuration store's records: configurations, events and the active configuration.
#include "settings/KeyfoldConfig.h"

#include "platform/com/TaskMemory.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/StringTable.h"
#include "platform/core/Text.h"
#include "settings/ActiveScanner.h"
#include "settings/CalibrationData.h"
#include "settings/ConfigMode.h"
#include "settings/ProductKey.h"
#include "settings/RecordValues.h"
#include "settings/ScannerDevice.h"
#include "settings/SettingsBackup.h"
#include "settings/StoreKeys.h"
#include "settings/TreeTransfer.h"

#include <algorithm>
#include <cstdint>

namespace kf::settings {
namespace {

using kf::core::copyToField;
using kf::core::fieldText;

// Subkey names longer than this are not read, as the registry names of records never are.
constexpr std::size_t kMaxSubkeyName = 63;
// Text 2000 of the module's string table: the base name of a new configuration.
constexpr unsigned kNewConfigurationText = 2000;


// A fresh key name for a configuration: a GUID with "*" in place of its braces.
std::string newKeyName()
{
    std::string name = GUID::create().toString();
    name.front() = '*';
    name.back() = '*';
    return name;
}

std::string moduleText(unsigned id)
{
    return kf::core::StringTable::forModule("Registry").text(id).value_or("NULL");
}

// The subkeys of key, with their values, whose names fit a record field of fieldWidth (with its zero)
// and the store's limit. They are read in one go, so the records are one picture of the store.
std::vector<kf::registry::Subkey> recordKeys(const kf::registry::Key& key, std::size_t fieldWidth)
{
    std::vector<kf::registry::Subkey> records;
    for (auto& subkey : key.subkeys()) {
        if (subkey.name.size() > kMaxSubkeyName) continue;
        if (subkey.name.size() >= fieldWidth) {
            kf::core::logWarning("skipping settings key \"" + subkey.name + "\": its name is too long for a record");
            continue;
        }
        records.push_back(std::move(subkey));
    }
    return records;
}

bool outOfRange(LONG index, std::size_t count) { return index < 0 || static_cast<std::size_t>(index) >= count; }

} // namespace

HRESULT CKeyfoldConfig::finalConstruct()
{
    restoreIfMissing();
    return S_OK;
}

CKeyfoldConfig::~CKeyfoldConfig()
{
    // A working copy nobody took over (SetActiveConfig(-1), GetConfigDetails) is still the store's own.
    CoTaskMemFree(std::exchange(m_activeCopy, nullptr));
    try {
        backupProductKey();
    } catch (...) {
        kf::core::hresultFromCurrentException("KeyfoldConfig backup");
    }
}

void CKeyfoldConfig::restoreIfMissing() noexcept
{
    try {
        restoreProductKeyIfMissing();
    } catch (...) {
        kf::core::hresultFromCurrentException("KeyfoldConfig restore");
    }
}

bool CKeyfoldConfig::loadConfigs(std::string_view hardware)
{
    const auto profiles = openUserKey(productPath(hardware, "ScanProfiles"));
    if (!profiles) return false;
    std::vector<_KFCONFIG> configs;
    for (const auto& record : recordKeys(*profiles, sizeof(_KFCONFIG::keyname))) {
        _KFCONFIG& config = configs.emplace_back();
        copyToField(config.keyname, record.name);
        readConfigValues(record.values, config);
    }
    m_configs = std::move(configs);
    m_configsHardware = std::string(hardware);
    return true;
}

bool CKeyfoldConfig::loadEvents(std::string_view hardware)
{
    const auto profiles = openUserKey(productPath(hardware, "EventProfiles"));
    if (!profiles) return false;
    // The device's button names select the events of the active scanner only: another scanner's events
    // are named after that scanner's own buttons.
    const ScannerIdentity active = activeScanner();
    const std::vector<std::string> buttons = kf::core::equalsNoCase(active.name, hardware)
                                                 ? deviceEventNames(active.deviceClass)
                                                 : std::vector<std::string>{};
    std::vector<_KFEVENT> events;
    for (const auto& record : recordKeys(*profiles, sizeof(_KFEVENT::keyname))) {
        const bool listed = buttons.empty() || std::any_of(buttons.begin(), buttons.end(), [&](const std::string& b) {
                                return kf::core::equalsNoCase(b, record.name);
                            });
        if (!listed) continue;
        _KFEVENT& event = events.emplace_back();
        copyToField(event.keyname, record.name);
        readEventValues(record.values, event);
    }
    m_events = std::move(events);
    return true;
}

void CKeyfoldConfig::storeConfig(std::string_view hardware, _KFCONFIG& config) const
{
    if (config.keyname[0] == '\0') copyToField(config.keyname, newKeyName());
    writeKeyAtomically(productPath(hardware, "ScanProfiles"), fieldText(config.keyname), configValues(config));
}

_KFCONFIG CKeyfoldConfig::newConfiguration() const
{
    _KFCONFIG config{};
    // The name is made unique against key names in the "*name*" form; generated key names are GUIDs,
    // so in practice the base name is taken as it is.
    const std::string base = moduleText(kNewConfigurationText);
    std::string candidate = base;
    for (unsigned counter = 0; std::any_of(m_configs.begin(), m_configs.end(), [&](const _KFCONFIG& c) {
             return fieldText(c.keyname) == "*" + candidate + "*";
         });)
        candidate = base + std::to_string(counter++);
    kf::core::copyToFieldTruncated(config.name, sizeof config.name, candidate);

    const ScannerIdentity scanner = activeScanner();
    config.hwguid = scanner.deviceClass;
    if (const auto info = deviceScanDefaults(scanner.deviceClass)) {
        config.DataType = configModeFromScanMode(info->DataType, info->SupportedDataTypes);
        config.PixelBits = info->PixelBits;
        config.Intensity = info->Intensity;
        config.Contrast = info->Contrast;
        config.Xresolution = info->Xresolution;
        config.Yresolution = info->Yresolution;
        config.ScanHardware = info->ScanHardware;
        config.Duplex = info->Duplex;
        config.ColorDropOut = info->ColorDropOut;
        config.Negative = info->Negative;
        config.Mirror = info->Mirror;
        // Thousandths of an inch from pixels; a device that reports no resolution leaves the size 0.
        const std::int64_t width = std::int64_t{info->Window.xExtent} - info->Window.xPos;
        if (info->Xresolution != 0) config.PageWidth = static_cast<LONG>(width * 1000 / info->Xresolution);
        if (info->Yresolution != 0)
            config.PageHeight = static_cast<LONG>(std::int64_t{info->Window.yExtent} * 1000 / info->Yresolution);
    }
    config.ShowProgress = 1;
    copyToField(config.keyname, newKeyName());
    return config;
}

std::optional<std::string> CKeyfoldConfig::activeKeyname() const
{
    if (!m_activeCopy) return std::nullopt;
    return fieldText(m_activeCopy->keyname);
}

HRESULT CKeyfoldConfig::LoadConfigInfo(const BSTR& hardware, _KFCNFGFLAG, LONG* count)
{
    if (!count) return E_POINTER;
    try {
        restoreIfMissing();
        *count = loadConfigs(hardware) ? static_cast<LONG>(m_configs.size()) : 0;
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("KeyfoldConfig::LoadConfigInfo");
    }
}

HRESULT CKeyfoldConfig::StoreConfigInfo(const BSTR& hardware, _KFCONFIG* config)
{
    if (!config) return E_POINTER;
    try {
        restoreIfMissing();
        storeConfig(hardware, *config);
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("KeyfoldConfig::StoreConfigInfo");
    }
}

HRESULT CKeyfoldConfig::GetActiveConfig(_KFCONFIG** pconfig)
{
    if (!pconfig) return E_POINTER;
    *pconfig = nullptr;
    try {
        restoreIfMissing();
        // An index of exactly the count is not "no selection": it answers E_OUTOFMEMORY below.
        if (m_activeIndex < 0 || static_cast<std::size_t>(m_activeIndex) > m_configs.size()) {
            m_configs.push_back(newConfiguration());
            m_activeIndex = static_cast<LONG>(m_configs.size() - 1);
        }
        if (static_cast<std::size_t>(m_activeIndex) >= m_configs.size()) return E_OUTOFMEMORY;
        _KFCONFIG& active = m_configs[static_cast<std::size_t>(m_activeIndex)];
        active.hwguid = activeScanner().deviceClass;
        if (m_activeCopy) {
            // The same configuration keeps the holder's unsaved edits.
            if (fieldText(m_activeCopy->keyname) != fieldText(active.keyname)) *m_activeCopy = active;
        } else {
            auto* copy = static_cast<_KFCONFIG*>(CoTaskMemAlloc(sizeof(_KFCONFIG)));
            if (!copy) return E_OUTOFMEMORY;
            *copy = active;
            m_activeCopy = copy;
        }
        *pconfig = m_activeCopy;
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("KeyfoldConfig::GetActiveConfig");
    }
}

HRESULT CKeyfoldConfig::StoreActiveConfig()
{
    try {
        restoreIfMissing();
        if (outOfRange(m_activeIndex, m_configs.size())) return S_FALSE;
        if (!m_activeCopy || !(m_activeCopy->flags & KFCNFGFLAG_SAVE)) {
            CoTaskMemFree(std::exchange(m_activeCopy, nullptr));
            return S_FALSE;
        }
        _KFCONFIG record = *m_activeCopy;
        record.flags &= ~KFCNFGFLAG_SAVE;
        if (record.DataType == KFCNFGMODE_BITONAL) record.Moire = 0;
        // A failed write keeps the copy with its edits, so that nothing the holder changed is lost.
        storeConfig(activeScanner().name, record);
        m_configs[static_cast<std::size_t>(m_activeIndex)] = record;
        CoTaskMemFree(std::exchange(m_activeCopy, nullptr));
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("KeyfoldConfig::StoreActiveConfig");
    }
}

HRESULT CKeyfoldConfig::SetActiveConfig(LONG index)
{
    m_activeIndex = index;
    if (index == -1) m_activeCopy = nullptr; // the holder keeps it and frees it
    return S_OK;
}

HRESULT CKeyfoldConfig::GetConfig(LONG index, _KFCONFIG* pconfig)
{
    if (!pconfig) return E_POINTER;
    if (outOfRange(index, m_configs.size())) return E_INVALIDARG;
    *pconfig = m_configs[static_cast<std::size_t>(index)];
    return S_OK;
}

HRESULT CKeyfoldConfig::DeleteConfigInfo(LONG index)
{
    if (outOfRange(index, m_configs.size())) return E_INVALIDARG;
    try {
        restoreIfMissing();
        // The record belongs to the scanner whose list was loaded; a list never loaded is the active one's.
        const std::string hardware = m_configsHardware ? *m_configsHardware : activeScanner().name;
        auto profiles = openUserKey(productPath(hardware, "ScanProfiles"), KEY_ALL_ACCESS);
        if (!profiles) return S_OK;
        const auto record = m_configs.begin() + index;
        // A record without a key name has no key; an empty name would name every configuration.
        if (const std::string keyname = fieldText(record->keyname); !keyname.empty()) profiles->deleteTree(keyname);
        m_configs.erase(record);
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("KeyfoldConfig::DeleteConfigInfo");
    }
}

HRESULT CKeyfoldConfig::LoadEventInfo(const BSTR& hardware, LONG* count)
{
    if (!count) return E_POINTER;
    try {
        restoreIfMissing();
        *count = loadEvents(hardware) ? static_cast<LONG>(m_events.size()) : 0;
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("KeyfoldConfig::LoadEventInfo");
    }
}

HRESULT CKeyfoldConfig::GetEvent(LONG index, _KFEVENT* pevent)
{
    if (!pevent) return E_POINTER;
    if (outOfRange(index, m_events.size())) return E_INVALIDARG;
    *pevent = m_events[static_cast<std::size_t>(index)];
    return S_OK;
}

HRESULT CKeyfoldConfig::StoreEventInfo(const BSTR& hardware, _KFEVENT* pevent)
{
    if (!pevent) return E_POINTER;
    // The key name is the event's key: an empty one would write the EventProfiles key itself, one that
    // fills the whole field has lost its end (a cut name can be another button's key), and a "\" nests
    // the key below another.
    const std::string keyname = fieldText(pevent->keyname);
    if (keyname.empty() || keyname.size() >= sizeof pevent->keyname || keyname.find('\\') != std::string::npos)
        return E_INVALIDARG;
    try {
        restoreIfMissing();
        writeKeyAtomically(productPath(hardware, "EventProfiles"), keyname, eventValues(*pevent));
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("KeyfoldConfig::StoreEventInfo");
    }
}

HRESULT CKeyfoldConfig::GetEventDetails(const char* hw, const char* event, _KFEVENT* pevent)
{
    if (!hw || !event || !pevent) return E_POINTER;
    try {
        restoreIfMissing();
        if (!loadEvents(hw)) return E_INVALIDARG;
        for (const _KFEVENT& candidate : m_events) {
            if (kf::core::equalsNoCase(fieldText(candidate.keyname), event)) {
                *pevent = candidate;
                return S_OK;
            }
        }
        return E_INVALIDARG;
    } catch (...) {
        return kf::core::hresultFromCurrentException("KeyfoldConfig::GetEventDetails");
    }
}

HRESULT CKeyfoldConfig::GetConfigDetails(const char* hw, const char* config, _KFCONFIG* pconfig)
{
    if (!hw || !config || !pconfig) return E_POINTER;
    try {
        restoreIfMissing();
        // A scanner without configurations has none of that name, whatever the list held before.
        if (!loadConfigs(hw)) return E_INVALIDARG;
        for (std::size_t i = 0; i < m_configs.size(); ++i) {
            if (!kf::core::equalsNoCase(fieldText(m_configs[i].keyname), config)) continue;
            *pconfig = m_configs[i];
            m_activeIndex = static_cast<LONG>(i);
            m_activeCopy = nullptr; // the holder of an earlier copy keeps it and frees it
            setActiveScannerName(hw);
            return S_OK;
        }
        return E_INVALIDARG;
    } catch (...) {
        return kf::core::hresultFromCurrentException("KeyfoldConfig::GetConfigDetails");
    }
}

HRESULT CKeyfoldConfig::SetActiveHardware(GUID hwguid, const char* hwname)
{
    try {
        setActiveScanner(hwguid, hwname ? hwname : "");
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("KeyfoldConfig::SetActiveHardware");
    }
}

HRESULT CKeyfoldConfig::StoreCalibrationData(const BSTR& hwname, LONG gamma, LONG size, std::uint8_t* data)
{
    if (size < 0 || (size > 0 && !data)) return E_POINTER;
    try {
        storeCalibrationData(hwname, gamma, {data, static_cast<std::size_t>(size)});
        return S_OK;
    } catch (...) {
        kf::core::hresultFromCurrentException("KeyfoldConfig::StoreCalibrationData");
        return E_FAIL;
    }
}

HRESULT CKeyfoldConfig::GetCalibrationData(const BSTR& name, LONG size, std::uint8_t* data)
{
    if (size <= 0 || !data) return E_FAIL;
    return readCalibrationData(name, {data, static_cast<std::size_t>(size)}, true);
}

} // namespace kf::settings
