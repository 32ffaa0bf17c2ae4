/*
 * Turns the Win32-style calls on events, mutexes and semaphores into work for the handle table,
 * the object store and the wait code. Create and open calls get an object from the store, and
 * handleFor puts it behind a handle number. Later calls find it again by that number: changes go
 * through changeObject, waits through waitOn. Exceptions caught on these paths become last-error
 * codes.
 */
#include "platform/kobj/KernelObjects.h"

#include "platform/kobj/Doorbell.h"
#include "platform/kobj/HandleTable.h"
#include "platform/kobj/MessageWaker.h"
#include "platform/kobj/ObjectStore.h"
#include "platform/kobj/Wait.h"

#include <algorithm>
#include <new>

using namespace kf::kobj;

namespace {

// The most handles one wait takes; far above any real wait, it keeps the answers clear of the
// status values of the doorbell.
constexpr DWORD kMaxWaitHandles = 0x10000;

template <typename T> T fail(DWORD error, T answer)
{
    SetLastError(error);
    return answer;
}

// The Win32 code for the exception being handled.
DWORD currentError() noexcept
{
    // Rethrows the exception in flight to sort it by type, so this may run only inside a catch
    // block; elsewhere it would end the program.
    try {
        throw;
    } catch (const kf::core::HResultError& e) {
        const DWORD code = win32FromHResult(e.hresult());
        return code ? code : ERROR_INVALID_FUNCTION;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        return ERROR_INVALID_FUNCTION;
    }
}

// A new handle for the object just made or opened, leaving status as the last error.
HANDLE handleFor(ObjectPtr object, DWORD status)
{
    // Passed as a copy, since the failure path still needs the object: a named one already counts
    // this process as a holder, and dropHolder takes that back.
    const HANDLE handle = addHandle(object);
    if (!handle) {
        dropHolder(*object);
        return fail<HANDLE>(ERROR_NO_SYSTEM_RESOURCES, 0);
    }
    SetLastError(status);
    return handle;
}

HANDLE createObject(const char* name, const InitialState& initial)
{
    try {
        ObjectPtr object;
        DWORD status = ERROR_SUCCESS;
        if (!name || !*name) {
            object = makeUnnamedObject(initial);
        } else {
            ObjectName parsed;
            if (const DWORD error = parseObjectName(name, parsed)) return fail<HANDLE>(error, 0);
            status = openNamedObject(parsed, initial.type, &initial, object);
            // Both codes come with an object: ERROR_SUCCESS with one just made,
            // ERROR_ALREADY_EXISTS with one found.
            if (status != ERROR_SUCCESS && status != ERROR_ALREADY_EXISTS) return fail<HANDLE>(status, 0);
        }
        return handleFor(std::move(object), status);
    } catch (...) {
        return fail<HANDLE>(currentError(), 0);
    }
}

HANDLE openObject(const char* name, std::optional<ObjectType> type)
{
    if (!name || !*name) return fail<HANDLE>(ERROR_INVALID_PARAMETER, 0);
    try {
        ObjectName parsed;
        if (const DWORD error = parseObjectName(name, parsed)) return fail<HANDLE>(error, 0);
        ObjectPtr object;
        const DWORD status = openNamedObject(parsed, type, nullptr, object);
        // Without an initial state the store makes nothing, so ERROR_ALREADY_EXISTS is the one
        // successful answer.
        if (status != ERROR_ALREADY_EXISTS) return fail<HANDLE>(status, 0);
        return handleFor(std::move(object), ERROR_SUCCESS);
    } catch (...) {
        return fail<HANDLE>(currentError(), 0);
    }
}

// Runs change on the object behind the handle when it is of that type; answers TRUE when change
// answers ERROR_SUCCESS.
template <typename Change> BOOL changeObject(HANDLE handle, ObjectType type, Change change)
{
    // This reference keeps the object mapped while change runs, even if another thread closes the
    // handle meanwhile.
    const ObjectPtr object = findHandle(handle);
    if (!object || object->object->type != type) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    try {
        if (const DWORD error = change(*object->object)) return fail<BOOL>(error, FALSE);
        return TRUE;
    } catch (...) {
        return fail<BOOL>(currentError(), FALSE);
    }
}

DWORD waitOn(DWORD count, const HANDLE* handles, DWORD timeoutMs, MessageWaker* waker)
{
    // An empty handle list is accepted only with a waker; otherwise nothing but the time-out could
    // end the wait.
    if ((count == 0 && !waker) || (count > 0 && !handles) || count > kMaxWaitHandles)
        return fail<DWORD>(ERROR_INVALID_PARAMETER, WAIT_FAILED);
    // All handles are looked up before waiting, so a bad one fails the call with nothing taken;
    // the references keep the objects mapped until the wait ends.
    std::vector<ObjectPtr> objects;
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        objects.push_back(findHandle(handles[i]));
        if (!objects.back()) return fail<DWORD>(ERROR_INVALID_HANDLE, WAIT_FAILED);
    }
    std::uint32_t outcome = kTimedOut;
    try {
        outcome = waitForAny(objects, timeoutMs, waker);
    } catch (...) {
        return fail<DWORD>(currentError(), WAIT_FAILED);
    }
    // Past 128 handles an index can look like WAIT_ABANDONED_0 + i or WAIT_TIMEOUT; such waits tell
    // what happened through the last error as well.
    const bool answersOverlap = count + (waker ? 1 : 0) > WAIT_ABANDONED_0;
    // 128 handles without a waker reach at most 0x80 + 127 = 255, still below WAIT_TIMEOUT (258).
    // With a waker the message answer is 128, the same as WAIT_ABANDONED_0, so there the last
    // error has to tell them apart.
    if (outcome == kTimedOut) {
        if (answersOverlap) SetLastError(ERROR_TIMEOUT);
        return WAIT_TIMEOUT;
    }
    if (outcome == kMessage) {
        if (answersOverlap) SetLastError(ERROR_SUCCESS);
        return WAIT_OBJECT_0 + count;
    }
    // The status values had to be handled first, as masking them would give a false index. What is
    // left is an index with the abandoned bit: index 3 of 5 answers 3, or 0x80 + 3 = 131 when
    // abandoned.
    const DWORD index = outcome & ~kAbandonedBit;
    const bool abandoned = (outcome & kAbandonedBit) != 0;
    if (!answersOverlap) return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + index;
    SetLastError(abandoned ? ERROR_ABANDONED_WAIT_0 : ERROR_SUCCESS);
    return WAIT_OBJECT_0 + index;
}

