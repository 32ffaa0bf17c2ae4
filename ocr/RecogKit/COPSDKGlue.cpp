/*
 * Turns image files into one output document by driving the OmniPage engine through entry points
 * taken from two libraries the SDK locator supplies. A caller loads the engine, selects a format,
 * starts with one image file, continues with others and finishes, which writes the output from the
 * engine's work document. During the page steps the engine calls progressCallback on the object's
 * m_progress, where a cancel is kept for the later steps to test. A failed page leaves the
 * document open, while failures such as an unreadable image file stop the engine until LoadEngine
 * runs again.
 */
#include "ocr/RecogKit/COPSDKGlue.h"

#include "interfaces/IKeyfoldGlobalSettings.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/core/Format.h"
#include "platform/core/Log.h"
#include "platform/ui/PropertyFrame.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace kf::ocr {

namespace fs = std::filesystem;

namespace {

// Engine codes the bridge treats as success or as a blank page.
constexpr RECERR kPageLoadedWithWarning = 0x4C711;
constexpr RECERR kRecognisedWithWarning = 0x4C902;
constexpr RECERR kBlankPage = static_cast<RECERR>(0x8004C904);
// Counts as a blank page only for a flavour with kBlankOn0x4C905; for the other it is a failed
// recognition.
constexpr RECERR kBlankPageWarning = 0x4C905;

// The engine's work folder: one value for the process, found by the first document that finds it.
std::mutex g_workFolderMutex;
// Guarded by g_workFolderMutex. It is written only while empty, so a folder once found stays for
// the life of the process.
std::string g_workFolder;

// Returns a copy made under the lock, so the caller can use the path without holding the mutex.
std::string engineWorkFolder()
{
    std::lock_guard lock(g_workFolderMutex);
    return g_workFolder;
}

// Creates a folder with its missing parents; an empty path does nothing.
void makeFolder(const std::string& folder)
{
    if (folder.empty()) return;
    std::error_code ec;
    // The error_code overload does not throw for a file system error; a failure is only logged,
    // and the caller's next engine call shows whether it mattered.
    fs::create_directories(folder, ec);
    if (ec) kf::core::logInfo("cannot create the engine work folder " + folder + ": " + ec.message());
}

struct Converter { LONG code; const char* name; };
constexpr Converter kConverters[] = {
    {16, "Converters.Text.Text"},      {32, "Converters.Text.RTF2000"},       {64, "Converters.Text.Word2000"},
    {128, "Converters.Text.Csv"},      {256, "Converters.Text.Excel2000"},    {512, "Converters.Text.Html40"},
    {1024, "Converters.Text.PDFImageOnText"}, {2048, "Converters.Text.PDF"},
};

// The converter name of a format code; null outside the table.
const char* converterOf(LONG code, bool takes65544)
{
    // Tested before the table because the answer depends on the flavour: one that does not take
    // this code gets null, which SelectOutputFormat treats as an unsupported format.
    if (code == static_cast<LONG>(KFTRANSFER_PDF)) return takes65544 ? "Converters.Text.PDF" : nullptr;
    for (const auto& c : kConverters)
        if (c.code == code) return c.name;
    return nullptr;
}

// 1024 together with bits of KFTRANSFER_PDF (and nothing else): the searchable PDF as PDF/A.
bool isSearchablePdfA(LONG code)
{
    // What is left without the searchable bit must be nonzero and lie within kOcrPdfBits. Plain
    // 1024 leaves 0 and is therefore not PDF/A, and a stray bit outside the mask rules the code
    // out too.
    const LONG pdfBits = code & ~static_cast<LONG>(KFTRANSFER_SPDF);
    return (code & static_cast<LONG>(KFTRANSFER_SPDF)) && pdfBits != 0 && (pdfBits & ~kOcrPdfBits) == 0;
}

// A template because Progress is nested in the bridge class and so differs by flavour.
// StartConversion registers it with &m_progress as the context, so that object must outlive the
// registration.
template <typename Progress> RECERR progressCallback(const REC_PROGRESS* report, void* context)
{
    auto& state = *static_cast<Progress*>(context);
    // Without a window nothing is counted or sent, and so no reply can cancel the conversion.
    if (!report || !state.channel.hasWindow()) return REC_OK;
    const LONG before = state.pageCounter;
    // A page may report step 0 many times, but only the first one counts it. A report with a later
    // step arms the count again: steps 0, 0, 1, 0 give two pages.
    if (report->step == 0) {
        if (!state.newPageSeen) {
            ++state.pageCounter;
            state.newPageSeen = true;
        }
    } else {
        state.newPageSeen = false;
    }
    if (state.pageCounter != before) state.pageChanged = true;
    // Spreads the steps over one scale of six equal parts: step 2 at 50 percent gives (200 + 50) /
    // 6 = 41, rounded down.
    const LONG percent = (report->step * 100 + report->percent) / 6;
    // While the scanner is busy nothing is sent. The page count above is kept and pageChanged
    // stays set, so the page report goes out with the first callback after the scanner is free.
    if (state.channel.isScannerBusy()) return REC_OK;
    if (!state.stageSent) {
        state.channel.report(OCR_PROGRESS_STAGE, kOcrStageRecognising);
        state.stageSent = true;
    }
    if (state.pageChanged) {
        state.channel.report(OCR_PROGRESS_PAGE, state.pageCounter);
        state.pageChanged = false;
    }
    state.lastPercent = percent;
    const auto reply = state.channel.report(OCR_PROGRESS_PERCENT, percent);
    // No reply at all counts as consent to go on; only a nonzero reply cancels. The flag outlives
    // this callback, so ContinueConversion and FinishConversion see the cancel as well.
    if (!reply || *reply == 0) return REC_OK;
    state.cancelled = true;
    return REC_STOPPED;
}

ComPtr<IKeyfoldGlobalSettings> globalSettings()
{
    ComPtr<IKeyfoldGlobalSettings> settings;
    if (FAILED(CoCreateInstance(CLSID_KeyfoldGlobalSettings, nullptr, CLSCTX_ALL, IKeyfoldGlobalSettings::iid,
                                settings.putVoid())))
        return {};
    return settings;
}

// The OCR settings file the global settings name; empty when they cannot be had.
std::string ocrSettingsFile()
{
    // An empty result makes LoadEngine skip loading the settings and makes ShowOptions2 fail,
    // since it has nowhere to save them.
    const auto settings = globalSettings();
    BSTR path;
    if (!settings || FAILED(settings->GetOCRConfigurationFile(&path))) return {};
    return path;
}

} // namespace

