/*
 * Carries page images from a file into an exported document through OCR SDK entries looked up at
 * run time. newDocument must come first, as it starts the engine and opens the document the later
 * steps need. loadImage queues pages in pending, recognize moves them into the document, and
 * exportTo converts what was inserted. The table of SDK entries is shared by all documents in the
 * process, while Impl holds the state of one. ProgressRoute passes SDK progress to the caller's
 * report and carries a cancel back.
 */
#include "outside/omnipage/StandInDocument.h"

#include "interfaces/RecApi.h"
#include "platform/core/Files.h"
#include "platform/core/Library.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"

#include <system_error>

namespace kf::omnipage {

namespace fs = std::filesystem;

namespace {

constexpr std::int32_t kSid = 0;

// The SDK entries the stand-in uses, resolved once from the installation's OP16CSDK folder by absolute
// path. The engine starts with the first document, after the client has loaded its settings.
struct Sdk {
    decltype(&RecInitPlus) initPlus = nullptr;
    decltype(&RecCreateDoc) createDoc = nullptr;
    decltype(&RecInsertPage) insertPage = nullptr;
    decltype(&RecConvert2Doc) convert2Doc = nullptr;
    decltype(&RecCloseDoc) closeDoc = nullptr;
    decltype(&RecSetOutputFormat) setOutputFormat = nullptr;
    decltype(&kRecOpenImgFile) openImgFile = nullptr;
    decltype(&kRecGetImgFilePageCount) getImgFilePageCount = nullptr;
    decltype(&kRecLoadImg) loadImg = nullptr;
    decltype(&kRecFreeImg) freeImg = nullptr;
    decltype(&kRecCloseImgFile) closeImgFile = nullptr;
    decltype(&kRecPreprocessImg) preprocessImg = nullptr;
    decltype(&kRecRecognize) recognize = nullptr;
    decltype(&kRecSetCBProgMon) setCBProgMon = nullptr;
    decltype(&kRecSettingLoad) settingLoad = nullptr;
    decltype(&kRecSettingSave) settingSave = nullptr;
    decltype(&kRecGetLanguages) getLanguages = nullptr;
    decltype(&kRecSetLanguages) setLanguages = nullptr;
    decltype(&kRecGetLanguageInfo) getLanguageInfo = nullptr;
    decltype(&kRecGetErrorUIText) getErrorUIText = nullptr;
    bool isReady = false;
};

template <typename F> bool resolve(HMODULE library, const char* name, F& entry)
{
    entry = reinterpret_cast<F>(GetProcAddress(library, name));
    return entry != nullptr;
}

const Sdk& sdk()
{
    // Runs once, on first use, and the result is kept: libraries missing then are not looked for
    // again. The && chain stops at the first entry not found, which leaves later pointers null and
    // isReady false.
    static const Sdk loaded = [] {
        Sdk s;
        const fs::path folder = kf::core::folderPath(kf::core::Folder::InstallData) / "OP16CSDK";
        HMODULE kernel = LoadLibrary((folder / "KernelAPI.so").c_str());
        HMODULE recApi = LoadLibrary((folder / "RecAPIPlus.so").c_str());
        if (!kernel || !recApi) {
            kf::core::logError("the OmniPage stand-in finds no OCR SDK in " + folder.string());
            return s;
        }
        const bool complete =
            resolve(recApi, "RecInitPlus", s.initPlus) && resolve(recApi, "RecCreateDoc", s.createDoc) &&
            resolve(recApi, "RecInsertPage", s.insertPage) && resolve(recApi, "RecConvert2Doc", s.convert2Doc) &&
            resolve(recApi, "RecCloseDoc", s.closeDoc) && resolve(recApi, "RecSetOutputFormat", s.setOutputFormat) &&
            resolve(kernel, "kRecOpenImgFile", s.openImgFile) && resolve(kernel, "kRecGetImgFilePageCount", s.getImgFilePageCount) &&
            resolve(kernel, "kRecLoadImg", s.loadImg) && resolve(kernel, "kRecFreeImg", s.freeImg) &&
            resolve(kernel, "kRecCloseImgFile", s.closeImgFile) && resolve(kernel, "kRecPreprocessImg", s.preprocessImg) &&
            resolve(kernel, "kRecRecognize", s.recognize) && resolve(kernel, "kRecSetCBProgMon", s.setCBProgMon) &&
            resolve(kernel, "kRecSettingLoad", s.settingLoad) && resolve(kernel, "kRecSettingSave", s.settingSave) &&
            resolve(kernel, "kRecGetLanguages", s.getLanguages) && resolve(kernel, "kRecSetLanguages", s.setLanguages) &&
            resolve(kernel, "kRecGetLanguageInfo", s.getLanguageInfo) && resolve(kernel, "kRecGetErrorUIText", s.getErrorUIText);
        s.isReady = complete;
        return s;
    }();
    return loaded;
}

// Routes the SDK's progress, which it reports on the calling thread only, to one report while it lives.
class ProgressRoute {
public:
    // The report is held by reference, so it must outlive the route. The SDK gets this object's
    // address as context, which is why the class cannot be copied and the destructor clears the
    // callback.
    explicit ProgressRoute(const PercentReport& report, LONG fixedStep = -1) : m_report(report), m_fixedStep(fixedStep)
    {
        sdk().setCBProgMon(&ProgressRoute::onProgress, this);
    }
    ~ProgressRoute() { sdk().setCBProgMon(nullptr, nullptr); }
    ProgressRoute(const ProgressRoute&) = delete;
    ProgressRoute& operator=(const ProgressRoute&) = delete;
    bool wasCancelled() const { return m_cancelled; }

private:
    // SDK step 1 at 40 percent is reported as step 0 at 40, and step 3 as step 2; with a fixedStep
    // of 1 both become 1. After a cancel, further calls answer stop without asking the report
    // again.
    static RECERR onProgress(const REC_PROGRESS* progress, void* context)
    {
        auto* self = static_cast<ProgressRoute*>(context);
        if (self->m_cancelled) return REC_STOPPED;
        // Loading and preprocessing prepare a page (step 0); the engine's recognition steps are step 2.
        const LONG step = self->m_fixedStep >= 0 ? self->m_fixedStep : (progress->step < 2 ? 0 : 2);
        if (self->m_report && self->m_report(step, progress->percent)) self->m_cancelled = true;
        return self->m_cancelled ? REC_STOPPED : REC_OK;
    }

