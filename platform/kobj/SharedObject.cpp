#include "platform/kobj/SharedObject.h"

#include "platform/core/HResult.h"
#include "platform/core/Log.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

namespace kf::kobj {
namespace {

bool isOwner(const SharedObject& object, const Identity& me)
{
    return object.ownerPid == me.pid && object.ownerPidStart == me.pidStart && object.ownerTid == me.tid &&
           object.ownerTidStart == me.tidStart;
}

void setOwner(SharedObject& object, const Identity& owner)
{
    object.ownerTid = owner.tid;
    object.ownerPidStart = owner.pidStart;
    object.ownerTidStart = owner.tidStart;
    object.recursion = 1;
    object.ownerPid = owner.pid;
}

void clearOwner(SharedObject& object)
{
    object.ownerPid = 0;
    object.ownerTid = 0;
    object.ownerPidStart = 0;
    object.ownerTidStart = 0;
    object.recursion = 0;
}

// Whether a grant could give anything now.
bool hasSomethingToGive(const SharedObject& object)
{
    switch (object.type) {
    case ObjectType::Event: return object.signalled != 0;
    case ObjectType::Semaphore: return object.count > 0;
    case ObjectType::Mutex: return object.ownerPid == 0;
    }
    return false;
}

// Brings the state back into range after a process died holding the lock, halfway through a change.
void repair(SharedObject& object)
{
    reapDeadProcesses(object);
    object.signalled = object.signalled ? 1 : 0;
    object.count = std::clamp(object.count, 0, std::max(object.maximum, 1));
    if (object.ownerPid == 0) clearOwner(object);
    else if (object.recursion == 0) object.recursion = 1;
}

// Who must be woken once the lock is dropped: the doorbells of the waiters given something, and, when a
// waiter could not be rung, every sleeper on the object's wake count.
struct Wakeups {
    std::vector<BellRef> rings;
    bool hasUnreachableWaiter = false;
};

// Hands what the object now has to give to its waiters in arrival order. Lock held.
Wakeups grantWaiters(SharedObject& object)
{
    Wakeups wakeups;
    std::array<WaiterSlot*, kMaxWaiters> order{};
    std::size_t waiting = 0;
    for (auto& waiter : object.waiters)
        if (waiter.pid != 0) order[waiting++] = &waiter;
    std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(waiting),
              [](const WaiterSlot* a, const WaiterSlot* b) { return a->ticket < b->ticket; });
    for (std::size_t i = 0; i < waiting && hasSomethingToGive(object); ++i) {
        WaiterSlot& waiter = *order[i];
        auto bell = findLiveBell(waiter.pid, waiter.pidStart, waiter.tableId, waiter.bell);
        if (!bell) {
            // A waiter whose process has ended must not swallow a signal: its slot goes. One that runs
            // but whose table this process may not map (another account's) looks for itself when the
            // wake count changes; it keeps its slot so that each later change wakes it too.
            if (isAlive(waiter.pid, waiter.pidStart)) wakeups.hasUnreachableWaiter = true;
            else waiter = WaiterSlot{};
            continue;
        }
        // A wait that already ended (satisfied elsewhere or timed out) keeps its slot until the waiter
        // removes it.
        if (!claim(*bell->bell, waiter.generation, waiter.index)) continue;
        take(object, Identity{waiter.pid, waiter.pidStart, waiter.tid, waiter.tidStart});
        waiter = WaiterSlot{};
        wakeups.rings.push_back(std::move(*bell));
    }
    return wakeups;
}

void wakeAll(SharedObject& object, const Wakeups& wakeups)
{
    for (const auto& bell : wakeups.rings) ring(*bell.bell);
    if (wakeups.hasUnreachableWaiter) bumpAndWake(object.wakes);
}

} // namespace

void initialiseObject(SharedObject& object, const InitialState& initial, const std::string& name)
{
    std::memset(&object, 0, sizeof object);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&object.lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
    object.type = initial.type;
    object.manualReset = initial.manualReset ? 1 : 0;
    object.signalled = initial.signalled ? 1 : 0;
    object.count = initial.count;
    object.maximum = initial.maximum;
    if (initial.type == ObjectType::Mutex && initial.owned) setOwner(object, currentIdentity());
    object.nameLength = static_cast<std::uint32_t>(std::min(name.size(), sizeof object.name));
    std::memcpy(object.name, name.data(), object.nameLength);
    object.version = kObjectVersion;
    object.magic = kObjectMagic;
}

std::uint32_t wakeCount(SharedObject& object) { return loadWord(object.wakes); }

std::string objectName(const SharedObject& object)
{
    return std::string(object.name, std::min<std::size_t>(object.nameLength, sizeof object.name));
}

ObjectLock::ObjectLock(SharedObject& object, std::chrono::milliseconds bound) : m_object(object)
{
    // pthread_mutex_timedlock counts on the wall clock; a clock step only moves a bound meant for a lock
    // that is never rightly held that long.
    timespec deadline{};
    ::clock_gettime(CLOCK_REALTIME, &deadline);
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(bound);
    deadline.tv_sec += static_cast<time_t>(whole.count());
    deadline.tv_nsec += static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(bound - whole).count());
    if (deadline.tv_nsec >= 1'000'000'000L) {
        ++deadline.tv_sec;
        deadline.tv_nsec -= 1'000'000'000L;
    }
    // A free lock, or one whose holder died, is taken at once; only a lock another process holds is waited
    // for. (ThreadSanitizer also records a lock taken from a dead holder only through the plain calls.)
    int result = pthread_mutex_trylock(&object.lock);
    if (result == EBUSY) result = pthread_mutex_timedlock(&object.lock, &deadline);
    if (result == ETIMEDOUT) {
        const std::string text = "the lock of kernel object \"" + objectName(object) + "\" was not free within " +
                                 std::to_string(bound.count()) + " ms";
        kf::core::logWarning(text);
        kf::core::throwWin32(ERROR_TIMEOUT, text);
    }
    if (result == EOWNERDEAD) {
        repair(object);
        pthread_mutex_consistent(&object.lock);
    } else if (result != 0) {
        // Only a lock released without repair can get here; nothing this layer does leaves one.
        kf::core::throwWin32(ERROR_INVALID_HANDLE, "kernel object lock unusable");
    }
}

