#pragma once
// The scan job: every value the steps of one job share. KF4Scan fills it from Scan's arguments, a job
// body runs on it, and Scan answers from it. The job's helpers take it by reference; flags that several
// threads read are atomic.
#include "platform/com/ComPtr.h"
#include "platform/com/Variant.h"
#include "platform/core/Guid.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/msg/Message.h"
#include "scan/IKF4Scan.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kf::scan {

class PageWorker;

class ScanJob {
public:
    // Creates the worker-progress event; throws HResultError when it cannot.
    ScanJob();
    ~ScanJob();
    ScanJob(const ScanJob&) = delete;
    ScanJob& operator=(const ScanJob&) = delete;

    // From Scan.
    GUID deviceClass{};
    std::string shortName;     // "%1!s!" of the job's status lines
    std::string friendlyName;  // a multi-unit scanner's carries "#" and the unit number
    DWORD eventId = 0;         // 0xFFFF: no event profile; 0xFFFE: eventName is the event key
    std::string eventName;

    // The outcome Scan answers: status (0 success), conversion error and error text.
    DWORD status = 0;
    DWORD conversionError = 0;
    std::string errorText;

    std::atomic<bool> isScanning{false};      // from the start of the job body until acquisition ends
    std::atomic<bool> isAbandoned{false};     // the job's files are not handed on
    std::atomic<bool> isRetrying{false};      // acquisition restarts at the paper check
    std::atomic<bool> removesBlankPages{false};
    bool checksUniqueNames = true;

    std::atomic<DWORD> pageNumber{0};
    std::atomic<DWORD> sheetNumber{0};
    DWORD blankPageSensitivity = 100;
    DWORD minimumPageWidth = 3500;   // thousandths of an inch
    DWORD minimumPageHeight = 2000;

    HANDLE workerProgressEvent = 0;  // unnamed, auto-reset: the page worker made progress
    HANDLE busyEvent = 0;            // unnamed, manual-reset: signalled while pages are acquired
    HANDLE namedBusyEvent = 0;       // "Global\ScannerBusy_%08X" of busyEvent's number

    // The page worker, made by the first page (StartImageProcessing); the driver waits for it to end.
    std::shared_ptr<PageWorker> pageWorker;

    // The hidden window that owns message boxes and receives the conversion component's status posts;
    // null outside Scan.
    std::atomic<HWND> userWindow{nullptr};

    // The caller's sink, held for the duration of Scan.
    void setSink(ComPtr<IKF4ScanEvents> sink);
    void releaseSink();

    // Status lines and window words for the caller, from any thread. A call the sink fails (the caller
    // has gone, or it refuses the values) is logged once per job and otherwise ignored: the job goes on.
    void addStatus(DWORD type, DWORD timeOut, DWORD format);
    void addStatus(DWORD type, DWORD timeOut, DWORD format, const std::string& text);
    void addStatus(DWORD type, DWORD timeOut, DWORD format, const std::string& text, DWORD value);
    // The sink's answer, or 0 when there is none.
    DWORD updateStatus(DWORD wParam, DWORD lParam);

private:
    void noteSinkResult(HRESULT hr, const char* method);
    ComPtr<IKF4ScanEvents> sink() const;

    mutable std::mutex m_sinkMutex;
    ComPtr<IKF4ScanEvents> m_sink;
    std::atomic<bool> m_sinkFailureLogged{false};
};

// The PDF-writer option of the enhancement step: true only when the machine's product key has
// "Global\KFPDF" with the REG_DWORD "Enabled" = 1. The key is opened for reading, so a user who may not
// write the machine's settings gets the option as it is set.
bool IsPdfWriterEnabled();

// The work a job does once Scan has set it up: RunScanJob in JobRunner. Everything that goes wrong
// ends up in the job's status and error text; an exception that escapes becomes them too.
using JobBody = std::function<void(ScanJob&)>;

} // namespace kf::scan
