/*
 * Runs the job's second thread, which turns queued page files into delivered documents while the
 * scan goes on. Each pass of the loop takes the first waiting entry of the job's queue, enhances
 * it, decides whether it ends a document, converts it, marks it done, and then closes and hands
 * over whatever became complete. The scan thread appends to the same queue, so entries are read
 * and changed under the queue lock, which is released during the slow enhancement and conversion.
 * A document must be closed before its pages are deleted or a link takes it. The closing step
 * settles the job's error, status and leftover files.
 */
#include "scan/PageWorker.h"

#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/ScanStatus.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/core/Files.h"
#include "platform/core/Format.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/StringTable.h"
#include "platform/core/Text.h"
#include "platform/ui/MessageBox.h"
#include "scan/ConversionSetup.h"
#include "scan/JobClock.h"
#include "scan/JobEvents.h"
#include "scan/JobSettings.h"
#include "scan/PageFileFormats.h"
#include "scan/PageFiles.h"
#include "scan/PageQueue.h"
#include "scan/RegionFill.h"
#include "scan/ScanJob.h"
#include "shared/BroadcastEvents.h"

#include <cstring>
#include <utility>

namespace fs = std::filesystem;

namespace kf::scan {

namespace {

constexpr const char* kUnknownLink = "KEYFOLD4_INTERNAL:UNKNOWN";
constexpr unsigned kProductNameText = 100;
constexpr unsigned kVrsNotAccessibleText = 3072; // "Keyfold VRS appears to be installed but not accessible. ..."
constexpr unsigned kDocumentsKeptText = 3141;     // "The documents not delivered are kept in %1!s!"

// A text the module's string table does not hold comes back empty rather than failing.
std::string scanText(unsigned id) { return kf::core::StringTable::forModule("JobRunner").text(id).value_or(""); }
constexpr DWORD kDeletingJobStatus = 3011;

// True only when every bit of bits is set, where a plain & would pass on a single shared bit. With
// value 5 and bits 3, 5 & 3 is 1, not 3, so the answer is false.
bool hasAll(DWORD value, DWORD bits) { return (value & bits) == bits; }

// The store for the worker's per-event values; null when it cannot be created.
ComPtr<IKeyfoldConfig> createSettingsStore()
{
    // Both steps may fail without an error to the caller: an unregistered class or a failed
    // creation leaves store null, and callers must test it before use.
    CLSID clsid{};
    ComPtr<IKeyfoldConfig> store;
    if (SUCCEEDED(CLSIDFromProgID(kKeyfoldConfigIndependentProgId, &clsid)))
        CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IKeyfoldConfig, store.putVoid());
    return store;
}

// Empty names are skipped because an entry's output file has no name until its page is converted.
void deleteIfPresent(const std::string& file)
{
    if (!file.empty()) kf::core::deleteFile(file);
}

} // namespace

// The marks of one pass of the loop.
struct PageWorker::Pass {
    // Position of the chosen entry in the job's queue. It is used again after the lock has been
    // released, so it holds only while entries are appended and none before it is removed or
    // moved.
    std::size_t index = 0;
    bool found = false;
    std::string pageFile;
    bool converted = false;
    bool blank = false;
    // Result for the back side, which is enhanced in its front's pass so that the sheet can be
    // judged as a whole. It has meaning only when pair is set and the front was enhanced in this
    // pass.
    bool backBlank = false;
    bool pair = false;
    // Set when a directly delivered TIFF document is complete. It lets endPass go on with the
    // closing even when the queue scan reports nothing done.
    bool tiffDocumentDone = false;
    bool needsProcessing = false;
    // The document being built ends with this page or separator; endPass acts on it and clears it
    // once it has handed over a separator's or a separated document.
    bool closeDocument = false;
    bool separator = false;
    std::string secondName;
    std::string output;
    // Filled by markPage only under instant delivery, where each page's output goes to the links
    // in its own pass.
    std::string instantOutput;
};

// The worker keeps its own copy of the settings because startWorker rewrites the transfer value.
// m_settings refers to that copy, so m_ownSettings has to be initialised before it.
PageWorker::PageWorker(ScanJob& job, const JobSettings& settings, WorkerServices services)
    : m_job(job), m_ownSettings(std::make_unique<JobSettings>(settings)), m_settings(*m_ownSettings),
      m_services(std::move(services))
{
    if (!m_services.sleep) m_services.sleep = [](DWORD ms) { systemJobClock().sleep(ms); };
}

PageWorker::~PageWorker()
{
    // Destroying a std::thread that is still joinable ends the process, so the thread must be
    // detached or joined here. A worker marked as stranded is not waited for.
    if (m_job.isWorkerStranded && m_thread.joinable())
        m_thread.detach();
    else
        join();
}

