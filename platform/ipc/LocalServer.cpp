#include "platform/ipc/LocalServer.h"

#include "platform/ipc/Bus.h"
#include "platform/ipc/Classes.h"
#include "platform/ipc/Exports.h"
#include "platform/msg/ThreadCalls.h"

namespace kf::ipc {

HRESULT registerClassObject(const CLSID& clsid, std::string className, InstanceFactory factory, ClassUse use, DWORD* cookie)
{
    auto* bus = detail::Bus::get();
    if (!bus) return RPC_E_DISCONNECTED;
    return bus->classes().add(clsid, std::move(className), std::move(factory), use, cookie);
}

HRESULT revokeClassObject(DWORD cookie)
{
    auto* bus = detail::Bus::get();
    if (!bus) return E_INVALIDARG;
    return bus->classes().revoke(cookie);
}

std::size_t clientLeaseCount()
{
    auto* bus = detail::Bus::get();
    return bus ? bus->exports().leaseCount() : 0;
}

void exitWhenUnused(DWORD idleMs)
{
    if (auto* bus = detail::Bus::get()) bus->classes().exitWhenUnused(idleMs, kf::msg::currentThreadQueueId());
}

std::string programBusName() { return detail::Classes::programName(); }
std::string processBusName() { return detail::Classes::processName(); }

} // namespace kf::ipc
