/*
 * Drives an OmniPage application through COM automation to turn page images into one exported
 * document. LoadEngine must come first because it creates m_document; SelectOutputFormat then
 * fills m_converters, StartConversion opens a document with its first page, ContinueConversion
 * adds pages, and FinishConversion recognizes, exports and deletes the page files. Versions 14 and
 * 12 also recognize pages as they arrive, while 15 leaves recognition to the end. A COPCallBack
 * sink connected to the document reports progress during those calls, and version 12 also reads
 * its cancellation flag between steps.
 */
#include "ocr/RecogBridge/COPGlue.h"

#include "interfaces/IKeyfoldGlobalSettings.h"
#include "ocr/RecogBridge/BlankPage.h"
#include "platform/com/Activation.h"
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/ipc/Proxy.h"
#include "platform/registry/Registry.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>
#include <thread>

namespace kf::ocr {

namespace {

namespace fs = std::filesystem;

// Per generation, so that each bridge's tests may shorten their own.
template <typename Flavour> std::atomic<long long> g_pageTimeLimitMs{kOmniPageCallLimitPerPage.count()};

constexpr LONG kStatusNoText = 17;
// pageCheck also sets this status itself, for a blank page it never hands to the application.
constexpr LONG kStatusBlankLeftOut = 21;
constexpr LONG kStatusPartial = 12;
constexpr LONG kOcrOptionsPage = 11;
constexpr LONG kImageOnText = 1024;
constexpr LONG kPdfCompanionBits = 0x10008;
// The OmniPage 15 agent has run once the user's key holds this many subkeys.
constexpr std::size_t kAgentSubkeys = 14;
constexpr auto kAgentWait = std::chrono::milliseconds(10000);

// The OCR settings file the global settings name; empty when they cannot be had (hr gets the failure of
// creating the settings component).
std::string ocrSettingsFile(HRESULT* created = nullptr)
{
    ComPtr<IKeyfoldGlobalSettings> settings;
    const HRESULT hr = CoCreateInstance(CLSID_KeyfoldGlobalSettings, nullptr, CLSCTX_ALL, IKeyfoldGlobalSettings::iid, settings.putVoid());
    if (created) *created = hr;
    BSTR path;
    if (FAILED(hr) || FAILED(settings->GetOCRConfigurationFile(&path))) return {};
    return path;
}

// OmniPage 15 starts its agent once per user before its first automation.
bool startAgentOnFirstRun()
{
    // Returns false only when the agent cannot be started; an agent still running when the wait
    // ends does not stop LoadEngine.
    try {
        if (const auto key = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, "Software\\RuriDidi\\OmniPage15.0"))
            if (key->subkeyNames().size() >= kAgentSubkeys) return true;
    } catch (const kf::core::HResultError&) {
        // a key that does not open counts as none
    }
    const fs::path agent = kf::core::folderPath(kf::core::Folder::InstallPrograms) / "RuriDidi" / "OmniPage15" / "OpAgent";
    int pid = 0;
    if (FAILED(kf::core::spawnDetached({agent.string(), "/agent"}, &pid))) return false;
    // The start time is kept with the process id so that a reused id is not taken for the agent.
    // Without a start time the wait is skipped.
    const auto start = kf::core::processStartTime(pid);
    const auto deadline = std::chrono::steady_clock::now() + kAgentWait;
    while (start && kf::core::isProcessAlive(pid, *start) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
}

// A null object gives E_NOINTERFACE, so callers need to test only hr before they use the result.
template <typename I> ComPtr<I> queryFor(IUnknown* object, HRESULT* hr)
{
    ComPtr<I> result;
    *hr = object ? object->QueryInterface(I::iid, result.putVoid()) : E_NOINTERFACE;
    return result;
}

// Used by versions 14 and 15: 0, 12, 17 and 21 pass. Version 12 has its own narrower test, which
// takes only 0 and 17.
bool isAcceptedRecognition(LONG status)
{
    return status == 0 || status == kStatusNoText || status == kStatusBlankLeftOut || status == kStatusPartial;
}

// Page files go only once their document is written; one that cannot be removed stays with a warning.
void deletePageFiles(const std::vector<std::string>& files)
{
    for (const auto& file : files) {
        // The error_code form of remove reports a failure here instead of throwing, so one
        // stubborn file does not keep the rest from being deleted.
        std::error_code ec;
        fs::remove(file, ec);
        if (ec) kf::core::logWarning("OmniPage bridge: page file " + file + " stays: " + ec.message());
    }
}

} // namespace

// Affects only this flavour's recognize and exportDocument, which read the limit when they set up
// their deadline.
template <typename Flavour> void COPGlue<Flavour>::setPageTimeLimit(std::chrono::milliseconds limit)
{
    g_pageTimeLimitMs<Flavour> = limit.count();
}

// The automation objects cross to the application's process: their remoting is registered before the
// first object exists.
template <typename Flavour> COPGlue<Flavour>::COPGlue() { registerOmniPageRemoting(); }

template <typename Flavour> COPGlue<Flavour>::~COPGlue() { releaseEngine(); }

template <typename Flavour> void COPGlue<Flavour>::releaseEngine()
{
    // An application that hangs must not hold the release up for the calls' own long wait.
    const kf::ipc::CallDeadline deadline(kOmniPagePageTimeLimit);
    // The sink is disconnected while its document still exists, and the document is released
    // before the application it came from.
    disconnectSink();
    m_document.reset();
    m_application.reset();
}

// Subscribes a new sink to the document's events. The members are set only after Advise succeeds,
// so a failure on the way leaves the earlier connection state untouched.
template <typename Flavour> HRESULT COPGlue<Flavour>::connectSink(OcrProgressChannel channel)
{
    if (!m_document) return E_NOINTERFACE;
    ComPtr<IConnectionPointContainer> container;
    HRESULT hr = m_document.as(container);
    if (FAILED(hr)) return hr;
    ComPtr<IConnectionPoint> point;
    if (FAILED(hr = container->FindConnectionPoint(Flavour::Events::iid, point.put()))) return hr;
    auto sink = COPCallBack<Flavour>::make(channel);
    DWORD cookie = 0;
    if (FAILED(hr = point->Advise(static_cast<typename Flavour::Events*>(sink.get()), &cookie))) return hr;
    m_sink = sink;
    m_point = point;
    m_cookie = cookie;
    // disconnectSink leaves this flag set; FinishConversion of version 12 uses it to see whether a
    // sink was ever connected.
    m_sinkEverConnected = true;
    return S_OK;
}

// Harmless to call twice, because m_point is null after the first call. m_sink is kept, so
// isCancelled can still be asked after the disconnection.
template <typename Flavour> void COPGlue<Flavour>::disconnectSink()
{
    if (m_point) m_point->Unadvise(m_cookie);
    m_point.reset();
    m_cookie = 0;
}

// The deadline grows with the pages loaded so far: three pages allow six times the page limit.
// With no page loaded, max makes it count as one, since a limit of zero would leave the call no
// time.
template <typename Flavour> HRESULT COPGlue<Flavour>::recognize(LONG mode, LONG* status)
{
    // A hung server must not hold the caller for good: the call gets twice the page limit per page.
    const kf::ipc::CallDeadline deadline(std::chrono::milliseconds(2 * g_pageTimeLimitMs<Flavour> * std::max<LONG>(m_documentPages, 1)));
    return m_document->Recognize(mode, status);
}

template <typename Flavour> HRESULT COPGlue<Flavour>::exportDocument(LONG* status)
{
    const kf::ipc::CallDeadline deadline(std::chrono::milliseconds(2 * g_pageTimeLimitMs<Flavour> * std::max<LONG>(m_documentPages, 1)));
    std::error_code ec;
    // Must be noted before Export runs: afterwards finishDocument could not tell an older file
    // from one this export left behind.
    m_outputExistedBeforeExport = fs::exists(m_output, ec);
    return m_document->Export(m_output, status);
}

// Counts a page only when both the call and its status succeed, because the count sets the
// deadlines of recognize and exportDocument. Callers must still check the status themselves.
template <typename Flavour> HRESULT COPGlue<Flavour>::loadPage(const std::string& file, LONG* status)
{
    const HRESULT hr = m_document->LoadImage(file, status);
    if (SUCCEEDED(hr) && *status == 0) ++m_documentPages;
    return hr;
}

// Called once a page has been accepted, so the file of a page that failed is not deleted with the
// document. m_documentFiles is the list finishDocument deletes, and m_pageFiles feeds GetWaitHint.
template <typename Flavour> void COPGlue<Flavour>::addPageFile(std::string file)
{
    m_pageFiles.push_back(file);
    m_documentFiles.push_back(std::move(file));
}

template <typename Flavour> HRESULT COPGlue<Flavour>::LoadEngine(HWND hParent, std::uint32_t uMsg, HANDLE hScanBusy)
{
    m_channel = OcrProgressChannel(hParent, uMsg, hScanBusy);
    // All three values are needed: with a null busy event StartConversion connects no sink, though
    // the channel itself would treat that event as never busy.
    m_progressEnabled = hParent && uMsg && hScanBusy;
    // A new engine each time: after a server that hung or died, the next start gets a fresh one.
    releaseEngine();
    HRESULT hr = CoCreateInstance(Flavour::kApplicationClass, nullptr, CLSCTX_LOCAL_SERVER, Flavour::Application::iid,
                                  m_application.putVoid());
    if (FAILED(hr)) return hr;
    if constexpr (Flavour::kVersion == 15) {
        // Runs after the application object exists and before its document is asked for, and a
        // failed start ends the load.
        if (!startAgentOnFirstRun()) return E_FAIL;
    }
    ComPtr<IUnknown> document;
    // A call that succeeds but hands back no document is treated like a failed one.
    if (FAILED(m_application->GetDocument(Flavour::kVersion == 15 ? "" : "Keyfold", document.put())) || !document)
        return E_OUTOFMEMORY;
    m_document = queryFor<Document>(document.get(), &hr);
    if (FAILED(hr)) return hr;
    if constexpr (Flavour::kVersion == 15) {
        if (FAILED(m_document->SetAutomationMode(1))) return E_OUTOFMEMORY;
    }
    // The engine settings are the user's when there are any; their absence does not stop the engine.
    if (const std::string settingsFile = ocrSettingsFile(); !settingsFile.empty()) {
        LONG value = 0;
        // The result is dropped on purpose: settings that do not load leave the engine usable.
        m_document->LoadSettings(settingsFile, &value);
    }
    // The outcome of hiding the application becomes the result of the whole load.
    return m_document->SetVisible(0);
}

template <typename Flavour> HRESULT COPGlue<Flavour>::SelectOutputFormat(LONG type)
{
    // The converter lookup needs an exact code, so 0x10408 is reduced to 0x400, which is 1024.
    // Without the image-on-text bit the companion bits stay.
    if ((type & kImageOnText) && (type & kPdfCompanionBits)) type &= ~kPdfCompanionBits;
    // Cleared before anything can fail, so after a failed selection version 15 refuses to start,
    // continue or finish a conversion.
    if constexpr (Flavour::kVersion == 15) m_chosenFormat = 0;
    if (!m_document) return E_NOINTERFACE;
    ComPtr<IUnknown> collection;
    HRESULT hr = m_document->GetConverters(collection.put());
    if (FAILED(hr)) return hr;
    auto converters = queryFor<typename Flavour::Converters>(collection.get(), &hr);
    if (FAILED(hr)) return hr;
    LONG count = 0;
    if (FAILED(hr = converters->GetCount(&count))) return hr;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> item;
        // Converters that cannot be read are skipped, so an index into m_converters may differ
        // from the application's own. StartConversion therefore selects by name.
        if (FAILED(converters->GetItem(VARIANT(i), item.put()))) continue;
        HRESULT itemHr = S_OK;
        auto converter = queryFor<typename Flavour::Converter>(item.get(), &itemHr);
        BSTR name, extension;
        if (FAILED(itemHr) || FAILED(converter->GetName(&name)) || FAILED(converter->GetExtension(&extension))) continue;
        m_converters.emplace_back(name, extension);
    }
    if (m_converters.empty()) return E_UNEXPECTED;
    const auto wanted = wantedConverterNames(Flavour::kVersion, type);
    auto matches = [&](std::size_t index, std::string_view name) {
        // A converter named "PDF" with extension ".pdf" is compared as "PDF .pdf", ignoring case.
        return kf::core::equalsNoCase(m_converters[index].first + " " + m_converters[index].second, name);
    };
    // Version 15 accepts any of several localized names and does not stop at a match, so the last
    // matching converter is used. Finding none is an error.
    if constexpr (Flavour::kVersion == 15) {
        for (std::size_t i = 0; i < m_converters.size(); ++i)
            for (const auto name : wanted)
                if (matches(i, name)) {
                    m_converterIndex = i;
                    m_chosenFormat = type;
                }
        return m_chosenFormat ? S_OK : E_FAIL;
    } else {
        // Versions 14 and 12 do not fail on a code without a converter; m_converterIndex stays as
        // it was.
        if (wanted.empty()) return S_OK;
        for (std::size_t i = 0; i < m_converters.size(); ++i)
            if (matches(i, wanted.front())) {
                m_converterIndex = i;
                // pageCheck reads this to decide whether a blank page is left out or replaced by a
                // white one.
                if constexpr (Flavour::kVersion == 14) m_imageOnText = type == kImageOnText;
                break;
            }
        return S_OK;
    }
}

