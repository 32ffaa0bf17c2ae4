#pragma once
// The scan job: every value the steps of one job share. KF4Scan fills it from Scan's arguments, a job
// body runs on it, and Scan answers from it. The job's helpers take it by reference; flags that several
// threads read are atomic.
#include "interfaces/IKF4Scan.h"
#include "interfaces/IKFImgFilter.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TaskMemory.h"
#include "platform/com/Variant.h"
#include "platform/core/Guid.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/msg/Message.h"
#include "scan/PageFiles.h"
#include "scan/PageQueue.h"
#include "shared/JobFolder.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kf::scan {

class CProgressDialog;
class JobWindowThread;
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

    // The page queue. Producers (the device page loop, the TWAIN hand-off) append complete entries under
    // the lock and then signal pageQueuedEvent; the page worker takes them in order.
    std::mutex pageQueueLock;                 // guards pageQueue, every entry's flags and queuedPages
    std::vector<PageQueueEntry> pageQueue;
    HANDLE pageQueuedEvent = 0;               // unnamed, auto-reset; the driver makes it before acquisition
    DWORD queuedPages = 0;                    // pages the device path has queued
    DWORD queuedAtPassEnd = 0;                // queue entries at the end of the previous pass (in-device numbering)
    DWORD jobSeparationPages = 0;             // pages per document when job separation counts pages (0: blank pages separate)

    // The device-object path, set by the driver's device preparation.
    DWORD testMode = 0;
    LONG feedCount = 0;                       // test mode: sheets to scan (0: no limit)
    int compressionMode = 0;                  // 0 bitmaps, 1 device-compressed JPEG pages, 2 TIFF written directly
    bool inDeviceEnhancement = false;         // the device enhances pages in itself
    bool pagesInMemory = false;               // bitmap pages stay in memory until their conversion (PagesStayInMemory)
    int jpegQualityWhileScanning = 0;         // pages held in memory are coded as JPEG at this quality as they are scanned; 0 not
    bool softwareCrop = false;                // the device preparation asked for software cropping or deskewing
    LONG savedHardwareFeature = 0;
    std::atomic<bool> pageInProgress{false};  // a page is open on the device: an error must end it first
    bool pageWritten = false;                 // an end-of-page transfer has been made for the sheet
    bool doubleFeedPrompted = false;
    bool blackBackgroundNote = false;         // VirtualReScan's "BlackBG=1;"
    HRESULT startHResult = S_OK;              // the start transfer's answer, reported after every block

    // Scan parameters of the job (the scan-parameter preparation).
    DWORD straightenMode = 0;                 // 0 none, 4 the device straightens, other: software
    LONG toneValues[8]{};                     // saturation, sharpen, hue, red, green, blue, grey gamma, scan gamma
    LONG configuredXResolution = 0, configuredYResolution = 0;
    // The deskew filter of software straightening: made once by the scan-parameter preparation, used by
    // the page worker, released with the job.
    ComPtr<IKFImgFilter> deskewFilter;

    // Tone tables of an enhanced job: the gamma-table texts (front and back side first; a device that
    // makes its own tables may fill all four), the tables made for the device (task memory, handed to
    // WriteCurrentGamma at the end of acquisition) and the scanner's current gamma noted before.
    std::array<std::string, 4> gammaTexts;
    kf::com::TaskMemPtr<void> toneTables;
    DWORD gammaBeforeJob = 0;

    // The folder of the job's page files and outputs, recovered should the process die; null when it could
    // not be made (the files then go into the temporary folder itself).
    std::unique_ptr<kf::shared::JobFolder> workFolder;

    // Output names and page files.
    std::vector<std::pair<std::string, std::string>> nameForms; // expanded template -> its form with {BatchID}
    std::int64_t batchTime = 0;               // the moment of the date stage
    std::string baseName;                     // page template after the date stage, in the job's folder
    std::string secondBaseName;               // the documents' template after the date stage
    DWORD maximumPageWidth = 0, maximumPageHeight = 0;
    bool pageSizeSheetFed = false;            // the paper lookup checks the minimum size
    bool pageSizeIdCards = false;             // the device detects double feeds: ID-card sizes count
    PageFileRecord frontPage, backPage;       // the current sheet's page files
    LONG contentAreas[2][8]{};                // two pairs: front then back area, each left, top, right, bottom
    std::uint8_t frontBlackBackground = 0, backBlackBackground = 0;
    DWORD backgroundFill = 0;

    // The page worker and the driver. The driver creates pageQueuedEvent (above) when the job has none;
    // the worker sets workerEndedEvent (manual-reset) as its last act, so that event exists exactly when a
    // worker was started. A worker that sees isCancelRequested ends at its next step.
    HANDLE workerEndedEvent = 0;
    std::atomic<bool> isCancelRequested{false};
    // The driver gave up on a worker that did not end: the job outlives Scan and the process ends after
    // the reply.
    std::atomic<bool> isWorkerStranded{false};
    // The page worker, made by the first page (StartImageProcessing). Declared after the flags it reads
    // while it is destroyed.
    std::shared_ptr<PageWorker> pageWorker;

    // The TWAIN path: the condition code the source left (0 none), the connection's window while it is up,
    // and the number of the next page, counted across every scan of one connection.
    DWORD twainConditionCode = 0;
    std::atomic<HWND> twainWindow{nullptr};
    DWORD twainPageCounter = 0;

    // The progress host (Keyfold4ShowThread) while pages are scanned with ShowProgress on.
    std::atomic<HWND> progressWindow{nullptr};
    std::unique_ptr<JobWindowThread> progressThread;
    // The progress dialog from 3141 to 3142 of the host; null otherwise. The job shares it with the scan
    // thread's callers, so a call that outlives 3142 still finds the object (its window gone). Any thread.
    std::shared_ptr<CProgressDialog> progressDialog() const;
    void setProgressDialog(std::shared_ptr<CProgressDialog> dialog);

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

    mutable std::mutex m_progressLock;
    std::shared_ptr<CProgressDialog> m_progressDialog;
    mutable std::mutex m_sinkMutex;
    ComPtr<IKF4ScanEvents> m_sink;
    std::atomic<bool> m_sinkFailureLogged{false};
};

// Whether a job of this process left a page worker running: the process then ends right after Scan's
// reply, without running its static destructors under the still running worker.
void noteStrandedWorker();
bool hasStrandedWorker();

// The PDF-writer option of the enhancement step: true only when the machine's product key has
// "Global\KFPDF" with the REG_DWORD "Enabled" = 1. The key is opened for reading, so a user who may not
// write the machine's settings gets the option as it is set.
bool IsPdfWriterEnabled();

// The work a job does once Scan has set it up: RunScanJob in JobRunner. Everything that goes wrong
// ends up in the job's status and error text; an exception that escapes becomes them too.
using JobBody = std::function<void(ScanJob&)>;

} // namespace kf::scan
