#pragma once
// ITrayHandler: the tray program's one server interface (class TrayHandler). The device service creates
// the handler in the user's session and drives it: Initialize starts the tray, RefreshHardware pushes the
// device list, EventNotification forwards button events, and the lock methods report device locks.
// Configuration pages and other programs read the hardware table through GetCount, GetHardwareInfo and
// GetActiveHardware. The slot order is part of the interface (dispatch ids 1 to 15 in this order).
//
// Texts are BSTRs (UTF-8 std::strings); an out text is replaced, never appended to. Window handles are
// meaningful only inside the tray program: a window handle given through the bus arrives as null.
// Every method answers S_OK unless a failure is named.
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/core/Types.h"
#include "platform/msg/Message.h"

struct ITrayHandler : IUnknown {
    static constexpr IID iid = makeGuid("D878AC77-5E2D-46F0-93C6-FC7F62FD4934");

    // 1: stores Address as the module's host address; the first call also makes the stop event and
    // starts the user thread with the tray window. A later call changes the host address only.
    virtual HRESULT Initialize(LONG Address) = 0;
    // 2: signals the stop event, closes the tray's windows and waits up to 5000 ms for the user thread.
    virtual HRESULT UnInitialize() = 0;
    // 3: rebuilds the hardware table from the device service. A negative DeviceCount makes the refresh
    // quiet (no notices, windows not told). Answers the error of creating the device service's object.
    // A long call: it talks to the device service and to device objects.
    virtual HRESULT RefreshHardware(LONG DeviceCount) = 0;
    // 4: a button event string from the device service; *handled is read and written. A long call.
    virtual HRESULT EventNotification(const BSTR& eventstr, LONG* handled) = 0;
    // 5: the configuration pages moved to a button (event index).
    virtual HRESULT SetActiveEvent(LONG event) = 0;
    // 6: the configuration pages stored an event profile (event index; 0xFFFF and 0xFFFE for links).
    virtual HRESULT RefreshEventConfig(LONG event) = 0;
    // 7: marks the device hw locked by usr; cookie 0 or 0xFFFFFFFF starts a scan job for it, with
    // Address as the peer's address. hw is "{class}" or "host\{class}".
    virtual HRESULT HardwareLock(const BSTR& hw, const BSTR& usr, DWORD cookie, LONG Address) = 0;
    // 8: clears the lock of hw.
    virtual HRESULT HardwareRelease(const BSTR& hw) = 0;
    // 9: marks hw locked by a local application (usr names its kind: "WIA", "TWAIN", "ISIS").
    virtual HRESULT LocalHardwareLock(const BSTR& hw, const BSTR& usr) = 0;
    // 10: as HardwareRelease.
    virtual HRESULT LocalHardwareRelease(const BSTR& hw) = 0;
    // 11: "host\{class}\name\short name\user" of the record at index (descr may be null) and its flags
    // (always written, bit 0x1 set). E_INVALIDARG for an index out of range.
    virtual HRESULT GetHardwareInfo(LONG index, BSTR* descr, LONG* flags) = 0;
    // 12: the number of records of the hardware table.
    virtual HRESULT GetCount(LONG* count) = 0;
    // 13: records hWnd as the configuration window; *index is the active device index (-1 for none).
    virtual HRESULT GetActiveHardware(HWND hWnd, LONG* index) = 0;
    // 14: a calibration scan of the active device, answered to hWnd with MsgId.
    virtual HRESULT ScanQ60Target(HWND hWnd, LONG MsgId, LONG Resolution, LONG xSize, LONG ySize) = 0;
    // 15: the security id text of the user that runs the tray program (read and written). E_FAIL when
    // the user cannot be read.
    virtual HRESULT GetInteractiveUserSID(BSTR* iSID) = 0;

protected:
    ~ITrayHandler() = default;
};

constexpr IID IID_ITrayHandler = ITrayHandler::iid;
// The tray program's handler class (a local server for multiple use, ProgID "TrvKF4.TrayHandler.1").
constexpr CLSID CLSID_TrayHandler = makeGuid("75FCF403-07C6-4A18-9345-F539E7FE7EEC");

// Registers the bus remoting of ITrayHandler; every program that serves or calls it across processes
// calls this once before the first use.
void registerTrayHandlerRemoting();
