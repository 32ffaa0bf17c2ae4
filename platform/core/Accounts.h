#pragma once
// The machine's user accounts, and work done as one of them in a child process: a tool run by root
// changes a user's files as that user, so they never gain files owned by root.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kf::core {

struct Account {
    unsigned uid = 0;
    unsigned gid = 0;
    std::string name;
    std::filesystem::path home;
};

// Every account of the password database.
std::vector<Account> listAccounts();
// The owner of a file (not following a final symbolic link), or nothing when it cannot be read.
std::optional<unsigned> fileOwner(const std::filesystem::path& file);
bool isSuperUser();

// Runs work in a child process that has taken on uid with its groups and primary group (from the password
// database; the gid of nobody's group stays when the account is unknown), with HOME set to home and
// XDG_DATA_HOME removed when home is not empty. Standard output is flushed before and in the child.
// Answers work's result (0 to 255), or -1 when the child could not become the user, threw, or died.
int runAsUser(unsigned uid, const std::filesystem::path& home, const std::function<int()>& work);

} // namespace kf::core