void PageWorker::start()
{
    if (m_thread.joinable()) return;
    // Set before the thread exists, so a caller never sees a started worker as not running. At the
    // other end the ended event is signalled last, after the exit code and m_running hold their
    // final values; RoomForHeldPage tests that event to stop waiting for a worker that is gone.
    m_running = true;
    m_thread = std::thread([this] {
        m_exitCode = ImageProcessingThread();
        m_running = false;
        if (m_job.workerEndedEvent) SetEvent(m_job.workerEndedEvent);
    });
}

void PageWorker::join()
{
    // The thread id test keeps the worker from joining itself, which std::thread reports as a
    // deadlock error.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void PageWorker::signalProgress() const
{
    if (m_job.workerProgressEvent) SetEvent(m_job.workerProgressEvent);
}

DWORD PageWorker::ImageProcessingThread()
{
    m_jobSeparationPageCount = 0;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return kWorkerEnded;
    DWORD code = startWorker();
    // kWorkerEnded also serves as the code for going on: startWorker returns it when everything is
    // ready, and runLoop when the work is over. Any other code skips endWorker, which relies on
    // m_handOff, and that object does not exist yet if the conversion component could not be
    // created.
    if (code == kWorkerEnded) code = runLoop();
    if (code == kWorkerEnded) endWorker();
    // The engines, the conversion component and the hand-off are released before CoUninitialize,
    // because COM interfaces must not be used or released once the thread has left its apartment.
    closeEngines();
    releaseConversion();
    m_handOff.reset();
    CoUninitialize();
    return code;
}

bool PageWorker::openBatch(bool virtualReScan)
{
    // startWorker leaves a component here for the first batch. After endPass has released it, the
    // next batch creates a new one. Failing to create it sets conversion error 3, failing to begin
    // the batch sets 7.
    if (!m_conversion) {
        if (FAILED(CoCreateInstance(CLSID_KFConversion, nullptr, CLSCTX_ALL, IKFConversion::iid, m_conversion.putVoid())) ||
            !m_conversion) {
            kf::core::logError("the page worker cannot create the conversion component");
            m_job.conversionError = 3;
            return false;
        }
    }
    signalProgress();
    ConversionSettings settings;
    settings.transfer = m_transfer;
    settings.jpgQuality = m_settings.event.JPGQuality;
    settings.pdfQuality = &m_settings.event.PDFQuality;
    settings.config = &m_settings.config;
    settings.userWindow = m_job.userWindow.load();
    settings.busyEvent = m_job.busyEvent;
    // Tone values are passed on only when at least one of the eight is not zero; otherwise the
    // settings keep the field as it was constructed.
    if (std::any_of(std::begin(m_job.toneValues), std::end(m_job.toneValues), [](LONG v) { return v != 0; })) {
        std::array<LONG, 8> values{};
        std::copy(std::begin(m_job.toneValues), std::end(m_job.toneValues), values.begin());
        settings.toneValues = values;
    }
    settings.configuredXResolution = m_job.configuredXResolution;
    settings.configuredYResolution = m_job.configuredYResolution;
    bool driverMode = false;
    if (BeginConversion(settings, m_conversion.get(), &driverMode, virtualReScan) != 0) {
        m_job.conversionError = 7;
        return false;
    }
    signalProgress();
    // Set only after the conversion has begun, since convertPageFile and runLoop take it as the
    // sign that pages can be converted.
    m_batchOpen = true;
    return true;
}

bool PageWorker::closeBatch()
{
    // With no component there is no open document, so this counts as success. endWorker depends on
    // that when endPass has already closed and released the last one.
    if (!m_conversion) return true;
    const HRESULT hr = m_conversion->CloseBatch();
    if (FAILED(hr)) {
        kf::core::logError("the conversion component did not close its document: " + kf::core::nameForHResult(hr));
        return false;
    }
    // Pages are deleted only after the close has succeeded. On failure they stay, because the
    // document that should hold them is not complete.
    removeCompletedPages();
    return true;
}

void PageWorker::releaseConversion()
{
    m_conversion = nullptr;
    m_batchOpen = false;
}

// Pages whose content a closed document now holds go; a page that is its own output stays.
void PageWorker::removeCompletedPages()
{
    // The record is written before the page files go, and it names m_lastOutput as the document
    // that holds them. That name must therefore not be cleared until the batch is closed, which is
    // the order endPass keeps.
    if (m_job.workFolder && !m_pagesInDocument.empty() && !m_lastOutput.empty()) {
        std::vector<std::filesystem::path> pages(m_pagesInDocument.begin(), m_pagesInDocument.end());
        m_job.workFolder->recordDocument(m_lastOutput, pages);
    }
    for (const auto& page : m_pagesInDocument) deleteIfPresent(page);
    m_pagesInDocument.clear();
}

// The engine the job chose, created once for the whole run. A page engine failure later counts as the
// engine's failure too (see enhancePage).
void PageWorker::createEngines()
{
    if (!m_settings.enhancement.empty() && !m_job.inDeviceEnhancement) {
        // Failure is assumed first and taken back only when the engine exists. A status other than
        // 0 does not stop the job: pages go on unenhanced, and endWorker turns it into conversion
        // error 9 or 10.
        m_enhancementStatus = 1;
        CLSID clsid{};
        if (SUCCEEDED(CLSIDFromProgID(kLucentaEngineComProgId, &clsid)) &&
            SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, ILucentaEngineCOM::iid, m_lucenta.putVoid())) && m_lucenta)
            m_enhancementStatus = 0;
        else
            kf::core::logWarning("the enhancement engine cannot be created: pages go on without it");
    } else if (m_settings.virtualReScan) {
        if (FAILED(CoCreateInstance(CLSID_KeyfoldVRS, nullptr, CLSCTX_ALL, IKeyfoldVRS::iid, m_vrs.putVoid())) || !m_vrs) {
            m_vrs = nullptr;
            m_enhancementStatus = 3071;
            kf::core::logWarning("VirtualReScan cannot be reached: pages go on without it");
            return;
        }
        const HRESULT opened = m_vrs->OpenVRS(&m_vrsInstance);
        m_enhancementStatus = static_cast<DWORD>(opened);
        // An S_OK without an instance is a failure too. The status would then still be 0 and hide
        // the problem, so it is set to 3071 below. Clearing m_vrs makes choosePage and enhancePage
        // treat the job as one without this engine.
        if (opened != S_OK || m_vrsInstance == 0) {
            m_vrs->CloseVRS(&m_vrsInstance);
            kf::core::logWarning("VirtualReScan is installed but cannot be opened (" + kf::core::nameForHResult(opened) +
                                 "): pages go on without it");
            if (m_enhancementStatus == 0) m_enhancementStatus = 3071;
            m_vrs = nullptr;
            kf::ui::messageBox(kf::ui::Window(), scanText(kVrsNotAccessibleText), scanText(kProductNameText),
                               kf::ui::MB_ICONSTOP | kf::ui::MB_SETFOREGROUND | kf::ui::MB_TOPMOST);
        }
    }
}