    const PercentReport& m_report;
    LONG m_fixedStep;
    bool m_cancelled = false;
};

} // namespace

// Owns the pages in pending until insertPage accepts them or they are freed. A non-null doc
// implies that the SDK entries resolved, because newDocument tests isReady before opening one;
// pages join pending only while doc is set.
struct StandInDocument::Impl {
    fs::path workFolder;
    HDOC doc = nullptr;
    std::vector<HPAGE> pending;
    int inserted = 0;
    int workFiles = 0;

    void close()
    {
        for (HPAGE page : pending) sdk().freeImg(page);
        pending.clear();
        if (doc) sdk().closeDoc(kSid, doc);
        doc = nullptr;
        inserted = 0;
    }
};

StandInDocument::StandInDocument() : m_impl(std::make_unique<Impl>()) {}

StandInDocument::~StandInDocument()
{
    m_impl->close();
    std::error_code ec;
    // Removed after close, since the document's work file lies in this folder. The error code
    // keeps a failed removal from throwing out of the destructor.
    if (!m_impl->workFolder.empty()) fs::remove_all(m_impl->workFolder, ec);
}

bool StandInDocument::isEngineReady() { return sdk().isReady; }

LONG StandInDocument::newDocument()
{
    if (!sdk().isReady) return kStatusPageFailed;
    // Each new document calls initPlus again, so REC_ALREADY_STARTED is a normal answer. A failed
    // start returns before close and leaves the previous document and its pages as they were.
    if (const RECERR started = sdk().initPlus(nullptr, nullptr); started != REC_OK && started != REC_ALREADY_STARTED)
        return kStatusPageFailed;
    m_impl->close();
    try {
        if (m_impl->workFolder.empty()) m_impl->workFolder = kf::core::createUniqueFolder("omnipage-");
    } catch (...) {
        return kStatusPageFailed;
    }
    const fs::path workFile = m_impl->workFolder / ("document" + std::to_string(m_impl->workFiles++) + ".opd");
    return sdk().createDoc(kSid, workFile.c_str(), &m_impl->doc, 0) == REC_OK ? kStatusOk : kStatusPageFailed;
}

// Takes all pages of the file or none. They gather in a local list first: if the third of three
// fails, the first two are freed and pending is unchanged. A file reporting zero pages counts as
// failed. Repeated calls append in order.
LONG StandInDocument::loadImage(const std::string& file)
{
    if (!m_impl->doc) return kStatusPageFailed;
    HIMGFILE image = nullptr;
    if (sdk().openImgFile(file.c_str(), &image, 0, 0) != REC_OK) return kStatusPageFailed;
    std::int32_t count = 0;
    std::vector<HPAGE> pages;
    bool ok = sdk().getImgFilePageCount(image, &count) == REC_OK && count > 0;
    for (std::int32_t i = 0; ok && i < count; ++i) {
        HPAGE page = nullptr;
        ok = sdk().loadImg(kSid, image, &page, i) == REC_OK;
        if (ok) pages.push_back(page);
    }
    sdk().closeImgFile(image);
    if (!ok) {
        for (HPAGE page : pages) sdk().freeImg(page);
        return kStatusPageFailed;
    }
    m_impl->pending.insert(m_impl->pending.end(), pages.begin(), pages.end());
    return kStatusOk;
}

std::size_t StandInDocument::pendingPages() const { return m_impl->pending.size(); }

LONG StandInDocument::recognize(const std::function<void(LONG page)>& pageStarted, const PercentReport& percent)
{
    if (!m_impl->doc) return kStatusPageFailed;
    ProgressRoute route(percent);
    LONG status = kStatusOk;
    std::size_t next = 0;
    for (; next < m_impl->pending.size() && status == kStatusOk; ++next) {
        HPAGE page = m_impl->pending[next];
        // Numbers run on through the whole document: with 2 pages inserted earlier and 3 pending,
        // the calls get 3, 4 and 5.
        if (pageStarted) pageStarted(m_impl->inserted + 1);
        // The page is only queued: the SDK's workers recognise it while the next one is handed over.
        RECERR rc = sdk().preprocessImg(kSid, page);
        if (rc == REC_OK) rc = sdk().recognize(kSid, page, nullptr);
        if (rc == REC_OK) rc = sdk().insertPage(kSid, m_impl->doc, page, -1);
        if (rc == REC_OK) {
            ++m_impl->inserted;
            continue;
        }
        sdk().freeImg(page);
        // A cancel asked for by the report wins over whatever error code the SDK gives for it.
        status = route.wasCancelled() || rc == REC_STOPPED ? kStatusCancelled : kStatusPageFailed;
    }
    // The failed page was freed above and next already points past it. With 4 pending and the
    // second failing, this frees the third and fourth; after a full success it frees none.
    for (; next < m_impl->pending.size(); ++next) sdk().freeImg(m_impl->pending[next]);
    m_impl->pending.clear();
    return status;
}

LONG StandInDocument::exportTo(const std::string& sdkConverter, const fs::path& file, const PercentReport& percent)
{
    // Pages still pending do not count: an image loaded but not recognised gives kStatusNoPages.
    if (!m_impl->doc || m_impl->inserted == 0) return kStatusNoPages;
    if (sdk().setOutputFormat(kSid, sdkConverter.c_str()) != REC_OK) return kStatusExportFailed;
    // The SDK writes its output only when complete; on a failure there is none.
    ProgressRoute route(percent, 1);
    const RECERR rc = sdk().convert2Doc(kSid, m_impl->doc, file.c_str());
    if (rc == REC_OK) return kStatusOk;
    return route.wasCancelled() || rc == REC_STOPPED ? kStatusCancelled : kStatusExportFailed;
}

LONG StandInDocument::loadSettings(const std::string& file) { return sdk().isReady ? sdk().settingLoad(kSid, file.c_str()) : -1; }

LONG StandInDocument::saveSettings(const std::string& file)
{
    return sdk().isReady ? sdk().settingSave(kSid, 0, file.c_str(), 0) : -1;
}

std::vector<std::string> StandInDocument::languageNames()
{
    std::vector<std::string> names;
    if (!sdk().isReady) return names;
    for (std::int32_t language = 0; language < REC_LANGUAGE_COUNT; ++language) {
        char name[128] = {};
        // Stopping at the first failure, rather than skipping it, keeps a name's position equal to
        // its language number, which selectOnlyLanguage takes.
        if (sdk().getLanguageInfo(language, name, sizeof name) != REC_OK) break;
        names.emplace_back(name);
    }
    return names;
}

int StandInDocument::firstSelectedLanguage()
{
    std::int32_t states[REC_LANGUAGE_COUNT] = {};
    if (!sdk().isReady || sdk().getLanguages(kSid, states) != REC_OK) return -1;
    for (int language = 0; language < REC_LANGUAGE_COUNT; ++language)
        if (states[language] == REC_LANGUAGE_ON) return language;
    return -1;
}

// Sends a whole table of states with one entry on. An index outside the table turns nothing on and
// leaves the verdict to the engine. A refusal needs some text even when the SDK supplies none,
// because an empty string means accepted.
std::string StandInDocument::selectOnlyLanguage(int language)
{
    if (!sdk().isReady) return "The recognition engine is not available.";
    std::int32_t states[REC_LANGUAGE_COUNT] = {};
    if (language >= 0 && language < REC_LANGUAGE_COUNT) states[language] = REC_LANGUAGE_ON;
    const RECERR rc = sdk().setLanguages(kSid, states);
    if (rc == REC_OK) return {};
    char text[512] = {};
    if (sdk().getErrorUIText(rc, text, sizeof text) != REC_OK || !*text) return "The engine refused the language.";
    return text;
}

} // namespace kf::omnipage
