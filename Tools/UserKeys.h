#pragma once
// The per-user keys of one scanner model, deleted in every user's settings store. Each account's store is
// changed by a child process running as that account, reached from its home without following a symbolic
// link, every folder and the store its own: no store gains files of another account, and no account can
// lead the change to a store that is not its own.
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
    int deleted = 0;                   // keys deleted over all stores
    std::vector<std::string> unchanged; // the stores that exist but could not be changed
};
// Every store that exists. As root: each account's of the account list (listAccounts(), whose test
// stand-in is honoured below KEYFOLD_ROOT), changed as that account; without root, or below KEYFOLD_ROOT
// without such a list, the caller's own store only, which must be the caller's. Prints a line for each
// deleted key and for each store that could not be changed, with the reason.
UserKeysResult deleteModelKeysOfAllUsers(std::string_view model);

} // namespace kf::tools