void PageWorker::closeEngines()
{
    if (m_vrs) {
        m_vrs->CloseVRS(&m_vrsInstance);
        m_vrs = nullptr;
    }
    m_lucenta = nullptr;
}

// Prepares everything the loop needs, in dependent order: the component first, since the engine
// query uses it; then the transfer flags; then the enhancement engines, whose presence the
// enhancer's settings record; last the hand-off and the first batch.
DWORD PageWorker::startWorker()
{
    if (FAILED(CoCreateInstance(CLSID_KFConversion, nullptr, CLSCTX_ALL, IKFConversion::iid, m_conversion.putVoid())) ||
        !m_conversion) {
        kf::core::logError("the page worker cannot create the conversion component");
        m_job.conversionError = 3;
        return kWorkerNoConversion;
    }
    // Formats that have no multi-page form make one file per page; a link that is not known gets the
    // pages as they were scanned.
    DWORD& transfer = m_settings.event.transfer;
    // The rewriting touches the worker's own settings copy, and the result is what later steps
    // read from m_transfer. A transfer of 0 also changes the error that endWorker reports for a
    // page that could not be converted, from 6 to 8.
    if (hasAll(transfer, KFTRANSFER_BMP) || hasAll(transfer, KFTRANSFER_JPG)) transfer &= ~KFTRANSFER_MPAGE;
    if (std::strncmp(m_settings.event.Link, kUnknownLink, sizeof m_settings.event.Link) == 0) transfer = 0;
    m_transfer = transfer;

    // m_ocr makes endPass close and release the conversion after each pass, not only at the end of
    // a document. It is set for single-page OCR, and for single-page PDF when the component
    // reports one of the two engines compared below.
    m_ocr = false;
    m_multiPage = true;
    m_instantDelivery = true;
    m_jobSeparation = false;
    const DWORD flags = m_settings.event.flags;
    if (!(transfer & KFTRANSFER_MPAGE)) {
        m_multiPage = false;
        if (transfer & KFTRANSFER_OCR) m_ocr = true;
        if (hasAll(transfer, KFTRANSFER_PDF)) {
            DWORD mask = 0;
            BSTR engine;
            if (SUCCEEDED(m_conversion->GetEngineCapabilities(&mask, &engine)) &&
                (engine == "OmniPage 15 Capture SDK" || engine == "OmniPage 16 Capture SDK"))
                m_ocr = true;
        }
        // Single-page jobs deliver page by page only when the event asks for it. Multi-page jobs
        // never do, because their output is not complete until the document is closed.
        if (!(flags & KFCNFGFLAG_INSTDELIVERY)) m_instantDelivery = false;
    } else {
        m_instantDelivery = false;
        if (flags & KFCNFGFLAG_JOBSEP) {
            // Job separation is switched on only if the settings store can be created. Without it
            // the page count stays 0, m_jobSeparation stays false, and the flag alone does not
            // split the job.
            if (const auto store = createSettingsStore()) {
                const std::string path = "EventProfiles\\" + m_settings.eventKey + "\\";
                DWORD value = 0;
                if (SUCCEEDED(store->GetConfigRegistryDWORD(path + "JobSepPageCount", &value)))
                    m_jobSeparationPageCount = static_cast<LONG>(value);
                // The event's blank-page sensitivity is taken only when the job does not itself
                // remove blank pages; in that case the job's own value stays in force.
                if (!m_job.removesBlankPages && SUCCEEDED(store->GetConfigRegistryDWORD(path + "BlankPageSensitivity", &value)))
                    m_job.blankPageSensitivity = value;
                m_jobSeparation = true;
            }
        }
    }

    createEngines();
    // With an engine present every page goes through enhancement, whatever its own entry asks for.
    m_usesEngine = m_lucenta || m_vrs;

    EnhancementSettings enhancement;
    enhancement.edgeCleanupMode = m_settings.edgeCleanupMode;
    enhancement.removesBlankPages = m_job.removesBlankPages;
    enhancement.blankPageSensitivity = static_cast<LONG>(m_job.blankPageSensitivity);
    enhancement.jobSeparationPageCount = m_jobSeparationPageCount;
    enhancement.transfer = m_transfer;
    enhancement.mirror = m_settings.config.Mirror;
    enhancement.dataType = m_settings.config.DataType;
    enhancement.workerProgress = m_job.workerProgressEvent;
    enhancement.edgeCleanup = m_services.edgeCleanup;
    enhancement.deskewFilter = m_job.deskewFilter.get();
    enhancement.enhancement = m_settings.enhancement;
    enhancement.defaultEnhancement = m_settings.defaultEnhancement;
    enhancement.vrsConfig = kf::core::fieldText(m_settings.config.VRSConfig);
    enhancement.xResolution = m_settings.config.Xresolution;
    enhancement.vidPid = m_settings.vidPid;
    enhancement.backgroundFill = m_job.backgroundFill;
    enhancement.flatbed = m_settings.config.ScanHardware == KFSCANHRDW_FLATBED;
    enhancement.gammaTexts = {m_job.gammaTexts[0], m_job.gammaTexts[1]};
    enhancement.broadcast = kf::shared::IsBroadcastEnabled();
    enhancement.hasVrsObject = m_vrs != nullptr;
    // Unlike the copy of the flag taken above, this is the address of the job's own flag, so the
    // job must outlive the enhancer.
    enhancement.jobRemovesBlankPages = &m_job.removesBlankPages;
    m_enhancer = std::make_unique<PageEnhancer>(enhancement);

    LinkDestinations destinations;
    destinations.link = kf::core::fieldText(m_settings.event.Link);
    destinations.extraDestinations = m_settings.extraDestinations;
    destinations.hasLinkConfig = m_settings.config.HasLinkConfig;
    destinations.linkConfig = kf::core::fieldText(m_settings.config.LinkConfig);
    m_handOff = std::make_unique<LinkHandOff>(destinations, m_job.workerProgressEvent, m_services.sleep);
    m_handOff->setJobFolder(m_job.workFolder.get());

    if (!openBatch(false)) return kWorkerNoBatch;
    return kWorkerEnded;
}

