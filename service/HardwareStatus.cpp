/*
 * Answers clients' questions about the service's device table and changes the lock flag of local
 * devices in it. Table reads and changes happen under the table's lock, and slower work such as
 * sending a datagram or posting a notice follows on a copy of the row after the lock is released.
 * A successful local lock or release goes on as a notice to the user thread. The lock methods
 * report their outcome in the status argument and return S_OK even when the device is missing or
 * in use.
 */
#include "service/HardwareStatus.h"

#include "interfaces/ITrayHandler.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassFactory.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "platform/ipc/Activation.h"
#include "platform/net/Udp.h"
#include "service/ServiceModule.h"

#include <cstdio>

namespace kf::deviceservice {

HRESULT HardwareStatus::createInstance(IUnknown* outer, const IID& iid, void** object)
{
    // module() dereferences the service instance without a check, so no object is made before that
    // instance exists.
    if (!ServiceModule::instance()) return E_UNEXPECTED;
    return kf::com::ComObject<HardwareStatus, IHardwareStatus>::createInstance(outer, iid, object);
}

ServiceModule& HardwareStatus::module() { return *ServiceModule::instance(); }

HRESULT HardwareStatus::Count(LONG* count)
{
    if (!count) return E_POINTER;
    auto& table = module().context().table();
    {
        auto held = table.lock();
        *count = static_cast<LONG>(table.rows().size());
    }
    module().context().trace("CHardwareStatus::get_Count " + std::to_string(*count));
    return S_OK;
}

HRESULT HardwareStatus::RetrieveHardwareInfo(LONG index, BSTR* hw, BSTR* host, BSTR* name, BSTR* shortname, LONG* address,
                                             LONG* flags)
{
    auto& table = module().context().table();
    HardwareRow row;
    {
        auto held = table.lock();  // released on every path by its scope
        const auto count = static_cast<LONG>(table.rows().size());
        module().context().trace("CHardwareStatus::RetrieveHardwareInfo index:" + std::to_string(index) + "/" + std::to_string(count));
        // The table can change between a client's Count and this call, so an index that was valid
        // then may fail here with E_FAIL. The count is therefore taken again under the same lock
        // as the copy.
        if (index < 0 || index >= count) return E_FAIL;
        row = table.rows()[static_cast<std::size_t>(index)];
    }
    // The copied row holds its own reference to the device object. The texts below don't need it,
    // so it is given up here, after the table lock has been released.
    row.device.reset();
    // Each output is optional: a null pointer skips that value.
    if (hw) *hw = row.deviceClass.toString();
    if (host) *host = row.hostText();
    if (name) *name = row.nameText();
    if (shortname) *shortname = displayShortName(row);
    if (address) *address = row.address;
    if (flags) *flags = static_cast<LONG>(row.flags);
    module().context().trace("CHardwareStatus::RetrieveHardwareInfo S_OK");
    return S_OK;
}

HRESULT HardwareStatus::NegotiateLock(const BSTR& username, const BSTR& hw, DWORD cookie, HWLOCKSTATUS* status)
{
    if (!status) return E_POINTER;
    *status = HARDWARE_LOCK_NOTFOUND;
    // The status is already HARDWARE_LOCK_NOTFOUND here, so a text that does not parse and a
    // device that is not in the table give the client the same answer.
    const auto target = parseNetworkHardware(hw);
    if (!target) return S_OK;
    auto& context = module().context();
    HardwareRow row;
    {
        auto held = context.table().lock();
        const auto& rows = context.table().rows();
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const HardwareRow& r) {
            return r.deviceClass == target->deviceClass && kf::core::equalsNoCase(r.hostText(), target->host);
        });
        if (it == rows.end()) return S_OK;
        // A device already marked locked is answered from the table, and no datagram is sent for
        // it.
        if (it->flags & RowFlag::Locked) {
            *status = HARDWARE_LOCK_INUSE;
            return S_OK;
        }
        row = *it;
    }
    // The send can time out, so it works on the copy with the table unlocked.
    // HARDWARE_LOCK_PENDING means only that the request went out: the other side's answer is not
    // awaited here, and the row's flags stay as they were.
    const auto packet = lockRequestPacket(row.deviceClass, username, context.host().name, static_cast<std::uint32_t>(context.host().address), cookie);
    switch (kf::net::sendDatagram(static_cast<std::uint32_t>(row.address), kLockRequestPort, packet)) {
    case kf::net::UdpSendResult::Sent: *status = HARDWARE_LOCK_PENDING; break;
    case kf::net::UdpSendResult::TimedOut: *status = HARDWARE_LOCK_TIMEOUT; break;
    default: *status = HARDWARE_LOCK_FAILED; break;
    }
    return S_OK;
}

