/*
 * Runs the configuration sheet for editing, creating and copying scan configurations, and carries
 * the result to the store and the host's list. The store hands out one working copy of its active
 * configuration; the sheet's pages edit that record in place, while five further values travel
 * through the shared configure state. Storing the record ends the working copy, so it is fetched
 * again before those values are written. The save flag decides the outcome: with it the record is
 * stored, without it the store only lets go. A copy is first stored complete and then opened in
 * the same sheet.
 */
#include "config/ConfigurationEditor.h"

#include "config/ConfigureState.h"
#include "config/ScanSettings.h"
#include "interfaces/LinkSignature.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/core/Format.h"
#include "platform/core/HResult.h"
#include "platform/core/Locale.h"
#include "platform/core/Log.h"
#include "platform/core/StringTable.h"
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PropertyFrame.h"
#include "shared/EnhancementComponents.h"
#include "shared/OptionFlags.h"
#include "shared/ScannerDevice.h"

#include <algorithm>

namespace kf::config {
namespace {

using kf::core::fieldText;

constexpr const char* kScanConfigProgIdName = "TrvKF4.ScanConfig";
constexpr DWORD kFixedBit = 0x2000000;
// Category and button-configuration bits a new configuration takes over from the button's event.
constexpr DWORD kEventFlagsTaken = KFCNFGFLAG_ALL | KFCNFGFLAG_BCNFG;
// Flags that live only between the editor and the sheet's pages.
constexpr DWORD kSheetOnlyFlags = KFCNFGFLAG_PRELOCK | KFCNFGFLAG_RETRY;
// A chosen destination without this bit is passed over when the sheet is composed.
constexpr DWORD kLinkPreferencesFlag = 0x10000;
// A GUID as text: 36 characters and two braces. In a signature the rest follows directly after it.
constexpr std::size_t kClassIdLength = 38;
// Ends in a backslash because profile names are appended directly.
constexpr std::string_view kLinkProfilesKey = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\";

std::string text(unsigned id) { return kf::core::StringTable::forModule("Configure").text(id).value_or(std::string("NULL")); }

// An unregistered ProgID gives nothing, which lets callers fall back to another page or leave it
// out.
std::optional<CLSID> resolve(const char* progId)
{
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(progId, &clsid))) return std::nullopt;
    return clsid;
}

// The stored DWORD value; nothing when it cannot be read.
std::optional<DWORD> readDword(IKeyfoldConfig& store, const char* name)
{
    DWORD value = 0;
    if (FAILED(store.GetConfigRegistryDWORD(name, &value))) return std::nullopt;
    return value;
}

} // namespace

