#pragma once
// KF4Scan: the scan process's object. A thin surface over one ScanJob: Scan fills the job, starts its user
// thread, runs the job body and answers the job's outcome. One object serves one job.
#include "interfaces/IKF4Scan.h"
#include "platform/com/ComObject.h"
#include "scan/JobWindowThread.h"
#include "scan/ScanJob.h"

namespace kf::scan {

class CKF4Scan final : public kf::com::ComObject<CKF4Scan, IKF4Scan> {
public:
    explicit CKF4Scan(JobBody body);
    // A job whose page worker was given up while still running is kept: the worker may still read it
    // until the process ends.
    ~CKF4Scan() override;

    HRESULT Scan(GUID HAL_IID, const BSTR& bstrShortName, const BSTR& bstrFriendlyName, DWORD dwEventID,
                 const BSTR& bstrEventName, IUnknown* pEvents, DWORD* pdwConversionErr, BSTR* pbstrErrString,
                 DWORD* pdwErr) noexcept override;

    // The job, for the process's own helpers and tests.
    ScanJob& job() { return *m_job; }

private:
    HRESULT finalConstruct() override;
    // Runs the body; an exception that escapes it becomes the job's status and error text.
    void runBody() noexcept;
    // The outcome Scan answers: a cancelled job has no conversion error and the cancel text.
    void settleOutcome();

    JobBody m_body;
    std::unique_ptr<ScanJob> m_job;
    JobWindowThread m_userThread;
};

} // namespace kf::scan
