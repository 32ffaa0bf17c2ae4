#pragma once
// Test support: acting as another account of the machine, for tests of what one account can do to another's
// files and objects. Only root can take another uid, so such tests skip when not run as root.
#include <sys/types.h>

namespace kf::testing {

// Made-up accounts that no real user has.
constexpr uid_t kOtherAccount = 54321;
constexpr uid_t kThirdAccount = 54322;

// Whether this process may become another account (it runs as root).
bool canBecomeOtherAccounts();
// In a forked child: becomes the account for good (uid and gid the same number), a member of the group
// `scanner` too when inScannerGroup and that group exists. Ends the child with 97 when it cannot.
void becomeAccount(uid_t account, bool inScannerGroup);

} // namespace kf::testing
