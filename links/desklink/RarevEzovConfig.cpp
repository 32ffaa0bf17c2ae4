/*
 * Runs the configuration page on which a configuration gets its DeskLink folder and its
 * scan-to-current choice. Opening picks the active configuration from the page's objects, then a
 * worker reads the stored values, prepares the folder pane and hands everything back in an
 * Opening, from which the page fills its members. Applying writes the choice to the
 * configuration's profile key first, then to the record, then to the link key shared by the
 * engine. It relies on the record pointer and the link key found while opening, so without a
 * record nothing is stored.
 */
#include "links/desklink/RarevEzovConfig.h"

#include "interfaces/ILinkBroker.h"
#include "links/desklink/DeskLinkSettings.h"
#include "links/framework/pages/ConfigurationKey.h"
#include "platform/com/Activation.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"

namespace kf::desklink {
namespace {

using kf::core::HResultError;
using kf::registry::Key;

// A program path of 260 bytes or more is dropped, which leaves the page without a path for the
// program's icon.
constexpr std::size_t kMaxPathBytes = 260;
constexpr const char* kDeskLinkSubkey = "\\RuriDidi DeskLink";

// The link key of the link engine that the signature names ("{class id}..."): the engine's settings
// container followed by "\RuriDidi Applications"; nothing without a class id, an engine or a container.
// Starts the engine when it is a program: runs on a worker.
std::optional<std::string> linkKeyFor(const std::string& signature)
{
    // The cut includes the closing brace, as the class id is parsed in its braced form; whatever
    // follows it in the signature is ignored.
    const auto close = signature.find('}');
    if (close == std::string::npos) return std::nullopt;
    const auto engine = GUID::parse(signature.substr(0, close + 1));
    if (!engine) return std::nullopt;
    ComPtr<ILinkBroker> broker;
    if (FAILED(CoCreateInstance(*engine, nullptr, CLSCTX_ALL, ILinkBroker::iid, broker.putVoid())) || !broker) {
        kf::core::logWarning("desktop link page: the link engine " + engine->toString() + " cannot be made");
        return std::nullopt;
    }
    BSTR container;
    // An empty container is refused because the suffix alone would name a key outside any engine's
    // settings.
    if (FAILED(broker->GetStorageContainer(&container)) || container.empty()) return std::nullopt;
    return container + kLinkKeySuffix;
}

// A profile name is one key name: a path in it would reach other keys.
bool isKeyName(const std::string& name) { return !name.empty() && name.find('\\') == std::string::npos; }

} // namespace

CRarevEzovConfig::CRarevEzovConfig() : RarevEzovPage(configPageTemplate()) {}

// Reads the record through m_config, so the caller must set that before calling. Nothing comes
// back unless the record says it has link settings, its name is a single key name and the store
// names a place for profiles.
std::optional<std::string> CRarevEzovConfig::profileKeyOf(IKeyfoldConfig& store) const
{
    if (!m_config || m_config->HasLinkConfig != 1) return std::nullopt;
    const std::string name = kf::core::fieldText(m_config->LinkConfig);
    BSTR profiles;
    if (!isKeyName(name) || FAILED(store.GetLinkCustomProfile(&profiles)) || profiles.empty()) return std::nullopt;
    return profiles + "\\" + name;
}

bool CRarevEzovConfig::onInitDialog()
{
    // The base class sets the dialog up before this page touches its icon, choice and pane.
    RarevEzovPage::onInitDialog();
    showOwnIcon();
    // Paired with openingAnswered in the worker's answer below.
    holdChoiceUntilOpened();
    m_readDefaultFolder.clear();
    m_readProfileFolder.clear();
    m_pane = folderPane();

    std::string signature;
    std::optional<std::string> profileKey;
    for (const ComPtr<IUnknown>& object : objects()) {
        ComPtr<IKeyfoldConfig> store;
        if (!object || FAILED(object->QueryInterface(IKeyfoldConfig::iid, store.putVoid())) || !store) continue;
        _KFCONFIG* config = nullptr;
        if (FAILED(store->GetActiveConfig(&config)) || !config) continue;
        // Kept as a plain pointer, because applyTo later writes the new settings through it into
        // the same record. It is set before profileKeyOf, which reads it. If several objects have
        // an active configuration, the last one counts.
        m_config = config;
        signature = kf::core::fieldText(config->LinkSignature);
        profileKey = profileKeyOf(*store);
    }
    // Without an active configuration the page still shows the link's own values: those of the
    // system's link broker.
    if (!m_config) signature = CLSID_LinkBroker.toString();

    // The worker part captures copies and not the page itself, so it touches no member; its
    // findings travel in the Opening, and only the second function writes them to the page.
    onWorker<Opening>(
        [signature, profileKey, pane = m_pane] {
            Opening o;
            o.linkKey = linkKeyFor(signature);
            if (o.linkKey) {
                // The link's folder is the fallback. If it is "/a/" and the profile names "/b/",
                // currentFolder ends as "/b/" while readDefaultFolder stays "/a/".
                if (const auto folder = FolderValue::read(*o.linkKey, kDefaultFolderValue)) o.currentFolder = o.readDefaultFolder = *folder;
                if (const auto key = Key::tryOpen(HKEY_CURRENT_USER, *o.linkKey)) o.scanToCurrent = key->readDword(kScanToSelFolderValue) == 1u;
            }
            if (profileKey) {
                if (const auto folder = FolderValue::read(*profileKey, kProfileDefaultFolderValue)) o.currentFolder = o.readProfileFolder = *folder;
                // Once the profile key opens, it alone decides the tick: a missing value there
                // unticks the box even when the link key holds 1. The folder differs, as a missing
                // profile folder leaves the link's in place.
                if (const auto key = Key::tryOpen(HKEY_CURRENT_USER, *profileKey))
                    o.scanToCurrent = key->readDword(kProfileScanToSelFolderValue) == 1u;
            }
            if (o.linkKey) {
                if (const auto key = Key::tryOpen(HKEY_CURRENT_USER, *o.linkKey + kDeskLinkSubkey)) {
                    o.executablePath = key->readString(kExecutablePathValue).value_or("");
                    if (o.executablePath.size() >= kMaxPathBytes) o.executablePath.clear();
                }
            }
            if (pane) {
                // setUpInFull and writeScanToSelFolder keep their default of false, so this page
                // runs the first-time steps only when no default folder was read, and the set-up
                // does not write the scan choice.
                PreparationInput input;
                input.currentFolder = o.currentFolder;
                input.readDefaultFolder = o.readDefaultFolder;
                input.readProfileFolder = o.readProfileFolder;
                input.linkKey = o.linkKey;
                input.profileKey = profileKey;
                input.scanToCurrent = o.scanToCurrent;
                o.pane = prepareFolderPane(*pane, std::move(input));
            }
            return o;
        },
        [this](Opening& o) {
            openingAnswered();
            m_linkKey = o.linkKey;
            m_readDefaultFolder = o.readDefaultFolder;
            m_scanToCurrent = o.scanToCurrent;
            m_currentFolder = o.currentFolder;
            m_readProfileFolder = o.readProfileFolder;
            showProgramIcon(o.executablePath);
            if (!m_pane) return;
            // The preparation may have rewritten the profile folder, so its value replaces the one
            // read. Without a pane the values as read stand.
            m_readProfileFolder = o.pane.profileFolder;
            preparationDone(o.pane, true);
        });
    return true;
}

void CRarevEzovConfig::onCommand(int id, int code)
{
    if (id == IDC_SCAN_TO_CURRENT && !isDirty()) setDirty(true);
    RarevEzovPage::onCommand(id, code);
}

HRESULT CRarevEzovConfig::applyPage()
{
    // An untouched page writes nothing and also leaves DeskLink's current folder alone.
    if (!isDirty()) return S_OK;
    bool stored = true;
    for (const ComPtr<IUnknown>& object : objects()) {
        ComPtr<IKeyfoldConfig> store;
        if (!object || FAILED(object->QueryInterface(IKeyfoldConfig::iid, store.putVoid())) || !store) continue;
        // applyTo stands on the left so that it runs for each store even after an earlier one
        // failed; the other way round, the first failure would skip the rest.
        stored = applyTo(*store) && stored;
    }
    // After a failure the page stays dirty, so the next apply tries again. The failure itself is
    // reported through storeFailed, not through the return value.
    if (stored) setDirty(false);
    putBackCurrentFolder();
    return S_OK;
}

bool CRarevEzovConfig::applyTo(IKeyfoldConfig& store)
{
    if (!m_config) {
        storeFailed(E_UNEXPECTED);
        return false;
    }
    BSTR profiles;
    if (const HRESULT hr = store.GetLinkCustomProfile(&profiles); FAILED(hr) || profiles.empty()) {
        storeFailed(FAILED(hr) ? hr : E_UNEXPECTED);
        return false;
    }
    std::string name;
    // A record without link settings gets a new key name, one that has them keeps its own. Any
    // other number, or a name that would reach into another key, is refused before anything is
    // written.
    if (m_config->HasLinkConfig == 0) {
        try {
            name = kf::links::pages::NewConfigurationKeyName();
        } catch (const HResultError&) {
            storeFailed(E_FAIL);
            return false;
        }
    } else if (m_config->HasLinkConfig == 1 && isKeyName(kf::core::fieldText(m_config->LinkConfig))) {
        name = kf::core::fieldText(m_config->LinkConfig);
    } else {
        storeFailed(E_UNEXPECTED);
        return false;
    }

    const DWORD scanToCurrent = scanToCurrentTicked() ? 1u : 0u;
    // If a write fails here the record is still untouched: HasLinkConfig keeps its value, so a
    // first-time record stays at 0 and the next apply takes a new name.
    try {
        Key profile = Key::create(HKEY_CURRENT_USER, profiles + "\\" + name);
        profile.writeDword(kProfileScanToSelFolderValue, scanToCurrent);
        profile.writeString(kProfileDefaultFolderValue, m_currentFolder);
    } catch (const HResultError& error) {
        storeFailed(error.hresult());
        return false;
    }
    // The key and its values exist: only now does the record name them.
    m_config->HasLinkConfig = 1;
    kf::core::copyToField(m_config->LinkConfig, name);
    m_config->flags |= KFCNFGFLAG_SAVE;

    // Without a link key the profile key alone holds the choice, and that counts as stored.
    if (!m_linkKey) return true;
    // The record already names the profile key at this point. A failure here returns false, and
    // the next apply finds HasLinkConfig at 1 and reuses the same key.
    try {
        const std::string documents = documentsFolder();
        Key link = Key::create(HKEY_CURRENT_USER, *m_linkKey);
        link.writeString(kDefaultFolderValue, m_currentFolder);
        // Stored only with a folder that contains the Documents path; the preparation uses it at a
        // later opening to find the folder again after Documents has moved.
        if (m_currentFolder.find(documents) != std::string::npos) link.writeString(kLocationValue, documents);
        link.writeDword(kScanToSelFolderValue, scanToCurrent);
    } catch (const HResultError& error) {
        storeFailed(error.hresult());
        return false;
    }
    return true;
}

} // namespace kf::desklink
