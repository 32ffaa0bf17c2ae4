/*
 * Runs a multi-page OCR job on a worker thread while the client adds pages and receives progress
 * messages. StartConversion queues the first page and starts HostDocument::run, which enters the
 * engine; the engine then pulls pages through the callbacks, and nextPage sleeps until
 * ContinueConversion adds a page or FinishConversion closes the queue. FinishConversion waits
 * within a time limit, judges the result and removes files. Object and worker share one
 * HostDocument, whose lock guards the queue and the state flags.
 */
#include "ocr/RecogHost92/CPP9XGlue.h"

#include "ocr/RecogHost92/BmpPage.h"
#include "ocr/RecogHost92/DeskLinkEngine.h"
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kf::ocr {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEngineName = "DeskLink 9.2 OCR";
constexpr LONG kPriority = 30;
// Also the top of the progress scale, since FinishConversion sends the number of the slice as the
// percentage.
constexpr DWORD kMaxSlices = 100;
constexpr LONG kWaitHintPerPage = 10000;

std::mutex g_settingsMutex;
HostTimings g_timings;
ProgressSender g_sender;
// Set when a worker has to be detached and not set back afterwards, so it holds for the rest of
// the process.
std::atomic<bool> g_stuckWorker{false};

HostTimings timings()
{
    std::lock_guard lock(g_settingsMutex);
    return g_timings;
}

LRESULT sendProgress(std::uint32_t window, std::uint32_t message, WPARAM what, LPARAM value)
{
    ProgressSender sender;
    {
        std::lock_guard lock(g_settingsMutex);
        // Copied so that the call below runs without the lock; a sender that called
        // setProgressSender or setTimings would otherwise block on itself.
        sender = g_sender;
    }
    if (sender) return sender(window, message, what, value);
    return SendMessage(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)), message, what, value);
}

// Converter patterns per format code; a format whose "name extension" occurs in them is chosen.
std::string patternsFor(LONG code)
{
    switch (code) {
    case 16: return "*ISO Text txt**ASCII Smart txt**ASCII Std txt**Text txt**Formatted Text txt*";
    case 32: return "*Word 7.0 rtf**WordPad rtf**RTF Word 2000 rtf**RTF Word 97 rtf*";
    case 256: return "*Excel 5.0 xls**Excel Office 97 xls**Microsoft Excel 97 xls**Microsoft Excel 2003, XP xls*";
    case 512: return "*HTML htm**HTML 3.2 htm**HTML 4.0 htm*";
    default: return {};
    }
}

void removeQuietly(const fs::path& file)
{
    std::error_code ec;
    fs::remove(file, ec);
}

} // namespace

// The state of one conversion, shared by the object and its worker: a worker stuck inside the engine
// keeps it (and the engine library) alive after the object is gone.
struct HostDocument {
    std::mutex lock;
    std::condition_variable wake;
    // Guarded by lock.
    std::vector<std::string> queue;
    // True from StartConversion until FinishConversion or the destructor: more pages may come, so
    // nextPage sleeps when it has used up the queue instead of ending the document.
    bool waiting = false;
    bool cancelled = false;
    bool workerStarted = false;
    bool workerDone = false;
    // Remembered because run stops the engine at its end, and FinishConversion still has to know
    // whether it had been up.
    bool engineWasUp = false;
    // Set before the worker starts, then read by it.
    std::string output;
    std::size_t selectedFormat = 0;
    LONG selectedCode = 0;
    std::uint32_t window = 0;
    std::uint32_t message = 0;
    std::uint32_t busyValue = 0;
    DeskLinkEngine engine;
    // The worker's own.
    std::optional<BmpPage> page;
    std::map<std::string, fs::path> oneBitForms;  // page path, its 1-bit form
    fs::path currentFile;                          // the file the current page is read from
    // Pages handed to the engine so far, and so also the index of the next queue entry. Entries
    // are not taken out of the queue, which keeps the two in step.
    std::atomic<LONG> pageCounter{0};
    // Set by whichever thread reports first, the worker or the one in FinishConversion, so that
    // the opening stage message goes out once.
    std::atomic<bool> progressOpen{false};
    std::atomic<bool> pageFailed{false};
    // Starts nonzero, so a run that never entered the engine counts as failed; FinishConversion
    // accepts only 0.
    std::atomic<std::int32_t> engineResult{1};
    HANDLE startedEvent = 0;
    HANDLE doneEvent = 0;
    std::thread worker;

