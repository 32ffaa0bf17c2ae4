#include "platform/core/Accounts.h"

#include "platform/core/SpecialFolders.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kf::core {

namespace {

// The test stand-in for the password database, when KEYFOLD_ACCOUNTS names one that may be used.
std::optional<std::vector<Account>> accountsOfTestFile()
{
    const char* named = std::getenv("KEYFOLD_ACCOUNTS");
    const std::filesystem::path root = keyfoldRoot();
    if (!named || !*named || root.empty()) return std::nullopt;
    const std::filesystem::path file = std::filesystem::path(named).lexically_normal();
    const auto inside = file.lexically_relative(root);
    if (!file.is_absolute() || inside.empty() || *inside.begin() == "..") return std::nullopt;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    FILE* stream = ::fdopen(fd, "r");
    if (!stream) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<Account> accounts;
    while (const passwd* entry = ::fgetpwent(stream))
        accounts.push_back({entry->pw_uid, entry->pw_gid, entry->pw_name ? entry->pw_name : "", entry->pw_dir ? entry->pw_dir : ""});
    std::fclose(stream);
    return accounts;
}

// Why a folder or file opened on the way may not be used, or empty.
std::string refusal(int fd, unsigned owner, bool wantFolder)
{
    struct stat info{};
    if (::fstat(fd, &info) != 0) return "cannot be examined";
    if (wantFolder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return wantFolder ? "is no folder" : "is no regular file";
    if (info.st_uid != owner) return "belongs to uid " + std::to_string(info.st_uid);
    return {};
}

} // namespace

bool hasTestAccounts() { return accountsOfTestFile().has_value(); }

std::vector<Account> listAccounts()
{
    if (auto accounts = accountsOfTestFile()) return std::move(*accounts);
    std::vector<Account> accounts;
    setpwent();
    while (const passwd* entry = getpwent())
        accounts.push_back({entry->pw_uid, entry->pw_gid, entry->pw_name ? entry->pw_name : "", entry->pw_dir ? entry->pw_dir : ""});
    endpwent();
    return accounts;
}

std::optional<std::filesystem::path> openFolderOwnedBy(const std::filesystem::path& base,
                                                       const std::filesystem::path& relative, unsigned owner,
                                                       std::string& why, bool& notFound)
{
    notFound = false;
    why.clear();
    std::filesystem::path reached = base;
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        notFound = errno == ENOENT;
        why = reached.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // A folder of another owner is remembered, and the walk goes on: a folder that does not exist further
    // down means there is nothing to refuse (an account whose home is a system folder has no store).
    std::string refused = refusal(fd, owner, true);
    if (!refused.empty()) refused = reached.string() + " " + refused;
    for (const auto& name : relative) {
        reached /= name;
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(fd);
        if (next < 0) {
            notFound = error == ENOENT;
            why = notFound && !refused.empty() ? refused
                  : error == ELOOP || error == ENOTDIR ? reached.string() + " is a symbolic link or no folder"
                                                      : reached.string() + ": " + std::strerror(error);
            return std::nullopt;
        }
        fd = next;
        if (const std::string wrong = refusal(fd, owner, true); !wrong.empty() && refused.empty())
            refused = reached.string() + " " + wrong;
    }
    if (!refused.empty()) {
        ::close(fd);
        why = refused;
        return std::nullopt;
    }
    // Kept open on purpose: the path below names this very folder for as long as the descriptor lives.
    return std::filesystem::path("/proc/self/fd") / std::to_string(fd);
}

std::string checkFileOwnedBy(const std::filesystem::path& folder, const std::string& name, unsigned owner, bool& notFound)
{
    notFound = false;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return "its folder cannot be opened: " + std::string(std::strerror(errno));
    // O_NONBLOCK: a FIFO in the store's place must not hold the caller until somebody writes to it.
    const int fd = ::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int error = errno;
    ::close(dir);
    if (fd < 0) {
        notFound = error == ENOENT;
        return error == ELOOP ? "is a symbolic link" : std::strerror(error);
    }
    const std::string refused = refusal(fd, owner, false);
    ::close(fd);
    return refused;
}

std::optional<unsigned> fileOwner(const std::filesystem::path& file)
{
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
    return info.st_uid;
}

bool isSuperUser() { return ::geteuid() == 0; }

namespace {

// Runs work in a forked child once become has made it the account (become answers false when it could not),
// with HOME set to home when one is given; answers work's result (0 to 254), or -1.
int runInChild(const std::function<bool()>& become, const std::optional<std::filesystem::path>& home,
               const std::function<int()>& work)
{
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (!become()) _exit(255);
        if (home) {
            ::setenv("HOME", home->c_str(), 1);
            ::unsetenv("XDG_DATA_HOME");
        }
        int result = 255;
        try {
            result = work();
        } catch (...) {
            result = 255;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(result < 0 || result > 254 ? 255 : result);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status);
}

} // namespace

int runAsUser(unsigned uid, const std::filesystem::path& home, const std::function<int()>& work)
{
    // The account is looked up before the fork: the child makes only plain system calls before the work.
    const passwd* account = ::getpwuid(uid);
    const std::string name = account && account->pw_name ? account->pw_name : "";
    gid_t gid = account ? account->pw_gid : static_cast<gid_t>(::getgid());
    gid_t groups[NGROUPS_MAX];
    int groupCount = 0;
    if (account) {
        groupCount = NGROUPS_MAX;
        if (::getgrouplist(name.c_str(), gid, groups, &groupCount) < 0) groupCount = 0;
    }
    const auto become = [&] {
        if (::geteuid() == 0 &&
            (::setgroups(static_cast<std::size_t>(groupCount), groups) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            return false;
        return ::getuid() == uid;
    };
    return runInChild(become, home.empty() ? std::nullopt : std::optional(home), work);
}

int runAsAccount(const Account& account, const std::function<int()>& work)
{
    // Looked up before the fork: the child makes only plain system calls before the work.
    gid_t groups[NGROUPS_MAX];
    int groupCount = NGROUPS_MAX;
    if (::getgrouplist(account.name.c_str(), account.gid, groups, &groupCount) < 0 || groupCount < 1) {
        groups[0] = account.gid;
        groupCount = 1;
    }
    const auto become = [&] {
        if (::geteuid() == 0 && (::setgroups(static_cast<std::size_t>(groupCount), groups) != 0 ||
                                 ::setresgid(account.gid, account.gid, account.gid) != 0 ||
                                 ::setresuid(account.uid, account.uid, account.uid) != 0))
            return false;
        return ::getuid() == account.uid && ::geteuid() == account.uid;
    };
    return runInChild(become, account.home, work);
}

} // namespace kf::core
