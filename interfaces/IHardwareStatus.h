#pragma once
// IHardwareStatus: the device service's table of scanners, published to other processes (class
// HardwareStatus). Clients read the rows, take and release the lock of a local device, ask a network
// device for its lock, and ask for the interactive user's security id. The slot order is part of the
// interface (dispatch ids 1 to 7 in this order).
//
// Texts are BSTRs (UTF-8 std::strings); an out text is replaced, never appended to. Every method answers
// S_OK unless a failure is named; the lock methods give their result in *status.
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/core/Types.h"

// Results of the lock methods.
enum HWLOCKSTATUS : LONG {
    HARDWARE_LOCK_OK = 0x3000,
    HARDWARE_LOCK_NOTFOUND = 0x3001,
    HARDWARE_LOCK_PENDING = 0x3002,
    HARDWARE_LOCK_TIMEOUT = 0x3003,
    HARDWARE_LOCK_INUSE = 0x3004,
    HARDWARE_LOCK_NOTINUSE = 0x3005,
    HARDWARE_LOCK_FAILED = 0x3006,
};

struct IHardwareStatus : IUnknown {
    static constexpr IID iid = makeGuid("08FB50AD-EB3F-4B94-9E74-AA25D235F013");

    // 1 (property get): the number of rows.
    virtual HRESULT Count(LONG* count) = 0;
    // 2: the row at index: hw = its class as "{XXXXXXXX-...}" (upper case), host, name, shortname (with
    // " #n" appended when the name holds "#" and a unit n other than 0), address; *flags is the row's
    // flags. Any of the four text pointers may be null. E_FAIL when index is not below the count.
    virtual HRESULT RetrieveHardwareInfo(LONG index, BSTR* hw, BSTR* host, BSTR* name, BSTR* shortname, LONG* address,
                                         LONG* flags) = 0;
    // 3: asks the network device hw ("host\{class}") for its lock for username with a datagram; the
    // answer arrives later. *status: PENDING, NOTFOUND, INUSE, TIMEOUT or FAILED.
    virtual HRESULT NegotiateLock(const BSTR& username, const BSTR& hw, DWORD cookie, HWLOCKSTATUS* status) = 0;
    // 4: locks the local device hw ("{class}") for user. *status: OK, INUSE or NOTFOUND.
    virtual HRESULT LockLocalHardware(const BSTR& hw, const BSTR& user, HWLOCKSTATUS* status) = 0;
    // 5: releases the local device hw. *status: OK, NOTINUSE or NOTFOUND.
    virtual HRESULT ReleaseLocalHardware(const BSTR& hw, HWLOCKSTATUS* status) = 0;
    // 6: the security id text of the user that runs the tray program, asked of its TrayHandler (read
    // and written); the error of creating the handler when that fails.
    virtual HRESULT GetInteractiveUserSID(BSTR* iSID) = 0;
    // 7: starts the restart of the image-acquisition service on a thread of its own and answers at once.
    virtual HRESULT RestartWIAAsync() = 0;

protected:
    ~IHardwareStatus() = default;
};

constexpr IID IID_IHardwareStatus = IHardwareStatus::iid;
// The device service's table class (a local server, ProgID "TrvKF4.HardwareStatus.1").
constexpr CLSID CLSID_HardwareStatus = makeGuid("F4DC3D43-8228-45B3-9758-5A654AA17B9A");

// Registers the bus remoting of IHardwareStatus; every program that serves or calls it across processes
// calls this once before the first use.
void registerHardwareStatusRemoting();