template <typename Flavour> COPSDKGlue<Flavour>::COPSDKGlue()
{
    // Construction cannot report a failure, so a missing locator is left empty; LoadEngine then
    // answers S_FALSE and GetCapabilities E_NOTIMPL.
    if (FAILED(CoCreateInstance(Flavour::managerClsid, nullptr, CLSCTX_ALL, Flavour::ManagerInterface::iid,
                                m_locator.putVoid())))
        m_locator = {};
}

template <typename Flavour> COPSDKGlue<Flavour>::~COPSDKGlue()
{
    // A document still open is abandoned: its work file goes and no output is written.
    if (m_document) closeDocument();
    // The engine holds a pointer to m_progress, which dies with this object, so the callback is
    // withdrawn before the libraries are released.
    if (m_sdk.setCBProgMon && m_kernelApi) m_sdk.setCBProgMon(nullptr, nullptr);
    if (m_recApiPlus) FreeLibrary(m_recApiPlus);
    if (m_kernelApi) FreeLibrary(m_kernelApi);
}

// Call it before stopEngine, while the engine can still tell its last error. Each entry point is
// tested because it may not be resolved yet; without them the report carries code 0 and empty
// texts.
template <typename Flavour> void COPSDKGlue<Flavour>::reportError(const char* function) const
{
    RECERR code = 0;
    char text[512] = {};
    char uiText[1024] = {};
    if (m_sdk.getLastError) m_sdk.getLastError(&code, text, sizeof text);
    if (m_sdk.getErrorUIText) m_sdk.getErrorUIText(code, uiText, sizeof uiText);
    char report[2048];
    std::snprintf(report, sizeof report, "Function: %s\nError code = %X\nError string = %s\nError UI text = %s\n",
                  function ? function : "N/A", static_cast<unsigned>(code), text, uiText);
    kf::core::logWarning(report);
}

