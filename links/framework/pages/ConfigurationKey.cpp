/*
 * Works out which registry key holds a scan configuration's link settings, and names one when the
 * configuration has none. GetConfigurationKey asks the store objects in turn, and keyOf turns a
 * store's active record into a path. The lookup can write: while HasLinkConfig is 0, each call
 * puts a new name into the record, so path and record must be taken from the same call.
 */
#include "links/framework/pages/ConfigurationKey.h"

#include "interfaces/IKeyfoldConfig.h"
#include "platform/core/Guid.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"

#include <cstring>

namespace kf::links::pages {

std::string NewConfigurationKeyName()
{
    std::string text = GUID::create().toString();
    text.front() = '*';
    text.back() = '*';
    return text;
}

bool IsConfigurationKeyName(std::string_view text)
{
    // 38 is the 36 characters of digits and hyphens plus the two asterisks. The length test comes
    // first because front() and back() need a text that is not empty.
    if (text.size() != 38 || text.front() != '*' || text.back() != '*') return false;
    return GUID::parse(text.substr(1, 36)).has_value();
}

namespace {

// The key one store object gives; empty when it gives none.
std::string keyOf(IKeyfoldConfig& store, _KFCONFIG*& configuration)
{
    _KFCONFIG* active = nullptr;
    if (FAILED(store.GetActiveConfig(&active)) || !active) return {};
    BSTR profilePath;
    if (FAILED(store.GetLinkCustomProfile(&profilePath))) return {};
    if (active->HasLinkConfig == 1) {
        // The stored name is outside data: joined to the path unchecked, a "\" in it would reach keys
        // outside the link profiles.
        const std::string name(active->LinkConfig, strnlen(active->LinkConfig, sizeof active->LinkConfig));
        if (!IsConfigurationKeyName(name)) {
            kf::core::logWarning("link page: the configuration's link settings name \"" + name.substr(0, 60) +
                                 "\" is no key name; its link settings are neither shown nor saved");
            return {};
        }
        configuration = active;
        return profilePath + "\\" + name;
    }
    if (active->HasLinkConfig != 0) return {};
    std::string name;
    try {
        name = NewConfigurationKeyName();
    } catch (const kf::core::HResultError&) {
        return {}; // no GUID could be made
    }
    // Clearing the array first keeps the rest of an earlier, longer text from trailing the new
    // name.
    std::memset(active->LinkConfig, 0, sizeof active->LinkConfig);
    std::memcpy(active->LinkConfig, name.data(), name.size());
    configuration = active;
    return profilePath + "\\" + name;
}

} // namespace

ConfigurationKey GetConfigurationKey(const std::vector<ComPtr<IUnknown>>& objects)
{
    ConfigurationKey found;
    for (const ComPtr<IUnknown>& object : objects) {
        ComPtr<IKeyfoldConfig> store;
        if (!object || FAILED(object->QueryInterface(IKeyfoldConfig::iid, store.putVoid())) || !store) continue;
        _KFCONFIG* configuration = nullptr;
        std::string path = keyOf(*store, configuration);
        // Skipping here keeps the key an earlier object gave when a later one gives none.
        if (path.empty()) continue;
        found.path = std::move(path);
        found.configuration = configuration;
    }
    return found;
}

} // namespace kf::links::pages
