#pragma once
// Task memory: blocks that one component allocates and another frees, where an interface hands a record
// across and says who frees it. Our own APIs prefer owning types; TaskMemPtr owns such a block.
#include <cstdlib>
#include <memory>

inline void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size ? size : 1); }
inline void* CoTaskMemRealloc(void* block, std::size_t size) { return std::realloc(block, size ? size : 1); }
// Frees a block from CoTaskMemAlloc; null is fine.
inline void CoTaskMemFree(void* block) { std::free(block); }

namespace kf::com {

struct TaskMemDeleter {
    void operator()(void* block) const { CoTaskMemFree(block); }
};
// Owns a block of task memory, e.g. a record a method handed out: TaskMemPtr<_KFSCANINFO> info(raw);
template <typename T> using TaskMemPtr = std::unique_ptr<T, TaskMemDeleter>;

} // namespace kf::com
