#include "outside/ocrsdk/Recognizer.h"

#include "outside/ocrsdk/EngineError.h"
#include "outside/ocrsdk/FaultScript.h"
#include "platform/core/Files.h"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <sched.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <cstdlib>
#include <algorithm>
#include <deque>
#include <sstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace kf::ocrsdk {

namespace {

constexpr std::chrono::milliseconds kPumpInterval{20};

bool cancelHook(void* page, int) { return static_cast<EnginePage*>(page)->cancelled.load(); }

bool progressHook(tesseract::ETEXT_DESC* monitor, int, int, int, int)
{
    static_cast<EnginePage*>(monitor->cancel_this)->progress.store(monitor->progress);
    return true;
}

Box boxOf(const tesseract::ResultIterator& it, tesseract::PageIteratorLevel level)
{
    Box b;
    it.BoundingBox(level, &b.left, &b.top, &b.right, &b.bottom);
    return b;
}

std::string textOf(const tesseract::ResultIterator& it, tesseract::PageIteratorLevel level)
{
    std::unique_ptr<char[]> text(it.GetUTF8Text(level));
    return text ? std::string(text.get()) : std::string();
}

// A new line at the iterator: its box, baseline and x-height. The row's height runs from the descenders
// to the ascenders; less both it leaves the x-height.
Line lineAt(const tesseract::ResultIterator& it)
{
    Line line;
    line.box = boxOf(it, tesseract::RIL_TEXTLINE);
    Baseline& b = line.baseline;
    if (!it.Baseline(tesseract::RIL_TEXTLINE, &b.x1, &b.y1, &b.x2, &b.y2)) b = Baseline{};
    float rowHeight = 0, descenders = 0, ascenders = 0;
    it.RowAttributes(&rowHeight, &descenders, &ascenders);
    line.xHeight = std::max(0.0, static_cast<double>(rowHeight - ascenders + descenders));
    return line;
}

// The page's structure: paragraphs, lines and words with boxes and sizes (the line height in points).
PageText readResult(tesseract::TessBaseAPI& api, int dpi)
{
    PageText page;
    std::unique_ptr<char[]> plain(api.GetUTF8Text());
    page.plainText = plain ? plain.get() : "";
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it || it->Empty(tesseract::RIL_WORD)) return page;
    do {
        if (it->IsAtBeginningOf(tesseract::RIL_PARA) || page.paragraphs.empty())
            page.paragraphs.push_back(Paragraph{{}, boxOf(*it, tesseract::RIL_PARA)});
        auto& para = page.paragraphs.back();
        if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) || para.lines.empty())
            para.lines.push_back(lineAt(*it));
        auto& line = para.lines.back();
        const Box box = boxOf(*it, tesseract::RIL_WORD);
        const double size = dpi > 0 ? (line.box.bottom - line.box.top) * 72.0 / dpi : 0;
        line.words.push_back(Word{textOf(*it, tesseract::RIL_WORD), box, size});
    } while (it->Next(tesseract::RIL_WORD));
    return page;
}

// Initialises the engine with the languages, with or without its word lists, and the user words file
// (empty: none); the failure's text, or empty when every language asked for was loaded. Tesseract starts
// with the languages it finds and only warns about the others, so the loaded ones are compared with the
// request.
std::string initialise(tesseract::TessBaseAPI& api, const std::string& languages, bool useDictionaries,
                       const std::string& userWordsFile)
{
    std::vector<std::string> names, values;
    if (!useDictionaries) {
        // The line recogniser loads the language's word lists (and the user words) only with its
        // beam search over them; the other two are the word lists of the character classifier. All
        // three are read once, at the start.
        for (const char* name : {"lstm_use_matrix", "load_system_dawg", "load_freq_dawg"}) {
            names.emplace_back(name);
            values.emplace_back("0");
        }
    } else if (!userWordsFile.empty()) {
        names.emplace_back("user_words_file");
        values.push_back(userWordsFile);
    }
    std::vector<std::string> loaded;
    if (api.Init(nullptr, languages.c_str(), tesseract::OEM_DEFAULT, nullptr, 0, &names, &values, false) == 0)
        api.GetLoadedLanguagesAsVector(&loaded);
    std::string missing;
    std::istringstream asked(languages);
    for (std::string language; std::getline(asked, language, '+');)
        if (std::find(loaded.begin(), loaded.end(), language) == loaded.end()) missing += (missing.empty() ? "" : ", ") + language;
    if (missing.empty() && !loaded.empty()) return {};
    return "the recognition languages " + (missing.empty() ? languages : missing) + " are not installed";
}

