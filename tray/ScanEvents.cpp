/*
 * Relays the scan process's calls to the tray's module and status window. The three AddStatusNow
 * methods share one module call and differ only in the inserts they pass, while UpdateStatus
 * checks its pair first and then waits for the window's answer.
 */
#include "tray/ScanEvents.h"

#include "interfaces/ScanStatus.h"
#include "interfaces/TrayMessages.h"
#include "platform/msg/Message.h"
#include "tray/ExeModule.h"

namespace kf::tray {

HRESULT CKF4ScanEvents::AddStatusNow3(DWORD dwType, DWORD dwTimeOut, DWORD dwFormat)
{
    Module().AddStatusNow(dwType, dwTimeOut, dwFormat);
    return S_OK;
}

HRESULT CKF4ScanEvents::AddStatusNow4(DWORD dwType, DWORD dwTimeOut, DWORD dwFormat, const BSTR& bstrText)
{
    Module().AddStatusNow(dwType, dwTimeOut, dwFormat, {bstrText});
    return S_OK;
}

HRESULT CKF4ScanEvents::AddStatusNow5(DWORD dwType, DWORD dwTimeOut, DWORD dwFormat, const BSTR& bstrText,
                                      DWORD dwValue)
{
    // The value is widened without a sign: 0xFFFFFFFF arrives as 4294967295, not -1.
    Module().AddStatusNow(dwType, dwTimeOut, dwFormat, {bstrText, std::int64_t{dwValue}});
    return S_OK;
}

HRESULT CKF4ScanEvents::UpdateStatus(DWORD dwwParam, DWORD dwlParam, DWORD* pdwResult)
{
    // The status window reads the value of some kinds as an address in this process: a number from
    // another process must never reach it as one.
    if (!kf::scan::isForwardableStatus(dwwParam, dwlParam)) {
        if (!m_refusalLogged.exchange(true))
            WriteLog("CKF4ScanEvents::UpdateStatus refused (0x%08X, 0x%08X)\r\n", static_cast<unsigned>(dwwParam),
                     static_cast<unsigned>(dwlParam));
        return E_INVALIDARG;
    }
    // Read once, so the check and the send use the same handle even if the module's value changes
    // between them.
    const HWND window = Module().statusWindow.load();
    if (window && IsWindow(window)) {
        const LRESULT answer = SendMessage(window, WM_STATUSUPDATE, dwwParam, dwlParam);
        if (pdwResult) *pdwResult = static_cast<DWORD>(answer);
    }
    // Without an open window the call still succeeds, and *pdwResult keeps the value it had.
    return S_OK;
}

} // namespace kf::tray
