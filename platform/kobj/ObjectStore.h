#pragma once
// Named and unnamed objects in this process: making, opening and giving up the shared memory behind a
// handle. A named object is one file, made complete under a private name and then linked into place, so
// a half-made object is never seen. An object exists while a running process holds it: every open
// drops the holders of ended processes first, and the last holder to go removes the file.
#include "platform/kobj/ObjectName.h"
#include "platform/kobj/SharedObject.h"

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kf::kobj {

// One mapping of an object; a handle holds it.
struct ObjectRef {
    SharedObject* object = nullptr;
    bool named = false;
    bool isSharedWithOthers = false; // its file grants other accounts access: they may signal it
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    ObjectRef() = default;
    ~ObjectRef();
    ObjectRef(const ObjectRef&) = delete;
    ObjectRef& operator=(const ObjectRef&) = delete;
};
using ObjectPtr = std::shared_ptr<ObjectRef>;

// Opens the named object as a holder; with `initial`, makes it when it does not exist. type (when
// given) must match an existing object's. Answers ERROR_SUCCESS (made) or ERROR_ALREADY_EXISTS (opened),
// both with the object in result, or the failure: ERROR_FILE_NOT_FOUND, ERROR_INVALID_HANDLE (an object
// of another type has the name), ERROR_ACCESS_DENIED (made by somebody else), ERROR_INVALID_NAME (a
// different name with the same hash), ERROR_NO_SYSTEM_RESOURCES, or the system's error.
DWORD openNamedObject(const ObjectName& name, std::optional<ObjectType> type, const InitialState* initial,
                      ObjectPtr& result);
// A new object that only this process can reach.
ObjectPtr makeUnnamedObject(const InitialState& initial);
// The calling process gives up one of its handles to the object.
void dropHolder(ObjectRef& ref);

// What an object is and holds now, for listings.
struct ObjectSnapshot {
    std::string name;                 // as it was given, with "Global\" for machine-wide objects
    ObjectType type = ObjectType::Event;
    bool manualReset = false;
    bool signalled = false;           // event
    std::int32_t count = 0, maximum = 0; // semaphore
    int ownerPid = 0;                 // mutex, 0 when free
    std::size_t holders = 0, waiters = 0;
};
ObjectSnapshot snapshot(SharedObject& object, Scope scope);
// The objects of the namespace that exist now; objects whose holders have all ended are removed.
std::vector<ObjectSnapshot> listNamespace(Scope scope);
// Removes every object file of this user, in any namespace and under any root tag, whose holders have
// all ended.
void removeUnheldObjectsOfThisUser();

} // namespace kf::kobj
