#include "platform/kobj/ProcessLock.h"

#include <pthread.h>

namespace kf::kobj {
namespace {

std::mutex* g_lock = nullptr;

void lockBeforeFork() { g_lock->lock(); }
void unlockAfterFork() { g_lock->unlock(); }

} // namespace

std::mutex& processLock()
{
    static std::mutex* lock = [] {
        g_lock = new std::mutex; // never destroyed: threads may still wait while the process exits
        ::pthread_atfork(lockBeforeFork, unlockAfterFork, unlockAfterFork);
        return g_lock;
    }();
    return *lock;
}

} // namespace kf::kobj