ObjectKind kindOf(ObjectType type)
{
    switch (type) {
    case ObjectType::Mutex: return ObjectKind::Mutex;
    case ObjectType::Semaphore: return ObjectKind::Semaphore;
    case ObjectType::Event: break;
    }
    return ObjectKind::Event;
}

} // namespace

HANDLE CreateEvent(const SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, const char* name)
{
    InitialState initial;
    initial.type = ObjectType::Event;
    initial.manualReset = manualReset != FALSE;
    initial.signalled = initialState != FALSE;
    return createObject(name, initial);
}

HANDLE OpenEvent(DWORD, BOOL, const char* name) { return openObject(name, ObjectType::Event); }

BOOL SetEvent(HANDLE event)
{
    return changeObject(event, ObjectType::Event, [](SharedObject& object) {
        setEvent(object);
        return ERROR_SUCCESS;
    });
}

BOOL ResetEvent(HANDLE event)
{
    return changeObject(event, ObjectType::Event, [](SharedObject& object) {
        resetEvent(object);
        return ERROR_SUCCESS;
    });
}

HANDLE CreateMutex(const SECURITY_ATTRIBUTES*, BOOL initialOwner, const char* name)
{
    InitialState initial;
    initial.type = ObjectType::Mutex;
    // Without effect when the name exists already: the caller must then wait on the mutex to own
    // it.
    initial.owned = initialOwner != FALSE;
    return createObject(name, initial);
}

