#pragma once
// This process's handles: 32-bit numbers, never 0, unique within the process. The upper half is taken
// from the process id, so that handle numbers of two processes running at the same time differ (a
// number handed to another process, or a name made from one, then names one object only); the lower
// half is a multiple of 4, reused after a close.
#include "platform/kobj/KernelObjects.h"
#include "platform/kobj/ObjectStore.h"

namespace kf::kobj {

// A new handle for the object, or 0 when the process has too many.
HANDLE addHandle(ObjectPtr object);
// The object behind the handle, or null.
ObjectPtr findHandle(HANDLE handle);
// Removes the handle and answers its object, or null.
ObjectPtr removeHandle(HANDLE handle);

} // namespace kf::kobj
