/*
 * Keeps the process-wide map from window handles to shared window objects, guarded by a
 * reader-writer lock. Lookups share the lock and hand out shared ownership, so a window found
 * stays valid after its entry is erased. A lookup also retires a window whose host queue is gone
 * or closed, so stale entries go when they are next asked for.
 */
#include "platform/msg/WindowTable.h"

#include "platform/msg/ThreadQueue.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace kf::msg::detail {

namespace {

struct Table {
    std::shared_mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Window>> windows;
    // Handles count up and stay below 2^32 so they survive a 32-bit field; 0 is never used.
    std::uint32_t next = 0x10000;
};
Table& table()
{
    // Never deleted, so the table stays usable while static objects are destroyed at exit.
    static auto* instance = new Table;
    return *instance;
}

} // namespace

HWND addWindow(std::shared_ptr<Window> window)
{
    std::unique_lock lock(table().mutex);
    std::uintptr_t value = 0;
    do {
        value = table().next++;
        // After 0xFFFFFFFF the counter wraps to 0 and restarts at 0x10000; the loop then skips
        // handles still in use.
        if (table().next == 0) table().next = 0x10000;
    } while (table().windows.contains(value));
    // Set before the window enters the map, so whoever finds it sees its handle.
    window->handle = reinterpret_cast<HWND>(value);
    table().windows.emplace(value, std::move(window));
    return reinterpret_cast<HWND>(value);
}

std::shared_ptr<Window> findWindow(HWND handle)
{
    if (!handle) return nullptr;
    std::shared_ptr<Window> window;
    {
        std::shared_lock lock(table().mutex);
        auto it = table().windows.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it != table().windows.end()) window = it->second;
    }
    if (!window || !window->alive) return nullptr;
    const auto host = window->host.lock();
    if (!host || host->isClosed()) {
        // The thread that hosted it has ended, and its windows with it.
        window->alive = false;
        // The shared lock was let go above; removeWindow takes the same mutex exclusively and
        // would otherwise block on it.
        removeWindow(handle);
        return nullptr;
    }
    return window;
}

void removeWindow(HWND handle)
{
    std::unique_lock lock(table().mutex);
    table().windows.erase(reinterpret_cast<std::uintptr_t>(handle));
}

} // namespace kf::msg::detail
