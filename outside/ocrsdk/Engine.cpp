#include "outside/ocrsdk/Engine.h"

#include "outside/ocrsdk/EngineError.h"
#include "outside/ocrsdk/FaultScript.h"

#include <algorithm>

namespace kf::ocrsdk {

Engine& Engine::instance()
{
    // Never destroyed: the recognition library keeps its word lists in a cache of its own that it makes
    // at the first page, after this engine, so it is destroyed first at exit; stopping the workers after it
    // would hand their word lists back to a cache that is gone. The workers of a program that ends without
    // quitting the engine are idle and end with the process.
    static Engine& engine = *new Engine;
    return engine;
}

RECERR Engine::start()
{
    std::lock_guard lock(m_mutex);
    if (m_started) return REC_ALREADY_STARTED;
    FaultScript::instance().reload();
    m_started = true;
    return REC_OK;
}

void Engine::quit()
{
    std::unique_ptr<Recognizer> recognizer;
    {
        std::lock_guard lock(m_mutex);
        m_started = false;
        recognizer = std::move(m_recognizer);
        m_tracked.clear();
    }
    recognizer.reset();   // cancels what is in flight; the workers end by themselves
}

void Engine::requireStarted() const
{
    std::lock_guard lock(m_mutex);
    if (!m_started) throw EngineError(REC_ERR_NOT_STARTED, "the engine is not started");
}

void Engine::setProgressCallback(REC_PROGMON_CALLBACK callback, void* context)
{
    std::lock_guard lock(m_mutex);
    m_callback = callback;
    m_callbackContext = context;
}

void Engine::report(int step, int percent)
{
    REC_PROGMON_CALLBACK callback;
    void* context;
    {
        std::lock_guard lock(m_mutex);
        callback = m_callback;
        context = m_callbackContext;
    }
    if (!callback) return;
    const REC_PROGRESS progress{step, percent};
    if (callback(&progress, context) != REC_STOPPED) return;
    std::lock_guard lock(m_mutex);
    for (auto& t : m_tracked) t.page->cancelled = true;
    throw EngineError(REC_STOPPED, "stopped on request of the progress callback");
}

RecognizerOptions Engine::optionsOf(std::int32_t sid)
{
    RecognizerOptions options;
    const int workers = m_settings.getInt(sid, setting::kWorkers);
    options.workers = workers > 0 ? workers : usableCores();
    options.languages = m_settings.getString(sid, setting::kLanguages);
    options.pageTimeLimit = std::chrono::milliseconds(std::max(1, m_settings.getInt(sid, setting::kPageTimeLimitMs)));
    options.grace = std::chrono::milliseconds(std::max(0, m_settings.getInt(sid, setting::kTimeLimitGraceMs)));
    options.layout = layoutOfPageDescription(m_settings.getInt(sid, setting::kPageDescription));
    // The trade-off runs from 0 (accurate) to 2 (fast); other values count as the nearer end.
    options.tradeoff = std::clamp(m_settings.getInt(sid, setting::kRMTradeoff), 0, 2);
    // The spelling setting switches every word list: the language's dictionary, the user dictionary and
    // the professional ones. A dictionary chosen while it is off stays chosen and unread.
    options.useDictionaries = m_settings.getInt(sid, setting::kSpell) != 0;
    if (!options.useDictionaries) return options;
    const std::string userDictionary = m_settings.getString(sid, setting::kUserDictionary);
    if (!userDictionary.empty()) options.userWords = readWordList(userDictionary);
    const auto folder = verticalDictFolder();
    for (const auto& name : splitDictNames(m_settings.getString(sid, setting::kVerticalDictionaries)))
        for (auto& word : readWordList(folder / name))
            if (std::find(options.userWords.begin(), options.userWords.end(), word) == options.userWords.end())
                options.userWords.push_back(std::move(word));
    return options;
}

Recognizer& Engine::recognizer(std::int32_t sid)
{
    RecognizerOptions options = optionsOf(sid);
    std::unique_ptr<Recognizer> previous;
    std::lock_guard lock(m_mutex);
    if (m_recognizer && m_tracked.empty() && !(m_recognizer->options() == options)) previous = std::move(m_recognizer);
    if (!m_recognizer) {
        previous.reset();
        m_recognizer = std::make_unique<Recognizer>(options);
    }
    return *m_recognizer;
}

// Reports each page in flight whose recognition percent moved (steps 2 to 4), and step 5 once it is
// finished; finished pages leave the list.
void Engine::pump()
{
    std::vector<std::pair<int, int>> reports;
    {
        std::lock_guard lock(m_mutex);
        for (auto& t : m_tracked) {
            const bool finished = t.page->state() == EnginePage::State::Done || t.page->state() == EnginePage::State::Failed;
            const int percent = finished ? 100 : t.page->progress.load();
            if (percent != t.reported) {
                const int overall = 200 + 3 * percent;   // steps 2-4 hold the recogniser's 0-100
                const int step = std::min(4, overall / 100);
                reports.emplace_back(step, overall - step * 100);
                t.reported = percent;
            }
            if (finished) {
                reports.emplace_back(5, 100);
                t.page.reset();
            }
        }
        std::erase_if(m_tracked, [](const Tracked& t) { return !t.page; });
    }
    for (const auto& [step, percent] : reports) report(step, percent);
}

void Engine::recognise(std::int32_t sid, const std::shared_ptr<EnginePage>& page)
{
    Recognizer& workers = recognizer(sid);
    workers.submit(page, [this] { pump(); });
    std::lock_guard lock(m_mutex);
    m_tracked.push_back({page, -1});
}

void Engine::waitForPages(const Document& document)
{
    Recognizer* workers;
    {
        std::lock_guard lock(m_mutex);
        workers = m_recognizer.get();
    }
    for (const auto& page : document.pages) {
        const auto state = page->state();
        if (state == EnginePage::State::Loaded) continue;   // blank or never recognised: no text
        if (workers) workers->waitFor(*page, [this] { pump(); });
        pump();
        if (page->state() == EnginePage::State::Failed) throw EngineError(page->error(), page->errorText());
    }
    pump();
}

void Engine::cancelPages(const Document& document)
{
    for (const auto& page : document.pages) page->cancelled = true;
}

} // namespace kf::ocrsdk