// Picks the first entry that is ready and not done, which keeps the pages in scan order. It
// answers true with a copy of the entry's marks, so the caller can go on without the lock.
bool PageWorker::choosePage(Pass& pass)
{
    std::lock_guard lock(m_job.pageQueueLock);
    auto& queue = m_job.pageQueue;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        auto& entry = queue[i];
        if (!entry.ready || entry.done) continue;
        pass.found = true;
        pass.index = i;
        pass.pageFile = entry.pageFile;
        // The enhanced mark keeps a page from being processed twice. This matters for a back side,
        // which is enhanced in its front's pass and chosen by itself in a later one.
        pass.needsProcessing = (entry.needsProcessing || entry.crop || entry.straightenMode != 0 ||
                                m_job.removesBlankPages || m_usesEngine) &&
                               !entry.enhanced;
        pass.blank = entry.blank != 0;
        // QueueDevicePages appends both sides of a sheet in one hold of the lock, so the back
        // stands directly after its front. The sheet number check guards against pairing with the
        // neighbouring sheet.
        if (entry.front && entry.pair && i + 1 < queue.size()) {
            const auto& back = queue[i + 1];
            pass.pair = !back.front && back.pair && back.sheetNumber == entry.sheetNumber;
        }
        // A separator is finished here without enhancement or conversion. It closes a document
        // only if a page has gone to the conversion since the last one, so two separators in a row
        // end one document, not two.
        if (entry.separator) {
            pass.separator = true;
            entry.ready = 0;
            entry.done = 1;
            if (m_pageSinceSeparator) {
                ++m_documentCount;
                pass.closeDocument = true;
                m_pendingDocument = true;
            }
            m_pageSinceSeparator = false;
        }
        return true;
    }
    return false;
}