    HostDocument()
    {
        // Both events are manual-reset: once set they stay set, so repeated waits on doneEvent
        // still see that the worker has ended.
        startedEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        doneEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    }
    ~HostDocument()
    {
        CloseHandle(startedEvent);
        CloseHandle(doneEvent);
    }

    // The named busy event of the client's scan exists: no progress while it does.
    bool isScannerBusy() const
    {
        char name[64];
        // A busyValue of 0x1A2B looks for Global\ScannerBusy_00001A2B. Only the existence of the
        // event counts, so the handle is closed at once.
        std::snprintf(name, sizeof name, "Global\\ScannerBusy_%08X", static_cast<unsigned>(busyValue));
        const HANDLE event = OpenEvent(EVENT_ALL_ACCESS, FALSE, name);
        if (!event) return false;
        CloseHandle(event);
        return true;
    }
    // Sends a report unless there is no window or busy value, or the scanner is busy; the reply, 0 if none.
    std::optional<LRESULT> report(WPARAM what, LPARAM value) const
    {
        // The scanner is asked again here, as a scan may begin after canReport said yes. The empty
        // optional keeps an unsent report apart from a reply of 0; callers cancel only on a
        // nonzero reply.
        if (!window || !busyValue || isScannerBusy()) return std::nullopt;
        return sendProgress(window, message, what, value);
    }
    bool canReport() const { return window && busyValue && !isScannerBusy(); }

    std::size_t queuedPages()
    {
        std::lock_guard guard(lock);
        return queue.size();
    }

    // Opens queue entry i as the current page, through its 1-bit form when it has more bits.
    bool openPage(std::size_t i)
    {
        std::string path;
        {
            // Copied under the lock, since ContinueConversion may add to the queue and move its
            // strings while the slow opening goes on unlocked.
            std::lock_guard guard(lock);
            path = queue.at(i);
        }
        try {
            page.reset();
            page.emplace(fs::path(path));
            currentFile = path;
            if (page->infoHeader().bitCount == 1) return true;
            page.reset();
            // The form is made once per page: the worker opens the first page before the engine asks.
            auto form = oneBitForms.find(path);
            if (form == oneBitForms.end()) form = oneBitForms.emplace(path, makeOneBitForm(path)).first;
            page.emplace(form->second);
            // pageDib reads the page from this path, so it has to name the form and not the page
            // it was made from.
            currentFile = form->second;
            return true;
        } catch (const std::exception& e) {
            // The exception ends here because openPage also runs inside an engine callback.
            // pageFailed carries the failure on to FinishConversion.
            kf::core::logWarning(std::string("RecogHost92: page not usable: ") + e.what());
            page.reset();
            pageFailed = true;
            return false;
        }
    }