// Collects the pages in the order the sheet shows them, and from the chosen destinations the
// signatures to store. For a new configuration it also takes a destination's preferred scan
// settings.
SheetComposition ConfigurationEditor::composeSheet(ConfigurationEditMode mode) const
{
    SheetComposition sheet;
    // Two destinations may name the same page; it is listed once, while both signatures are still
    // recorded.
    auto add = [&](const CLSID& page) {
        if (std::find(sheet.pages.begin(), sheet.pages.end(), page) == sheet.pages.end()) sheet.pages.push_back(page);
    };
    if (auto page = resolve(kScanConfigProgIdName)) add(*page);

    // Without a device the sheet has neither the page settings nor an enhancement page.
    if (auto device = kf::shared::ScannerDevice::create(configureState().ActiveHardwareClsid)) {
        // A capability text the device cannot give counts as one without "DOUBLEFD".
        std::string capabilities;
        try {
            capabilities = device->GetCapabilities();
        } catch (const kf::core::HResultError& e) {
            kf::core::logWarning(std::string("configuration sheet: the scanner's capabilities are unreadable: ") + e.what());
        }
        std::optional<CLSID> pageSettings;
        // The double-feed page is tried first; if it is not registered, the plain page settings
        // take its place.
        if (capabilities.find("DOUBLEFD") != std::string::npos) pageSettings = resolve(kPageConfigDfdProgId);
        if (!pageSettings) pageSettings = resolve(kPageConfigProgId);
        if (pageSettings) add(*pageSettings);

        std::optional<CLSID> enhancement;
        // At most one enhancement page is added. The second is tried when the first is not
        // enabled, and also when it is enabled but its page is not registered.
        if (kf::shared::IsLucentaEnabled()) enhancement = resolve(kLucentaEngineConfigProgId);
        if (!enhancement && kf::shared::IsVrsProfileAvailable("KF")) enhancement = resolve(kKeyfoldVRSConfigProgId);
        if (enhancement) add(*enhancement);
    }

    for (const LinkCacheRecord& link : m_host.chosenDestinations()) {
        if (!(link.LinkFlags & kLinkPreferencesFlag)) continue;
        const std::string signature = fieldText(link.LkID);
        // Set before the signature is parsed, so the last destination with preferences counts even
        // if it gives no page.
        sheet.lastSignature = signature;
        // The cache is outside input: a signature that does not parse gives no page.
        kf::link::ParsedSignature parsed;
        // The length is tested first: it keeps both substr calls in range and demands some text
        // after the class id.
        if (signature.size() <= kClassIdLength || !GUID::parse(signature.substr(0, kClassIdLength)) ||
            FAILED(kf::link::parseShortSignature(std::string_view(signature).substr(kClassIdLength), &parsed)))
            continue;
        ComPtr<IPictavoLink> component;
        if (FAILED(CoCreateInstance(parsed.component, nullptr, CLSCTX_ALL, IPictavoLink::iid, component.putVoid())) || !component)
            continue;
        GUID page{};
        if (SUCCEEDED(component->GetConfigurationGUID(&page))) {
            // The separator goes only between signatures: one signature stands alone, two are
            // joined by one separator.
            if (!sheet.linkSignatures.empty()) sheet.linkSignatures += kf::link::kSignatureSeparator;
            sheet.linkSignatures += signature;
            add(page);
        }
        // Only an exact S_OK counts as having preferences. If several destinations answer so, the
        // last one wins.
        if (mode == ConfigurationEditMode::New) {
            _KFPREFCONFIG preferences{};
            if (component->GetLinkPreferences("{" + parsed.name + "}", &preferences) == S_OK) sheet.preferences = preferences;
        }
    }

    if (auto page = resolve(kAdvancedImageProgId)) add(*page);
    if (auto page = resolve(kRedactionProgId)) add(*page);
    return sheet;
}

// Reads the five values of the store's active configuration, so the right one must be active
// before the call. m_stored remembers what was really there, with nothing for an unreadable value,
// while the shared state gets a usable default in its place.
void ConfigurationEditor::loadCarriedValues()
{
    ConfigureState& state = configureState();
    IKeyfoldConfig& store = *m_host.configStore();
    m_stored.doubleFeed = readDword(store, "Double-Feed Detection");
    m_stored.skipBlank = readDword(store, "Skip Blank Page");
    m_stored.edgeCleanup = readDword(store, "Edge Cleanup");
    m_stored.sensitivity = readDword(store, "BlankPageSensitivity");
    m_stored.redaction.reset();
    BSTR redaction;
    if (SUCCEEDED(store.GetConfigRegistryString("Redaction", &redaction))) m_stored.redaction = std::string(redaction);
    state.DoubleFeedDetectionSetting = m_stored.doubleFeed.value_or(0);
    state.SkipBlankPageSetting = m_stored.skipBlank.value_or(0);
    state.EdgeCleanupSetting = m_stored.edgeCleanup.value_or(99);
    state.BlankPageSensitivitySetting = m_stored.sensitivity.value_or(50);
    state.RedactionSetting = m_stored.redaction.value_or(std::string());
}

// Writes only what differs from m_stored and stops at the first failure. Each success is noted at
// once, so a later call does not write that value again.
HRESULT ConfigurationEditor::writeCarriedValues()
{
    const ConfigureState& state = configureState();
    IKeyfoldConfig& store = *m_host.configStore();
    const auto writeDword = [&](const char* name, DWORD value, std::optional<DWORD>& stored) {
        // An empty optional equals no value, so a default that was never stored is written out:
        // with "Edge Cleanup" missing, the state holds 99 and 99 is stored.
        if (stored == value) return S_OK;
        const HRESULT hr = store.SetConfigRegistryDWORD(name, value);
        if (SUCCEEDED(hr)) stored = value;
        return hr;
    };
    HRESULT hr = writeDword("Double-Feed Detection", state.DoubleFeedDetectionSetting, m_stored.doubleFeed);
    if (SUCCEEDED(hr)) hr = writeDword("Skip Blank Page", state.SkipBlankPageSetting, m_stored.skipBlank);
    if (SUCCEEDED(hr)) hr = writeDword("BlankPageSensitivity", state.BlankPageSensitivitySetting, m_stored.sensitivity);
    if (SUCCEEDED(hr) && m_stored.redaction != state.RedactionSetting) {
        hr = store.SetConfigRegistryString("Redaction", state.RedactionSetting);
        if (SUCCEEDED(hr)) m_stored.redaction = state.RedactionSetting;
    }
    if (SUCCEEDED(hr)) hr = writeDword("Edge Cleanup", state.EdgeCleanupSetting, m_stored.edgeCleanup);
    return hr;
}