bool PageWorker::enhancePage(std::size_t index)
{
    // The entry's values are copied under the lock and written back under a second hold. Between
    // them the scan thread can go on queueing pages while the enhancement runs.
    PageToEnhance page;
    {
        std::lock_guard lock(m_job.pageQueueLock);
        const auto& entry = m_job.pageQueue.at(index);
        page.pageFile = entry.pageFile;
        page.crop = entry.crop != 0;
        page.straightenMode = entry.straightenMode;
        page.blackBackground = entry.blackBackground != 0;
        std::copy(std::begin(entry.firstContentArea), std::end(entry.firstContentArea), page.firstArea.begin());
        std::copy(std::begin(entry.secondContentArea), std::end(entry.secondContentArea), page.secondArea.begin());
        page.deviceValue = entry.deviceValue;
        page.endorser = entry.endorserValue != 0;
        page.side = entry.side;
    }
    // The deskew filter and the blank test take a page where it is held in memory; the other enhancement
    // steps read and rewrite the page file.
    EnhancementEngines engines{m_lucenta.get(), m_vrs.get(), m_vrsInstance, m_engineResult};
    if (!m_enhancer->worksInMemory(page, engines) && !WriteHeldPage(page.pageFile))
        kf::core::logWarning("the page " + page.pageFile + " is enhanced without its pixels held in memory");
    const bool blank = m_enhancer->enhance(page, m_conversion.get(), engines);
    // Only the first engine failure is kept. The kept result goes into the engines passed for each
    // later page.
    if (engines.result != S_OK && m_engineResult == S_OK) {
        // The job reports the unenhanced pages: they are delivered as scanned.
        m_engineResult = engines.result;
        if (m_enhancementStatus == 0) m_enhancementStatus = 1;
    }
    std::lock_guard lock(m_job.pageQueueLock);
    auto& entry = m_job.pageQueue.at(index);
    // The blank mark is stored only when the job removes blank pages. It lets the later pass of a
    // back side know the result without testing the page again.
    if (m_job.removesBlankPages) entry.blank = blank;
    entry.crop = 0;
    entry.straightenMode = 0;
    entry.needsProcessing = 0;
    entry.enhanced = 1;
    return blank;
}

// Decides whether the chosen page ends the current document and whether it is converted at all. It
// needs the blank results of enhancePage, and it runs before conversion because the closing TIFF
// page must be known when it is appended.
void PageWorker::separateJobs(Pass& pass)
{
    if (!m_jobSeparation && !m_job.removesBlankPages) return;
    m_pendingDocument = true;
    pass.closeDocument = false;
    std::lock_guard lock(m_job.pageQueueLock);
    auto& queue = m_job.pageQueue;
    auto& entry = queue.at(pass.index);
    // With a page count, documents are cut by number and blank pages are not counted. For a count
    // of 3 the counter reaches 1, 2, 3, and 3 % 3 is 0, so the third page closes the document,
    // then the sixth, and so on.
    if (m_jobSeparationPageCount > 0) {
        if (m_job.removesBlankPages) entry.ready = !pass.blank;
        if (!pass.blank) {
            ++m_jobSeparationCounter;
            if (m_jobSeparationCounter % m_jobSeparationPageCount == 0) pass.closeDocument = true;
        }
        return;
    }
    // needsProcessing is required because backBlank is filled only when the front was enhanced in
    // this pass; otherwise its false would be taken for a printed back.
    if (entry.front && pass.needsProcessing && pass.pair) {
        if (pass.blank && pass.backBlank) {
            if (m_jobSeparation) {
                // Taking the back off the queue together with its front makes a blank sheet end
                // one document instead of two.
                queue.at(pass.index + 1).ready = 0;
                pass.closeDocument = true;
            }
        } else if (!m_job.removesBlankPages) {
            // A sheet with one printed side keeps its blank side.
            entry.blank = 0;
            queue.at(pass.index + 1).blank = 0;
            pass.blank = false;
        }
    } else if (pass.blank && m_jobSeparationPageCount == 0 && m_jobSeparation) {
        pass.closeDocument = true;
    }
    // A blank page loses ready without becoming done. choosePage then passes it over and scanQueue
    // does not count it as work, so a job made only of such pages ends with conversion error 7.
    entry.ready = !pass.blank;
}

void PageWorker::convertPage(Pass& pass)
{
    // A page held in memory is converted from there when the conversion codes it straight from its
    // pixels; every other step reads the page file, which is written first.
    const bool fromMemory = IsPageHeld(pass.pageFile) && m_job.compressionMode == 0 && TransferCodesFromMemory(m_transfer) &&
                            m_settings.redaction.front.empty() && m_settings.redaction.back.empty();
    if (!fromMemory && !WriteHeldPage(pass.pageFile)) {
        kf::core::logError("the page " + pass.pageFile + " is not delivered: it could not be written out for its conversion");
        // pass.converted stays false, so markPage still sets the entry to done but records no
        // output. The page is not tried again, and the job goes on with the next one.
        m_pageConversionFailed = true;
        return;
    }
    convertPageFile(pass);
    // A page that was not converted stays for the user as a file; a converted one is done with.
    if (pass.converted) DropHeldPage(pass.pageFile);
    else WriteHeldPage(pass.pageFile);
}

