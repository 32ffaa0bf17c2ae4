#pragma once
// The wait on any one of several objects.
#include "platform/kobj/MessageWaker.h"
#include "platform/kobj/ObjectStore.h"

#include <cstdint>
#include <vector>

namespace kf::kobj {

// Waits until one of the objects can be taken and takes it, or the waker is woken (when given), or the
// time-out passes. Answers the object's index (with kAbandonedBit for an abandoned mutex), kMessage or
// kTimedOut. Throws HResultError when the thread cannot wait (no doorbell to be had).
std::uint32_t waitForAny(const std::vector<ObjectPtr>& objects, DWORD timeoutMs, MessageWaker* waker);

} // namespace kf::kobj
