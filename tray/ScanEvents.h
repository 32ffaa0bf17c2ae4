#pragma once
// CKF4ScanEvents: the status sink the scan thread hands to the scan process with Scan. The scan process
// calls it while the job runs; the calls arrive on the scan thread (which exported it) while that thread
// waits in Scan. Status lines go to the module's status queue; window words go to the status window.
#include "interfaces/IKF4Scan.h"
#include "platform/com/ComObject.h"

#include <atomic>

namespace kf::tray {

class CKF4ScanEvents final : public kf::com::ComObject<CKF4ScanEvents, IKF4ScanEvents> {
public:
    // A status line with the tray's string dwFormat (CExeModule::AddStatusNow); always S_OK.
    HRESULT AddStatusNow3(DWORD dwType, DWORD dwTimeOut, DWORD dwFormat) override;
    // The same with bstrText as insert 1.
    HRESULT AddStatusNow4(DWORD dwType, DWORD dwTimeOut, DWORD dwFormat, const BSTR& bstrText) override;
    // The same with bstrText as insert 1 and dwValue as insert 2.
    HRESULT AddStatusNow5(DWORD dwType, DWORD dwTimeOut, DWORD dwFormat, const BSTR& bstrText, DWORD dwValue) override;
    // Sends WM_STATUSUPDATE (dwwParam, dwlParam) to the status window when it is open and stores its answer
    // in *pdwResult (when not null). Only the pairs the scan process may pass with plain numbers are sent
    // (kf::scan::isForwardableStatus); any other pair is refused with E_INVALIDARG, logged once per sink.
    HRESULT UpdateStatus(DWORD dwwParam, DWORD dwlParam, DWORD* pdwResult) override;

private:
    std::atomic<bool> m_refusalLogged{false};
};

} // namespace kf::tray