void PageWorker::convertPageFile(Pass& pass)
{
    // A page whose areas cannot be hidden is never delivered as scanned.
    if (!ApplyRegionFill(m_settings.redaction, pass.pageFile)) {
        kf::core::logError("the page " + pass.pageFile + " is not delivered: its redaction areas could not be filled");
        m_pageConversionFailed = true;
        return;
    }
    if (m_job.compressionMode != 0) {
        // The device delivered the page in its final form; wrapped Group 4 pages of a multi-page TIFF
        // go into one document, which the first page becomes.
        if (m_job.compressionMode == KFSCANCOMPRESSION_TIFF_DIRECT && (m_transfer & KFTRANSFER_MPAGE)) {
            if (!AppendTiffPage(pass.pageFile, m_tiffDocument)) {
                kf::core::logError("the page " + pass.pageFile + " is not delivered: it could not join the document " + m_tiffDocument);
                m_pageConversionFailed = true;
                return;
            }
            if (pass.closeDocument) {
                // The finished document's name moves to m_separatedDocument, where endPass finds
                // it for the hand-over. Emptying m_tiffDocument makes the next page start a new
                // document.
                pass.tiffDocumentDone = true;
                m_separatedDocument = std::exchange(m_tiffDocument, std::string());
            }
        }
        pass.output = pass.pageFile;
        pass.converted = true;
        if (m_job.workFolder) m_job.workFolder->recordDocument(pass.output, {pass.pageFile});
        return;
    }
    if (!m_conversion || !m_batchOpen) return;
    BSTR output;
    const HRESULT hr = m_conversion->ConvertPage(pass.pageFile, &output);
    // Both marks are set before the result is looked at, so a batch whose page failed is still
    // closed by endPass and a following separator still ends the document.
    m_batchUsed = true;
    m_pageSinceSeparator = true;
    if (FAILED(hr)) {
        kf::core::logError("the page " + pass.pageFile + " was not converted (" + kf::core::nameForHResult(hr) +
                           "); it stays and the job goes on");
        m_pageConversionFailed = true;
        return;
    }
    pass.output = output;
    pass.converted = true;
    // An output other than the page itself, in a multi-page transfer, means the page's content
    // sits in a document that is still open. The page file must then outlive this call, and
    // removeCompletedPages deletes it after the close.
    const bool joinsDocument = output != pass.pageFile && (m_transfer & KFTRANSFER_MPAGE);
    if (!output.empty()) {
        m_lastOutput = output;
        // A multi-page document is finished only once it is closed: until then its pages are the pages.
        if (m_job.workFolder && !joinsDocument) m_job.workFolder->recordDocument(output, {pass.pageFile});
    }
    // A page that is its own output stays; a page written into a multi-page document goes once the
    // document is closed; any other page goes now that its output is complete.
    if (joinsDocument)
        m_pagesInDocument.push_back(pass.pageFile);
    else if (output != pass.pageFile)
        deleteIfPresent(pass.pageFile);
}

void PageWorker::markPage(Pass& pass)
{
    std::lock_guard lock(m_job.pageQueueLock);
    for (auto& entry : m_job.pageQueue) {
        // The entry is found by its file name and not by index, so page file names have to be
        // unique within a job.
        if (entry.pageFile != pass.pageFile) continue;
        entry.done = 1;
        entry.ready = 0;
        entry.converted = pass.converted;
        if (pass.converted) {
            entry.outputFile = pass.output;
            if (m_instantDelivery) pass.instantOutput = pass.output;
            // Only the first output since the last hand-over is kept. For a multi-page document
            // the later pages of the same document leave the name as it is.
            if (m_jobSeparation && !pass.output.empty() && !(m_job.compressionMode & 0x2) && m_separatedDocument.empty())
                m_separatedDocument = pass.output;
        }
        pass.secondName = entry.secondName;
        break;
    }
}

// Answers whether a page is waiting, and also refreshes m_nothingDone. The search stops at the
// first waiting entry, so m_nothingDone speaks only for the entries before it: with page 1 done
// and page 2 waiting it becomes false.
bool PageWorker::scanQueue(bool& morePending)
{
    std::lock_guard lock(m_job.pageQueueLock);
    bool nothingDone = true;
    morePending = false;
    for (const auto& entry : m_job.pageQueue) {
        if (entry.done) nothingDone = false;
        if (entry.ready && !entry.done) {
            morePending = true;
            break;
        }
    }
    m_nothingDone = nothingDone;
    return morePending;
}