    // Writes the 1-bit form of a page to "<page>p"; when a file has that name already (one that a host
    // killed meanwhile left, or anybody's), to a new unique name beside it. The taken file is left alone.
    static fs::path makeOneBitForm(const std::string& path)
    {
        const fs::path preferred = path + "p";
        try {
            writeOneBitForm(path, preferred);
            return preferred;
        } catch (const kf::core::HResultError& e) {
            // Only a taken name is worth a second try under another one; other errors go up to
            // openPage.
            if (e.hresult() != HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)) throw;
        }
        const fs::path page(path);
        const fs::path unique = kf::core::createUniqueFile(page.filename().string() + "p.", ".bmp", page.parent_path());
        try {
            writeOneBitForm(path, unique, OneBitTarget::Claimed);
        } catch (...) {
            // In Claimed mode writeOneBitForm leaves a partly written file to its claimant, which
            // is this function.
            removeQuietly(unique);
            throw;
        }
        return unique;
    }

    void run();
    void cancel()
    {
        {
            std::lock_guard guard(lock);
            // Set under the lock so that nextPage cannot test the flag, miss the change and then
            // sleep through the notification.
            cancelled = true;
        }
        wake.notify_all();
    }
};

namespace {

HostDocument& documentOf(void* context) { return *static_cast<HostDocument*>(context); }

// Moves on to the next queue entry and returns 1 with its measures, or 0 when there is none, the
// job is cancelled or the page cannot be opened. The first call opens entry 0 a second time after
// run has done so; a form made then is found in oneBitForms and used again.
std::int32_t nextPage(void* context, std::int32_t* xDpi, std::int32_t* yDpi, std::int32_t* width, std::int32_t* height)
{
    if (!context || !xDpi || !yDpi || !width || !height) return 0;
    HostDocument& d = documentOf(context);
    if (d.pageCounter > 0 && d.page) d.page->close();
    const auto counter = static_cast<std::size_t>(d.pageCounter.load());
    {
        std::unique_lock guard(d.lock);
        if (d.cancelled) return 0;
        // Wakes for a page beyond the counter, a closed queue or a cancel. With two pages queued
        // and both handed out, it sleeps as long as waiting is true.
        d.wake.wait(guard, [&] { return d.queue.size() > counter || !d.waiting || d.cancelled; });
        if (d.cancelled) return 0;
        if (d.queue.size() == counter) {
            // Released before sending: a client that called ContinueConversion while handling the
            // message would block on this lock, and the worker would wait for its reply.
            guard.unlock();
            // End of pages.
            if (d.progressOpen && d.canReport()) {
                d.report(OCR_PROGRESS_PAGE, -1);
                d.report(OCR_PROGRESS_PERCENT, 1);
            }
            return 0;
        }
    }
    if (!d.openPage(counter)) return 0;
    *xDpi = d.page->xDpi();
    *yDpi = d.page->yDpi();
    *width = d.page->infoHeader().width;
    *height = d.page->infoHeader().height;
    // Counted only once the page is open, so an unusable page leaves the count short of the queue
    // length, which FinishConversion compares. Reported page numbers start at 1.
    const LONG handedOut = ++d.pageCounter;
    if (d.canReport()) {
        if (!d.progressOpen.exchange(true)) d.report(OCR_PROGRESS_STAGE, kOcrStageRecognising);
        d.report(OCR_PROGRESS_PAGE, handedOut);
    }
    return 1;
}

std::int32_t nextPageEx(void* context, std::int32_t* xDpi, std::int32_t* yDpi, std::int32_t* width, std::int32_t* height,
                        std::int32_t* extra1, std::uint8_t* extra2, std::int32_t* extra3)
{
    if (extra1) *extra1 = 0;
    if (extra2) *extra2 = 0;
    if (extra3) *extra3 = 0;
    return nextPage(context, xDpi, yDpi, width, height);
}

// Each byte with its bit order reversed, by table: a page passes a million bytes through it.
constexpr auto kReversedBits = [] {
    std::array<std::uint8_t, 256> table{};
    for (int value = 0; value < 256; ++value) {
        int b = value, out = 0;
        // Moves the lowest bit of b to the low end of out eight times: 0x01 becomes 0x80, 0x16
        // becomes 0x68.
        for (int i = 0; i < 8; ++i, b >>= 1) out = out << 1 | (b & 1);
        table[static_cast<std::size_t>(value)] = static_cast<std::uint8_t>(out);
    }
    return table;
}();

std::uint8_t reversedBits(std::uint8_t b) { return kReversedBits[b]; }

// Gives the engine the page turned by half a circle: BmpPage supplies the rows bottom first, and
// each is mirrored left to right here. The bits are inverted too, so the light pixels of a 1-bit
// form, stored as 1, arrive as 0.
std::int32_t readRows(void* context, std::int32_t, std::int32_t rows, std::uint8_t* buffer, std::int32_t* size)
{
    if (!context || !buffer || !size) return 3;
    HostDocument& d = documentOf(context);
    if (rows == 0) return 6;
    {
        std::lock_guard guard(d.lock);
        if (d.cancelled) return 1;
    }
    if (!d.page || rows < 0) return 1;
    // openPage leaves a 1-bit page behind, so this equals the row size BmpPage reads with: 2480
    // pixels take 312 bytes.
    const std::uint32_t rowBytes = bmpRowBytes(d.page->infoHeader().width, 1);
    if (static_cast<std::uint64_t>(*size) < static_cast<std::uint64_t>(rows) * rowBytes) return 1;
    if (!d.page->readRows(rows, buffer)) return 1;
    for (std::int32_t r = 0; r < rows; ++r) {
        std::uint8_t* row = buffer + static_cast<std::size_t>(r) * rowBytes;
        for (std::uint32_t k = 0; k < rowBytes; ++k) row[k] = static_cast<std::uint8_t>(~row[k]);
        // Swaps bytes from both ends and reverses the bits in each, which mirrors the stored row
        // together with its filler: 80 00 00 00, inverted to 7F FF FF FF, ends as FF FF FF FE.
        for (std::uint32_t k = 0; k < rowBytes / 2; ++k) {
            const std::uint8_t left = row[k];
            row[k] = reversedBits(row[rowBytes - 1 - k]);
            row[rowBytes - 1 - k] = reversedBits(left);
        }
        if (rowBytes % 2) row[rowBytes / 2] = reversedBits(row[rowBytes / 2]);
    }
    if (d.progressOpen) {
        const auto reply = d.report(OCR_PROGRESS_PERCENT, 50);
        // A nonzero reply is the client's request to stop; after cancel the later calls of
        // nextPage and readRows fail as well.
        if (reply && *reply != 0) {
            d.cancel();
            return 1;
        }
    }
    return 0;
}

// The counterpart of readRows for processImagesEx: the whole page goes over in one malloc block
// that is the engine's from then on. The row stream is closed first, as the file is read afresh by
// its path.
std::int32_t pageDib(void* context, std::int32_t, std::int32_t, std::int32_t, void** memory)
{
    if (!context || !memory) return 3;
    HostDocument& d = documentOf(context);
    *memory = nullptr;
    if (!d.page) return 1;
    d.page->close();
    *memory = readPackedDib(d.currentFile);
    if (!*memory) {
        d.pageFailed = true;
        return 1;
    }
    return 0;
}

} // namespace