// Brings the cached settings text for this configuration in line with the store.
void ConfigurationEditor::updateLucentaConfig(const _KFCONFIG& config)
{
    IKeyfoldConfig& store = *m_host.configStore();
    BSTR settings;
    bool found = SUCCEEDED(store.GetConfigRegistryString(kLucentaConfigValue, &settings));
    // The default text is used only for a configuration that names a VRS configuration and has no
    // text of its own.
    if (!found && !fieldText(config.VRSConfig).empty())
        found = SUCCEEDED(store.GetConfigRegistryString(std::string("Default/") + kLucentaConfigValue, &settings));
    if (!found) return;
    auto& byKey = configureState().LucentaConfigByKey;
    const std::string key = fieldText(config.keyname);
    const std::string value = settings;
    // An empty text removes the entry, so the cache holds no empty settings written from here.
    if (value.empty())
        byKey.erase(key);
    else
        byKey[key] = value;
    m_host.repaintConfigurations();
}

// Walks the store's list until GetConfig fails and gives -1 when the key is not met. Deleting or
// reloading can move entries, so callers search again by key instead of keeping an index.
LONG ConfigurationEditor::storeIndexOf(const std::string& keyname) const
{
    IKeyfoldConfig& store = *m_host.configStore();
    _KFCONFIG config{};
    for (LONG i = 0; SUCCEEDED(store.GetConfig(i, &config)); ++i)
        if (fieldText(config.keyname) == keyname) return i;
    return -1;
}

void ConfigurationEditor::reportFailure(const std::string& what, HRESULT hr) const
{
    kf::ui::messageBox(m_host.editorOwner(), what + " (" + kf::core::messageForHResult(hr) + ").", text(317),
                       kf::ui::MB_OK | kf::ui::MB_ICONERROR);
}

