// The three commands: the folder becomes the folder link's storage location for new configurations, for
// all configurations, or for the configuration of one button.
#include "shellext/Kf4FolderVerb.h"

#include "platform/core/Guid.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"
#include "settings/ProductKey.h"
#include "shellext/RegistryText.h"

namespace kf::shellext {

namespace {

using kf::registry::Key;
constexpr DWORD kWriteAccess = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;
// The count includes the terminator, so readRegistryText accepts texts of at most 9998 bytes here,
// the same length that kMaxName allows for a key name.
constexpr std::size_t kTextBytes = 9999;
constexpr std::size_t kMaxName = 9998;
constexpr const char* kDefaultLayout = "Documents are put in folders by type";

void notWritten(const std::string& key) { kf::core::logWarning("FolderVerb: cannot write the storage location into HKEY_CURRENT_USER\\" + key); }

} // namespace

bool CKf4FolderVerb::SetForNewConfigurations()
{
    const std::string path = kf::settings::productPath("LinkBroker 4.0", "Storage", "Storage");
    // The key is not created: a folder link that was never set up keeps its own defaults.
    auto key = Key::tryOpen(HKEY_CURRENT_USER, path, kWriteAccess);
    if (!key) {
        notWritten(path);
        return false;
    }
    key->writeString("kfStorage_Location", m_folderPath);
    return true;
}

// The two steps are independent: a missing storage key makes the answer false, but the profiles
// are still written. A profile that cannot be opened is logged and passed over so that the
// remaining ones still get the folder. Without a LinkProfiles key there is nothing more to write,
// and the first step's answer stands.
bool CKf4FolderVerb::SetForAllConfigurations()
{
    bool allWritten = SetForNewConfigurations();
    const std::string path = kf::settings::productPath("LinkProfiles");
    const auto profiles = Key::tryOpen(HKEY_CURRENT_USER, path, kWriteAccess);
    if (!profiles) return allWritten;
    // Every link profile, whatever link it belongs to.
    for (const std::string& name : profiles->subkeyNames()) {
        // An overlong name is passed over without counting as a failure.
        if (name.size() > kMaxName) continue;
        auto profile = Key::tryOpen(profiles->handle(), name, kWriteAccess);
        if (!profile) {
            notWritten(path + "\\" + name);
            allWritten = false;
            continue;
        }
        profile->writeString("kfStorage_Location", m_folderPath);
    }
    return allWritten;
}

// Follows the registry from the button to its link profile: the event's ScanConfig names the scan
// profile, whose LinkInfo names the link profile that receives the folder. A missing event,
// ScanConfig or scan profile is logged and answers false. The indexes are those of m_devices and
// its buttonKeys, and at() throws when one is out of range.
bool CKf4FolderVerb::SetForButton(std::size_t d, std::size_t b)
{
    const FolderDevice& device = m_devices.at(d);
    const std::string eventPath = kf::settings::productPath(device.name, "EventProfiles", device.buttonKeys.at(b));
    const auto event = Key::tryOpen(HKEY_CURRENT_USER, eventPath);
    if (!event) {
        notWritten(eventPath);
        return false;
    }
    const auto scanConfig = readRegistryText(*event, "ScanConfig", kTextBytes);
    if (!scanConfig) {
        notWritten(eventPath + " (no ScanConfig)");
        return false;
    }
    const std::string configPath = kf::settings::productPath(device.name, "ScanProfiles", *scanConfig);
    auto config = Key::tryOpen(HKEY_CURRENT_USER, configPath, kWriteAccess);
    if (!config) {
        notWritten(configPath);
        return false;
    }
    const auto linkInfo = readRegistryText(*config, "LinkInfo", kTextBytes);
    // A missing and an empty LinkInfo are treated alike: the configuration gets a new profile
    // below. An existing profile is changed in place, so the change also reaches any other
    // configuration that names it.
    if (linkInfo && !linkInfo->empty()) {
        const std::string profilePath = kf::settings::productPath("LinkProfiles", *linkInfo);
        auto profile = Key::tryOpen(HKEY_CURRENT_USER, profilePath, kWriteAccess);
        if (!profile) {
            notWritten(profilePath);
            return false;
        }
        profile->writeString("kfStorage_Location", m_folderPath);
        return true;
    }
    // A new link profile named "*GUID*": the registry text of a fresh GUID, upper case, braces replaced.
    std::string name = kf::core::toUpper(GUID::create().toString());
    // The registry text has a brace at each end, so replacing the first and last characters leaves
    // the id itself whole.
    name.front() = '*';
    name.back() = '*';
    // The profile is made before the configuration points to it: if it cannot be created, the
    // configuration stays as it was.
    if (!CreateLinkProfile(name)) return false;
    config->writeString("LinkInfo", name);
    config->writeDword("LinkConfig", 1);
    return true;
}

// Fills the new profile from the folder link's own settings, which lie in two keys: the layout in
// Storage, and kfStorage_OpenFolder in the Storage key below that. Where a key or value is
// missing, kDefaultLayout and 0 are used.
bool CKf4FolderVerb::CreateLinkProfile(const std::string& linkProfile)
{
    std::string layout = kDefaultLayout;
    if (const auto storage = Key::tryOpen(HKEY_CURRENT_USER, kf::settings::productPath("LinkBroker 4.0", "Storage")))
        layout = readRegistryText(*storage, "kfStorage_SelectedLayout", kTextBytes).value_or(layout);
    DWORD openFolder = 0;
    if (const auto defaults = Key::tryOpen(HKEY_CURRENT_USER, kf::settings::productPath("LinkBroker 4.0", "Storage", "Storage")))
        openFolder = defaults->readDword("kfStorage_OpenFolder").value_or(0);

    const std::string path = kf::settings::productPath("LinkProfiles", linkProfile);
    Key profile;
    // A failed create arrives as an exception, which is turned into the log line and the false
    // that SetForButton expects.
    try {
        profile = Key::create(HKEY_CURRENT_USER, path);
    } catch (const std::exception&) {
        notWritten(path);
        return false;
    }
    profile.writeDword("kfStorage_OpenFolder", openFolder);
    profile.writeString("kfStorage_SelectedLayout", layout);
    profile.writeString("kfStorage_Location", m_folderPath);
    return true;
}

} // namespace kf::shellext
