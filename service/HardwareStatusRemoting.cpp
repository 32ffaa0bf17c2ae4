/*
 * Lets another process call IHardwareStatus through a proxy. Each method has a constant that ties
 * its member pointer to a text name; the proxy's overrides hand their arguments to invoke with
 * that constant, and the registration at the end publishes the same constants together with the
 * proxy class. A new interface method therefore needs a constant, an override and an entry in the
 * registered list.
 */
#include "interfaces/IHardwareStatus.h"
#include "platform/ipc/Remoting.h"

namespace {

using kf::ipc::Dir;
using kf::ipc::Method;

const Method<&IHardwareStatus::Count> kCount{"Count"};
const Method<&IHardwareStatus::RetrieveHardwareInfo> kRetrieveHardwareInfo{"RetrieveHardwareInfo"};
const Method<&IHardwareStatus::NegotiateLock> kNegotiateLock{"NegotiateLock"};
const Method<&IHardwareStatus::LockLocalHardware> kLockLocalHardware{"LockLocalHardware"};
const Method<&IHardwareStatus::ReleaseLocalHardware> kReleaseLocalHardware{"ReleaseLocalHardware"};
// Its text argument is explicitly marked as travelling both ways, to the called object and back;
// the other methods name no direction of their own.
const Method<&IHardwareStatus::GetInteractiveUserSID> kGetInteractiveUserSID{"GetInteractiveUserSID", {Dir::InOut}};
const Method<&IHardwareStatus::RestartWIAAsync> kRestartWIAAsync{"RestartWIAAsync"};

// Holds no logic of its own: arguments go on unchecked and in the interface's order, so null
// checks such as E_POINTER for a missing status are left to the implementation.
class HardwareStatusProxy final : public kf::ipc::Proxy<IHardwareStatus> {
public:
    using Proxy::Proxy;
    HRESULT Count(LONG* count) override { return invoke(kCount, count); }
    HRESULT RetrieveHardwareInfo(LONG index, BSTR* hw, BSTR* host, BSTR* name, BSTR* shortname, LONG* address,
                                 LONG* flags) override
    {
        return invoke(kRetrieveHardwareInfo, index, hw, host, name, shortname, address, flags);
    }
    HRESULT NegotiateLock(const BSTR& username, const BSTR& hw, DWORD cookie, HWLOCKSTATUS* status) override
    {
        return invoke(kNegotiateLock, username, hw, cookie, status);
    }
    HRESULT LockLocalHardware(const BSTR& hw, const BSTR& user, HWLOCKSTATUS* status) override
    {
        return invoke(kLockLocalHardware, hw, user, status);
    }
    HRESULT ReleaseLocalHardware(const BSTR& hw, HWLOCKSTATUS* status) override
    {
        return invoke(kReleaseLocalHardware, hw, status);
    }
    HRESULT GetInteractiveUserSID(BSTR* iSID) override { return invoke(kGetInteractiveUserSID, iSID); }
    HRESULT RestartWIAAsync() override { return invoke(kRestartWIAAsync); }
};

} // namespace

// The list takes the constants' addresses, which stay valid because they are namespace-scope
// objects. An entry left out here would still compile.
void registerHardwareStatusRemoting()
{
    kf::ipc::registerInterface<IHardwareStatus, HardwareStatusProxy>(
        "IHardwareStatus", {&kCount, &kRetrieveHardwareInfo, &kNegotiateLock, &kLockLocalHardware,
                            &kReleaseLocalHardware, &kGetInteractiveUserSID, &kRestartWIAAsync});
}
