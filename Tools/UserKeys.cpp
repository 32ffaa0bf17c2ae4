#include "Tools/UserKeys.h"

#include "platform/core/Accounts.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"
#include "settings/ProductKey.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kf::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFixedKeys[] = {"LinkProfiles", "LinkBroker 4.0", "OnLineUpdates"};

// Where an account's store lies below its home, as the registry finds it without XDG_DATA_HOME.
const fs::path kDataFolder = ".local/share";
const fs::path kStoreFolder = "Trevalon/Keyfold 4.0";
constexpr const char* kStoreFile = "registry.db";

// Exit codes of the child that changes one account's store: the number of deleted keys, or one of these.
constexpr int kMostCounted = 200;
constexpr int kNoStore = 201;
constexpr int kRefused = 202;

int refuse(const fs::path& store, const std::string& why)
{
    std::printf("Cannot change %s: %s\n", store.string().c_str(), why.c_str());
    return kRefused;
}

// Runs in a child as the account: the store below its home, opened one name at a time without following
// a link, every folder and the file the account's own; the registry then opens it through the checked
// folder. Answers the number of deleted keys, kNoStore or kRefused.
int changeStoreOfAccount(const kf::core::Account& account, std::string_view model)
{
    const fs::path store = account.home / kDataFolder / kStoreFolder / kStoreFile;
    std::string why;
    bool notFound = false;
    const auto data = kf::core::openFolderOwnedBy(account.home, kDataFolder, account.uid, why, notFound);
    if (!data) return notFound ? kNoStore : refuse(store, why);
    const auto folder = kf::core::openFolderOwnedBy(*data, kStoreFolder, account.uid, why, notFound);
    if (!folder) return notFound ? kNoStore : refuse(store, why);
    why = kf::core::checkFileOwnedBy(*folder, kStoreFile, account.uid, notFound);
    if (notFound) return kNoStore;
    if (!why.empty()) return refuse(store, why);
    // The registry finds the user's store below XDG_DATA_HOME, here the folder just checked. (This child
    // has one thread, so changing its environment is safe.)
    ::unsetenv("KEYFOLD_ROOT");
    ::setenv("XDG_DATA_HOME", data->c_str(), 1);
    try {
        return std::min(deleteModelKeysOfCurrentUser(model), kMostCounted);
    } catch (const std::exception& e) {
        return refuse(store, e.what());
    }
}

// The caller's own store, changed in this process; it must be the caller's.
int changeOwnStore(std::string_view model)
{
    const fs::path store = kf::registry::userDatabasePath();
    bool notFound = false;
    const std::string why = kf::core::checkFileOwnedBy(store.parent_path(), store.filename().string(),
                                                       kf::core::currentUserId(), notFound);
    if (notFound) return kNoStore;
    if (!why.empty()) return refuse(store, why);
    try {
        return deleteModelKeysOfCurrentUser(model);
    } catch (const std::exception& e) {
        return refuse(store, e.what());
    }
}

void count(UserKeysResult& result, int outcome, const fs::path& store)
{
    if (outcome == kNoStore) return;
    if (outcome < 0 || outcome == kRefused) result.unchanged.push_back(store.string());
    else result.deleted += outcome;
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
    if (!kf::core::isSuperUser() || (!kf::core::keyfoldRoot().empty() && !kf::core::hasTestAccounts())) {
        count(result, changeOwnStore(model), kf::registry::userDatabasePath());
        return result;
    }
    for (const auto& account : kf::core::listAccounts()) {
        if (account.home.empty() || !account.home.is_absolute()) continue;
        // Never as root for another account's home: the child takes on the account the home belongs to.
        const int outcome = kf::core::runAsAccount(account, [&] { return changeStoreOfAccount(account, model); });
        count(result, outcome, account.home / kDataFolder / kStoreFolder / kStoreFile);
    }
    return result;
}

} // namespace kf::tools
