// The configuration store's other settings: key paths, driver settings files, the copy folder, the
// text link's options and single values of the active configuration.
#include "settings/KeyfoldConfig.h"

#include "platform/com/TaskMemory.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"
#include "settings/ActiveScanner.h"
#include "settings/LinkCacheLookup.h"
#include "settings/ProductKey.h"
#include "settings/SettingsFiles.h"
#include "settings/StoreKeys.h"

#include <cstring>
#include <filesystem>

namespace kf::settings {
namespace {

using kf::registry::Key;


// The same, for the methods whose only failure answer is E_FAIL.
HRESULT failed(const char* operation) noexcept
{
    // The call has to sit inside a catch block, since it works on the exception being handled. Its
    // own result is dropped, so callers of these methods see E_FAIL whatever was thrown.
    kf::core::hresultFromCurrentException(operation);
    return E_FAIL;
}

// The scanner's template in the installation's Profiles folder; nothing for a name that would leave it.
std::optional<std::filesystem::path> profileTemplate(std::string_view hardware, std::string_view extension)
{
    // Scanner name and extension are joined into one file name, so "X100" with ".isis" asks for
    // "X100.isis" in the Profiles folder. Only HResultError turns into "no template"; anything
    // else, such as a failed allocation, goes on to the calling method's own handler.
    try {
        return kf::core::childPath(kf::core::folderPath(kf::core::Folder::Profiles),
                                   std::string(hardware) + std::string(extension));
    } catch (const kf::core::HResultError&) {
        return std::nullopt;
    }
}

// CopyToFolderSettings, StoreCopyFolderOptions and UpdateCopyCount share these value names under
// the scanner's key. Changing one would leave the settings users have already saved unread.
constexpr std::string_view kCopyPath = "CopyPath";
constexpr std::string_view kCopyFlags = "CopyFlags";
constexpr std::string_view kCopyCount = "CopyCount";

} // namespace

// Hands m_linkEngines to openLinkCache along with the store pointer; GetLinkEngineCLSID later
// answers from that same list. The output is nulled before anything can throw, so an early failure
// doesn't leave the caller with a stale pointer.
HRESULT CKeyfoldConfig::LoadLinkInfo(LONG Refresh, IStorage** pStore)
{
    if (!pStore) return E_POINTER;
    *pStore = nullptr;
    try {
        restoreIfMissing();
        return openLinkCache(Refresh != 0, m_linkEngines, pStore);
    } catch (...) {
        return kf::core::hresultFromCurrentException("KeyfoldConfig::LoadLinkInfo");
    }
}

// Answers the registry path of the engine's key as text; the key itself is neither opened nor
// checked here, so a path coming back doesn't prove that the key exists.
HRESULT CKeyfoldConfig::GetLinkEngineContainer(const BSTR& name, BSTR* container)
{
    if (!container) return E_POINTER;
    restoreIfMissing();
    *container = productPath(name);
    return S_OK;
}

// Separates "no engines loaded" from "bad index". With three engines loaded, 0 to 2 are valid and
// 3 gives E_INVALIDARG; with an empty list each index, even 0, gives E_FAIL.
HRESULT CKeyfoldConfig::GetLinkEngineCLSID(std::uint32_t index, CLSID* clsid)
{
    if (!clsid) return E_POINTER;
    if (m_linkEngines.empty()) return E_FAIL;
    if (index >= m_linkEngines.size()) return E_INVALIDARG;
    *clsid = m_linkEngines[index];
    return S_OK;
}

HRESULT CKeyfoldConfig::GetLinkCustomProfile(BSTR* path)
{
    if (!path) return E_POINTER;
    restoreIfMissing();
    *path = productPath("LinkProfiles");
    return S_OK;
}

// Keeps the name in this object only; nothing is checked or written to the registry.
// UIInterfaceStartupSettings and UIInterfaceSaveSettings build their key path from it, so it has
// to be set before either of them is called.
HRESULT CKeyfoldConfig::SetUIInterfaceProfile(const BSTR& profile)
{
    m_uiProfile = profile;
    return S_OK;
}

// A fixed answer: no stored setting or object state is consulted.
HRESULT CKeyfoldConfig::CanUIInterfaceCloseOnScan(LONG* closeUI)
{
    if (!closeUI) return E_POINTER;
    *closeUI = 1;
    return S_OK;
}

// Opens the profile's key without creating it. UIInterfaceStartupSettings is what creates it, so a
// save that comes before the first startup returns S_OK and stores nothing.
HRESULT CKeyfoldConfig::UIInterfaceSaveSettings(std::int16_t scanmode, std::int16_t devicemode)
{
    try {
        restoreIfMissing();
        auto key = openUserKey(productPath("UIInterfaceProfiles", m_uiProfile), KEY_ALL_ACCESS);
        if (!key) return S_OK; // only profiles that were started before keep settings
        // Widening through LONG keeps the sign: -1 is stored as 0xFFFFFFFF, and the cast back to
        // 16 bits in UIInterfaceStartupSettings yields -1 again.
        key->writeDword("ScanMode", static_cast<DWORD>(LONG{scanmode}));
        key->writeDword("DeviceMode", static_cast<DWORD>(LONG{devicemode}));
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("KeyfoldConfig::UIInterfaceSaveSettings");
    }
}

HRESULT CKeyfoldConfig::UIInterfaceStartupSettings(const BSTR& hwname, std::int16_t* scanmode,
                                                   std::int16_t* devicemode, BSTR* configfile)
{
    if (!scanmode || !devicemode || !configfile) return E_POINTER;
    try {
        restoreIfMissing();
        // Creating the key here, not just opening it, is what lets a later UIInterfaceSaveSettings
        // for the same profile find a place to write.
        Key key = Key::create(HKEY_CURRENT_USER, productPath("UIInterfaceProfiles", m_uiProfile));
        *scanmode = static_cast<std::int16_t>(key.readDword("ScanMode").value_or(2));
        // A missing value gives 1, a stored 99 also gives 1, and a stored 3 is passed on as 3. The
        // 99 is replaced only in the answer; the registry keeps it.
        const DWORD device = key.readDword("DeviceMode").value_or(1);
        *devicemode = static_cast<std::int16_t>(device == 99 ? 1 : device); // 99 marks no choice
        *configfile = driverSettingsFile(key, profileTemplate(hwname, ".isis"));
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("KeyfoldConfig::UIInterfaceStartupSettings");
    }
}

HRESULT CKeyfoldConfig::GetUIInterfaceProfile(BSTR* path)
{
    if (!path) return E_POINTER;
    restoreIfMissing();
    *path = productPath("UIInterfaceProfiles");
    return S_OK;
}

// The first call for a scanner picks a default folder, creates it and records it with default
// flags and a zero count; later calls answer from the registry. The stored path decides which of
// the two happens.
HRESULT CKeyfoldConfig::CopyToFolderSettings(const BSTR& hwname, _KFCPYFLAG* flag, BSTR* path, LONG* count)
{
    if (!flag || !path || !count) return E_POINTER;
    try {
        restoreIfMissing();
        Key key = Key::create(HKEY_CURRENT_USER, productPath(hwname));
        // An empty path counts as no path. Flags and count are read only when a path is present,
        // each falling back to 0 when its own value is missing.
        if (auto stored = key.readString(kCopyPath); stored && !stored->empty()) {
            *path = std::move(*stored);
            *flag = key.readDword(kCopyFlags).value_or(0);
            *count = static_cast<LONG>(key.readDword(kCopyCount).value_or(0));
            return S_OK;
        }
        const std::filesystem::path folder = kf::core::ensureFolder(kf::core::Folder::Documents) / "My Scanned Documents";
        // An existing folder is no error here. Creation comes before the registry writes, so if it
        // throws, no path to a folder that couldn't be made is recorded.
        std::filesystem::create_directories(folder);
        key.writeString(kCopyPath, folder.string());
        key.writeDword(kCopyFlags, KFCPYFLAG_DEFAULT);
        key.writeDword(kCopyCount, 0);
        *path = folder.string();
        *flag = KFCPYFLAG_DEFAULT;
        *count = 0;
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("KeyfoldConfig::CopyToFolderSettings");
    }
}

// An empty path means "keep the stored one", while the flags are replaced on each call. The copy
// count is left alone; UpdateCopyCount handles that.
HRESULT CKeyfoldConfig::StoreCopyFolderOptions(const BSTR& hwname, _KFCPYFLAG flags, const BSTR& path)
{
    try {
        restoreIfMissing();
        Key key = Key::create(HKEY_CURRENT_USER, productPath(hwname));
        if (!path.empty()) key.writeString(kCopyPath, path);
        key.writeDword(kCopyFlags, flags);
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("KeyfoldConfig::StoreCopyFolderOptions");
    }
}

HRESULT CKeyfoldConfig::UpdateCopyCount(const BSTR& hwname, LONG addcopy)
{
    try {
        restoreIfMissing();
        Key key = Key::create(HKEY_CURRENT_USER, productPath(hwname));
        const DWORD count = key.readDword(kCopyCount).value_or(0);
        // A negative addcopy resets the counter instead of subtracting. With 7 stored, adding 3
        // writes 10, adding 0 writes 7 again, and -1 writes 0.
        key.writeDword(kCopyCount, addcopy < 0 ? 0 : count + static_cast<DWORD>(addcopy));
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("KeyfoldConfig::UpdateCopyCount");
    }
}

// Works like the settings file part of UIInterfaceStartupSettings, but per scanner rather than per
// profile: the key is the scanner's TwainSettings subkey and the template has the extension
// ".twain".
HRESULT CKeyfoldConfig::GetTwainConfigurationFile(const BSTR& hwname, BSTR* configfile)
{
    if (!configfile) return E_POINTER;
    try {
        restoreIfMissing();
        Key key = Key::create(HKEY_CURRENT_USER, productPath(hwname, "TwainSettings"));
        *configfile = driverSettingsFile(key, profileTemplate(hwname, ".twain"));
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("KeyfoldConfig::GetTwainConfigurationFile");
    }
}

HRESULT CKeyfoldConfig::GetDefualtGamma(const BSTR& hwname, LONG* gamma)
{
    if (!gamma) return E_POINTER;
    try {
        restoreIfMissing();
        const auto key = openUserKey(productPath(hwname));
        // A missing key and a missing value both end up as an empty optional, so the single test
        // below covers them. The caller's gamma is written only when a number was actually read.
        const auto value = key ? key->readDword("CurrentGamma") : std::nullopt;
        if (!value) return E_FAIL;
        *gamma = static_cast<LONG>(*value);
        return S_OK;
    } catch (...) {
        return failed("KeyfoldConfig::GetDefualtGamma");
    }
}

// Asks for a folder and touches no registry key itself, hence no restoreIfMissing beforehand.
HRESULT CKeyfoldConfig::GetKFInstallFolder(BSTR* folder)
{
    if (!folder) return E_POINTER;
    try {
        *folder = kf::core::folderPath(kf::core::Folder::InstallData).string();
        return S_OK;
    } catch (...) {
        return failed("KeyfoldConfig::GetKFInstallFolder");
    }
}

// Succeeds as soon as one of the two options is stored. If SendEmptyFile is 0x77 and ShowMessages
// is missing, the first output becomes 1, the second keeps whatever the caller put there, and the
// answer is S_OK. Callers should therefore preset both outputs.
HRESULT CKeyfoldConfig::GetOCRFlags(LONG* lSendEmptyFile, LONG* lShowMessages)
{
    if (!lSendEmptyFile || !lShowMessages) return E_POINTER;
    try {
        const auto key = openUserKey(productPath("LinkBroker 4.0", "Text Documents"));
        if (!key) return E_FAIL;
        bool read = false;
        for (auto [name, out] : {std::pair{"SendEmptyFile", lSendEmptyFile}, std::pair{"ShowMessages", lShowMessages}}) {
            if (const auto value = key->readDword(name)) {
                *out = *value == 0x77 ? 1 : 0; // on/off options count as on only when 0x77
                read = true;
            }
        }
        return read ? S_OK : E_FAIL;
    } catch (...) {
        return failed("KeyfoldConfig::GetOCRFlags");
    }
}

std::optional<ConfigValueTarget> CKeyfoldConfig::configValueTarget(std::string_view name, bool readsFactoryDefaults) const
{
    // Held in a local because the string_view passed below points into it; a view of a temporary
    // could dangle before resolveConfigValue reads it.
    const auto keyname = activeKeyname();
    return resolveConfigValue(name, activeScanner().name,
                              keyname ? std::optional<std::string_view>(*keyname) : std::nullopt, readsFactoryDefaults);
}

namespace {

// A writer's answer for a name the store refuses: a malformed path is the caller's error; a configuration
// value without an active configuration is a failure of the moment.
HRESULT refusedName(std::string_view name)
{
    // The name alone tells the two cases apart: a refused "A\B" contains a backslash and gives
    // E_INVALIDARG, a refused plain "A" gives E_FAIL. Meaningful only after configValueTarget has
    // returned nothing.
    return name.find('\\') != std::string_view::npos ? E_INVALIDARG : E_FAIL;
}

} // namespace

// Each step runs only if the one before produced something, so a refused name, a missing key and a
// missing value all end in E_FAIL with *pValue untouched. Of the registry accessors here, this is
// the one that passes true for readsFactoryDefaults.
HRESULT CKeyfoldConfig::GetConfigRegistryString(const BSTR& Value, BSTR* pValue)
{
    if (!pValue) return E_POINTER;
    try {
        const auto target = configValueTarget(Value, true);
        const auto key = target ? openUserKey(target->keyPath) : std::nullopt;
        const auto value = key ? key->readValue(target->valueName) : std::nullopt;
        // A value that exists but holds no bytes is treated as missing, as is one that text()
        // can't turn into a string.
        const auto text = value && !value->data.empty() ? value->text() : std::nullopt;
        if (!text) return E_FAIL;
        *pValue = *text;
        return S_OK;
    } catch (...) {
        return failed("KeyfoldConfig::GetConfigRegistryString");
    }
}

HRESULT CKeyfoldConfig::SetConfigRegistryString(const BSTR& Value, const BSTR& NewValue)
{
    try {
        const auto target = configValueTarget(Value, false);
        if (!target) return refusedName(Value);
        // Uses create, not open, so the first value written below a path doesn't need the key to
        // exist already.
        Key::create(HKEY_CURRENT_USER, target->keyPath).writeString(target->valueName, NewValue);
        return S_OK;
    } catch (...) {
        return failed("KeyfoldConfig::SetConfigRegistryString");
    }
}

// Unlike the setter, this doesn't use refusedName: a malformed name gives the same E_FAIL as a
// value that isn't there.
HRESULT CKeyfoldConfig::GetConfigRegistryDWORD(const BSTR& Value, DWORD* pValue)
{
    if (!pValue) return E_POINTER;
    try {
        const auto target = configValueTarget(Value, false);
        const auto key = target ? openUserKey(target->keyPath) : std::nullopt;
        const auto value = key ? key->readDword(target->valueName) : std::nullopt;
        if (!value) return E_FAIL;
        *pValue = *value;
        return S_OK;
    } catch (...) {
        return failed("KeyfoldConfig::GetConfigRegistryDWORD");
    }
}

HRESULT CKeyfoldConfig::SetConfigRegistryDWORD(const BSTR& Value, DWORD NewValue)
{
    try {
        const auto target = configValueTarget(Value, false);
        if (!target) return refusedName(Value);
        Key::create(HKEY_CURRENT_USER, target->keyPath).writeDword(target->valueName, NewValue);
        return S_OK;
    } catch (...) {
        return failed("KeyfoldConfig::SetConfigRegistryDWORD");
    }
}

// On success the caller owns the buffer and must release it with CoTaskMemFree. Both outputs are
// written only after the allocation has succeeded, so a failure leaves them as they were.
HRESULT CKeyfoldConfig::GetConfigRegistryBinary(const BSTR& Value, std::uint8_t** pValue, LONG* pSize)
{
    if (!pValue || !pSize) return E_POINTER;
    try {
        const auto target = configValueTarget(Value, false);
        const auto key = target ? openUserKey(target->keyPath) : std::nullopt;
        const auto value = key ? key->readValue(target->valueName) : std::nullopt;
        // Strings and numbers are turned down instead of being handed out as raw bytes.
        if (!value || value->type != REG_BINARY) return E_FAIL;
        auto* bytes = static_cast<std::uint8_t*>(CoTaskMemAlloc(value->data.size()));
        if (!bytes) return E_OUTOFMEMORY;
        // The copy is skipped for an empty value because memcpy mustn't be given a null source,
        // even for zero bytes. Such a value still succeeds, with size 0 and a buffer that has to
        // be freed.
        if (!value->data.empty()) std::memcpy(bytes, value->data.data(), value->data.size());
        *pValue = bytes;
        *pSize = static_cast<LONG>(value->data.size());
        return S_OK;
    } catch (...) {
        return failed("KeyfoldConfig::GetConfigRegistryBinary");
    }
}

HRESULT CKeyfoldConfig::SetConfigRegistryBinary(const BSTR& Value, const std::uint8_t* pNewValue, LONG lSize)
{
    // Must come before the cast to size_t below, where -1 would become an enormous length.
    if (lSize < 0) return E_INVALIDARG;
    // A null pointer is accepted together with size 0, which stores an empty value.
    if (!pNewValue && lSize > 0) return E_POINTER;
    try {
        const auto target = configValueTarget(Value, false);
        if (!target) return refusedName(Value);
        Key::create(HKEY_CURRENT_USER, target->keyPath)
            .writeBinary(target->valueName, pNewValue, static_cast<std::size_t>(lSize));
        return S_OK;
    } catch (...) {
        return failed("KeyfoldConfig::SetConfigRegistryBinary");
    }
}

// Deletes one value of a scan profile belonging to the active scanner. An empty Subpath selects
// the active configuration, and having none is E_FAIL; a given Subpath works without an active
// configuration.
HRESULT CKeyfoldConfig::DeleteConfigRegistryValue(const BSTR& Subpath, const BSTR& Value)
{
    try {
        std::string configuration = Subpath;
        if (configuration.empty()) {
            const auto keyname = activeKeyname();
            if (!keyname) return E_FAIL;
            configuration = *keyname;
        }
        auto key = openUserKey(productPath(activeScanner().name, "ScanProfiles", configuration), KEY_ALL_ACCESS);
        // S_FALSE passes the SUCCEEDED test, so a caller that needs to know whether something was
        // removed must compare with S_OK.
        return key && key->deleteValue(Value) ? S_OK : S_FALSE;
    } catch (...) {
        return failed("KeyfoldConfig::DeleteConfigRegistryValue");
    }
}

} // namespace kf::settings
