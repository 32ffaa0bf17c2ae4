#pragma once
// The scan process's interface: the tray program creates KF4Scan in a JobRunner of its own (one process per
// job) and calls Scan once; the job reports to the caller's IKF4ScanEvents sink while the call runs.
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/core/Types.h"

// The caller's sink. dwType is a status kind (ScanStatus.h), dwTimeOut the line's display time, dwFormat an
// id of the status-message table both programs carry.
struct IKF4ScanEvents : IUnknown {
    static constexpr IID iid = makeGuid("3F41691E-4497-4272-8A63-F7174E1CFBF5");
    // A status line without inserts.
    virtual HRESULT AddStatusNow3(DWORD dwType, DWORD dwTimeOut, DWORD dwFormat) = 0;
    // A status line whose "%1!s!" is bstrText.
    virtual HRESULT AddStatusNow4(DWORD dwType, DWORD dwTimeOut, DWORD dwFormat, const BSTR& bstrText) = 0;
    // As AddStatusNow4, with "%2!d!" = dwValue.
    virtual HRESULT AddStatusNow5(DWORD dwType, DWORD dwTimeOut, DWORD dwFormat, const BSTR& bstrText, DWORD dwValue) = 0;
    // Two words for the caller's status window; *pdwResult receives its answer (when not null).
    virtual HRESULT UpdateStatus(DWORD dwwParam, DWORD dwlParam, DWORD* pdwResult) = 0;
};

struct IKF4Scan : IUnknown {
    static constexpr IID iid = makeGuid("096C3C9E-226B-4889-A05F-996A1E0712DF");
    // Runs one whole scan job and answers when it is over (minutes; the call has no time-out).
    // HAL_IID: class of the scanner's device object; dwEventID: the button's event id (0xFFFF no event
    // profile, 0xFFFE the event name carries the event key); pEvents: the caller's sink (required).
    // Outs: the job's conversion error, a copy of its error text and its status (0 success); each is
    // written only when its pointer is not null. Answers S_OK once the job ran, whatever its outcome;
    // E_POINTER without a sink and E_FAIL for a sink without IKF4ScanEvents (no job, no outs then).
    virtual HRESULT Scan(GUID HAL_IID, const BSTR& bstrShortName, const BSTR& bstrFriendlyName, DWORD dwEventID,
                         const BSTR& bstrEventName, IUnknown* pEvents, DWORD* pdwConversionErr,
                         BSTR* pbstrErrString, DWORD* pdwErr) = 0;
};

constexpr CLSID CLSID_KF4Scan = makeGuid("233C3F59-19AB-448F-982B-1D0FB43DFCFA");
// The type library JobRunnerLib named by the class's TypeLib key.
constexpr GUID LIBID_JobRunnerLib = makeGuid("AB2F63EA-6F98-4CC0-819E-C6F7AFD2B781");
constexpr GUID APPID_JobRunner = makeGuid("1B014A55-09A5-4EE3-84B4-C167F6962173");

namespace kf::scan {

// Registers the bus remoting of IKF4Scan and IKF4ScanEvents. Every process that creates, serves or
// receives them calls it first (JobRunner and the tray program).
void registerKF4ScanRemoting();

} // namespace kf::scan
