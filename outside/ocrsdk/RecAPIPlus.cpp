// RecAPIPlus.so: engine start and stop, documents and converters.
#include "outside/ocrsdk/Converters.h"
#include "outside/ocrsdk/DocumentFile.h"
#include "outside/ocrsdk/EngineError.h"
#include "outside/ocrsdk/FaultScript.h"
#include "outside/ocrsdk/Handles.h"
#include "platform/core/Files.h"

using namespace kf::ocrsdk;

// Both strings are ignored; the answer is the code that Engine::start gives.
KF_OCRSDK_EXPORT RECERR RecInitPlus(const char*, const char*)
{
    return runEntry("RecInitPlus", [] { return Engine::instance().start(); });
}
KF_OCRSDK_A_TWIN(RECERR, RecInitPlus, (const char*, const char*))

KF_OCRSDK_EXPORT RECERR RecQuitPlus()
{
    return runEntry("RecQuitPlus", [] {
        Engine::instance().quit();
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR RecCreateDoc(std::int32_t, const char* workFile, HDOC* doc, std::int32_t)
{
    return runEntry("RecCreateDoc", [&] {
        require(workFile && *workFile && doc, "a work file and a handle are needed");
        *doc = nullptr;
        // The handle is already null here, so the caller finds null and no stale value when this
        // or a later step throws.
        Engine::instance().requireStarted();
        FaultScript::instance().checkScratchFolder();
        // Made before the RecDocument is allocated, so a failure here leaves no document to free.
        createWorkFile(workFile);
        *doc = new RecDocument{Document{workFile, {}}};
        return REC_OK;
    });
}
KF_OCRSDK_A_TWIN(RECERR, RecCreateDoc, (std::int32_t, const char*, HDOC*, std::int32_t))

KF_OCRSDK_EXPORT RECERR RecInsertPage(std::int32_t, HDOC doc, HPAGE page, std::int32_t position)
{
    return runEntry("RecInsertPage", [&] {
        require(doc && page, "a document and a page are needed");
        auto& pages = doc->document.pages;
        // With three pages, 0 to 3 are accepted, and 3 appends just as -1 does. The check has to
        // precede the insert, since an iterator beyond end() is undefined.
        require(position == -1 || (position >= 0 && static_cast<std::size_t>(position) <= pages.size()), "no such position");
        pages.insert(position == -1 ? pages.end() : pages.begin() + position, std::move(page->page));
        // The document now holds the engine page, so only the emptied handle goes, and the caller
        // must not use it again. When the position is refused, the handle stays the caller's.
        delete page;
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR RecConvert2Doc(std::int32_t sid, HDOC doc, const char* outputFile)
{
    return runEntry("RecConvert2Doc", [&] {
        require(doc && outputFile && *outputFile, "a document and an output file are needed");
        Engine& engine = Engine::instance();
        engine.requireStarted();
        // Looked up before the wait, so that a lookup that throws costs no waiting and leaves the
        // work file as it was.
        const Converter converter = findConverter(engine.settings().getString(sid, setting::kConverter));
        try {
            engine.waitForPages(doc->document);
        } catch (...) {
            // A wait that ends in an exception gives up the whole document: its pages are
            // cancelled, then the same exception goes on to the caller.
            engine.cancelPages(doc->document);
            throw;
        }
        ConverterInput input{{}, {}, engine.settings(), sid};
        // Pages without recognised text (blank ones) keep their size.
        std::vector<PageText> empty(doc->document.pages.size());
        for (std::size_t i = 0; i < doc->document.pages.size(); ++i) {
            const auto& page = doc->document.pages[i];
            empty[i].geometry = page->geometry();
            // The input holds plain pointers into the pages and into empty, so both must outlive
            // the converter call. The vector has its full size from the start because growing it
            // would move the entries already pointed to. Texts and sources get one entry per page,
            // so index 2 means the same page in both.
            input.texts.push_back(page->state() == EnginePage::State::Done ? &page->text() : &empty[i]);
            input.sources.push_back({page->source(), page->number()});
        }
        writeWorkFile(doc->document.workFile, input.texts);
        try {
            converter(input, outputFile);
        } catch (const EngineError&) {
            // Keeps the converter's own error code; other standard exceptions become REC_ERR_FILE
            // below and keep just their text.
            throw;
        } catch (const std::exception& e) {
            throw EngineError(REC_ERR_FILE, e.what());
        }
        return REC_OK;
    });
}
KF_OCRSDK_A_TWIN(RECERR, RecConvert2Doc, (std::int32_t, HDOC, const char*))

KF_OCRSDK_EXPORT RECERR RecCloseDoc(std::int32_t, HDOC doc)
{
    return runEntry("RecCloseDoc", [&] {
        require(doc, "a document is needed");
        // The recogniser's queue and workers share ownership of their pages, so deleting the
        // document alone would not stop work on them.
        Engine::instance().cancelPages(doc->document);
        delete doc;
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR RecSetOutputFormat(std::int32_t sid, const char* converter)
{
    return runEntry("RecSetOutputFormat", [&] {
        require(converter, "a converter name is needed");
        // Called for its check alone: a name it throws on never reaches the settings.
        findConverter(converter);
        Engine::instance().settings().set(sid, *EngineSettings::find(setting::kConverter), std::string(converter));
        return REC_OK;
    });
}
KF_OCRSDK_A_TWIN(RECERR, RecSetOutputFormat, (std::int32_t, const char*))

KF_OCRSDK_EXPORT RECERR RecGetOutputLevel(std::int32_t sid, std::int32_t* level)
{
    return runEntry("RecGetOutputLevel", [&] {
        require(level, "a level is needed");
        *level = Engine::instance().settings().getInt(sid, setting::kOutputLevel);
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR RecSetOutputLevel(std::int32_t sid, std::int32_t level)
{
    return runEntry("RecSetOutputLevel", [&] {
        // Takes effect at conversion, when RecConvert2Doc hands the converter the settings
        // together with the sid.
        Engine::instance().settings().set(sid, *EngineSettings::find(setting::kOutputLevel), level);
        return REC_OK;
    });
}
