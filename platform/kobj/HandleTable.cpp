#include "platform/kobj/HandleTable.h"

#include "platform/kobj/ProcessLock.h"

#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace kf::kobj {
namespace {

constexpr std::uint32_t kSlotsPerProcess = 0x4000; // the lower 16 bits hold slot * 4

struct Table {
    std::unordered_map<HANDLE, ObjectPtr> entries;
    std::vector<std::uint32_t> freeSlots;
    std::uint32_t nextSlot = 1;
    int pid = 0;
    HANDLE base = 0;
};

Table& table()
{
    static auto* handles = new Table; // threads may still close handles while the process exits
    return *handles;
}

// A process that ends normally gives up the objects it still holds, as its handles close when it ends;
// one that is killed is noticed by the next open instead.
struct HoldersDroppedAtExit {
    ~HoldersDroppedAtExit()
    {
        std::vector<ObjectPtr> held;
        {
            std::lock_guard lock(processLock());
            Table& t = table();
            if (t.pid != static_cast<int>(::getpid())) return;
            for (auto& [handle, object] : t.entries) held.push_back(std::move(object));
            t.entries.clear();
        }
        for (const auto& object : held) {
            try {
                dropHolder(*object);
            } catch (...) {
                // The object's lock is unusable; the next open treats this process's entry as ended.
            }
        }
    }
} g_holdersDroppedAtExit;

} // namespace

HANDLE addHandle(ObjectPtr object)
{
    std::lock_guard lock(processLock());
    Table& t = table();
    const int pid = static_cast<int>(::getpid());
    if (t.pid != pid) {
        // A forked child numbers its own handles apart from those it inherited.
        t.pid = pid;
        t.base = (static_cast<HANDLE>(pid) % 0xFFFFu + 1u) << 16;
        t.freeSlots.clear();
        t.nextSlot = 1;
    }
    std::uint32_t slot = 0;
    if (!t.freeSlots.empty()) {
        slot = t.freeSlots.back();
        t.freeSlots.pop_back();
    } else if (t.nextSlot < kSlotsPerProcess) {
        slot = t.nextSlot++;
    } else {
        return 0;
    }
    const HANDLE handle = t.base | (slot << 2);
    t.entries.emplace(handle, std::move(object));
    return handle;
}

ObjectPtr findHandle(HANDLE handle)
{
    std::lock_guard lock(processLock());
    const Table& t = table();
    const auto found = t.entries.find(handle);
    return found == t.entries.end() ? nullptr : found->second;
}

ObjectPtr removeHandle(HANDLE handle)
{
    std::lock_guard lock(processLock());
    Table& t = table();
    const auto found = t.entries.find(handle);
    if (found == t.entries.end()) return nullptr;
    ObjectPtr object = std::move(found->second);
    t.entries.erase(found);
    if ((handle & 0xFFFF0000u) == t.base) t.freeSlots.push_back((handle & 0xFFFFu) >> 2);
    return object;
}

} // namespace kf::kobj
