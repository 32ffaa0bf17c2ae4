/*
 * Keeps one process-wide table of remotable interfaces, filled by registerInterface and searched
 * by IID or bus name under one mutex. Both maps point into the deque, whose entries are not
 * removed, so a pointer found stays usable after the lock is released.
 */
#include "platform/ipc/Remoting.h"

#include <deque>
#include <mutex>
#include <unordered_map>

namespace kf::ipc {

namespace {

struct Table {
    std::mutex mutex;
    std::deque<InterfaceRemoting> entries;  // stable addresses
    std::unordered_map<IID, const InterfaceRemoting*> byIid;
    std::unordered_map<std::string, const InterfaceRemoting*> byBusName;
};
Table& table()
{
    // Never deleted, so lookups still work while static objects are destroyed at exit.
    static auto* instance = new Table;
    return *instance;
}

} // namespace

void registerInterface(InterfaceRemoting remoting)
{
    auto& t = table();
    std::lock_guard lock(t.mutex);
    if (t.byIid.contains(remoting.iid)) return;
    // Set before the move, because the stored entry's busName is the key used below.
    remoting.busName = kBusPrefix + remoting.name;
    const auto& entry = t.entries.emplace_back(std::move(remoting));
    t.byIid.emplace(entry.iid, &entry);
    t.byBusName.emplace(entry.busName, &entry);
}

const InterfaceRemoting* findInterface(const IID& iid)
{
    auto& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.byIid.find(iid);
    return it == t.byIid.end() ? nullptr : it->second;
}

const InterfaceRemoting* findInterfaceByBusName(std::string_view busInterface)
{
    auto& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.byBusName.find(std::string(busInterface));
    return it == t.byBusName.end() ? nullptr : it->second;
}

const MethodBase* findMethod(const InterfaceRemoting& remoting, std::string_view name)
{
    for (const auto* method : remoting.methods)
        if (name == method->name()) return method;
    return nullptr;
}

} // namespace kf::ipc
