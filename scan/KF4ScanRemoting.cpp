// How IKF4Scan and IKF4ScanEvents cross between the tray program and JobRunner.
#include "interfaces/IKF4Scan.h"
#include "platform/ipc/Remoting.h"

namespace kf::scan {
namespace {

using kf::ipc::Method;
using kf::ipc::Wait;

// A scan lasts as long as the job does: no time-out.
const Method<&IKF4Scan::Scan> kScan{"Scan", {}, Wait::Long};
// The event methods name no wait mode, unlike Scan, and so use the default of Method.
const Method<&IKF4ScanEvents::AddStatusNow3> kAddStatusNow3{"AddStatusNow3"};
const Method<&IKF4ScanEvents::AddStatusNow4> kAddStatusNow4{"AddStatusNow4"};
const Method<&IKF4ScanEvents::AddStatusNow5> kAddStatusNow5{"AddStatusNow5"};
const Method<&IKF4ScanEvents::UpdateStatus> kUpdateStatus{"UpdateStatus"};

// Stands in for an IKF4Scan object in another process: the call is handed to invoke together with
// its method description, and the HRESULT of invoke is returned unchanged.
class KF4ScanProxy final : public kf::ipc::Proxy<IKF4Scan> {
public:
    using Proxy::Proxy;
    HRESULT Scan(GUID HAL_IID, const BSTR& bstrShortName, const BSTR& bstrFriendlyName, DWORD dwEventID,
                 const BSTR& bstrEventName, IUnknown* pEvents, DWORD* pdwConversionErr, BSTR* pbstrErrString,
                 DWORD* pdwErr) override
    {
        // The arguments keep the order of the interface method, with the three output pointers
        // last.
        return invoke(kScan, HAL_IID, bstrShortName, bstrFriendlyName, dwEventID, bstrEventName, pEvents,
                      pdwConversionErr, pbstrErrString, pdwErr);
    }
};

// The same for the status events, which go back to the caller of a scan through the pEvents it
// passed.
class KF4ScanEventsProxy final : public kf::ipc::Proxy<IKF4ScanEvents> {
public:
    using Proxy::Proxy;
    HRESULT AddStatusNow3(DWORD dwType, DWORD dwTimeOut, DWORD dwFormat) override
    {
        return invoke(kAddStatusNow3, dwType, dwTimeOut, dwFormat);
    }
    HRESULT AddStatusNow4(DWORD dwType, DWORD dwTimeOut, DWORD dwFormat, const BSTR& bstrText) override
    {
        return invoke(kAddStatusNow4, dwType, dwTimeOut, dwFormat, bstrText);
    }
    HRESULT AddStatusNow5(DWORD dwType, DWORD dwTimeOut, DWORD dwFormat, const BSTR& bstrText, DWORD dwValue) override
    {
        return invoke(kAddStatusNow5, dwType, dwTimeOut, dwFormat, bstrText, dwValue);
    }
    HRESULT UpdateStatus(DWORD dwwParam, DWORD dwlParam, DWORD* pdwResult) override
    {
        // pdwResult is the only output among the event methods.
        return invoke(kUpdateStatus, dwwParam, dwlParam, pdwResult);
    }
};

} // namespace

// Ties each interface name to its proxy class and its method list. A new interface method needs a
// Method constant, an override in the proxy and an entry in the list here. The lists hold
// addresses, which stay valid because the constants live at namespace scope.
void registerKF4ScanRemoting()
{
    kf::ipc::registerInterface<IKF4Scan, KF4ScanProxy>("IKF4Scan", {&kScan});
    kf::ipc::registerInterface<IKF4ScanEvents, KF4ScanEventsProxy>(
        "IKF4ScanEvents", {&kAddStatusNow3, &kAddStatusNow4, &kAddStatusNow5, &kUpdateStatus});
}

} // namespace kf::scan
