#include "platform/core/Accounts.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace kf::core {

std::vector<Account> listAccounts()
{
    std::vector<Account> accounts;
    setpwent();
    while (const passwd* entry = getpwent())
        accounts.push_back({entry->pw_uid, entry->pw_gid, entry->pw_name ? entry->pw_name : "", entry->pw_dir ? entry->pw_dir : ""});
    endpwent();
    return accounts;
}

std::optional<unsigned> fileOwner(const std::filesystem::path& file)
{
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
    return info.st_uid;
}

bool isSuperUser() { return ::geteuid() == 0; }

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
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(static_cast<std::size_t>(groupCount), groups) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            _exit(255);
        if (::getuid() != uid) _exit(255);
        if (!home.empty()) {
            ::setenv("HOME", home.c_str(), 1);
            ::unsetenv("XDG_DATA_HOME");
        }
        int result = 255;
        try {
            result = work();
        } catch (...) {
            result = 255;
        }
        std::fflush(stdout);
        _exit(result < 0 || result > 254 ? 255 : result);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status);
}

} // namespace kf::core