template <typename Flavour> HRESULT COPGlue<Flavour>::StartConversion(const BSTR& FileIn, const BSTR& FileOut)
{
    if constexpr (Flavour::kVersion == 15) {
        if (!m_chosenFormat) return E_FAIL;
    }
    if (!m_document) return E_NOINTERFACE;
    if (m_converters.empty()) return E_FAIL;
    // Versions 14 and 15 connect before the document is begun. Version 12 connects further down,
    // after its first page has loaded, and there a failure ends the conversion.
    if constexpr (Flavour::kVersion != 12) {
        // Without a sink the conversion runs all the same, only silently.
        if (m_progressEnabled && !m_point) connectSink(m_channel);
    }
    // Both belong to one document: stale files would be deleted with the new document, and a stale
    // page count would stretch its deadlines.
    m_documentFiles.clear();
    m_documentPages = 0;
    LONG status = 0;
    HRESULT hr = m_document->NewDocument(&status);
    if (FAILED(hr)) return hr;
    if (status != 0) return E_UNEXPECTED;
    if (FAILED(hr = m_document->SelectConverter(VARIANT(m_converters[m_converterIndex].first)))) return hr;
    // Kept for exportDocument and finishDocument, since FinishConversion is given no path.
    m_output = FileOut;
    if constexpr (Flavour::kVersion == 14) {
        return pageRoutine(FileIn);
    } else {
        // Version 15 only loads the page here; its recognition waits for FinishConversion.
        if (FAILED(hr = loadPage(FileIn, &status))) return hr;
        if (status != 0) return E_UNEXPECTED;
        if constexpr (Flavour::kVersion == 12) {
            if (m_progressEnabled && !m_point && FAILED(hr = connectSink(m_channel))) return hr;
            if (FAILED(hr = recognize(1, &status))) return hr;
            if (status != 0 && status != kStatusNoText) return E_UNEXPECTED;
        }
        addPageFile(FileIn);
        return S_OK;
    }
}

