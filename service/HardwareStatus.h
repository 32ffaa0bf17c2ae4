#pragma once
// HardwareStatus: the device table as clients of other processes read it, the locks of local devices,
// the lock request to a network device and the interactive user's identity.
#include "interfaces/IHardwareStatus.h"
#include "platform/com/ComObject.h"

namespace kf::deviceservice {

class ServiceModule;

class HardwareStatus final : public kf::com::ComObject<HardwareStatus, IHardwareStatus> {
public:
    static HRESULT createInstance(IUnknown* outer, const IID& iid, void** object);

    HRESULT Count(LONG* count) override;
    HRESULT RetrieveHardwareInfo(LONG index, BSTR* hw, BSTR* host, BSTR* name, BSTR* shortname, LONG* address, LONG* flags) override;
    HRESULT NegotiateLock(const BSTR& username, const BSTR& hw, DWORD cookie, HWLOCKSTATUS* status) override;
    HRESULT LockLocalHardware(const BSTR& hw, const BSTR& user, HWLOCKSTATUS* status) override;
    HRESULT ReleaseLocalHardware(const BSTR& hw, HWLOCKSTATUS* status) override;
    HRESULT GetInteractiveUserSID(BSTR* iSID) override;
    HRESULT RestartWIAAsync() override;

private:
    ServiceModule& module();
};

} // namespace kf::deviceservice