// Automatic is the tesseract program's default layout analysis; the library's own default is a single block.
tesseract::PageSegMode pageSegModeOf(PageLayout layout)
{
    switch (layout) {
    case PageLayout::SingleColumn: return tesseract::PSM_SINGLE_COLUMN;
    case PageLayout::SingleBlock: return tesseract::PSM_SINGLE_BLOCK;
    case PageLayout::Sparse: return tesseract::PSM_SPARSE_TEXT;
    case PageLayout::Automatic: break;
    }
    return tesseract::PSM_AUTO;
}

} // namespace

PageLayout layoutOfPageDescription(std::int32_t description)
{
    auto has = [description](std::int32_t bits) { return (description & bits) == bits; };
    // The option page's own order: the first pair that matches decides.
    if (has(0x102)) return PageLayout::SingleColumn;     // single column, no table
    if (has(0x104)) return PageLayout::Automatic;        // several columns, no table
    if (has(0x202)) return PageLayout::SingleBlock;      // a single column with a table
    if (has(0x204)) return PageLayout::Sparse;           // a spreadsheet
    return PageLayout::Automatic;
}

void Recognizer::requireInstalled(const std::string& languages)
{
    tesseract::TessBaseAPI api;
    const std::string failure = initialise(api, languages, true, {});
    if (!failure.empty()) throw EngineError(REC_ERR_LANGUAGE, failure);
}

int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void Recognizer::disableParallelRegions()
{
    omp_set_max_active_levels(0);
}

// One worker: its engine and the page it runs. A worker is abandoned by clearing its pool pointer; its
// thread then ends after the page it is stuck in, touching nothing shared but its own slot.
// A worker that ends normally is joined, so no thread of the engine is still ending when its owner goes on
// (or the process exits); an abandoned one is detached.
struct Worker {
    std::shared_ptr<EnginePage> current;
    bool abandoned = false;
    std::thread thread;
};

struct Recognizer::Pool {
    RecognizerOptions options;
    std::mutex mutex;
    std::condition_variable work;      // workers wait for pages
    std::condition_variable space;     // submitters wait for room
    std::deque<std::shared_ptr<EnginePage>> queue;
    std::vector<std::shared_ptr<Worker>> workers;
    int inFlight = 0;
    int running = 0;                   // worker threads not abandoned that have not ended
    std::condition_variable ended;
    bool stopping = false;
    bool growthFailed = false;         // a worker's engine did not start: no more are added
    // The user words as the engines read them at start, removed with the last thread of the pool.
    std::filesystem::path userWordsFile;

    ~Pool()
    {
        std::error_code ec;
        if (!userWordsFile.empty()) std::filesystem::remove(userWordsFile, ec);
    }

    // Starts one worker and waits until its engine is up; throws EngineError when it cannot start.
    void startWorker(const std::shared_ptr<Pool>& self)
    {
        auto worker = std::make_shared<Worker>();
        std::promise<std::string> started;
        auto result = started.get_future();
        {
            std::lock_guard lock(mutex);
            ++running;
        }
        std::thread thread([self, worker, &started] {
            run(self, worker, &started);
            std::lock_guard lock(self->mutex);
            if (!worker->abandoned) --self->running;
            self->ended.notify_all();
        });
        const std::string failure = result.get();
        if (!failure.empty()) {
            thread.join();
            throw EngineError(REC_ERR_LANGUAGE, failure);
        }
        std::lock_guard lock(mutex);
        worker->thread = std::move(thread);
        workers.push_back(worker);
    }