// Adds one more page to the document that StartConversion opened, by the same steps as its first
// page. The output path and converter stay as they were set there.
template <typename Flavour> HRESULT COPGlue<Flavour>::ContinueConversion(const BSTR& FileIn)
{
    if constexpr (Flavour::kVersion == 15) {
        if (!m_chosenFormat) return E_FAIL;
    }
    if (!m_document) return E_NOINTERFACE;
    if constexpr (Flavour::kVersion == 14) {
        return pageRoutine(FileIn);
    } else {
        if constexpr (Flavour::kVersion == 12) {
            // A cancellation recorded during an earlier page's recognition stops version 12 before
            // the next page is loaded.
            if (m_sink && m_sink->isCancelled()) return E_UNEXPECTED;
        }
        LONG status = 0;
        HRESULT hr = loadPage(FileIn, &status);
        if (FAILED(hr)) return hr;
        if (status != 0) return E_UNEXPECTED;
        if constexpr (Flavour::kVersion == 12) {
            if (FAILED(hr = recognize(1, &status))) return hr;
            if (status != 0 && status != kStatusNoText) return E_UNEXPECTED;
        }
        addPageFile(FileIn);
        return S_OK;
    }
}

// Version 14's path for a page: blank check, load, recognition, and only then the entry in the
// file lists.
template <typename Flavour> HRESULT COPGlue<Flavour>::pageRoutine(const std::string& file)
{
    LONG status = 0;
    HRESULT hr = pageCheck(file, &status);
    if (FAILED(hr)) return hr;
    // A page left out was never loaded, so there is nothing to recognize. Its file is still
    // listed, so that it goes with the others once the document is written.
    if (status == kStatusBlankLeftOut) {
        addPageFile(file);
        return S_OK;
    }
    if (status != 0) return E_UNEXPECTED;
    if (FAILED(hr = recognize(1, &status))) return hr;
    if (!isAcceptedRecognition(status)) return E_UNEXPECTED;
    addPageFile(file);
    return hr;
}