ObjectLock::~ObjectLock() { pthread_mutex_unlock(&m_object.lock); }

Availability availability(const SharedObject& object, const Identity& me)
{
    switch (object.type) {
    case ObjectType::Event: return object.signalled ? Availability::Available : Availability::Busy;
    case ObjectType::Semaphore: return object.count > 0 ? Availability::Available : Availability::Busy;
    case ObjectType::Mutex:
        if (object.ownerPid == 0 || isOwner(object, me)) return Availability::Available;
        // A mutex whose owning thread has ended is abandoned: the next wait gets it, and is told so.
        if (isThreadAlive(object.ownerPid, object.ownerTid, object.ownerTidStart)) return Availability::HeldByOther;
        return Availability::Abandoned;
    }
    return Availability::Busy;
}

void take(SharedObject& object, const Identity& me)
{
    switch (object.type) {
    case ObjectType::Event:
        if (!object.manualReset) object.signalled = 0;
        break;
    case ObjectType::Semaphore: --object.count; break;
    case ObjectType::Mutex:
        if (object.ownerPid != 0 && isOwner(object, me)) ++object.recursion;
        else setOwner(object, me);
        break;
    }
}

bool ownsMutex(const SharedObject& object, const Identity& me) { return object.ownerPid != 0 && isOwner(object, me); }

bool addHolder(SharedObject& object, const Identity& me)
{
    Holder* free = nullptr;
    for (auto& holder : object.holders) {
        if (holder.pid == me.pid && holder.pidStart == me.pidStart) {
            ++holder.handles;
            return true;
        }
        if (holder.pid == 0 && !free) free = &holder;
    }
    if (!free) return false;
    free->handles = 1;
    free->pidStart = me.pidStart;
    free->pid = me.pid;
    return true;
}

void removeHolder(SharedObject& object, const Identity& me)
{
    for (auto& holder : object.holders) {
        if (holder.pid != me.pid || holder.pidStart != me.pidStart) continue;
        if (--holder.handles == 0) holder = Holder{};
        return;
    }
}

std::size_t reapDeadProcesses(SharedObject& object)
{
    std::size_t live = 0;
    for (auto& holder : object.holders) {
        if (holder.pid == 0) continue;
        if (isAlive(holder.pid, holder.pidStart)) ++live;
        else holder = Holder{};
    }
    for (auto& waiter : object.waiters)
        if (waiter.pid != 0 && !isAlive(waiter.pid, waiter.pidStart)) waiter = WaiterSlot{};
    return live;
}

std::size_t holderCount(const SharedObject& object)
{
    return static_cast<std::size_t>(
        std::count_if(std::begin(object.holders), std::end(object.holders), [](const Holder& h) { return h.pid != 0; }));
}

std::size_t waiterCount(const SharedObject& object)
{
    return static_cast<std::size_t>(std::count_if(std::begin(object.waiters), std::end(object.waiters),
                                                  [](const WaiterSlot& w) { return w.pid != 0; }));
}

bool addWaiter(SharedObject& object, const Identity& me, const ThreadBell& bell, std::uint32_t generation,
               std::uint32_t index)
{
    for (auto& waiter : object.waiters) {
        if (waiter.pid != 0) continue;
        waiter.bell = bell.index;
        waiter.pidStart = me.pidStart;
        waiter.tableId = bell.tableId;
        waiter.ticket = object.nextTicket++;
        waiter.generation = generation;
        waiter.index = index;
        waiter.tid = me.tid;
        waiter.tidStart = me.tidStart;
        waiter.pid = me.pid;
        return true;
    }
    return false;
}

void removeWaiter(SharedObject& object, const Identity& me, const ThreadBell& bell, std::uint32_t generation)
{
    for (auto& waiter : object.waiters)
        if (waiter.pid == me.pid && waiter.pidStart == me.pidStart && waiter.tableId == bell.tableId &&
            waiter.bell == bell.index && waiter.generation == generation)
            waiter = WaiterSlot{};
}

void setEvent(SharedObject& object)
{
    Wakeups wakeups;
    {
        ObjectLock lock(object);
        object.signalled = 1;
        wakeups = grantWaiters(object);
    }
    wakeAll(object, wakeups);
}

void resetEvent(SharedObject& object)
{
    ObjectLock lock(object);
    object.signalled = 0;
}

DWORD releaseMutex(SharedObject& object, const Identity& me)
{
    Wakeups wakeups;
    {
        ObjectLock lock(object);
        if (!ownsMutex(object, me)) return ERROR_NOT_OWNER;
        if (--object.recursion > 0) return ERROR_SUCCESS;
        clearOwner(object);
        wakeups = grantWaiters(object);
    }
    wakeAll(object, wakeups);
    return ERROR_SUCCESS;
}

DWORD releaseSemaphore(SharedObject& object, std::int32_t count, std::int32_t* previous)
{
    Wakeups wakeups;
    {
        ObjectLock lock(object);
        if (static_cast<std::int64_t>(object.count) + count > object.maximum) return ERROR_TOO_MANY_POSTS;
        if (previous) *previous = object.count;
        object.count += count;
        wakeups = grantWaiters(object);
    }
    wakeAll(object, wakeups);
    return ERROR_SUCCESS;
}

} // namespace kf::kobj