// The worker's whole life: bring the engine up, release StartConversion, stay in the engine for
// the entire document, then shut down. The closing order matters: the page is closed and the
// engine stopped before doneEvent is set, because the client's thread then joins the worker and
// deletes files.
void HostDocument::run()
{
    if (!engine.isUp()) {
        // A conversion without LoadEngine: the engine is started here, without a progress channel.
        window = message = busyValue = 0;
        engine.start(0);
    }
    {
        std::lock_guard guard(lock);
        // Stored before startedEvent is set, as StartConversion reads it straight after its wait.
        engineWasUp = engine.isUp();
    }
    SetEvent(startedEvent);
    if (engineWasUp && queuedPages() > 0) {
        if (openPage(0)) {
            const auto& formats = engine.formats();
            const char* format = selectedFormat < formats.size() ? formats[selectedFormat].name.c_str() : "";
            // The engine offers one of two ways in: processImages fetches rows through readRows,
            // processImagesEx fetches whole bitmaps through pageDib.
            const std::int32_t result = engine.hasProcessImages()
                ? engine.processImages(this, window, output.c_str(), format, &nextPage, &readRows)
                : engine.processImagesEx(this, window, output.c_str(), format, &nextPageEx, &pageDib);
            engineResult = result;
        }
        if (page) page->close();
    }
    engine.stop();
    {
        std::lock_guard guard(lock);
        workerDone = true;
    }
    SetEvent(doneEvent);
}