template <typename Flavour> HRESULT COPGlue<Flavour>::pageCheck(const std::string& file, LONG* status)
{
    // Only a definite Blank changes anything; a page that could not be checked is loaded like a
    // normal one.
    const auto blank = checkBlankPage(file);
    if (blank != BlankCheck::Blank) return loadPage(file, status);
    if (!m_imageOnText) {
        *status = kStatusBlankLeftOut;
        return S_OK;
    }
    // A blank page of a document with its image keeps its place as a white page.
    const auto white = writeWhitePageBeside(file);
    // If no white page can be written, the original is loaded so that the document does not lose a
    // page.
    if (!white) return loadPage(file, status);
    // The white page is listed before it is loaded, and pageRoutine adds the original after
    // recognition, so both files go once the document is written.
    m_pageFiles.push_back(white->string());
    m_documentFiles.push_back(white->string());
    return loadPage(white->string(), status);
}

template <typename Flavour> HRESULT COPGlue<Flavour>::finishDocument(HRESULT exportResult, LONG exportStatus)
{
    // Only a written document lets its pages go; an export status other than 0 is a failed document, and
    // what the application may have written of it before failing is removed (a file that was there before
    // the export is not ours to remove).
    std::error_code ec;
    if (FAILED(exportResult) || exportStatus != 0) {
        if (!m_outputExistedBeforeExport) fs::remove(m_output, ec);
        // A successful call with a non-zero status becomes E_FAIL, so the caller does not take it
        // for a written document.
        return FAILED(exportResult) ? exportResult : E_FAIL;
    }
    // A reported success is not enough: without an output file the page files are kept and the
    // result is a failure.
    if (!fs::exists(m_output, ec)) return E_FAIL;
    deletePageFiles(m_documentFiles);
    // Emptied so that a second FinishConversion does not try to delete the same files again.
    m_documentFiles.clear();
    return exportResult;
}

