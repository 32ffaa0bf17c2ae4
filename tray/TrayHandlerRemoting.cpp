#include "platform/ipc/Remoting.h"
#include "tray/ITrayHandler.h"

namespace {

using kf::ipc::Dir;
using kf::ipc::Method;
using kf::ipc::Wait;

const Method<&ITrayHandler::Initialize> kInitialize{"Initialize"};
const Method<&ITrayHandler::UnInitialize> kUnInitialize{"UnInitialize"};
const Method<&ITrayHandler::RefreshHardware> kRefreshHardware{"RefreshHardware", {}, Wait::Long};
const Method<&ITrayHandler::EventNotification> kEventNotification{"EventNotification", {Dir::In, Dir::InOut},
                                                                   Wait::Long};
const Method<&ITrayHandler::SetActiveEvent> kSetActiveEvent{"SetActiveEvent"};
const Method<&ITrayHandler::RefreshEventConfig> kRefreshEventConfig{"RefreshEventConfig"};
const Method<&ITrayHandler::HardwareLock> kHardwareLock{"HardwareLock"};
const Method<&ITrayHandler::HardwareRelease> kHardwareRelease{"HardwareRelease"};
const Method<&ITrayHandler::LocalHardwareLock> kLocalHardwareLock{"LocalHardwareLock"};
const Method<&ITrayHandler::LocalHardwareRelease> kLocalHardwareRelease{"LocalHardwareRelease"};
const Method<&ITrayHandler::GetHardwareInfo> kGetHardwareInfo{"GetHardwareInfo"};
const Method<&ITrayHandler::GetCount> kGetCount{"GetCount"};
const Method<&ITrayHandler::GetActiveHardware> kGetActiveHardware{"GetActiveHardware"};
const Method<&ITrayHandler::ScanQ60Target> kScanQ60Target{"ScanQ60Target"};
const Method<&ITrayHandler::GetInteractiveUserSID> kGetInteractiveUserSID{"GetInteractiveUserSID", {Dir::InOut}};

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
    HRESULT ScanQ60Target(HWND hWnd, LONG MsgId, LONG Resolution, LONG xSize, LONG ySize) override
    {
        return invoke(kScanQ60Target, hWnd, MsgId, Resolution, xSize, ySize);
    }
    HRESULT GetInteractiveUserSID(BSTR* iSID) override { return invoke(kGetInteractiveUserSID, iSID); }
};

} // namespace

void registerTrayHandlerRemoting()
{
    kf::ipc::registerInterface<ITrayHandler, TrayHandlerProxy>(
        "ITrayHandler", {&kInitialize, &kUnInitialize, &kRefreshHardware, &kEventNotification, &kSetActiveEvent,
                         &kRefreshEventConfig, &kHardwareLock, &kHardwareRelease, &kLocalHardwareLock,
                         &kLocalHardwareRelease, &kGetHardwareInfo, &kGetCount, &kGetActiveHardware,
                         &kScanQ60Target, &kGetInteractiveUserSID});
}
