#include "links/framework/pages/ConfigurationKey.h"

#include "interfaces/IKeyfoldConfig.h"
#include "platform/core/Guid.h"
#include "platform/core/HResult.h"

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
        configuration = active;
        return profilePath + "\\" + std::string(active->LinkConfig, strnlen(active->LinkConfig, sizeof active->LinkConfig));
    }
    if (active->HasLinkConfig != 0) return {};
    std::string name;
    try {
        name = NewConfigurationKeyName();
    } catch (const kf::core::HResultError&) {
        return {}; // no GUID could be made
    }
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
        if (path.empty()) continue;
        found.path = std::move(path);
        found.configuration = configuration;
    }
    return found;
}

} // namespace kf::links::pages