void PageWorker::handOff(const std::string& document, const std::string& secondName)
{
    // Pages and documents of the job's folder are written without waiting for the disk; a document is
    // flushed once, here, before any link takes it (one that is missing is the link's to report).
    std::error_code missing;
    if (std::filesystem::exists(document, missing)) {
        try {
            // A failed flush is only logged; the document is still handed over.
            kf::core::flushFile(document);
        } catch (const kf::core::HResultError& e) {
            kf::core::logWarning("the document " + document + " could not be flushed before its hand-over: " + e.what());
        }
    }
    m_handOff->HandOffToLinkBroker(document, secondName);
}

void PageWorker::endPass(Pass& pass)
{
    bool morePending = false;
    scanQueue(morePending);
    // A document is closed only when some page is done, so blank sheets at the start of a job do
    // not produce an empty one.
    if (m_ocr || (pass.closeDocument && (!m_nothingDone || pass.tiffDocumentDone))) {
        signalProgress();
        if (m_job.compressionMode == 0) {
            if (m_batchUsed) {
                // m_batchUsed limits the close to batches that received a page. A failed close
                // abandons the job, which ends the loop and makes endWorker delete the queue's
                // files that were not handed over.
                m_batchUsed = false;
                if (!closeBatch()) {
                    m_job.isAbandoned = true;
                    m_job.status = (m_transfer & KFTRANSFER_OCR) ? kStatusOcrCloseFailed : kStatusBatchCloseFailed;
                }
            }
            if (pass.closeDocument) m_pendingDocument = false;
        }
        // Releasing the component also clears m_batchOpen, and that makes the next pass of runLoop
        // open a fresh batch for the next document.
        releaseConversion();
    }
    if (m_job.isAbandoned) return;
    // The hand-over comes after the close above, since a link must not take an unfinished
    // document. At most one of the three cases runs in a pass, and clearing the delivered name
    // keeps endWorker from handing the same document over again.
    if (!m_lastOutput.empty() && pass.separator && pass.closeDocument) {
        handOff(m_lastOutput, pass.secondName);
        m_lastOutput.clear();
        pass.closeDocument = false;
    } else if (!pass.instantOutput.empty()) {
        handOff(pass.instantOutput, pass.secondName);
    } else if (!m_separatedDocument.empty() && pass.closeDocument) {
        handOff(m_separatedDocument, pass.secondName);
        m_separatedDocument.clear();
        pass.closeDocument = false;
    }
}

DWORD PageWorker::runLoop()
{
    bool skipWait = false;
    for (;;) {
        // The driver signals the event once more after scanning ends, and when it abandons the job.
        if (!skipWait && m_job.isScanning && m_job.pageQueuedEvent) WaitForSingleObject(m_job.pageQueuedEvent, INFINITE);
        // The wait is skipped for one pass only. One signal can stand for two pages, as when
        // QueueDevicePages appends both sides of a sheet, so the loop works through the waiting
        // entries before it waits again.
        skipWait = false;
        // The driver's cancel request abandons the job: the worker ends at this step.
        if (m_job.isCancelRequested) m_job.isAbandoned = true;
        if (!m_job.isAbandoned && !m_batchOpen && !openBatch(false))
            return m_conversion ? kWorkerNoBatch : kWorkerNoConversion;

        Pass pass;
        bool morePending = false;
        // Abandonment is tested again after the choice, since other threads can set it at any
        // time. A separator leaves early and reaches endPass with only its marks.
        if (!m_job.isAbandoned && choosePage(pass) && !pass.separator && !m_job.isAbandoned) {
            if (pass.needsProcessing) {
                pass.blank = enhancePage(pass.index);
                if (pass.pair) pass.backBlank = enhancePage(pass.index + 1);
            }
            separateJobs(pass);
            // A blank page is neither converted nor marked; separateJobs has already taken it off
            // the queue.
            if (!pass.blank) {
                convertPage(pass);
                markPage(pass);
            }
        }
        m_finalSecondName = pass.secondName;
        if (!m_job.isAbandoned) endPass(pass);
        if (m_job.removesBlankPages && pass.blank && !pass.pageFile.empty()) {
            // The page is recorded with an empty document name before its file goes, so the
            // folder's record accounts for it.
            if (m_job.workFolder) m_job.workFolder->recordDocument({}, {pass.pageFile});   // dropped on purpose
            deleteIfPresent(pass.pageFile);
        }

        if (!m_job.isAbandoned) scanQueue(morePending);
        if (morePending && !m_job.isAbandoned) {
            skipWait = true;
            continue;
        }
        // A page may be queued between the scan above and the end of scanning. Looking once more
        // after isScanning is seen to be false catches it, where leaving at once would lose the
        // last page.
        if (!m_job.isScanning && !m_job.isAbandoned) scanQueue(morePending);
        if ((m_job.isScanning || morePending) && !m_job.isAbandoned) continue;
        return kWorkerEnded;
    }
}

void PageWorker::deleteQueueFiles()
{
    std::lock_guard lock(m_job.pageQueueLock);
    for (const auto& entry : m_job.pageQueue) {
        DropHeldPage(entry.pageFile);
        // Files already given to a link are left alone, because the receiver may still be reading
        // them. Pages held in memory are dropped first, so none is left behind without an entry
        // that can be delivered.
        for (const std::string& file : {entry.outputFile, entry.pageFile})
            if (!m_handOff->handedOver(file)) deleteIfPresent(file);
    }
}

