#pragma once
// The lock over this layer's process-local tables (handles, the doorbell table, mapped tables of other
// processes). A fork waits for it, so a child never inherits it locked. It is never held while taking
// another lock, nor taken while an object's lock is held by the caller for longer than a table lookup.
#include <mutex>

namespace kf::kobj {

std::mutex& processLock();

} // namespace kf::kobj
