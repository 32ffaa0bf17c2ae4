#pragma once
// The document of the OmniPage stand-in: page images loaded by their content, recognised on the OCR SDK
// stand-in's workers and exported with one of its converters. It reports progress to one callback, which
// the automation object turns into its events. One caller at a time (the server's bus thread).
#include "platform/core/HResult.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kf::omnipage {

// OmniPage's status values as this stand-in gives them.
enum Status : LONG {
    kStatusOk = 0,
    kStatusPageFailed = 3,   // a page could not be read or recognised
    kStatusCancelled = 5,    // a progress sink asked to stop
    kStatusExportFailed = 6,
    kStatusNoPages = 21,
};

// Progress while recognising and exporting: step (0 preparing, 1 exporting, 2 recognising) and percent;
// answers true to cancel.
using PercentReport = std::function<bool(LONG step, LONG percent)>;

class StandInDocument {
public:
    StandInDocument();
    ~StandInDocument();
    StandInDocument(const StandInDocument&) = delete;
    StandInDocument& operator=(const StandInDocument&) = delete;

    // Whether the SDK stand-in could be loaded and started.
    static bool isEngineReady();

    // Drops every page and begins an empty document.
    LONG newDocument();
    // Loads every page of an image file; kStatusPageFailed when it is not a readable image.
    LONG loadImage(const std::string& file);
    // Pages loaded and not yet recognised.
    std::size_t pendingPages() const;
    // Queues the pending pages for recognition; page is called with each page's number (from 1) as it
    // starts, percent with the progress.
    LONG recognize(const std::function<void(LONG page)>& pageStarted, const PercentReport& percent);
    // Writes the document with the SDK converter to file through a companion name; waits for every page.
    LONG exportTo(const std::string& sdkConverter, const std::filesystem::path& file, const PercentReport& percent);
    // Engine settings from or into a settings file (an SDK result: 0 is success).
    LONG loadSettings(const std::string& file);
    LONG saveSettings(const std::string& file);

    // The engine's recognition languages by their English names, in its order (empty without the engine).
    static std::vector<std::string> languageNames();
    // The first language the engine's settings select; -1 for none.
    static int firstSelectedLanguage();
    // Makes the language the only one selected; answers the engine's reason for a refusal, empty when taken.
    static std::string selectOnlyLanguage(int language);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kf::omnipage