namespace {

// Waits for an event while handling the messages sent to this thread (a progress window of the caller's).
bool waitHandlingMessages(HANDLE event, DWORD timeoutMs)
{
    // Fixed once, so that messages arriving meanwhile do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // Rounded up, because 0.4 ms cut down to 0 would end the wait early.
        const DWORD left = now >= deadline ? 0
            : static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        const DWORD rc = MsgWaitForMultipleObjects(1, &event, FALSE, left, QS_SENDMESSAGE);
        if (rc == WAIT_OBJECT_0) return true;
        // A last look without waiting catches an event set right at the deadline.
        if (rc == WAIT_TIMEOUT || left == 0) return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    }
}

} // namespace

CPP9XGlue::CPP9XGlue() : m_doc(std::make_shared<HostDocument>()) {}

// A worker is still joinable here when FinishConversion did not settle it. It must be joined or
// detached, since destroying a joinable std::thread terminates the process.
CPP9XGlue::~CPP9XGlue()
{
    auto& d = *m_doc;
    if (d.worker.joinable()) {
        {
            std::lock_guard guard(d.lock);
            d.waiting = false;
            d.cancelled = true;
        }
        d.wake.notify_all();
        if (WaitForSingleObject(d.doneEvent, timings().cancelGraceMs) == WAIT_OBJECT_0) {
            d.worker.join();
            // A document given up before FinishConversion: its pages stay, the rest goes.
            for (const auto& [page, form] : d.oneBitForms) removeQuietly(form);
            removeQuietly(d.output);
        } else {
            // The worker is stuck inside the engine: it keeps the document and the library.
            d.engine.keepLoaded();
            d.worker.detach();
            g_stuckWorker = true;
            // Leaves before engine.stop, because the worker is still executing inside the engine.
            return;
        }
    }
    d.engine.stop();
}

void CPP9XGlue::setTimings(const HostTimings& t)
{
    std::lock_guard lock(g_settingsMutex);
    g_timings = t;
}

void CPP9XGlue::setProgressSender(ProgressSender sender)
{
    std::lock_guard lock(g_settingsMutex);
    g_sender = std::move(sender);
}

bool CPP9XGlue::hasStuckWorker() { return g_stuckWorker; }

// The IDispatch part is declined, so clients have to call the methods below directly and not by
// name.
HRESULT CPP9XGlue::GetTypeInfoCount(std::uint32_t*) { return E_NOTIMPL; }
HRESULT CPP9XGlue::GetTypeInfo(std::uint32_t, std::uint32_t, void**) { return E_NOTIMPL; }
HRESULT CPP9XGlue::GetIDsOfNames(const IID&, void*, std::uint32_t, std::uint32_t, LONG*) { return E_NOTIMPL; }
HRESULT CPP9XGlue::Invoke(LONG, const IID&, std::uint32_t, std::uint16_t, void*, void*, void*, std::uint32_t*) { return E_NOTIMPL; }

HRESULT CPP9XGlue::LoadEngine(LONG hParent, LONG uMsg, LONG hScanBusy)
{
    auto& d = *m_doc;
    if (d.worker.joinable()) return E_FAIL;  // the engine belongs to the running conversion
    d.window = static_cast<std::uint32_t>(hParent);
    d.message = static_cast<std::uint32_t>(uMsg);
    d.busyValue = static_cast<std::uint32_t>(hScanBusy);
    return d.engine.start(d.window);
}