HANDLE OpenMutex(DWORD, BOOL, const char* name) { return openObject(name, ObjectType::Mutex); }

BOOL ReleaseMutex(HANDLE mutex)
{
    return changeObject(mutex, ObjectType::Mutex,
                        [](SharedObject& object) { return releaseMutex(object, currentIdentity()); });
}

HANDLE CreateSemaphore(const SECURITY_ATTRIBUTES*, LONG initialCount, LONG maximumCount, const char* name)
{
    // Checked before the name is looked at, so bad counts fail even when an existing semaphore
    // would be opened and the counts ignored.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount)
        return fail<HANDLE>(ERROR_INVALID_PARAMETER, 0);
    InitialState initial;
    initial.type = ObjectType::Semaphore;
    initial.count = initialCount;
    initial.maximum = maximumCount;
    return createObject(name, initial);
}

HANDLE OpenSemaphore(DWORD, BOOL, const char* name) { return openObject(name, ObjectType::Semaphore); }

BOOL ReleaseSemaphore(HANDLE semaphore, LONG count, LONG* previousCount)
{
    if (count <= 0) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    return changeObject(semaphore, ObjectType::Semaphore,
                        [&](SharedObject& object) { return releaseSemaphore(object, count, previousCount); });
}

BOOL CloseHandle(HANDLE handle)
{
    // The handle goes first, so it is invalid afterwards even when dropHolder throws and the
    // answer is FALSE.
    const ObjectPtr object = removeHandle(handle);
    if (!object) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    try {
        dropHolder(*object);
        return TRUE;
    } catch (...) {
        return fail<BOOL>(currentError(), FALSE);
    }
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs) { return waitOn(1, &handle, timeoutMs, nullptr); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs)
{
    if (waitAll) return fail<DWORD>(ERROR_NOT_SUPPORTED, WAIT_FAILED);
    return waitOn(count, handles, timeoutMs, nullptr);
}

namespace kf::kobj {

DWORD waitForObjectsOrMessage(DWORD count, const HANDLE* handles, DWORD timeoutMs, MessageWaker& waker)
{
    return waitOn(count, handles, timeoutMs, &waker);
}

// The second sweep locks each object file of this user in turn and removes it when no running
// process holds it; one whose lock stays taken is left for a later sweep.
void removeLeftovers()
{
    removeFilesOfEndedProcesses();
    removeUnheldObjectsOfThisUser();
}

std::vector<ObjectInfo> listObjects()
{
    removeLeftovers();
    std::vector<ObjectInfo> list;
    for (const Scope scope : {Scope::Global, Scope::User}) {
        auto objects = listNamespace(scope);
        // The folder is read in no set order. Names of one scope share their prefix or have none,
        // so this bytewise sort goes by the name itself, capitals first.
        std::sort(objects.begin(), objects.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        for (const auto& object : objects) {
            ObjectInfo info;
            info.name = object.name;
            info.kind = kindOf(object.type);
            info.manualReset = object.manualReset;
            // An owned mutex shows as not signalled, though its owner could take it again. A
            // semaphore with count 0 of 5 is not signalled, with 1 of 5 it is.
            info.signalled = object.type == ObjectType::Event       ? object.signalled
                             : object.type == ObjectType::Semaphore ? object.count > 0
                                                                    : object.ownerPid == 0;
            info.count = object.count;
            info.maximum = object.maximum;
            info.ownerPid = object.ownerPid;
            info.holders = static_cast<unsigned>(object.holders);
            info.waiters = static_cast<unsigned>(object.waiters);
            list.push_back(std::move(info));
        }
    }
    return list;
}

// With no type given, the store skips its check of the kind.
HANDLE openAnyObject(const char* name) { return openObject(name, std::nullopt); }

std::optional<ObjectKind> objectKind(HANDLE handle)
{
    const ObjectPtr object = findHandle(handle);
    if (!object) return std::nullopt;
    return kindOf(object->object->type);
}

} // namespace kf::kobj
