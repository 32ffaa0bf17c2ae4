/*
 * Chooses one of two registry keys, reads a single string from it, and turns a registry error into
 * an empty result.
 */
#include "shared/SendToApplication.h"

#include "platform/core/HResult.h"
#include "platform/registry/Registry.h"

namespace kf::shared {
namespace {

constexpr const char* kGlobalSettingsKey = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\Send To Application Link";
constexpr std::size_t kMaxPathBytes = 259;

} // namespace

std::optional<std::string> SendToApplicationPath(const std::string& linkConfig, const std::string& customProfilePath)
{
    // customProfilePath counts only together with a linkConfig: "A\B" and "C" give "A\B\C".
    const std::string path = linkConfig.empty() ? std::string(kGlobalSettingsKey) : customProfilePath + "\\" + linkConfig;
    try {
        const auto key = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, path);
        if (!key) return std::nullopt;
        auto value = key->readString("sta_appPath");
        // An overlong path is refused, not cut, because a cut path would name something else.
        if (!value || value->size() > kMaxPathBytes) return std::nullopt;
        return value;
    } catch (const kf::core::HResultError&) {
        return std::nullopt;
    }
}

} // namespace kf::shared