namespace {

std::optional<CLSID> localHardwareClass(const BSTR& hw)
{
    // A local device is named by its class id alone: 36 characters plus two braces make 38. The
    // "host\{class}" form of a network device is longer and is turned away here.
    if (hw.size() != 38 || hw.front() != '{') return std::nullopt;
    return GUID::parse(hw);
}

// Marks the device of hw locked or free in the table. Answers the lock status; on OK, notice holds the
// row as it now is, without its device object.
HWLOCKSTATUS changeLocalLock(const BSTR& hw, bool lock, LockNotice& notice)
{
    const auto deviceClass = localHardwareClass(hw);
    if (!deviceClass) return HARDWARE_LOCK_NOTFOUND;
    auto& table = ServiceModule::instance()->context().table();
    {
        // The flag is tested and changed under one lock, so of two clients locking the same free
        // device at once, one gets HARDWARE_LOCK_OK and the other HARDWARE_LOCK_INUSE.
        auto held = table.lock();
        HardwareRow* row = table.findByClass(*deviceClass);
        if (!row) return HARDWARE_LOCK_NOTFOUND;
        const bool locked = (row->flags & RowFlag::Locked) != 0;
        if (locked == lock) return lock ? HARDWARE_LOCK_INUSE : HARDWARE_LOCK_NOTINUSE;
        if (lock) row->flags |= RowFlag::Locked;
        else row->flags &= ~RowFlag::Locked;
        // Copied after the change, so the notice carries the new flag.
        notice.row = *row;
    }
    notice.row.device.reset();
    return HARDWARE_LOCK_OK;
}

// Hands a lock (1) or release (2) notice to the user thread, which tells the tray.
void postLockNotice(int kind, std::unique_ptr<LockNotice> notice, const BSTR& hw)
{
    auto& thread = ServiceModule::instance()->userThread();
    // The user thread is started on demand. If the notice still can't be posted, it is dropped
    // with a warning, while the table keeps the change and the client keeps its HARDWARE_LOCK_OK.
    if (!thread.isRunning()) thread.start(false);
    if (!thread.postLockNotice(kind, std::move(notice)))
        kf::core::logWarning(std::string(kind == 1 ? "the lock" : "the release") + " notice for " + hw + " was dropped: no user thread");
}

} // namespace

HRESULT HardwareStatus::LockLocalHardware(const BSTR& hw, const BSTR& user, HWLOCKSTATUS* status)
{
    if (!status) return E_POINTER;
    auto notice = std::make_unique<LockNotice>();
    *status = changeLocalLock(hw, true, *notice);
    if (*status != HARDWARE_LOCK_OK) return S_OK;
    char field[40];
    // The texts pass through a fixed field to be cut to length: with the terminator counted, the
    // user keeps at most 31 bytes and the host name at most 39.
    kf::core::copyToFieldTruncated(field, 32, user);
    notice->user = field;
    kf::core::copyToFieldTruncated(field, 40, module().context().host().name);
    notice->host = field;
    postLockNotice(1, std::move(notice), hw);
    return S_OK;
}

HRESULT HardwareStatus::ReleaseLocalHardware(const BSTR& hw, HWLOCKSTATUS* status)
{
    if (!status) return E_POINTER;
    auto notice = std::make_unique<LockNotice>();
    *status = changeLocalLock(hw, false, *notice);
    if (*status == HARDWARE_LOCK_OK) postLockNotice(2, std::move(notice), hw);
    return S_OK;
}

HRESULT HardwareStatus::GetInteractiveUserSID(BSTR* iSID)
{
    if (!iSID) return E_POINTER;
    // The moniker asks for the tray handler in the console session. It takes the class id without
    // braces, so the 36 characters between them are cut out of the 38.
    const std::string moniker = "Session:Console!clsid:" + CLSID_TrayHandler.toString().substr(1, 36);
    ComPtr<IClassFactory> factory;
    ComPtr<ITrayHandler> tray;
    HRESULT hr = CoGetObject(moniker.c_str(), nullptr, IID_IClassFactory, factory.putVoid());
    // The direct activation below is tried only when the moniker itself cannot be opened or
    // parsed. Another error, or a factory that fails to create the object, goes back to the
    // client.
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_ITrayHandler, tray.putVoid());
    else if (hr == MK_E_CANTOPENFILE || hr == MK_E_SYNTAX)
        hr = CoCreateInstance(CLSID_TrayHandler, nullptr, CLSCTX_LOCAL_SERVER, IID_ITrayHandler, tray.putVoid());
    if (FAILED(hr)) return hr;
    return tray->GetInteractiveUserSID(iSID);
}

HRESULT HardwareStatus::RestartWIAAsync()
{
    // Each process loads its scanner drivers itself, so there is no acquisition service to restart. What
    // the restart is for, seeing a scanner plugged in or out, is a new look at the devices: the main loop
    // takes it as it takes a device arrival, and every device class lists its devices anew (the SANE
    // device object enumerates SANE again). The call answers at once.
    module().context().trace("Wia Restart Attempt START");
    module().onDeviceArrival();
    module().context().trace("Wia Restart Attempt DONE");
    return S_OK;
}

} // namespace kf::deviceservice