    // With the mutex held: when more pages are in flight than there are workers (started or starting),
    // one more worker starts in the background, up to the limit. An engine start costs as much as reading
    // a page or more, so a document of one page starts one engine and the cores' worth only comes with
    // as many pages. The first worker has shown that the languages load; a later start that fails all
    // the same only ends the growth.
    void growForPagesInFlight(const std::shared_ptr<Pool>& self)
    {
        if (stopping || growthFailed || inFlight <= static_cast<int>(workers.size()) ||
            static_cast<int>(workers.size()) >= options.workers)
            return;
        try {
            auto worker = std::make_shared<Worker>();
            workers.reserve(workers.size() + 1);
            worker->thread = std::thread([self, worker] {
                run(self, worker, nullptr);
                std::lock_guard lock(self->mutex);
                if (!worker->abandoned) --self->running;
                self->ended.notify_all();
            });
            ++running;
            workers.push_back(worker);
        } catch (const std::exception&) {
            growthFailed = true;   // no thread to be had: the workers there are take the pages
        }
    }

    static void run(std::shared_ptr<Pool> self, std::shared_ptr<Worker> worker, std::promise<std::string>* started)
    {
        disableParallelRegions();
        tesseract::TessBaseAPI api;
        const std::string failure =
            initialise(api, self->options.languages, self->options.useDictionaries, self->userWordsFile.string());
        if (!failure.empty()) {
            if (started) started->set_value(failure);
            std::lock_guard lock(self->mutex);
            self->growthFailed = true;
            return;
        }
        api.SetPageSegMode(pageSegModeOf(self->options.layout));
        static constexpr const char* kInvertBelow[] = {"0.7", "0.5", "0"};
        api.SetVariable("tessedit_do_invert", self->options.tradeoff >= 2 ? "0" : "1");
        api.SetVariable("invert_threshold", kInvertBelow[self->options.tradeoff]);
        if (started) started->set_value({});
        for (;;) {
            std::shared_ptr<EnginePage> page;
            {
                std::unique_lock lock(self->mutex);
                self->work.wait(lock, [&] { return self->stopping || worker->abandoned || !self->queue.empty(); });
                if (self->stopping || worker->abandoned) return;
                page = self->queue.front();
                self->queue.pop_front();
                worker->current = page;
                page->markRunning();
            }
            recognise(api, *page, self->options);
            std::lock_guard lock(self->mutex);
            if (worker->abandoned) return;   // the page was failed and the slot refilled meanwhile
            worker->current.reset();
            --self->inFlight;
            self->space.notify_all();
        }
    }

    static void recognise(tesseract::TessBaseAPI& api, EnginePage& page, const RecognizerOptions& options)
    {
        if (page.cancelled) {
            page.fail(REC_STOPPED, "stopped on request");
            return;
        }
        switch (FaultScript::instance().nextPage()) {
        case FaultScript::PageFault::Hang:
            // A planted hang ignores every request, as a stuck engine would.
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        case FaultScript::PageFault::Abort: std::abort();
        case FaultScript::PageFault::None: break;
        }
        tesseract::ETEXT_DESC monitor;
        monitor.cancel = &cancelHook;
        monitor.cancel_this = &page;
        monitor.progress_callback2 = &progressHook;
        monitor.set_deadline_msecs(static_cast<std::int32_t>(options.pageTimeLimit.count()));
        try {
            api.SetImage(page.pix());
            const int status = api.Recognize(&monitor);
            if (page.cancelled) page.fail(REC_STOPPED, "stopped on request");
            else if (monitor.deadline_exceeded())
                page.fail(REC_ERR_TIME_LIMIT, "page " + std::to_string(page.number() + 1) + " took longer than " +
                                                  std::to_string(options.pageTimeLimit.count()) + " ms");
            else if (status != 0) page.fail(REC_ERR_RECOGNITION, "the recogniser failed on page " + std::to_string(page.number() + 1));
            else page.finish(readResult(api, pixGetYRes(page.pix())));
        } catch (const std::exception& e) {
            page.fail(REC_ERR_RECOGNITION, e.what());
        }
        api.Clear();
    }
};

