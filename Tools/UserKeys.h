#pragma once
// The per-user keys of one scanner model, deleted in every user's settings store. Each user's store is
// changed by a child process running as that user, so a store never gains files owned by another user.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kf::tools {

// Whether a subkey of the product key belongs to the model: its name begins with the model name (case
// ignored). The keys every user has whatever the scanner (LinkProfiles, LinkBroker 4.0, OnLineUpdates)
// never do.
bool isModelKey(std::string_view keyName, std::string_view model);

// Deletes the model's keys below the current user's product key; prints each deleted key. Answers the
// number deleted. Throws HResultError when the store cannot be read.
int deleteModelKeysOfCurrentUser(std::string_view model);

struct UserKeysResult {
    int deleted = 0;      // keys deleted over all stores
    bool failed = false;  // a store could not be changed
};
// Every store that exists: below KEYFOLD_ROOT its one store; else each account's of the password database
// (only the caller's own when it is not root). As root, each store is changed as its owner.
UserKeysResult deleteModelKeysOfAllUsers(std::string_view model);

} // namespace kf::tools
