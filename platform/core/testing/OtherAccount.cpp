/*
 * Gives up root for another account, for good, in a forked test child.
 */
#include "platform/core/testing/OtherAccount.h"

#include <grp.h>
#include <unistd.h>
#include <vector>

namespace kf::testing {

bool canBecomeOtherAccounts() { return ::geteuid() == 0; }

void becomeAccount(uid_t account, bool inScannerGroup)
{
    std::vector<gid_t> groups;
    if (inScannerGroup)
        if (const group* scanner = ::getgrnam("scanner")) groups.push_back(scanner->gr_gid);
    const gid_t gid = static_cast<gid_t>(account);
    // Groups and gid go before the uid: once the uid is no longer root's, the process may not
    // change them.
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(account, account, account) != 0)
        ::_exit(97);
}

} // namespace kf::testing