HRESULT CPP9XGlue::StartConversion(const BSTR& FileIn, const BSTR& FileOut)
{
    auto& d = *m_doc;
    // The worker opens the files later, when a relative path could mean another place if the
    // working directory had changed.
    if (!fs::path(FileIn).is_absolute() || !fs::path(FileOut).is_absolute()) return E_INVALIDARG;
    // One object converts one document.
    if (d.worker.joinable()) return E_FAIL;
    {
        std::lock_guard guard(d.lock);
        // Queued before the thread exists, because run looks for a first page as soon as the
        // engine is up.
        d.queue.push_back(FileIn);
        d.waiting = true;
    }
    d.output = FileOut;
    try {
        // The thread holds its own reference to the document, which therefore outlives this object
        // if the worker has to be detached.
        d.worker = std::thread([doc = m_doc] { doc->run(); });
    } catch (...) {
        return E_FAIL;
    }
    // If the time runs out while the engine is still starting, engineWasUp is false and the answer
    // is the same as for an engine that failed.
    waitHandlingMessages(d.startedEvent, timings().startWaitMs);
    std::lock_guard guard(d.lock);
    return d.engineWasUp ? S_OK : E_FAIL;
}

HRESULT CPP9XGlue::ContinueConversion(const BSTR& FileIn)
{
    auto& d = *m_doc;
    if (!fs::path(FileIn).is_absolute()) return E_INVALIDARG;
    {
        std::lock_guard guard(d.lock);
        if (!d.waiting) return E_UNEXPECTED;  // no document open
        d.queue.push_back(FileIn);
    }
    d.wake.notify_all();
    return S_OK;
}

// Closes the queue, waits for the worker and settles the files. Success deletes the client's
// source pages and keeps the output; failure deletes the output and keeps the pages.
HRESULT CPP9XGlue::FinishConversion()
{
    auto& d = *m_doc;
    {
        std::lock_guard guard(d.lock);
        if (!d.worker.joinable() || !d.engineWasUp) return E_FAIL;
        d.waiting = false;
    }
    d.wake.notify_all();

    const HostTimings t = timings();
    const std::size_t pages = d.queuedPages();
    // Divides the time for all pages into 100 waits: 3 pages at 20000 ms each give slices of 600
    // ms. The percentage sent below therefore shows time used, not pages done. At least 1 ms keeps
    // a small budget from becoming no wait at all.
    const DWORD slice = std::max<DWORD>(1, static_cast<DWORD>(pages * t.pageBudgetMs / kMaxSlices));
    bool finished = false;
    for (DWORD k = 1; k <= kMaxSlices && !finished; ++k) {
        if (waitHandlingMessages(d.doneEvent, slice)) {
            finished = true;
            break;
        }
        // Slices keep counting while the scanner is busy; only the messages are left out.
        if (!d.canReport()) continue;
        if (!d.progressOpen.exchange(true)) {
            d.report(OCR_PROGRESS_STAGE, kOcrStageRecognising);
            d.report(OCR_PROGRESS_PAGE, -1);
            d.report(OCR_PROGRESS_PERCENT, static_cast<LPARAM>(k));
        } else if (const auto reply = d.report(OCR_PROGRESS_PERCENT, static_cast<LPARAM>(k)); reply && *reply != 0) {
            d.cancel();
            break;
        }
    }
    if (!finished) {
        // Out of time, or cancelled: the worker is told to stop and gets a grace to leave the engine.
        d.cancel();
        // Cancelling does not interrupt the engine. It works when the engine next calls nextPage
        // or readRows, hence the extra time.
        finished = waitHandlingMessages(d.doneEvent, t.cancelGraceMs);
    }
    if (finished) {
        d.worker.join();
    } else {
        d.engine.keepLoaded();
        d.worker.detach();
        g_stuckWorker = true;
        kf::core::logError("RecogHost92: the OCR engine does not return; the conversion is abandoned");
    }
    if (d.progressOpen && d.canReport()) d.report(OCR_PROGRESS_END, kOcrEndDone);

    bool cancelled;
    {
        std::lock_guard guard(d.lock);
        cancelled = d.cancelled;
    }
    std::error_code ec;
    // The engine's own result is not enough: if it returns 0 after taking 3 of 5 pages, the count
    // differs from the queue and the conversion fails. An output file has to exist too.
    const bool succeeded = finished && d.engineResult == 0 && !cancelled && !d.pageFailed &&
                           static_cast<std::size_t>(d.pageCounter.load()) == pages && fs::is_regular_file(d.output, ec);
    if (!finished) return E_FAIL;  // the worker may still read its pages; nothing is touched
    // The map belongs to the worker and may be read here only because the join above has ended
    // that thread.
    for (const auto& [page, form] : d.oneBitForms) removeQuietly(form);
    if (!succeeded) {
        removeQuietly(d.output);
        return E_FAIL;
    }
    std::vector<std::string> done;
    {
        std::lock_guard guard(d.lock);
        done = d.queue;
    }
    for (const auto& file : done) removeQuietly(file);
    return S_OK;
}

