/*
 * Forwards the server-side calls to classes() and exports() of the object Bus::get() returns, and
 * gives each call its own answer when there is no bus. A class-table entry and a COM class object
 * are both reduced to a path name and an InstanceFactory, then registered through the same first
 * overload. The cookie that registration hands out is what a later revoke takes.
 */
#include "platform/ipc/LocalServer.h"

#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/ipc/Bus.h"
#include "platform/ipc/Classes.h"
#include "platform/ipc/Exports.h"
#include "platform/msg/ThreadCalls.h"

#include <algorithm>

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

NameClaim claimProgramName()
{
    auto* bus = detail::Bus::get();
    return bus ? bus->classes().claimProgramName() : NameClaim::NoBus;
}

std::string programBusName() { return detail::Classes::programName(); }
std::string processBusName() { return detail::Classes::processName(); }

} // namespace kf::ipc

namespace {

// "TrvKF4.TrayHandler.1" or "TrvKF4.TrayHandler" gives "TrayHandler"; a class without ProgID is "Object".
std::string classNameOf(std::string progId)
{
    while (!progId.empty() && progId.back() >= '0' && progId.back() <= '9') progId.pop_back();
    // The dot left by a stripped version must go too: with "TrvKF4.TrayHandler." the search below
    // would find that last dot and leave an empty name.
    if (!progId.empty() && progId.back() == '.') progId.pop_back();
    const auto dot = progId.rfind('.');
    std::string name = dot == std::string::npos ? progId : progId.substr(dot + 1);
    // The name becomes an element of a D-Bus object path, which allows only these characters, so
    // "Foo.My-Class" falls back to "Object".
    const bool valid = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
    return valid ? name : "Object";
}

} // namespace

namespace kf::ipc {

HRESULT registerClassObject(const kf::com::ClassEntry& entry, ClassUse use, DWORD* cookie)
{
    if (!entry.create) return E_INVALIDARG;
    // The lambda keeps this copy rather than a reference to entry, so it does not depend on how
    // long entry lives.
    const auto create = entry.create;
    const char* progId = entry.versionIndependentProgId ? entry.versionIndependentProgId : entry.progId;
    return registerClassObject(entry.clsid, classNameOf(progId ? progId : ""),
                               [create](const IID& iid, void** object) { return create(nullptr, iid, object); }, use, cookie);
}

} // namespace kf::ipc

HRESULT CoRegisterClassObject(const CLSID& clsid, IUnknown* classObject, DWORD context, DWORD flags, DWORD* cookie)
{
    if (!cookie) return E_POINTER;
    *cookie = 0;
    // The cookie is already 0 here, so a refused call leaves no stale handle behind.
    if (!classObject || !(context & CLSCTX_LOCAL_SERVER) || flags > REGCLS_MULTIPLEUSE) return E_INVALIDARG;
    ComPtr<IClassFactory> factory;
    if (FAILED(classObject->QueryInterface(IID_IClassFactory, factory.putVoid()))) return E_NOINTERFACE;
    std::string progId;
    // The result is not checked: if progId stays empty, the class is still registered, under the
    // name "Object".
    ProgIDFromCLSID(clsid, &progId);
    // The lambda captures the ComPtr by value, so the class factory stays referenced for as long
    // as the stored function exists.
    return kf::ipc::registerClassObject(
        clsid, classNameOf(progId),
        [factory](const IID& iid, void** object) { return factory->CreateInstance(nullptr, iid, object); },
        flags == REGCLS_SINGLEUSE ? kf::ipc::ClassUse::Single : kf::ipc::ClassUse::Multiple, cookie);
}

HRESULT CoRevokeClassObject(DWORD cookie) { return kf::ipc::revokeClassObject(cookie); }
