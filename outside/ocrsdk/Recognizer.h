#pragma once
// The recognition workers: up to N threads, each with its own Tesseract engine, taking pages from one
// queue. One worker starts with the recogniser; another starts whenever more pages are in flight than there
// are workers. At most N pages are in flight (queued or running), so memory stays O(N) pages: submit waits
// while they are. Every wait runs on the caller's thread and calls its pump, which reports progress and may
// stop the waiting.
//
// A page past its time limit is stopped by Tesseract's deadline and fails; a worker that has not come
// back from a page after the limit and a grace period is abandoned (its thread left to end by itself)
// and replaced, and the page fails.
#include "outside/ocrsdk/EnginePage.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kf::ocrsdk {

// The page layouts the recogniser can be told to expect.
enum class PageLayout {
    Automatic,      // blocks and columns found on the page
    SingleColumn,   // one column of text of varying sizes: lines run across the whole page
    SingleBlock,    // one uniform block of text
    Sparse,         // scattered text, as many pieces as can be found, in no particular order (tables, forms)
};

// The layout a page description value of the engine asks for: its column bits 0x2 (one column) and 0x4
// (several), and its table bits 0x100 (no table) and 0x200 (tables). Anything else is automatic.
PageLayout layoutOfPageDescription(std::int32_t description);

struct RecognizerOptions {
    int workers = 1;
    std::string languages = "eng";
    std::chrono::milliseconds pageTimeLimit{120000};
    std::chrono::milliseconds grace{5000};
    // Whether word lists steer recognition: the language's own dictionary and the user words below.
    // Without them every word is read as the glyphs show it. Both are read when an engine starts, so
    // another choice needs other workers.
    bool useDictionaries = true;
    // Words the recogniser prefers (the user and vertical dictionaries); used only with the dictionaries.
    std::vector<std::string> userWords;
    // How the recogniser finds the page's blocks and lines (Tesseract's page segmentation mode).
    PageLayout layout = PageLayout::Automatic;
    // The speed/accuracy trade-off: 0 accurate, 1 balanced, 2 fast. A line read with a mean confidence below
    // the trade-off's mark is read a second time as inverted (light on dark) text: below 70 % when accurate,
    // below 50 % when balanced (lines read fairly well are not read again), never when fast.
    int tradeoff = 0;

    bool operator==(const RecognizerOptions&) const = default;
};

class Recognizer {
public:
    // Starts the first worker; throws EngineError(REC_ERR_LANGUAGE) when a language cannot be loaded.
    explicit Recognizer(const RecognizerOptions& options);
    // Cancels every page in flight and lets the workers end.
    ~Recognizer();
    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;

    const RecognizerOptions& options() const;
    // Called on the waiting thread every few milliseconds while a wait lasts; it may throw to end the wait.
    using Pump = std::function<void()>;
    // Queues the page once fewer than N pages are in flight.
    void submit(const std::shared_ptr<EnginePage>& page, const Pump& pump);
    // Waits until the page is finished (Done or Failed), calling pump meanwhile.
    void waitFor(const EnginePage& page, const Pump& pump);
    // Looks for workers past their limit and grace; fails their pages and replaces them.
    void checkTimeLimits();

    // Makes OpenMP's parallel regions inactive on the calling thread: Debian's libtesseract starts an
    // OpenMP team inside each recognition, and N engines in parallel would oversubscribe the cores (and
    // spin). The limit is an ICV of each thread's own data environment, so every worker sets it before
    // its engine starts.
    static void disableParallelRegions();

    // Throws EngineError(REC_ERR_LANGUAGE) unless the recogniser can load every language of the
    // selection text (data names joined by '+').
    static void requireInstalled(const std::string& languages);

private:
    struct Pool;
    std::shared_ptr<Pool> m_pool;
};

// The number of cores this process may run on.
int usableCores();

} // namespace kf::ocrsdk