template <typename Flavour> void COPSDKGlue<Flavour>::stopEngine()
{
    // The engine's documents end with it: one left open would never be freed, and its work file would stay.
    if (m_document) closeDocument();
    if (m_sdk.quitPlus) m_sdk.quitPlus();
    // Every conversion step tests this flag, so they all fail with E_FAIL until LoadEngine
    // succeeds again.
    m_loaded = false;
}

template <typename Flavour> HRESULT COPSDKGlue<Flavour>::setNamedInt(const std::string& name, std::int32_t value)
{
    HSETTING setting = nullptr;
    // The handle is looked up by the full dotted name, and the value then goes into collection
    // m_sid only. SetPDFQuality relies on that by changing m_sid around its calls.
    if (m_sdk.settingGetHandle(nullptr, name.c_str(), &setting, nullptr) != REC_OK ||
        m_sdk.settingSetInt(m_sid, setting, value) != REC_OK) {
        reportError(("setting " + name).c_str());
        stopEngine();
        return E_FAIL;
    }
    return S_OK;
}

// S_FALSE means the SDK or one of its entry points could not be had; E_FAIL means the engine was
// there but would not start. Calling it again is allowed: the new library handles replace the held
// ones.
template <typename Flavour> HRESULT COPSDKGlue<Flavour>::LoadEngine(HWND hParent, std::uint32_t uMsg, HANDLE hScanBusy)
{
    // Cleared first, so that each early return below leaves the bridge marked as not loaded.
    m_loaded = false;
    if (!m_locator) return S_FALSE;
    HMODULE recApiPlus = nullptr;
    if (FAILED(m_locator->GetRecAPIPlus(&recApiPlus)) || !recApiPlus) return S_FALSE;
    if (m_recApiPlus) FreeLibrary(m_recApiPlus);   // each Get adds a reference; one is held
    m_recApiPlus = recApiPlus;
    if (!m_sdk.resolveRecApiPlus(m_recApiPlus, Flavour::kATwinsFirst)) return S_FALSE;
    HMODULE kernelApi = nullptr;
    if (FAILED(m_locator->GetKernelAPI(&kernelApi)) || !kernelApi) return S_FALSE;
    if (m_kernelApi) FreeLibrary(m_kernelApi);
    m_kernelApi = kernelApi;
    if (!m_sdk.resolveKernelApi(m_kernelApi, Flavour::kATwinsFirst)) return S_FALSE;

    // Only the channel is replaced; the page counter and the flags in m_progress keep their
    // values.
    m_progress.channel = OcrProgressChannel(hParent, uMsg, hScanBusy);
    const RECERR started = m_sdk.initPlus(nullptr, nullptr);
    // An engine that is already running serves as well as one started here.
    if (started != REC_OK && started != REC_ALREADY_STARTED) {
        reportError("LoadEngine()::RecInitPlus()");
        m_sdk.quitPlus();
        return E_FAIL;
    }
    // Set before the settings are read: a settings file that fails to load is logged, and the
    // engine runs on with the settings it has.
    m_loaded = true;
    const std::string settingsFile = ocrSettingsFile();
    if (!settingsFile.empty()) {
        const RECERR loaded = m_sdk.settingLoad(m_sid, settingsFile.c_str());
        if (loaded != REC_OK && loaded != REC_SETTINGS_FILE_EMPTY) reportError("LoadEngine()::kRecSettingLoad()");
    }
    return S_OK;
}

