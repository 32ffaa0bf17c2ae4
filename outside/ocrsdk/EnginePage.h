#pragma once
// A page of the engine: its pixels as the recogniser takes them (a leptonica picture with the file's
// resolution), its state, its recognition progress and cancel flag, and the text that recognition found.
#include "interfaces/RecApi.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct Pix;

namespace kf::ocrsdk {

struct Box { int left = 0, top = 0, right = 0, bottom = 0; };
struct Word { std::string text; Box box; double fontSize = 0; };   // fontSize in points
// A line's baseline as the recogniser fits it: the straight line through (x1, y1) and (x2, y2), in pixels.
struct Baseline {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool isKnown() const { return x2 != x1; }
    double yAt(double x) const { return isKnown() ? y1 + (x - x1) * (y2 - y1) / double(x2 - x1) : y1; }
};
// A line: its words, box, baseline and the height of its lower-case letters in pixels (0 when unknown).
struct Line {
    std::vector<Word> words;
    Box box;
    Baseline baseline;
    double xHeight = 0;
    std::string text() const;
};
struct Paragraph { std::vector<Line> lines; Box box; };

// The size of a page in pixels and its resolution (dots per inch).
struct PageGeometry { int width = 0, height = 0, dpi = 0; };

// What recognition found on a page: its structure and its plain text as the recogniser writes it, and the
// page's size (also for a page that was not recognised).
struct PageText {
    std::vector<Paragraph> paragraphs;
    std::string plainText;
    PageGeometry geometry;
};

struct PixDeleter { void operator()(Pix* pix) const; };
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

class EnginePage {
public:
    enum class State { Loaded, Queued, Running, Done, Failed };

    EnginePage(PixPtr pix, int number, std::filesystem::path source = {});
    Pix* pix() const { return m_pix.get(); }
    int number() const { return m_number; }   // page of its file, from 0
    const std::filesystem::path& source() const { return m_source; }   // the file it was read from
    const PageGeometry& geometry() const { return m_geometry; }

    // Share of dark pixels (below half brightness).
    double darkShare() const;
    bool isBlank() const { return m_blank; }
    void setBlank(bool blank) { m_blank = blank; }

    // Recognition progress 0 to 100, written by the worker.
    std::atomic<int> progress{0};
    // Set to stop the recognition of this page (Tesseract's cancel hook reads it).
    std::atomic<bool> cancelled{false};

    State state() const;
    // Waits at most timeout for the page to be Done or Failed; true when it is.
    bool waitFinished(std::chrono::milliseconds timeout) const;
    void markQueued();
    void markRunning();
    // Keeps the result and drops the pixels: a finished page holds only its text.
    void finish(PageText text);
    // Drops the pixels and records why the page failed (the first failure stays).
    void fail(RECERR code, const std::string& why);
    RECERR error() const;
    std::string errorText() const;
    const PageText& text() const { return m_text; }   // valid once Done
    std::chrono::steady_clock::time_point runningSince() const;

private:
    PixPtr m_pix;
    int m_number = 0;
    std::filesystem::path m_source;
    PageGeometry m_geometry;
    bool m_blank = false;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_finished;
    State m_state = State::Loaded;
    RECERR m_error = REC_OK;
    std::string m_errorText;
    PageText m_text;
    std::chrono::steady_clock::time_point m_runningSince;
};

// Reads page (from 0) of a page file through the image layer (its damaged-file checks apply) into the
// recogniser's form: 1-bit pages as bitonal (1 = black), grey as 8 bits, everything else as RGB, with
// the file's resolution. Throws EngineError: REC_ERR_IMAGE for an unreadable page, REC_ERR_PAGE_TOO_LARGE
// over maxMegapixels.
std::shared_ptr<EnginePage> readPage(const std::filesystem::path& file, int page, double maxMegapixels);

} // namespace kf::ocrsdk
