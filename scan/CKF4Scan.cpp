#include "scan/CKF4Scan.h"

#include "interfaces/ScanStatus.h"
#include "platform/core/Format.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/StringTable.h"
#include "scan/UserWindow.h"
#include "shared/JobFolder.h"
#include "shared/ResourceStrings.h"

#include <cstdio>
#include <string>

namespace kf::scan {

namespace {

// The job status of a job the user cancelled.
constexpr DWORD kJobCancelled = 0xC0000014;
// "'%1!s!': User cancelled scan ...", answered with the scanner's short name filled in.
constexpr unsigned kCancelledText = 3003;
// "A scan did not end: %1!d! pages saved in %2!s!, %3!d! sheets to scan again"
constexpr unsigned kRecoveredText = 3142;
// "A scan did not end: no page saved, %1!d! sheets to scan again"
constexpr unsigned kRecoveredNoPageText = 3143;
// "%1!s!": a line this process has formatted.
constexpr unsigned kFinishedText = 3144;

std::string scanText(unsigned id) { return kf::core::StringTable::forModule("JobRunner").text(id).value_or(""); }

// What jobs whose process died left in the temporary folder is recovered before this job adds to it; the
// caller is told where their documents went.
void reportEndedJobs(ScanJob& job)
{
    for (const auto& recovered : kf::shared::recoverEndedJobs()) {
        std::string line;
        if (!recovered.folder.empty())
            line = kf::core::formatMessage(scanText(kRecoveredText), {std::int64_t{recovered.pagesSaved}, recovered.folder.string(),
                                                                      std::int64_t{recovered.sheetsToScanAgain}});
        else if (recovered.sheetsToScanAgain > 0)
            line = kf::core::formatMessage(scanText(kRecoveredNoPageText), {std::int64_t{recovered.sheetsToScanAgain}});
        if (!line.empty()) job.addStatus(kStatusFailure, 60, kFinishedText, line);
    }
}

// The job's files live in a folder of its own from here on; a job without one (logged) writes its files
// into the temporary folder itself, where nothing recovers them should its process die.
void openWorkFolder(ScanJob& job)
{
    try {
        job.workFolder = std::make_unique<kf::shared::JobFolder>();
    } catch (...) {
        kf::core::hresultFromCurrentException("making the job's folder");
    }
}

} // namespace

CKF4Scan::CKF4Scan(JobBody body) : m_body(std::move(body)), m_userThread(kUserThreadName, &userWindowProc) {}

CKF4Scan::~CKF4Scan()
{
    m_userThread.stop();
    if (m_job && m_job->isWorkerStranded) static_cast<void>(m_job.release());
}

HRESULT CKF4Scan::finalConstruct()
{
    try {
        m_job = std::make_unique<ScanJob>();
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("creating the scan job");
    }
}

HRESULT CKF4Scan::Scan(GUID HAL_IID, const BSTR& bstrShortName, const BSTR& bstrFriendlyName, DWORD dwEventID,
                       const BSTR& bstrEventName, IUnknown* pEvents, DWORD* pdwConversionErr, BSTR* pbstrErrString,
                       DWORD* pdwErr) noexcept
{
    // A job reports to its caller throughout; without a sink there is nobody to report to.
    if (!pEvents) return E_POINTER;
    ComPtr<IKF4ScanEvents> sink;
    if (FAILED(pEvents->QueryInterface(IKF4ScanEvents::iid, sink.putVoid())) || !sink) return E_FAIL;
    try {
        ScanJob& job = *m_job;
        job.deviceClass = HAL_IID;
        job.shortName = bstrShortName;
        job.friendlyName = bstrFriendlyName;
        job.eventId = dwEventID;
        job.eventName = bstrEventName;
        job.setSink(std::move(sink));
        reportEndedJobs(job);
        openWorkFolder(job);
        kf::core::logInfo("Scan: the job of \"" + job.friendlyName + "\" for event " + std::to_string(dwEventID) + " begins");
        m_userThread.start(job, job.userWindow);

        runBody();
        settleOutcome();
        // The job has dealt with its files; a worker the driver gave up on may still write, and its folder
        // stays to be recovered once the process has gone.
        if (job.workFolder && !job.isWorkerStranded) job.workFolder->release();
        char ending[96];
        std::snprintf(ending, sizeof ending, "Scan: the job ends with status 0x%08X, conversion error %u",
                      static_cast<unsigned>(job.status), static_cast<unsigned>(job.conversionError));
        kf::core::logInfo(ending);
        if (pdwErr) *pdwErr = job.status;
        if (pdwConversionErr) *pdwConversionErr = job.conversionError;
        if (pbstrErrString) *pbstrErrString = job.errorText;

        m_userThread.stop();
        job.releaseSink();
        return S_OK;
    } catch (...) {
        m_userThread.stop();
        m_job->releaseSink();
        return kf::core::hresultFromCurrentException("CKF4Scan::Scan");
    }
}

void CKF4Scan::runBody() noexcept
{
    ScanJob& job = *m_job;
    try {
        if (m_body) m_body(job);
    } catch (const kf::core::HResultError& error) {
        job.status = static_cast<DWORD>(error.hresult());
        job.errorText = error.what();
    } catch (const std::exception& error) {
        job.status = static_cast<DWORD>(E_FAIL);
        job.errorText = error.what();
    } catch (...) {
        job.status = static_cast<DWORD>(E_UNEXPECTED);
        job.errorText = "the scan job failed";
    }
}

void CKF4Scan::settleOutcome()
{
    ScanJob& job = *m_job;
    if (job.status != kJobCancelled) return;
    job.conversionError = 0;
    job.errorText = kf::core::formatMessage(kf::shared::LoadResourceString(kCancelledText), {job.shortName});
}

} // namespace kf::scan
