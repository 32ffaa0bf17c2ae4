#include "settings/LinkCacheLookup.h"

#include "interfaces/ILinkBroker.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComPtr.h"
#include "settings/ProductKey.h"
#include "settings/StoreKeys.h"

#include <optional>
#include <string>

namespace kf::settings {
namespace {

constexpr std::size_t kMaxSubkeyName = 63;

// The path of the link engine's settings key, or nothing when no subkey of the product key is marked.
std::optional<std::string> engineKeyPath()
{
    const auto product = openUserKey(kProductKey);
    if (!product) return std::nullopt;
    for (const auto& name : product->subkeyNames()) {
        if (name.size() > kMaxSubkeyName) continue;
        const auto key = kf::registry::Key::tryOpen(product->handle(), name);
        if (key && key->readString("") == "LINKENGINE") return productPath(name);
    }
    return std::nullopt;
}

HRESULT askToWriteSettings(const CLSID& engine)
{
    ComPtr<ILinkBroker> broker;
    const HRESULT hr = CoCreateInstance(engine, nullptr, CLSCTX_ALL, IID_ILinkBroker, broker.putVoid());
    if (FAILED(hr)) return hr;
    return broker->CreateNewUserConfig();
}

HRESULT openFromEngineKey(const std::string& path, bool refresh, IStorage** storage)
{
    if (refresh) {
        const auto key = openUserKey(path);
        const auto engine = key ? GUID::parse(key->readString("GUID").value_or("")) : std::nullopt;
        if (engine) askToWriteSettings(*engine); // the cache as it is still serves when the rebuild fails
    }
    const auto key = openUserKey(path);
    const auto cache = key ? key->readString("LinkCache") : std::nullopt;
    if (!cache || cache->empty()) return E_FAIL;
    return StgOpenStorage(cache->c_str(), nullptr, STGM_TRANSACTED | STGM_READ | STGM_SHARE_DENY_NONE, nullptr, 0,
                          storage);
}

} // namespace

HRESULT openLinkCache(bool refresh, std::vector<CLSID>& linkEngines, IStorage** storage)
{
    if (const auto path = engineKeyPath()) return openFromEngineKey(*path, refresh, storage);

    linkEngines = kf::com::classesImplementingCategory(CATID_KeyfoldLinkEngine);
    HRESULT lastFailure = E_FAIL;
    bool written = false;
    for (const CLSID& engine : linkEngines) {
        const HRESULT hr = askToWriteSettings(engine);
        if (SUCCEEDED(hr))
            written = true;
        else
            lastFailure = hr;
    }
    if (!written) return lastFailure;
    // The engine has just built its cache: open it without asking for another rebuild.
    const auto path = engineKeyPath();
    return path ? openFromEngineKey(*path, false, storage) : E_FAIL;
}

} // namespace kf::settings