template <typename Flavour> HRESULT COPGlue<Flavour>::FinishConversion()
{
    if constexpr (Flavour::kVersion == 15) {
        if (!m_chosenFormat) return E_FAIL;
    }
    if (!m_document) return E_NOINTERFACE;
    LONG status = 0;
    if constexpr (Flavour::kVersion == 14) {
        HRESULT hr = recognize(1, &status);
        if (FAILED(hr)) return hr;
        if (!isAcceptedRecognition(status)) return E_UNEXPECTED;
        // Stricter than the check above: 12, 17 and 21 count as accepted recognition, yet here
        // they end without an export and the page files stay.
        if (status != 0) return E_FAIL;
        LONG exportStatus = 0;
        hr = exportDocument(&exportStatus);
        return finishDocument(hr, exportStatus);
    } else if constexpr (Flavour::kVersion == 15) {
        // This one call, with mode 0 instead of 1, recognizes the pages that were only loaded
        // before. Partial or textless results still go on to the export.
        HRESULT hr = recognize(0, &status);
        if (FAILED(hr)) return hr;
        if (!isAcceptedRecognition(status)) {
            // The sink is called directly here so that the window gets an end report for the
            // failed recognition, provided the sink is still connected.
            if (m_sink && m_point) m_sink->Finished(3);
            return E_UNEXPECTED;
        }
        LONG exportStatus = 0;
        hr = exportDocument(&exportStatus);
        return finishDocument(hr, exportStatus);
    } else {
        if (m_sink && m_sink->isCancelled()) return E_UNEXPECTED;
        HRESULT hr = S_OK;
        if (!m_sinkEverConnected && m_channel.hasWindow()) {
            // Progress of the last recognition and the export reaches the window even without a busy event.
            if (FAILED(hr = connectSink(OcrProgressChannel(nullptr, 0, 0)))) return hr;
        }
        if (FAILED(hr = recognize(1, &status))) {
            // From here on, each way out of the version 12 branch disconnects the sink, because
            // UnLoadEngine does not do it for that version.
            disconnectSink();
            return hr;
        }
        HRESULT answer = E_UNEXPECTED;
        // The flag is asked again because progress events arrive while recognize waits, so a
        // cancellation may have been recorded since the first check. In that case nothing is
        // exported and the page files stay.
        if ((status == 0 || status == kStatusNoText) && !(m_sink && m_sink->isCancelled())) {
            LONG exportStatus = 0;
            hr = exportDocument(&exportStatus);
            answer = finishDocument(hr, exportStatus);
        }
        disconnectSink();
        return answer;
    }
}

