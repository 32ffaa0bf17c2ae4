/*
 * Holds what the threads of one scan job share: its event handles, the progress dialog and the
 * caller's event sink. Dialog and sink each sit behind a mutex of their own and are handed out as
 * counted references, so a caller works on its copy after the lock is gone. Status lines fetch the
 * sink this way, call it unlocked and pass the result to one place that logs the first failure. A
 * process-wide flag for a stranded worker and a registry option stand beside the class.
 */
#include "scan/ScanJob.h"

#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/registry/Registry.h"
#include "scan/JobWindowThread.h"

namespace kf::scan {

ScanJob::ScanJob()
{
    workerProgressEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (!workerProgressEvent)
        throw kf::core::HResultError(HRESULT_FROM_WIN32(GetLastError()), "creating the worker-progress event");
}

ScanJob::~ScanJob()
{
    progressThread.reset();
    // The worker sets workerEndedEvent as its last act: it ends before the handles it uses are closed.
    pageWorker.reset();
    // Handles that were never created are still null and are skipped.
    for (HANDLE handle : {workerProgressEvent, busyEvent, namedBusyEvent, pageQueuedEvent, workerEndedEvent})
        if (handle) CloseHandle(handle);
}

std::shared_ptr<CProgressDialog> ScanJob::progressDialog() const
{
    std::lock_guard lock(m_progressLock);
    return m_progressDialog;
}

void ScanJob::setProgressDialog(std::shared_ptr<CProgressDialog> dialog)
{
    // The dialog that is replaced is let go outside the lock.
    std::unique_lock lock(m_progressLock);
    std::swap(m_progressDialog, dialog);
    lock.unlock();
}

void ScanJob::setSink(ComPtr<IKF4ScanEvents> sink)
{
    std::lock_guard lock(m_sinkMutex);
    m_sink = std::move(sink);
}

void ScanJob::releaseSink()
{
    // Declared outside the inner block so that its destructor, which drops the reference, runs
    // after the lock guard's.
    ComPtr<IKF4ScanEvents> released;
    {
        std::lock_guard lock(m_sinkMutex);
        released = std::move(m_sink);
    }
    // The release may be a bus call: outside the lock.
}

ComPtr<IKF4ScanEvents> ScanJob::sink() const
{
    std::lock_guard lock(m_sinkMutex);
    return m_sink;
}

void ScanJob::noteSinkResult(HRESULT hr, const char* method)
{
    // A success returns before the exchange and leaves the flag alone. The first failure of
    // whichever method finds it false and is logged; later ones find it true.
    if (SUCCEEDED(hr) || m_sinkFailureLogged.exchange(true)) return;
    kf::core::logWarning(std::string("the scan job's caller did not take ") + method + ": " +
                         kf::core::nameForHResult(hr) + "; further failures of the caller go unreported");
}

void ScanJob::addStatus(DWORD type, DWORD timeOut, DWORD format)
{
    if (const auto events = sink()) noteSinkResult(events->AddStatusNow3(type, timeOut, format), "AddStatusNow3");
}

void ScanJob::addStatus(DWORD type, DWORD timeOut, DWORD format, const std::string& text)
{
    if (const auto events = sink()) noteSinkResult(events->AddStatusNow4(type, timeOut, format, text), "AddStatusNow4");
}

void ScanJob::addStatus(DWORD type, DWORD timeOut, DWORD format, const std::string& text, DWORD value)
{
    if (const auto events = sink())
        noteSinkResult(events->AddStatusNow5(type, timeOut, format, text, value), "AddStatusNow5");
}

// Zero can be the sink's own answer, a failed call or an absent sink; the caller cannot tell them
// apart.
DWORD ScanJob::updateStatus(DWORD wParam, DWORD lParam)
{
    const auto events = sink();
    if (!events) return 0;
    DWORD answer = 0;
    const HRESULT hr = events->UpdateStatus(wParam, lParam, &answer);
    noteSinkResult(hr, "UpdateStatus");
    return SUCCEEDED(hr) ? answer : 0;
}

namespace {
std::atomic<bool> g_strandedWorker{false};
} // namespace

void noteStrandedWorker() { g_strandedWorker = true; }
bool hasStrandedWorker() { return g_strandedWorker; }

bool IsPdfWriterEnabled()
{
    try {
        const auto key = kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, "Software\\Trevalon\\Keyfold 4.0\\Global\\KFPDF", KEY_READ);
        return key && key->readDword("Enabled") == 1u;
    } catch (...) {
        // A failure to read the setting counts as switched off and does not reach the job.
        kf::core::hresultFromCurrentException("reading the PDF-writer option");
        return false;
    }
}

} // namespace kf::scan