// Makes a record active, shows the sheet on it, and stores or drops the result according to the
// flags the pages leave. The loop repeats only when the user chooses Retry for a locked
// configuration. In Copy mode the record is the one OnCopyConfiguration has just stored and left
// active.
void ConfigurationEditor::EditConfiguration(ConfigurationEditMode mode, bool byDoubleClick)
{
    IKeyfoldConfig* store = m_host.configStore();
    if (!store) return;
    ConfigureState& state = configureState();
    const int selected = m_host.selectedConfigurationIndex();
    // A new configuration needs no selected row.
    if (mode != ConfigurationEditMode::New && selected < 0) return;

    // The record: the selected configuration found by key in a fresh list, a new one, or the copy.
    if (mode == ConfigurationEditMode::Edit) {
        if (static_cast<std::size_t>(selected) >= m_host.configurations().size()) return;
        // The host's row number need not match the store's index, so the key connects the two. The
        // store's list is loaded afresh before the search.
        const std::string key = fieldText(m_host.configurations()[static_cast<std::size_t>(selected)].keyname);
        LONG count = 0;
        if (FAILED(store->LoadConfigInfo(state.ActiveHardwareName, KFCNFGFLAG_ALL, &count))) return;
        const LONG index = storeIndexOf(key);
        // The selected configuration may be gone from the store. -1 must not reach SetActiveConfig
        // here, since that asks for a new configuration.
        if (index < 0) return;
        store->SetActiveConfig(index);
    } else if (mode == ConfigurationEditMode::New) {
        store->SetActiveConfig(-1);
    }
    // Points into the store's working copy: the pages' changes show up here, and the pointer must
    // not be used once StoreActiveConfig has let that copy go.
    _KFCONFIG* record = nullptr;
    if (FAILED(store->GetActiveConfig(&record)) || !record) return;
    const std::string key = fieldText(record->keyname);

    // Composed once before the loop, so that a Retry shows the same pages.
    const SheetComposition sheet = composeSheet(mode);
    loadCarriedValues();
    // Taken before any preference or flag is changed; it is put back when the sheet fails to open
    // or the lock question is cancelled.
    const _KFCONFIG backup = *record;

    // A new configuration that is not kept leaves nothing behind: its key (made for "LinkSignatures")
    // goes with its place in the store's list.
    auto dropNewConfiguration = [&] {
        record->flags &= ~KFCNFGFLAG_SAVE;
        store->StoreActiveConfig(); // without SAVE this only lets go of the working copy
        if (const LONG index = storeIndexOf(key); index >= 0) store->DeleteConfigInfo(index);
    };

    // Ends the run without storing: the store lets go of its working copy, so that no later run sees
    // this run's unstored edits.
    auto releaseWorkingCopy = [&] {
        record->flags &= ~KFCNFGFLAG_SAVE;
        store->StoreActiveConfig();
    };

    bool wasLocked = false;
    for (;;) {
        if (mode == ConfigurationEditMode::New && sheet.preferences) {
            const _KFPREFCONFIG& p = *sheet.preferences;
            // A preference of zero or less means no wish, and the record keeps its own value.
            if (p.PrefXresolution > 0) record->Xresolution = p.PrefXresolution;
            if (p.PrefYresolution > 0) record->Yresolution = p.PrefYresolution;
            if (p.PrefPageHeight > 0) record->PageHeight = p.PrefPageHeight;
            if (p.PrefPageWidth > 0) record->PageWidth = p.PrefPageWidth;
            const LONG type = p.PrefDataType;
            // Only 1, 2 and 4 are accepted as a data type; a preference of 0 or 3, say, becomes 1.
            record->DataType = (type == 1 || type == 2 || type == 4) ? type : 1;
        }
        // Comes after the preferences, so on a metric system these sizes replace a destination's
        // page size; its resolution and data type stay.
        if (mode == ConfigurationEditMode::New && kf::core::currentLocale().isMetric) {
            const bool pellan = state.ActiveHardwareName == "Brenholt Pellan 35";
            record->PageWidth = pellan ? 3500 : 8267;
            record->PageHeight = pellan ? 2000 : 11692;
        }
        state.UnitsIndicator = -1;
        // The record's field has a fixed size and takes one signature, cut if need be. The joined
        // list of all signatures goes into the store's string value below.
        kf::core::copyToFieldTruncated(record->LinkSignature, sizeof record->LinkSignature, sheet.lastSignature);
        BSTR storedSignatures;
        if (FAILED(store->GetConfigRegistryString(kLinkSignaturesValue, &storedSignatures)) ||
            std::string(storedSignatures) != sheet.linkSignatures)
            store->SetConfigRegistryString(kLinkSignaturesValue, sheet.linkSignatures);
        wasLocked = (record->flags & KFCNFGFLAG_LOCK) != 0;
        // Tells the pages that the configuration was locked when the sheet opened. This flag and
        // the retry flag are removed before the record is stored.
        if (wasLocked) record->flags |= KFCNFGFLAG_PRELOCK;
        // Cleared with PageApplied before the sheet opens, so that afterwards both speak only for
        // this showing.
        record->flags &= ~KFCNFGFLAG_SAVE;
        m_host.setOpenedByDoubleClick(byDoubleClick);
        state.PageApplied = false;

        kf::ui::PropertyFrameParams params;
        params.owner = m_host.editorOwner();
        params.position = {200, 0};
        // The store goes in as its IKeyfoldConfig interface: a page may take the object for that
        // interface without asking, and the store's own IUnknown identity is a different pointer.
        params.objects.emplace_back(static_cast<IUnknown*>(store));
        if (IUnknown* tray = m_host.frameObject()) params.objects.emplace_back(tray);
        params.pages = sheet.pages;
        params.locale = 0x400;
        if (const HRESULT hr = kf::ui::showPropertyFrame(params); FAILED(hr)) {
            // The sheet cannot be built: the run ends with the record as it was.
            *record = backup;
            if (mode == ConfigurationEditMode::New) dropNewConfiguration();
            reportFailure("The configuration sheet could not be opened", hr);
            return;
        }
        // A save flag counts only if a page was applied; otherwise the run is treated as closed
        // without changes.
        if (!state.PageApplied) record->flags &= ~KFCNFGFLAG_SAVE;

        // The copy is already in the store, so closing its sheet without an Apply does not undo
        // it.
        if (mode == ConfigurationEditMode::Copy) break;
        if (!(record->flags & KFCNFGFLAG_SAVE) && mode == ConfigurationEditMode::Edit) {
            // The carried values live in the shared state and not in the record, so they are
            // written even without a save flag. This has to come before the release, because they
            // belong to the working copy.
            const HRESULT hr = writeCarriedValues();
            releaseWorkingCopy();
            if (FAILED(hr)) {
                reportFailure("The configuration's settings could not be saved", hr);
                return;
            }
            m_host.markEventDirty();
            return;
        }
        if (!(record->flags & KFCNFGFLAG_SAVE) && mode == ConfigurationEditMode::New) {
            // Closed without an Apply: the new configuration is not made.
            dropNewConfiguration();
            return;
        }
        // Asks only if the lock was on before the sheet and is still on after it. Unlocking in the
        // sheet lets the changes through, and so does setting the lock for the first time.
        if ((record->flags & KFCNFGFLAG_LOCK) && wasLocked) {
            const int answer = kf::ui::messageBox(m_host.editorOwner(), text(318), text(319),
                                                  kf::ui::MB_RETRYCANCEL | kf::ui::MB_ICONEXCLAMATION);
            if (answer == kf::ui::IDRETRY) {
                // The record keeps the edits made so far, and the flag tells the pages to store
                // them again although nothing on them has been touched.
                record->flags |= KFCNFGFLAG_RETRY;
                continue;
            }
            *record = backup;
            if (mode == ConfigurationEditMode::New)
                dropNewConfiguration();
            else
                releaseWorkingCopy();
            return;
        }
        break;
    }

    if (mode == ConfigurationEditMode::Copy) {
        const auto& list = m_host.configurations();
        // Stays -1 if the host's list does not hold the copy; the list updates below are then left
        // out.
        int listIndex = -1;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (fieldText(list[i].keyname) == key) listIndex = static_cast<int>(i);
        if (record->flags & kFixedBit) {
            // A fixed configuration cannot be a copy: the copy is discarded.
            record->flags &= ~KFCNFGFLAG_SAVE;
            // With the save flag off this stores nothing and ends the working copy, before the
            // entry itself is deleted by key.
            store->StoreActiveConfig();
            if (const LONG index = storeIndexOf(key); index >= 0) store->DeleteConfigInfo(index);
            if (listIndex >= 0) {
                m_host.removeCreatedConfiguration(listIndex);
                m_host.discardConfiguration(listIndex, m_rowBeforeCopy);
            }
            m_host.markEventDirty();
            return;
        }
        // The flags come from when the copy was made, so flag changes made in the sheet are not
        // kept for a copy.
        record->flags = (m_copyFlags & ~kSheetOnlyFlags) | KFCNFGFLAG_SAVE;
        // Copied out while the working copy still exists, for use if the stored record cannot be
        // read back.
        const _KFCONFIG edited = *record;
        store->SetActiveConfig(storeIndexOf(key));
        if (const HRESULT hr = store->StoreActiveConfig(); FAILED(hr)) {
            reportFailure("The configuration could not be saved", hr);
            return;
        }
        store->SetActiveConfig(storeIndexOf(key));
        // The configuration values are those of the store's working copy: it is made again first.
        _KFCONFIG* stored = nullptr;
        const _KFCONFIG shown = SUCCEEDED(store->GetActiveConfig(&stored)) && stored ? *stored : edited;
        if (const HRESULT hr = writeCarriedValues(); FAILED(hr)) {
            reportFailure("The configuration's settings could not be saved", hr);
            return;
        }
        if (listIndex >= 0) m_host.updateConfiguration(listIndex, shown);
        updateLucentaConfig(shown);
        m_host.markEventDirty();
        return;
    }

    // Edit and new.
    const bool flagsWereZero = record->flags == 0;
    record->flags &= ~(KFCNFGFLAG_SAVE | kSheetOnlyFlags);
    // Only the category and button bits are taken from the event; its other flags are masked off.
    if (mode == ConfigurationEditMode::New && !flagsWereZero) record->flags |= m_host.eventFlags() & kEventFlagsTaken;
    // Set last, because without it StoreActiveConfig would only let go of the record.
    record->flags |= KFCNFGFLAG_SAVE;
    if (const HRESULT hr = store->StoreActiveConfig(); FAILED(hr)) {
        // The list keeps the configuration as it was; the button page stays as it was.
        if (mode == ConfigurationEditMode::New) dropNewConfiguration();
        reportFailure("The configuration could not be saved", hr);
        return;
    }
    // Storing ended the earlier working copy. Fetching it again gives the record as the store now
    // has it and makes the carried values below go to this configuration.
    _KFCONFIG* stored = nullptr;
    if (FAILED(store->GetActiveConfig(&stored)) || !stored) return;
    const _KFCONFIG result = *stored;
    if (const HRESULT hr = writeCarriedValues(); FAILED(hr)) {
        reportFailure("The configuration's settings could not be saved", hr);
        return;
    }
    // A new configuration gets a row of its own and is noted as created; an edited one replaces
    // the selected row.
    if (mode == ConfigurationEditMode::New) {
        if (!flagsWereZero) m_host.addCreatedConfiguration(m_host.addConfiguration(result));
    } else {
        m_host.updateConfiguration(selected, result);
    }
    updateLucentaConfig(result);
    m_host.markEventDirty();
}