Recognizer::Recognizer(const RecognizerOptions& options) : m_pool(std::make_shared<Pool>())
{
    m_pool->options = options;
    try {
        if (options.useDictionaries && !options.userWords.empty()) {
            m_pool->userWordsFile = kf::core::createUniqueFile("ocr-user-words-", ".txt");
            std::string text;
            for (const auto& word : options.userWords) text += word + "\n";
            kf::core::writeFileAtomically(m_pool->userWordsFile, text);
        }
        m_pool->startWorker(m_pool);
    } catch (...) {
        std::unique_lock lock(m_pool->mutex);
        m_pool->stopping = true;
        m_pool->work.notify_all();
        m_pool->ended.wait(lock, [this] { return m_pool->running == 0; });
        std::vector<std::thread> ending;
        for (auto& w : m_pool->workers) ending.push_back(std::move(w->thread));
        lock.unlock();
        for (auto& thread : ending) thread.join();
        throw;
    }
}

Recognizer::~Recognizer()
{
    std::unique_lock lock(m_pool->mutex);
    for (auto& page : m_pool->queue) page->fail(REC_STOPPED, "the engine stopped");
    for (auto& w : m_pool->workers)
        if (w->current) w->current->cancelled = true;
    m_pool->queue.clear();
    m_pool->stopping = true;
    m_pool->work.notify_all();
    // The cancelled pages end within moments; abandoned workers are not waited for, and a worker stuck in
    // a page is abandoned once the page's limit and grace have passed.
    const auto limit = std::chrono::steady_clock::now() + m_pool->options.pageTimeLimit + m_pool->options.grace;
    if (!m_pool->ended.wait_until(lock, limit, [this] { return m_pool->running == 0; })) {
        for (auto& w : m_pool->workers) {
            w->abandoned = true;
            w->thread.detach();
        }
        m_pool->running = 0;
        return;
    }
    std::vector<std::thread> ending;
    for (auto& w : m_pool->workers) ending.push_back(std::move(w->thread));
    lock.unlock();
    for (auto& thread : ending) thread.join();
}

const RecognizerOptions& Recognizer::options() const { return m_pool->options; }

void Recognizer::submit(const std::shared_ptr<EnginePage>& page, const Pump& pump)
{
    for (;;) {
        {
            std::unique_lock lock(m_pool->mutex);
            if (m_pool->space.wait_for(lock, kPumpInterval, [&] { return m_pool->inFlight < m_pool->options.workers; })) {
                page->markQueued();
                m_pool->queue.push_back(page);
                ++m_pool->inFlight;
                m_pool->work.notify_one();
                m_pool->growForPagesInFlight(m_pool);
                return;
            }
        }
        checkTimeLimits();
        pump();
    }
}

void Recognizer::waitFor(const EnginePage& page, const Pump& pump)
{
    while (!page.waitFinished(kPumpInterval)) {
        checkTimeLimits();
        pump();
    }
}

void Recognizer::checkTimeLimits()
{
    const auto limit = m_pool->options.pageTimeLimit + m_pool->options.grace;
    std::vector<std::shared_ptr<EnginePage>> stuck;
    {
        std::lock_guard lock(m_pool->mutex);
        for (auto& w : m_pool->workers) {
            if (!w->current || std::chrono::steady_clock::now() - w->current->runningSince() < limit) continue;
            stuck.push_back(w->current);
            w->current->cancelled = true;
            w->abandoned = true;
            w->thread.detach();
            --m_pool->running;
            w.reset();
            --m_pool->inFlight;
        }
        std::erase(m_pool->workers, nullptr);
        m_pool->space.notify_all();
    }
    for (auto& page : stuck) {
        page->fail(REC_ERR_TIME_LIMIT, "page " + std::to_string(page->number() + 1) + " did not come back within " +
                                           std::to_string(limit.count()) + " ms; its worker was replaced");
        m_pool->startWorker(m_pool);
    }
}

} // namespace kf::ocrsdk
