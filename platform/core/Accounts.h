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

// Every account of the password database. For tests with made-up accounts, a file in its format named by
// KEYFOLD_ACCOUNTS stands in for it, but only below the KEYFOLD_ROOT in effect and only when the caller
// alone may change that file (owned by the caller, written by nobody else), so nobody can hand a program
// run by another account a list of their own.
std::vector<Account> listAccounts();
// Whether listAccounts() answers the test stand-in.
bool hasTestAccounts();
// The owner of a file (not following a final symbolic link), or nothing when it cannot be read.
std::optional<unsigned> fileOwner(const std::filesystem::path& file);
bool isSuperUser();

// Runs work in a child process that has taken on uid with its groups and primary group (from the password
// database; the gid of nobody's group stays when the account is unknown), with HOME set to home and
// XDG_DATA_HOME removed when home is not empty. Standard output is flushed before and in the child.
// Answers work's result (0 to 255), or -1 when the child could not become the user, threw, or died.
int runAsUser(unsigned uid, const std::filesystem::path& home, const std::function<int()>& work);
// The same for an account as listAccounts() gives it: its uid, its own primary group and the groups the
// group database gives its name, HOME set to its home and XDG_DATA_HOME removed.
int runAsAccount(const Account& account, const std::function<int()>& work);

// Opens a folder below base, one name at a time, never following a symbolic link below base; base and every
// folder on the way must belong to owner. Answers a path that names the opened folder itself for the rest of
// the process's life (the open folder's entry in /proc/self/fd), or nothing with why set to a text naming
// what was refused; notFound when a name on the way does not exist (then nothing is refused).
std::optional<std::filesystem::path> openFolderOwnedBy(const std::filesystem::path& base,
                                                       const std::filesystem::path& relative, unsigned owner,
                                                       std::string& why, bool& notFound);
// Whether name in folder is a regular file of owner that the caller can read and write, opened without
// following a symbolic link: empty when it is, else why not (notFound when it does not exist).
std::string checkFileOwnedBy(const std::filesystem::path& folder, const std::string& name, unsigned owner, bool& notFound);

} // namespace kf::core
