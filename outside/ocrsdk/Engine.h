#pragma once
// The engine's process-wide state behind both libraries: started or not, the settings, the recognition
// workers, the progress callback, the open image files and documents.
//
// Progress runs on the thread inside an engine call only: the page calls report their own steps, and
// every wait pumps the recognition progress of the pages in flight. A callback answer of REC_STOPPED
// cancels every page in flight and ends the call with REC_STOPPED.
#include "outside/ocrsdk/Dictionaries.h"
#include "outside/ocrsdk/EnginePage.h"
#include "outside/ocrsdk/EngineSettings.h"
#include "outside/ocrsdk/Recognizer.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace kf::ocrsdk {

struct ImageFile {
    std::filesystem::path path;
    int pageCount = 0;
    int nextPage = 0;
};

struct Document {
    std::filesystem::path workFile;
    std::vector<std::shared_ptr<EnginePage>> pages;
};

class Engine {
public:
    static Engine& instance();

    EngineSettings& settings() { return m_settings; }
    DictionaryMaintenance& dictionaries() { return m_dictionaries; }

    // REC_ALREADY_STARTED when it runs already.
    RECERR start();
    void quit();
    // Throws EngineError(REC_ERR_NOT_STARTED) unless started.
    void requireStarted() const;

    void setProgressCallback(REC_PROGMON_CALLBACK callback, void* context);
    // Calls the progress callback; throws EngineError(REC_STOPPED) after cancelling every page in flight
    // when it answers so.
    void report(int step, int percent);

    // Hands a page to the workers (started on first use with the collection's settings).
    void recognise(std::int32_t sid, const std::shared_ptr<EnginePage>& page);
    // Waits for the document's pages, reporting progress; throws the first page failure.
    void waitForPages(const Document& document);
    // Cancels the pages of a document that are still in flight.
    void cancelPages(const Document& document);

private:
    void pump();
    // The workers for the collection's settings: started on first use, and started again when the
    // settings they were started with (languages, user words, limits) changed while no page is in flight.
    Recognizer& recognizer(std::int32_t sid);
    RecognizerOptions optionsOf(std::int32_t sid);

    mutable std::mutex m_mutex;
    bool m_started = false;
    EngineSettings m_settings;
    DictionaryMaintenance m_dictionaries;
    std::unique_ptr<Recognizer> m_recognizer;
    REC_PROGMON_CALLBACK m_callback = nullptr;
    void* m_callbackContext = nullptr;
    // Pages handed to the workers whose last progress has not been reported yet, with what was reported.
    struct Tracked { std::shared_ptr<EnginePage> page; int reported = -1; };
    std::vector<Tracked> m_tracked;
};

} // namespace kf::ocrsdk