template <typename Flavour> HRESULT COPSDKGlue<Flavour>::SelectOutputFormat(LONG type)
{
    // Stored even when the call then fails, because GetDestinationFormat and SetPDFQuality read it
    // and a later conversion step tests it for zero.
    m_outputFormat = type;
    if (!m_loaded) return E_FAIL;
    const bool pdfA = isSearchablePdfA(type);
    const char* converter = pdfA ? "Converters.Text.PDFImageOnText" : converterOf(type, Flavour::kTakes65544);
    if (!converter) {
        kf::core::logInfo("SelectOutputFormat: no converter for format " + std::to_string(type));
        stopEngine();
        return E_FAIL;
    }
    if (m_sdk.setOutputFormat(m_sid, converter) != REC_OK) {
        reportError("SelectOutputFormat()::RecSetOutputFormat()");
        stopEngine();
        return E_FAIL;
    }
    // The setting's name is built from the converter's, so type 2048 sets
    // Converters.Text.PDF.Compatibility to the flavour's value, while a PDF/A code sets the value
    // 8 under PDFImageOnText.
    if (pdfA || type == 1024 || type == 2048)
        return setNamedInt(std::string(converter) + ".Compatibility", pdfA ? 8 : Flavour::kCompatibility);
    return S_OK;
}

template <typename Flavour> RECERR COPSDKGlue<Flavour>::closeDocument()
{
    // The engine closes the document before its work file is deleted. The handle is cleared
    // whatever the result, so that no later call closes the same document twice.
    const RECERR closed = m_sdk.closeDoc ? m_sdk.closeDoc(m_sid, m_document) : REC_ERR_PARAMETER;
    std::error_code ec;
    fs::remove(m_workFile, ec);
    m_document = nullptr;
    return closed;
}

template <typename Flavour> void COPSDKGlue<Flavour>::findEngineWorkFolder()
{
    if (!engineWorkFolder().empty()) return;
    // Looks two levels down from the output's folder: if base holds a folder X, and X holds a
    // folder whose name contains both OPD and .tmp, then X is the work folder.
    const fs::path base = fs::path(m_workFile).parent_path() / "RuriDidi" / Flavour::kWorkFolderName;
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code inner;
        if (!it->is_directory(inner)) continue;
        for (fs::directory_iterator sub(it->path(), inner), subEnd; !inner && sub != subEnd; sub.increment(inner)) {
            const std::string name = sub->path().filename().string();
            std::error_code typeError;
            if (sub->is_directory(typeError) && name.find("OPD") != std::string::npos && name.find(".tmp") != std::string::npos) {
                std::lock_guard lock(g_workFolderMutex);
                // Another document may have stored its folder since the test at the top, which did
                // not keep the lock; the first one found stays.
                if (g_workFolder.empty()) g_workFolder = it->path().string();
                return;
            }
        }
    }
}

template <typename Flavour> HRESULT COPSDKGlue<Flavour>::StartConversion(const BSTR& FileIn, const BSTR& FileOut)
{
    // A format of 0 means that none was ever selected.
    if (!m_outputFormat || !m_loaded) return E_FAIL;
    // A document left open by a failed page step is dropped with its work file before the next begins.
    if (m_document) closeDocument();
    m_outputPath = FileOut;
    // The work file lies beside the output: out.pdf gives out.pdf.opd. closeDocument deletes it
    // and findEngineWorkFolder searches from its folder, so it must be set before either is used.
    m_workFile = FileOut + ".opd";
    if (m_sdk.setCBProgMon(&progressCallback<Progress>, &m_progress) != REC_OK) reportError("StartConversion()::kRecSetCBProgMon()");
    if (m_progress.cancelled) return E_UNEXPECTED;
    // The first failure may only mean that the work folder has vanished since an earlier document,
    // so it is made again and the call tried once more. With no folder known yet this is a plain
    // second try.
    if (m_sdk.createDoc(m_sid, m_workFile.c_str(), &m_document, 0) != REC_OK) {
        makeFolder(engineWorkFolder());
        if (m_sdk.createDoc(m_sid, m_workFile.c_str(), &m_document, 0) != REC_OK) {
            reportError("StartConversion()::RecCreateDoc()");
            m_document = nullptr;
            stopEngine();
            return E_FAIL;
        }
    }
    // Runs after createDoc, when the engine has a document open whose temporary folder can be
    // found.
    findEngineWorkFolder();
    return processPages(FileIn);
}

