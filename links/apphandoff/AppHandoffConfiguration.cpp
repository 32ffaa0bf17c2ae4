/*
 * Fills the page of one scan configuration and decides whose values it shows. Activate gets a
 * registry path from shownKey, brings up the dialog, then loads that key or falls back to the
 * defaults. shownKey also records in m_global whether the path is the broker's shared key, and
 * Apply reads that flag to turn shared values into the configuration's own.
 */
#include "links/apphandoff/AppHandoffConfiguration.h"

#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/ILinkBroker.h"
#include "links/framework/pages/ConfigurationKey.h"
#include "platform/com/Activation.h"

#include <cstring>

namespace kf::apphandoff {

AppHandoffConfiguration::AppHandoffConfiguration()
    : HandoffPage(handoffTemplate(108, 250, 149), kf::ui::PageResources{109, 110, 111, 0})
{
}

std::string AppHandoffConfiguration::shownKey()
{
    std::string shown;
    // There is no break on a hit: a later object that yields a key replaces both shown and
    // m_global, and one that fails leaves the earlier result standing.
    for (const ComPtr<IUnknown>& object : objects()) {
        ComPtr<IKeyfoldConfig> store;
        if (!object || FAILED(object->QueryInterface(IKeyfoldConfig::iid, store.putVoid())) || !store) continue;
        _KFCONFIG* active = nullptr;
        BSTR profilePath;
        if (FAILED(store->GetActiveConfig(&active)) || !active || FAILED(store->GetLinkCustomProfile(&profilePath))) continue;
        // The stored name is outside data: only a configuration key name is joined to the path, so that a
        // "\\" in it reaches no key beside the link profiles.
        const std::string name(active->LinkConfig, strnlen(active->LinkConfig, sizeof active->LinkConfig));
        if (active->HasLinkConfig == 1 && kf::links::pages::IsConfigurationKeyName(name)) {
            const std::string own = profilePath + "\\" + name;
            if (holdsApplication(own)) {
                shown = own;
                m_global = false;
                continue;
            }
        }
        // The global key of the broker the configuration's destination names.
        const std::string_view signature(active->LinkSignature, strnlen(active->LinkSignature, sizeof active->LinkSignature));
        const std::size_t close = signature.find('}');
        // With a 38-character braced GUID in front, close is 37 and substr(0, 38) keeps both
        // braces. Without the npos test, close + 1 would wrap to 0 and an empty text would be
        // parsed.
        const auto broker = close == std::string_view::npos ? std::nullopt : GUID::parse(signature.substr(0, close + 1));
        ComPtr<ILinkBroker> linkBroker;
        BSTR container;
        if (!broker || FAILED(CoCreateInstance(*broker, nullptr, CLSCTX_ALL, IID_ILinkBroker, linkBroker.putVoid())) || !linkBroker ||
            FAILED(linkBroker->GetStorageContainer(&container)))
            continue;
        shown = container + kSettingsSubkey;
        m_global = true;
    }
    return shown;
}

HRESULT AppHandoffConfiguration::Activate(const kf::ui::Window& parent, const kf::ui::Rect* rect, BOOL modal)
{
    // shownKey touches the flag only when it finds a key, so the value of an earlier activation
    // has to be cleared first.
    m_global = false;
    const std::string key = shownKey();
    const HRESULT hr = PropertyPageBase::Activate(parent, rect, modal);
    if (FAILED(hr)) return hr;
    std::optional<kf::registry::Key> opened;
    try {
        if (!key.empty()) opened = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, key);
    } catch (const kf::core::HResultError&) {
    }
    // Both calls write into the dialog's controls, so they come after the base Activate. A key
    // that is missing or cannot be opened ends in the defaults.
    if (opened) loadSettings(*opened);
    else setDefaults();
    setDirty(false, false);
    return S_OK;
}

// The flag stays set until saved() clears it, so up to then an Apply without an edit still marks
// the page dirty.
HRESULT AppHandoffConfiguration::Apply()
{
    // Values shown from the global key become the configuration's own.
    if (m_global && !isDirty()) setDirty(true, false);
    return HandoffPage::Apply();
}

} // namespace kf::apphandoff