// Gives the name the copied configuration should use: a new one when the settings were duplicated,
// the source's own when there is nothing to duplicate, or an empty one with failed set when
// copying went wrong.
std::string ConfigurationEditor::copyLinkSettings(const std::string& sourceLinkConfig, bool& failed) const
{
    failed = false;
    // A name that is empty or reaches into other keys names no settings of its own.
    if (sourceLinkConfig.empty() || sourceLinkConfig.find('\\') != std::string::npos) return sourceLinkConfig;
    const std::string sourcePath = std::string(kLinkProfilesKey) + sourceLinkConfig;
    if (!kf::registry::Key::tryOpen(HKEY_CURRENT_USER, sourcePath)) return sourceLinkConfig;
    std::string name = GUID::create().toString();
    // Only the two braces change: "{...}" becomes "*...*". The fresh GUID keeps the name from
    // meeting an existing profile.
    name.front() = '*';
    name.back() = '*';
    const std::string copyPath = std::string(kLinkProfilesKey) + name;
    try {
        const kf::registry::Key copy = kf::registry::Key::create(HKEY_CURRENT_USER, copyPath);
        // The whole key in one transaction: every value and subkey, whatever its size.
        const LONG error = RegCopyTree(HKEY_CURRENT_USER, sourcePath.c_str(), copy.handle());
        // RegCopyTree returns an error code; throwing it sends this failure through the same
        // cleanup as a failed create.
        if (error != 0) throw kf::core::HResultError(HRESULT_FROM_WIN32(static_cast<DWORD>(error)), "copying " + sourcePath);
        return name;
    } catch (const kf::core::HResultError& e) {
        kf::core::logWarning(std::string("configuration copy: the link settings were not copied: ") + e.what());
        try {
            // Removes a partly written key. If that fails too, the inner catch drops the second
            // error, so the caller still gets the first failure.
            kf::registry::Key::open(HKEY_CURRENT_USER, std::string(kLinkProfilesKey), KEY_ALL_ACCESS).deleteTree(name);
        } catch (const kf::core::HResultError&) {
        }
        failed = true;
        return {};
    }
}