HRESULT CPP9XGlue::UnLoadEngine()
{
    auto& d = *m_doc;
    std::lock_guard guard(d.lock);
    if (d.worker.joinable() && !d.workerDone) return S_OK;  // the worker stops the engine itself
    d.engine.stop();
    return S_OK;
}

HRESULT CPP9XGlue::GetWaitHint(LONG* WaitHint)
{
    // Pages already recognised still count, as the queue keeps its entries: three pages added give
    // 30000, none give 0.
    if (!WaitHint) return E_POINTER;
    *WaitHint = static_cast<LONG>(m_doc->queuedPages()) * kWaitHintPerPage;
    return S_OK;
}

HRESULT CPP9XGlue::SelectOutputFormat(LONG type)
{
    auto& d = *m_doc;
    if (d.worker.joinable()) return S_OK;  // the running conversion keeps its format
    // Index 0, the engine's first format, remains the choice for a code without patterns or
    // without a match; both cases still return S_OK.
    d.selectedFormat = 0;
    d.selectedCode = type;
    const std::string patterns = patternsFor(type);
    if (patterns.empty()) return S_OK;
    const auto& formats = d.engine.formats();
    for (std::size_t i = 0; i < formats.size(); ++i) {
        // For code 512, a format HTML 3.2 with extension htm gives "HTML 3.2 htm", which occurs in
        // the patterns. This is a plain substring search in which the asterisks only separate
        // entries, and the first match in the engine's order wins.
        const std::string joined = formats[i].name + " " + formats[i].extension;
        if (patterns.find(joined) != std::string::npos) {
            d.selectedFormat = i;
            break;
        }
    }
    return S_OK;
}

HRESULT CPP9XGlue::GetCapabilities(LONG* Priority, LONG* SupportedTypes, BSTR* name)
{
    if (!Priority || !SupportedTypes || !name) return E_POINTER;
    *name = kEngineName;
    try {
        // By now the name is filled in, so a caller gets it even with E_NOINTERFACE; priority and
        // types are written only when the key opens.
        if (!kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, kDeskLinkOcrKey)) return E_NOINTERFACE;
    } catch (...) {
        return E_NOINTERFACE;
    }
    *Priority = kPriority;
    *SupportedTypes = kOcrTypesDeskLink;
    return S_OK;
}

HRESULT CPP9XGlue::ShowOptions(LONG hWnd)
{
    auto& d = *m_doc;
    // The dialog is skipped while a worker is unsettled, because the engine is in that thread's
    // use; the caller gets S_OK either way.
    if (!d.worker.joinable()) d.engine.preferences(static_cast<std::uint32_t>(hWnd));
    return S_OK;
}

} // namespace kf::ocr
