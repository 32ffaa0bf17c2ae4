/*
 * Carries calls on ITrayHandler to the tray from another caller through the platform's remoting
 * layer. Each interface method has one constant descriptor, which gives its wire name, parameter
 * directions and wait rule. The proxy's overrides hand that descriptor and their arguments to
 * invoke and return its HRESULT unchanged. registerTrayHandlerRemoting ties the interface, the
 * proxy class and the descriptors together, so a method added to ITrayHandler needs a descriptor,
 * an override and an entry in that list.
 */
#include "interfaces/ITrayHandler.h"
#include "platform/ipc/Remoting.h"

namespace {

using kf::ipc::Dir;
using kf::ipc::Method;
using kf::ipc::Wait;

// Every call waits for its answer without a time-out: the tray answers after its own work (a refresh talks
// to the device service and to devices, a lock may wait for the tray's windows), and a caller that gave
// up early would take a slow answer for a failure.
const Method<&ITrayHandler::Initialize> kInitialize{"Initialize", {}, Wait::Long};
const Method<&ITrayHandler::UnInitialize> kUnInitialize{"UnInitialize", {}, Wait::Long};
const Method<&ITrayHandler::RefreshHardware> kRefreshHardware{"RefreshHardware", {}, Wait::Long};
// Directions are spelled out only here and for GetInteractiveUserSID; the other descriptors pass
// an empty list. InOut means that the caller's own value travels to the tray as well, so *handled
// must be initialised before the call.
const Method<&ITrayHandler::EventNotification> kEventNotification{"EventNotification", {Dir::In, Dir::InOut},
                                                                   Wait::Long};
const Method<&ITrayHandler::SetActiveEvent> kSetActiveEvent{"SetActiveEvent", {}, Wait::Long};
const Method<&ITrayHandler::RefreshEventConfig> kRefreshEventConfig{"RefreshEventConfig", {}, Wait::Long};
const Method<&ITrayHandler::HardwareLock> kHardwareLock{"HardwareLock", {}, Wait::Long};
const Method<&ITrayHandler::HardwareRelease> kHardwareRelease{"HardwareRelease", {}, Wait::Long};
const Method<&ITrayHandler::LocalHardwareLock> kLocalHardwareLock{"LocalHardwareLock", {}, Wait::Long};
const Method<&ITrayHandler::LocalHardwareRelease> kLocalHardwareRelease{"LocalHardwareRelease", {}, Wait::Long};
const Method<&ITrayHandler::GetHardwareInfo> kGetHardwareInfo{"GetHardwareInfo", {}, Wait::Long};
const Method<&ITrayHandler::GetCount> kGetCount{"GetCount", {}, Wait::Long};
const Method<&ITrayHandler::GetActiveHardware> kGetActiveHardware{"GetActiveHardware", {}, Wait::Long};
const Method<&ITrayHandler::ScanQ60Target> kScanQ60Target{"ScanQ60Target", {}, Wait::Long};
const Method<&ITrayHandler::GetInteractiveUserSID> kGetInteractiveUserSID{"GetInteractiveUserSID", {Dir::InOut}, Wait::Long};

// Adds no state to the base class, whose constructors it inherits; the descriptor alone decides
// which remote method a call reaches.
class TrayHandlerProxy final : public kf::ipc::Proxy<ITrayHandler> {
public:
    using Proxy::Proxy;
    HRESULT Initialize(LONG Address) override { return invoke(kInitialize, Address); }
    HRESULT UnInitialize() override { return invoke(kUnInitialize); }
    HRESULT RefreshHardware(LONG DeviceCount) override { return invoke(kRefreshHardware, DeviceCount); }
    HRESULT EventNotification(const BSTR& eventstr, LONG* handled) override
    {
        return invoke(kEventNotification, eventstr, handled);
    }
    HRESULT SetActiveEvent(LONG event) override { return invoke(kSetActiveEvent, event); }
    HRESULT RefreshEventConfig(LONG event) override { return invoke(kRefreshEventConfig, event); }
    // Both texts have the same type, so the compiler would not notice hw and usr changing places;
    // keep the interface's order.
    HRESULT HardwareLock(const BSTR& hw, const BSTR& usr, DWORD cookie, LONG Address) override
    {
        return invoke(kHardwareLock, hw, usr, cookie, Address);
    }
    HRESULT HardwareRelease(const BSTR& hw) override { return invoke(kHardwareRelease, hw); }
    HRESULT LocalHardwareLock(const BSTR& hw, const BSTR& usr) override
    {
        return invoke(kLocalHardwareLock, hw, usr);
    }
    HRESULT LocalHardwareRelease(const BSTR& hw) override { return invoke(kLocalHardwareRelease, hw); }
    HRESULT GetHardwareInfo(LONG index, BSTR* descr, LONG* flags) override
    {
        return invoke(kGetHardwareInfo, index, descr, flags);
    }
    HRESULT GetCount(LONG* count) override { return invoke(kGetCount, count); }
    HRESULT GetActiveHardware(HWND hWnd, LONG* index) override { return invoke(kGetActiveHardware, hWnd, index); }
    // Four LONG values follow the window, and again only their order tells them apart.
    HRESULT ScanQ60Target(HWND hWnd, LONG MsgId, LONG Resolution, LONG xSize, LONG ySize) override
    {
        return invoke(kScanQ60Target, hWnd, MsgId, Resolution, xSize, ySize);
    }
    HRESULT GetInteractiveUserSID(BSTR* iSID) override { return invoke(kGetInteractiveUserSID, iSID); }
};

} // namespace

// Stands outside the unnamed namespace so that start-up code elsewhere can call it. The list
// passes addresses of the descriptors; they are namespace-scope constants, so these stay valid
// until the program's static objects are destroyed.
void registerTrayHandlerRemoting()
{
    kf::ipc::registerInterface<ITrayHandler, TrayHandlerProxy>(
        "ITrayHandler", {&kInitialize, &kUnInitialize, &kRefreshHardware, &kEventNotification, &kSetActiveEvent,
                         &kRefreshEventConfig, &kHardwareLock, &kHardwareRelease, &kLocalHardwareLock,
                         &kLocalHardwareRelease, &kGetHardwareInfo, &kGetCount, &kGetActiveHardware,
                         &kScanQ60Target, &kGetInteractiveUserSID});
}