// Duplicates the selected configuration under a new key, with its carried values, enhancement text
// and link settings, then opens the sheet on the copy. The source is first made active to read its
// values and released before the new record is made.
void ConfigurationEditor::OnCopyConfiguration()
{
    IKeyfoldConfig* store = m_host.configStore();
    const int selected = m_host.selectedConfigurationIndex();
    if (!store || selected < 0 || static_cast<std::size_t>(selected) >= m_host.configurations().size()) return;
    ConfigureState& state = configureState();
    // Kept for the host in case the copy is discarded, either below or after its sheet has closed.
    m_rowBeforeCopy = selected;
    // A full copy, because adding to the host's list below could invalidate a reference into it.
    const _KFCONFIG source = m_host.configurations()[static_cast<std::size_t>(selected)];
    const std::string sourceKey = fieldText(source.keyname);
    const auto lucenta = state.LucentaConfigByKey.find(sourceKey);
    const std::string lucentaText = lucenta == state.LucentaConfigByKey.end() ? std::string() : lucenta->second;

    // The source's carried values, read as the store's active configuration.
    LONG count = 0;
    if (FAILED(store->LoadConfigInfo(state.ActiveHardwareName, KFCNFGFLAG_ALL, &count))) return;
    if (const LONG index = storeIndexOf(sourceKey); index >= 0) {
        store->SetActiveConfig(index);
        _KFCONFIG* active = nullptr;
        if (SUCCEEDED(store->GetActiveConfig(&active)) && active) {
            loadCarriedValues();
            // Without the save flag the source itself is not written; it was opened only for
            // reading.
            active->flags &= ~KFCNFGFLAG_SAVE;
            store->StoreActiveConfig(); // only lets go of the working copy
        }
    }

    store->SetActiveConfig(-1);
    _KFCONFIG* record = nullptr;
    if (FAILED(store->GetActiveConfig(&record)) || !record) return;
    // Must be read before the whole source is assigned over the record, which replaces the key as
    // well; it is put back further down.
    const std::string newKey = fieldText(record->keyname);

    *record = source;
    std::string name;
    // If the text pattern cannot be filled in, the copy simply bears the source's name.
    try {
        name = kf::core::formatMessage(text(320), {fieldText(source.name)});
    } catch (const kf::core::HResultError&) {
        name = fieldText(source.name);
    }
    kf::core::copyToFieldTruncated(record->name, sizeof record->name, fitConfigurationName(name));
    bool linkCopyFailed = false;
    // The copy gets a settings key of its own, so that later changes to its destinations do not
    // reach the source.
    if (record->HasLinkConfig == 1) {
        const std::string linkConfig = copyLinkSettings(fieldText(source.LinkConfig), linkCopyFailed);
        if (linkCopyFailed) {
            // The copy must never edit the source's link settings: it gets none of its own.
            record->HasLinkConfig = 0;
            kf::core::copyToFieldTruncated(record->LinkConfig, sizeof record->LinkConfig, "");
        } else {
            kf::core::copyToFieldTruncated(record->LinkConfig, sizeof record->LinkConfig, linkConfig);
        }
    }
    kf::core::copyToFieldTruncated(record->keyname, sizeof record->keyname, newKey);
    // The copy starts unlocked even if the source is locked, so its first edit does not meet the
    // lock question.
    record->flags &= ~(KFCNFGFLAG_LOCK | KFCNFGFLAG_SAVE | kSheetOnlyFlags | KFCNFGFLAG_REMOVE);
    // Noted without the save flag; EditConfiguration builds the copy's final flags from this
    // value.
    m_copyFlags = record->flags;
    m_copyKey = newKey;

    const int index = m_host.addConfiguration(*record);
    m_host.addCreatedConfiguration(index);

    record->flags |= KFCNFGFLAG_SAVE;
    const HRESULT hr = store->StoreActiveConfig();
    // A success code other than S_OK counts as a failure too. It has no error text to show, so
    // E_FAIL stands in for it in the message.
    if (hr != S_OK) {
        // The copy does not exist in the store: it leaves the list again.
        if (const LONG storeIndex = storeIndexOf(newKey); storeIndex >= 0) store->DeleteConfigInfo(storeIndex);
        m_host.removeCreatedConfiguration(index);
        m_host.discardConfiguration(index, m_rowBeforeCopy);
        reportFailure("The copy could not be saved", FAILED(hr) ? hr : E_FAIL);
        return;
    }
    _KFCONFIG* stored = nullptr;
    // Makes the stored copy's working record again, so that the values written next go to the
    // copy.
    store->GetActiveConfig(&stored);
    m_stored = {}; // the copy has none of the source's values stored yet
    // A failure here is reported, but the copy stays and its sheet still opens.
    if (const HRESULT written = writeCarriedValues(); FAILED(written)) reportFailure("The copy's settings could not be saved", written);
    if (!lucentaText.empty()) {
        // The text goes to the store and to the cache under the new key, so the list can show it
        // at the repaint below.
        store->SetConfigRegistryString(kLucentaConfigValue, lucentaText);
        state.LucentaConfigByKey[newKey] = lucentaText;
    }
    m_host.repaintConfigurations();
    if (linkCopyFailed)
        kf::ui::messageBox(m_host.editorOwner(),
                           "The destination settings of \"" + fieldText(source.name) +
                               "\" could not be copied; the copy uses the destinations' own settings.",
                           text(317), kf::ui::MB_OK | kf::ui::MB_ICONEXCLAMATION);
    // Copy mode does not select a record itself: it takes the one left active here.
    EditConfiguration(ConfigurationEditMode::Copy, false);
}

} // namespace kf::config
