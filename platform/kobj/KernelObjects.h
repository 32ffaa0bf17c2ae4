#pragma once
// Events, mutexes and semaphores shared between processes, and waits on them, with the names, arguments
// and error codes that component code is written against.
//
// Names: "Global\X" is machine-wide, any other name ("Local\X" or "X") belongs to the calling user.
// Names are case-sensitive; the namespace keyword is not. Everything moves with KEYFOLD_ROOT: processes
// with different roots never see each other's objects. A null or empty name makes an object that only
// this process can reach.
//
// Lifetime: a named object exists while a running process holds a handle to it. A process that ends
// without closing its handles, even by a crash, stops holding them; the next create, open or listing
// of the object notices, and when nobody else holds it, it is gone. Opening an existing object is
// therefore a sound test for a running peer.
//
// Access: whatever security is asked for, a new object can be used by its creating user only, plus the
// `scanner` group for machine-wide objects when that group exists. An existing object made by anybody
// else (or with other access) is refused with ERROR_ACCESS_DENIED, so nobody can slip an object of
// theirs under a name. Handles are never inherited by child programs.
//
// Failures answer 0 (or FALSE, or WAIT_FAILED) and leave the reason for GetLastError().
#include "platform/core/HResult.h"
#include "platform/core/LastError.h"
#include "platform/core/Types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A handle of this process: a 32-bit number, 0 = none.
using HANDLE = std::uint32_t;

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Access rights as callers ask for them; every handle has all rights to its object.
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;
constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
constexpr DWORD MUTEX_ALL_ACCESS = 0x1F0001;
constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002;
constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x1F0003;

// Security of a new object, as callers pass it. Its content does not change the access an object gets
// (see above), and bInheritHandle is ignored.
struct SECURITY_ATTRIBUTES {
    DWORD nLength = sizeof(SECURITY_ATTRIBUTES);
    void* lpSecurityDescriptor = nullptr;
    BOOL bInheritHandle = FALSE;
};

// Create*: makes the object, or opens the existing one of that name (then GetLastError() answers
// ERROR_ALREADY_EXISTS and the initial state given is ignored; otherwise ERROR_SUCCESS). An existing
// object of another kind answers 0 with ERROR_INVALID_HANDLE.
// Open*: opens an existing object only; ERROR_FILE_NOT_FOUND when there is none.
HANDLE CreateEvent(const SECURITY_ATTRIBUTES* security, BOOL manualReset, BOOL initialState, const char* name);
HANDLE OpenEvent(DWORD access, BOOL inheritHandle, const char* name);
// Signals the event: an auto-reset event lets exactly one wait through (at once, when one is waiting),
// a manual-reset event every wait until it is reset.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// A mutex is owned by a thread, which may take it again (each take needs its release). When the owning
// thread ends without releasing it, the next wait gets it with WAIT_ABANDONED_0 + index.
HANDLE CreateMutex(const SECURITY_ATTRIBUTES* security, BOOL initialOwner, const char* name);
HANDLE OpenMutex(DWORD access, BOOL inheritHandle, const char* name);
// FALSE with ERROR_NOT_OWNER when the calling thread does not own it.
BOOL ReleaseMutex(HANDLE mutex);

// 0 <= initialCount <= maximumCount, maximumCount > 0, else ERROR_INVALID_PARAMETER.
HANDLE CreateSemaphore(const SECURITY_ATTRIBUTES* security, LONG initialCount, LONG maximumCount, const char* name);
HANDLE OpenSemaphore(DWORD access, BOOL inheritHandle, const char* name);
// Adds count (> 0) and answers the count before in *previousCount (may be null). A release that would
// pass the maximum fails with ERROR_TOO_MANY_POSTS and changes nothing.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG count, LONG* previousCount);

BOOL CloseHandle(HANDLE handle);

// Waits until the object is signalled (and takes it: an auto-reset signal, a semaphore count, the
// mutex), or the time-out in milliseconds passes (WAIT_TIMEOUT), INFINITE for none.
DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs);
// Waits until any one of the objects is signalled and answers WAIT_OBJECT_0 + its index (the lowest
// index when several are), taking only that one. Any number of handles; waitAll must be FALSE
// (ERROR_NOT_SUPPORTED otherwise). With 128 handles or more, WAIT_ABANDONED_0 + index would overlap
// other answers: such a wait answers WAIT_OBJECT_0 + index for an abandoned mutex too and tells it by
// GetLastError() == ERROR_ABANDONED_WAIT_0 (ERROR_SUCCESS otherwise).
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs);

namespace kf::kobj {

enum class ObjectKind { Event, Mutex, Semaphore };

// One existing named object, as listed.
struct ObjectInfo {
    std::string name;            // with "Global\" for machine-wide objects
    ObjectKind kind = ObjectKind::Event;
    bool manualReset = false;    // event
    bool signalled = false;      // event; for a semaphore count > 0, for a mutex free
    LONG count = 0;              // semaphore
    LONG maximum = 0;            // semaphore
    int ownerPid = 0;            // mutex: the owning process, 0 when free
    unsigned holders = 0;        // processes holding it open
    unsigned waiters = 0;        // threads waiting on it
};

// The named objects that exist now, machine-wide ones first, then the user's, each sorted by name. Sweeps
// leftovers first, as removeLeftovers() does.
std::vector<ObjectInfo> listObjects();
// Removes what processes of this user that no longer run left in the shared-memory folder (killed
// processes never close their handles): objects nobody running holds any more, of every namespace and
// KEYFOLD_ROOT, wait tables and half-made objects. The device service does it as it starts.
void removeLeftovers();
// Opens an existing named object of any kind (0 and ERROR_FILE_NOT_FOUND when there is none).
HANDLE openAnyObject(const char* name);
// The kind of the object behind a handle, or nothing for an invalid handle.
std::optional<ObjectKind> objectKind(HANDLE handle);

} // namespace kf::kobj