// Ends only the event connection. The document and application live on until the next LoadEngine
// or the destructor releases them.
template <typename Flavour> HRESULT COPGlue<Flavour>::UnLoadEngine()
{
    if constexpr (Flavour::kVersion != 12) disconnectSink();
    return S_OK;
}

// The hint is one page limit for each entry in m_pageFiles: zero before the first page, and two
// limits for a blank page with its white replacement.
template <typename Flavour> HRESULT COPGlue<Flavour>::GetWaitHint(LONG* WaitHint)
{
    if (!WaitHint) return E_POINTER;
    *WaitHint = static_cast<LONG>(kOmniPagePageTimeLimit.count() * static_cast<long long>(m_pageFiles.size()));
    return S_OK;
}

// Finds out whether this generation is installed by opening its class key, without starting the
// application. The name is filled in even when the key is absent, while the priority and types are
// set only on success.
template <typename Flavour> HRESULT COPGlue<Flavour>::GetCapabilities(LONG* Priority, LONG* SupportedTypes, BSTR* name)
{
    if (!Priority || !SupportedTypes || !name) return E_POINTER;
    *name = Flavour::kEngineName;
    try {
        if (!kf::registry::Key::tryOpen(HKEY_CLASSES_ROOT, Flavour::kClassKey)) return Flavour::kAbsent;
    } catch (const kf::core::HResultError&) {
        // A key that cannot be opened counts as not installed.
        return Flavour::kAbsent;
    }
    *Priority = Flavour::kPriority;
    *SupportedTypes = kOcrTypesOmniPage;
    return S_OK;
}

template <typename Flavour> HRESULT COPGlue<Flavour>::ShowOptions(HWND)
{
    if (!m_document) return Flavour::kVersion == 12 ? E_NOTIMPL : E_NOINTERFACE;
    HRESULT created = S_OK;
    const std::string settingsFile = ocrSettingsFile(&created);
    if (FAILED(created)) return created;
    // No settings path means nowhere to save, so the dialog is not shown and the call still
    // succeeds.
    if (settingsFile.empty()) return S_OK;
    m_document->ShowOptionsDialog(kOcrOptionsPage);
    LONG value = 0;
    // Saves to the file that LoadEngine reads, so the choices carry over to the next engine.
    return m_document->SaveSettings(settingsFile, &value);
}

template <typename Flavour> HRESULT COPGlue<Flavour>::ShowOptions2(HWND hWnd, LONG) { return ShowOptions(hWnd); }

// The member definitions are in this file, so a new flavour needs its own line here and in
// COPCallBack.cpp to link.
template class COPGlue<OP14Flavour>;
template class COPGlue<OP15Flavour>;
template class COPGlue<OP12Flavour>;

} // namespace kf::ocr
