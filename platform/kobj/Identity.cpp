/*
 * Answers who the calling thread is from a per-thread cache, and whether a process or thread still
 * runs.
 */
#include "platform/kobj/Identity.h"

#include "platform/core/Process.h"

#include <unistd.h>

namespace kf::kobj {

const Identity& currentIdentity()
{
    thread_local Identity identity;
    const int pid = static_cast<int>(::getpid());
    // A forked child inherits its parent's cached copy; the changed pid has all four fields read
    // again.
    if (identity.pid != pid) {
        identity.pid = pid;
        identity.pidStart = kf::core::processStartTime(pid).value_or(0);
        identity.tid = kf::core::currentThreadId();
        identity.tidStart = kf::core::threadStartTime(pid, identity.tid).value_or(0);
    }
    return identity;
}

bool isAlive(int pid, std::uint64_t pidStart)
{
    if (pid == currentIdentity().pid && pidStart == currentIdentity().pidStart) return true;
    return kf::core::isProcessAlive(pid, pidStart);
}

bool isThreadAlive(int pid, unsigned tid, std::uint64_t tidStart)
{
    const auto start = kf::core::threadStartTime(pid, tid);
    // A different start means the tid was reused.
    return start && *start == tidStart;
}

} // namespace kf::kobj