template <typename Flavour> HRESULT COPSDKGlue<Flavour>::ContinueConversion(const BSTR& FileIn)
{
    if (!m_outputFormat || !m_loaded) return E_FAIL;
    if (m_progress.cancelled) return E_UNEXPECTED;
    // A page that was not added fails the call, so the caller knows the document lacks it; the document
    // stays open for the pages that follow.
    return processPages(FileIn);
}

template <typename Flavour> HRESULT COPSDKGlue<Flavour>::processPages(const std::string& file)
{
    // StartConversion must have opened a document; ContinueConversion after a FinishConversion
    // ends here.
    if (!m_document) return E_HANDLE;
    HIMGFILE image = nullptr;
    // Unlike a failed page in the loop below, an image file that cannot be opened or counted stops
    // the engine, which also closes the document and deletes its work file.
    if (m_sdk.openImgFile(file.c_str(), &image, 0, 10) != REC_OK) {
        reportError("ProcessPages()::kRecOpenImgFile()");
        stopEngine();
        return E_FAIL;
    }
    std::int32_t pages = 0;
    if (m_sdk.getImgFilePageCount(image, &pages) != REC_OK) {
        reportError("ProcessPages()::kRecGetImgFilePageCount()");
        m_sdk.closeImgFile(image);
        stopEngine();
        return E_FAIL;
    }
    for (std::int32_t i = 0; i < pages; ++i) {
        HPAGE page = nullptr;
        const char* failed = nullptr;
        RECERR rc = m_sdk.loadImg(m_sid, image, &page, -1);
        if (rc != REC_OK && rc != kPageLoadedWithWarning) failed = "ProcessPages()::kRecLoadImg()";
        std::int32_t blank = 0;
        // From here on, each step runs only if none before it failed, so the error report names
        // the first failing call.
        if (!failed && m_sdk.detectBlankPage(m_sid, page, &blank) != REC_OK) failed = "ProcessPages()::kRecDetectBlankPage()";
        if (!failed && m_sdk.preprocessImg(m_sid, page) != REC_OK) failed = "ProcessPages()::kRecPreprocessImg()";
        // A blank page skips recognition but is still inserted, so the output keeps its page
        // count.
        if (!failed && !blank) {
            rc = m_sdk.recognize(m_sid, page, nullptr);
            const bool markedBlank = rc == kBlankPage || (Flavour::kBlankOn0x4C905 && rc == kBlankPageWarning);
            if (rc != REC_OK && rc != kRecognisedWithWarning && !markedBlank) failed = "ProcessPages()::kRecRecognize()";
        }
        if (!failed && m_sdk.insertPage(m_sid, m_document, page, -1) != REC_OK) failed = "ProcessPages()::RecInsertPage()";
        else if (!failed) page = nullptr;   // the document's now
        // Pages inserted before the failure stay in the document. The failed page still belongs to
        // this method and is freed here, before the image file is closed.
        if (failed) {
            reportError(failed);
            if (page) m_sdk.freeImg(page);
            m_sdk.closeImgFile(image);
            return E_FAIL;
        }
    }
    if (m_sdk.closeImgFile(image) != REC_OK) {
        reportError("ProcessPages()::kRecCloseImgFile()");
        return E_FAIL;
    }
    return S_OK;
}

template <typename Flavour> HRESULT COPSDKGlue<Flavour>::FinishConversion()
{
    if (!m_outputFormat || !m_loaded) return E_FAIL;
    if (!m_document) return E_HANDLE;
    // After a cancel no output is written, but the document is still closed and its work file
    // deleted; the call then ends with E_UNEXPECTED.
    if (!m_progress.cancelled && m_sdk.convert2Doc(m_sid, m_document, m_outputPath.c_str()) != REC_OK) {
        reportError("FinishConversion()::RecConvert2Doc()");
        closeDocument();
        stopEngine();
        return E_FAIL;
    }
    if (closeDocument() != REC_OK) {
        reportError("FinishConversion()::RecCloseDoc()");
        stopEngine();
        return E_FAIL;
    }
    // Sent only if a stage report went out before, so a window that saw no start gets no end. A
    // cancelled conversion sends it too.
    if (m_progress.channel.hasWindow() && m_progress.stageSent) m_progress.channel.report(OCR_PROGRESS_END, kOcrEndDone);
    return m_progress.cancelled ? E_UNEXPECTED : S_OK;
}