// Closes the last document, then delivers or deletes what remains, and finally sets the job's
// error. It runs on the worker thread while the conversion component and the hand-off still exist.
void PageWorker::endWorker()
{
    signalProgress();
    if (m_nothingDone) {
        m_job.conversionError = 7;
    } else {
        // A close is due when separators were met and an output is known, or when a document of
        // uncompressed pages is still pending. In OCR jobs endPass has closed each batch already,
        // so the second case leaves them out.
        const bool due = (m_documentCount != 0 && !m_lastOutput.empty()) ||
                         (!m_ocr && m_job.compressionMode == 0 && m_pendingDocument);
        if (due && !closeBatch()) {
            if (m_job.isAbandoned) {
                m_job.status = kStatusBatchCloseFailed;
            } else {
                m_job.isAbandoned = true;
                if (!(m_transfer & KFTRANSFER_OCR)) {
                    if (m_job.status != 0xC000000A) m_job.status = kStatusBatchCloseFailed;
                } else if (const auto store = createSettingsStore()) {
                    // Both flags start at 1, so if the store fills in nothing the failure is shown
                    // and the job continues. With showMessages 0 and sendEmptyFile 1 the status
                    // becomes 0, isAbandoned is taken back, and the hand-over below still runs.
                    LONG sendEmptyFile = 1, showMessages = 1;
                    store->GetOCRFlags(&sendEmptyFile, &showMessages);
                    m_job.status = showMessages ? kStatusOcrCloseFailed : 0;
                    if (sendEmptyFile) m_job.isAbandoned = false;
                } else {
                    m_job.status = kStatusOcrCloseFailed;
                }
            }
        }
        signalProgress();
        if (m_job.isAbandoned) {
            m_job.addStatus(kStatusProgress, 20, kDeletingJobStatus);
            // An abandoned job delivers nothing more; the branches after this one are reached only
            // by a job that is still valid, and just one of them runs.
            deleteQueueFiles();
        } else if (m_documentCount != 0 && !m_lastOutput.empty()) {
            handOff(m_lastOutput, m_finalSecondName);
        } else if (!m_separatedDocument.empty() && m_jobSeparation) {
            handOff(m_separatedDocument, m_finalSecondName);
        } else if (!m_instantDelivery && !m_jobSeparation) {
            deliverOutputs();
        }
        // The order of these assignments is the order of rank, as each later one replaces the
        // error before it. A failed delivery gives way to an enhancement failure (9 or 10), and
        // that gives way to a page that could not be converted (8 or 6).
        if (const DWORD failure = m_handOff->firstFailure()) m_job.conversionError = conversionErrorForHandOff(failure);
        reportKeptDocuments();
        signalProgress();
    }
    if (m_enhancementStatus != 0) m_job.conversionError = m_settings.virtualReScan ? 9 : 10;
    if (m_pageConversionFailed) m_job.conversionError = m_transfer == 0 ? 8 : 6;
    m_handOff->removeEmptyFolders();
}

// Documents that a failed delivery left behind are the user's only copy: they move out of the temporary
// folder, which does not last, into a kept folder of the user's, and the job's answer names them, so that
// the tray's failure line says where they are. A document that cannot move is named where it stays.
void PageWorker::reportKeptDocuments()
{
    std::string kept;
    // Names are joined with a comma and a space: two files a.pdf and b.pdf give "a.pdf, b.pdf".
    // With nothing kept the job's error text is left untouched.
    for (const auto& document : kf::shared::keepUndelivered(m_handOff->keptDocuments()).files)
        kept += (kept.empty() ? "" : ", ") + document.string();
    if (kept.empty()) return;
    const std::string text = kf::core::formatMessage(scanText(kDocumentsKeptText), {kept});
    // The line is added after any text the job already has, so an earlier reason is not lost.
    m_job.errorText += (m_job.errorText.empty() ? "" : " ") + text;
}

void StartImageProcessing(ScanJob& job, const JobSettings& settings, WorkerServices services)
{
    if (job.pageWorker) return;
    // The event is made before the worker starts, since the thread signals it as its last act. It
    // is a manual-reset event: once set it stays set, so the repeated tests in RoomForHeldPage
    // keep finding it.
    if (!job.workerEndedEvent) job.workerEndedEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    if (!job.workerEndedEvent)
        throw kf::core::HResultError(HRESULT_FROM_WIN32(GetLastError()), "creating the worker-ended event");
    job.pageWorker = std::make_shared<PageWorker>(job, settings, std::move(services));
    job.pageWorker->start();
}

void JoinPageWorker(ScanJob& job)
{
    // A stranded worker is not joined, since the caller would wait for a thread that may not
    // return.
    if (job.pageWorker && !job.isWorkerStranded) job.pageWorker->join();
}

} // namespace kf::scan
