#include "Tools/UserKeys.h"

#include "platform/core/Accounts.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"
#include "settings/ProductKey.h"

#include <algorithm>
#include <cstdio>

namespace kf::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFixedKeys[] = {"LinkProfiles", "LinkBroker 4.0", "OnLineUpdates"};

struct Store {
    fs::path file;
    fs::path home;  // empty for the caller's own store
};

std::vector<Store> existingStores()
{
    std::error_code error;
    const fs::path own = kf::registry::userDatabasePath();
    if (!kf::core::keyfoldRoot().empty() || !kf::core::isSuperUser()) {
        if (fs::exists(own, error)) return {{own, {}}};
        return {};
    }
    // The store's place below a home folder, as the registry finds it without XDG_DATA_HOME.
    const fs::path relative = fs::path(".local/share/Trevalon/Keyfold 4.0") / own.filename();
    std::vector<Store> stores;
    for (const auto& account : kf::core::listAccounts()) {
        if (account.home.empty()) continue;
        const fs::path file = account.home / relative;
        if (fs::exists(file, error)) stores.push_back({file, account.home});
    }
    return stores;
}

} // namespace

bool isModelKey(std::string_view keyName, std::string_view model)
{
    for (const std::string_view fixed : kFixedKeys)
        if (kf::core::equalsNoCase(keyName, fixed)) return false;
    return !model.empty() && kf::core::startsWithNoCase(keyName, model);
}

int deleteModelKeysOfCurrentUser(std::string_view model)
{
    auto product = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, kf::settings::kProductKey, KEY_ALL_ACCESS);
    if (!product) return 0;
    int deleted = 0;
    for (const std::string& name : product->subkeyNames()) {
        if (!isModelKey(name, model)) continue;
        try {
            product->deleteTree(name);
            std::printf("Deleted HKEY_CURRENT_USER\\%s\\%s\n", std::string(kf::settings::kProductKey).c_str(), name.c_str());
            ++deleted;
        } catch (...) {
            // A key that cannot be deleted is passed over.
        }
    }
    return deleted;
}

UserKeysResult deleteModelKeysOfAllUsers(std::string_view model)
{
    UserKeysResult result;
    for (const Store& store : existingStores()) {
        const auto owner = kf::core::fileOwner(store.file);
        int deleted = -1;
        if (!owner) {
            deleted = -1;
        } else if (kf::core::isSuperUser() && (*owner != 0 || !store.home.empty())) {
            // Root changes a user's store only as that user.
            deleted = kf::core::runAsUser(*owner, store.home, [&] { return std::min(deleteModelKeysOfCurrentUser(model), 254); });
        } else {
            try {
                deleted = deleteModelKeysOfCurrentUser(model);
            } catch (...) {
                deleted = -1;
            }
        }
        if (deleted < 0) result.failed = true;
        else result.deleted += deleted;
    }
    return result;
}

} // namespace kf::tools