template <typename Flavour> HRESULT COPSDKGlue<Flavour>::UnLoadEngine()
{
    // A document still open is abandoned while its entry points are still there.
    if (m_document) closeDocument();
    if (m_recApiPlus) {
        // The engine is quit while its library is still held; after FreeLibrary the entry point
        // may no longer be callable.
        if (m_sdk.quitPlus) m_sdk.quitPlus();
        FreeLibrary(m_recApiPlus);
    }
    if (m_kernelApi) {
        if (m_sdk.setCBProgMon) m_sdk.setCBProgMon(nullptr, nullptr);
        FreeLibrary(m_kernelApi);
    }
    m_recApiPlus = nullptr;
    m_kernelApi = nullptr;
    // Drops the pointers into the released libraries, so that the null tests elsewhere find no
    // stale entry.
    m_sdk = SdkEntries{};
    m_loaded = false;
    return S_OK;
}

template <typename Flavour> HRESULT COPSDKGlue<Flavour>::GetWaitHint(LONG*)
{
    return S_OK;   // the caller's preset value stands
}

template <typename Flavour> HRESULT COPSDKGlue<Flavour>::GetCapabilities(LONG* Priority, LONG* SupportedTypes, BSTR* name)
{
    if (!Priority || !SupportedTypes || !name) return E_POINTER;
    LONG installed = 0;
    // Asks the locator only, so it works without a loaded engine. The output values are written
    // only once the SDK is known to be installed.
    if (!m_locator || FAILED(m_locator->IsSDKInstalled(&installed)) || !installed) return E_NOTIMPL;
    *name = Flavour::kEngineName;
    *Priority = Flavour::kPriority;
    *SupportedTypes = kOcrTypesOmniPage;
    return S_OK;
}

template <typename Flavour> HRESULT COPSDKGlue<Flavour>::ShowOptions(HWND hWnd)
{
    ComPtr<IOCRConversion> self;
    // Goes through the interface, and the reference it gets keeps the object alive while the
    // options are shown.
    if (FAILED(this->QueryInterface(IOCRConversion::iid, self.putVoid()))) return E_NOINTERFACE;
    return self->ShowOptions2(hWnd, 2048);
}

template <typename Flavour> HRESULT COPSDKGlue<Flavour>::ShowOptions2(HWND hWnd, LONG iDestinationFormat)
{
    m_optionsWindow = hWnd;
    // The option pages read this through GetDestinationFormat, and SetPDFQuality chooses its
    // settings by it. It also replaces the format that SelectOutputFormat stored.
    m_outputFormat = iDestinationFormat;
    ComPtr<IUnknown> self;
    if (FAILED(this->QueryInterface(IUnknown::iid, self.putVoid()))) return E_NOINTERFACE;
    kf::ui::PropertyFrameParams frame;
    for (const char* progId : {Flavour::kOcrConfigProgId, Flavour::kFormatConfigProgId}) {
        // A page whose ProgID is not registered is left out; with none left the frame is not
        // shown, yet the settings are still saved below.
        CLSID page{};
        if (SUCCEEDED(CLSIDFromProgID(progId, &page))) frame.pages.push_back(page);
    }
    if (!frame.pages.empty()) {
        frame.objects.push_back(self);
        kf::ui::showPropertyFrame(frame);   // what the user did there is in the engine already
    }
    const std::string settingsFile = ocrSettingsFile();
    if (settingsFile.empty()) return E_FAIL;
    // A settings file that cannot be written loses what the pages changed: the caller hears of it.
    if (!m_sdk.settingSave || m_sdk.settingSave(m_sid, 0, settingsFile.c_str(), 0) != REC_OK) {
        reportError("ShowOptions2()::kRecSettingSave()");
        return E_FAIL;
    }
    return S_OK;
}

// The header declares both instantiations extern, so other sources do not generate these members
// themselves; a flavour missing here would leave its users with unresolved symbols.
template class COPSDKGlue<Glue16Flavour>;
template class COPSDKGlue<Glue15Flavour>;

} // namespace kf::ocr
