#pragma once
// Access to object files. A new file is readable and writable by its owner only; a machine-wide one
// also by the `scanner` group when that group exists (and the creator may give files to it). An existing
// file is used only when it looks exactly like that: another owner, other modes or any access for
// everybody else mean somebody else made it, and it is refused. Root shares nothing and uses only files
// of its own that nobody else may write: it never maps or waits on what another account can change.
#include "platform/core/Types.h"

#include <sys/stat.h>

namespace kf::kobj {

// Gives a file this process just created its access.
void applyAccess(int fd, bool machineWide);
// ERROR_SUCCESS when the opened file may be used, ERROR_ACCESS_DENIED otherwise.
DWORD checkAccess(const struct stat& status, bool machineWide);

} // namespace kf::kobj
