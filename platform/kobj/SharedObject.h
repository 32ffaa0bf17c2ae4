#pragma once
// The state of one kernel object as it lies in shared memory, and the operations on it. Every field
// below the lock is read and written only while the lock is held. The lock is a robust process-shared
// mutex: when its holder dies, the next locker repairs the state (entries of dead processes are
// dropped, counters brought back into range) before going on, so a crash never leaves it corrupt.
#include "platform/kobj/Doorbell.h"
#include "platform/kobj/Identity.h"
#include "platform/core/Types.h"

#include <chrono>
#include <cstdint>
#include <pthread.h>
#include <string>
#include <vector>

namespace kf::kobj {

enum class ObjectType : std::uint32_t { Event = 1, Mutex = 2, Semaphore = 3 };

constexpr std::uint32_t kObjectMagic = 0x424F464B; // "KFOB"
constexpr std::uint32_t kObjectVersion = 1;
constexpr std::size_t kMaxHolders = 64;
constexpr std::size_t kMaxWaiters = 64;

// A process that has the object open, with the number of its handles.
struct Holder {
    std::int32_t pid;
    std::uint32_t handles;
    std::uint64_t pidStart;
};

// A thread waiting on the object: where its doorbell is and which index the object has in its wait.
struct WaiterSlot {
    std::int32_t pid;           // 0 = free
    std::uint32_t bell;         // doorbell index in that process's table
    std::uint64_t pidStart;
    std::uint64_t tableId;      // the doorbell table's random id
    std::uint64_t ticket;       // arrival order
    std::uint32_t generation;   // which wait of that thread
    std::uint32_t index;        // the object's place in that wait
    std::uint32_t tid;
    std::uint32_t reserved;
    std::uint64_t tidStart;
};

struct SharedObject {
    std::uint32_t magic;
    std::uint32_t version;
    ObjectType type;
    std::uint32_t dead;         // set (under the lock) before the file is removed: openers start again
    pthread_mutex_t lock;

    std::uint32_t manualReset;  // event
    std::uint32_t signalled;    // event
    std::int32_t count;         // semaphore
    std::int32_t maximum;       // semaphore
    std::int32_t ownerPid;      // mutex: 0 when free
    std::uint32_t ownerTid;
    std::uint64_t ownerPidStart;
    std::uint64_t ownerTidStart;
    std::uint32_t recursion;
    std::uint32_t wakes;        // futex word, used atomically without the lock: see wakeCount()
    std::uint64_t nextTicket;

    Holder holders[kMaxHolders];
    WaiterSlot waiters[kMaxWaiters];
    std::uint32_t nameLength;
    char name[1024];
};

// How a new object starts.
struct InitialState {
    ObjectType type = ObjectType::Event;
    bool manualReset = false;
    bool signalled = false;
    std::int32_t count = 0;
    std::int32_t maximum = 1;
    bool owned = false;         // mutex: owned by the creating thread
};

// The object's wake count: bumped, and its sleepers woken, after a change that could not ring a waiter
// (one whose wait table is another account's, which the changer may not map). Waits on an object that other
// accounts may use sleep on this word besides their doorbell.
std::uint32_t wakeCount(SharedObject& object);

// Fills a fresh object (not yet visible to anybody): the lock, the state and the name.
void initialiseObject(SharedObject& object, const InitialState& initial, const std::string& name);

// How long a caller waits for an object's lock. The lock is held only for a few reads and writes, so a
// lock not had by then is held by a stopped or hostile process.
constexpr std::chrono::milliseconds kObjectLockBound{5000};

// Holds the object's lock for its lifetime; repairs the state when the last holder of the lock died.
// Throws HResultError (ERROR_TIMEOUT, naming the object) when the lock is not had within `bound`.
class ObjectLock {
public:
    explicit ObjectLock(SharedObject& object, std::chrono::milliseconds bound = kObjectLockBound);
    ~ObjectLock();
    ObjectLock(const ObjectLock&) = delete;
    ObjectLock& operator=(const ObjectLock&) = delete;
private:
    SharedObject& m_object;
};

// Whether a wait by `me` could take the object now.
enum class Availability { Available, Abandoned, Busy, HeldByOther };
Availability availability(const SharedObject& object, const Identity& me);
// Takes the object for `me` (after availability said it may): consumes an auto-reset signal or a
// count, or makes `me` the mutex's owner (again, for a recursive take).
void take(SharedObject& object, const Identity& me);

// Holders. addHolder answers false when the table is full.
bool addHolder(SharedObject& object, const Identity& me);
void removeHolder(SharedObject& object, const Identity& me);
// Drops holders and waiters of processes that no longer run; answers how many holders remain.
std::size_t reapDeadProcesses(SharedObject& object);
std::size_t holderCount(const SharedObject& object);
std::size_t waiterCount(const SharedObject& object);

// Waiters. addWaiter answers false when the table is full. A waiter that runs but cannot be rung keeps its
// slot, so that every later change bumps the wake count again.
bool addWaiter(SharedObject& object, const Identity& me, const ThreadBell& bell, std::uint32_t generation,
               std::uint32_t index);
void removeWaiter(SharedObject& object, const Identity& me, const ThreadBell& bell, std::uint32_t generation);

// Changes of state by their owners. Each takes the lock, hands what it frees (a signal, counts, the
// mutex) to the waiters in arrival order, each of which then stops waiting, and rings them.
void setEvent(SharedObject& object);
void resetEvent(SharedObject& object);
// ERROR_NOT_OWNER when `me` does not own the mutex.
DWORD releaseMutex(SharedObject& object, const Identity& me);
// ERROR_TOO_MANY_POSTS (and no change) when the count would pass the maximum.
DWORD releaseSemaphore(SharedObject& object, std::int32_t count, std::int32_t* previous);

// The object's name as it was given (without "Global\"), cut to the name field.
std::string objectName(const SharedObject& object);

// Whether the calling thread owns the mutex.
bool ownsMutex(const SharedObject& object, const Identity& me);

} // namespace kf::kobj
