#include "outside/conversion/OcrPageSink.h"

#include "interfaces/IKFConversion.h"
#include "interfaces/IOCRConversion.h"
#include "interfaces/KeyfoldRecords.h"
#include "outside/conversion/ConversionExAdapter.h"
#include "outside/conversion/OutputFiles.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <optional>

namespace kf::conversion {

namespace {

using std::filesystem::path;

// The text codes an OCR engine writes, and the extension of each document.
struct OcrFormat { DWORD bit; const char* extension; };
constexpr OcrFormat kOcrFormats[] = {
    {KFTRANSFER_TXT, ".txt"},  {KFTRANSFER_RTF, ".rtf"},  {KFTRANSFER_DOC, ".doc"}, {KFTRANSFER_CSV, ".csv"},
    {KFTRANSFER_XLS, ".xls"},  {KFTRANSFER_HTML, ".htm"}, {KFTRANSFER_SPDF, ".pdf"}, {KFTRANSFER_IPDF, ".pdf"},
};
constexpr DWORD kOcrTextBits = 0x0FF0;
// The batch flag of the event's PDF/A request.
constexpr DWORD kBatchPdfA = 0x40000000;

[[noreturn]] void unavailable(const std::string& why)
{
    kf::core::logWarning("OCR output is not available: " + why);
    throw kf::core::HResultError(CONVERSION_E_FORMATUNAVAILABLE, "OCR output is not available: " + why);
}

std::string hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

ComPtr<IOCRConversion> createBridge(const CLSID& clsid) { return createOcrBridge(clsid); }

// Whether the bridge's engine writes the searchable PDF as PDF/A-1b when asked: the Capture SDK bridges
// pass the request on to the engine's converter; the automation bridges drive engines whose converters
// have no PDF/A, and write a plain searchable PDF.
bool writesPdfA(const CLSID& bridge) { return bridge == CLSID_OP16SDKGlue || bridge == CLSID_OP15SDKGlue; }

// The batch's pages as the bridge sees them: hard links (copies across file systems) in a private folder,
// because a bridge deletes the pages of a document it has written, and the batch's pages stay the job's.
class PageLinks {
public:
    PageLinks() : m_folder(kf::core::createUniqueFolder("ocr-pages-")) {}
    ~PageLinks()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
    PageLinks(const PageLinks&) = delete;
    PageLinks& operator=(const PageLinks&) = delete;

    path linkTo(const path& page)
    {
        const path link = m_folder / (std::to_string(++m_count) + "-" + page.filename().string());
        std::error_code ec;
        std::filesystem::create_hard_link(page, link, ec);
        if (ec) std::filesystem::copy_file(page, link);  // another file system: throws when even that fails
        return link;
    }

private:
    path m_folder;
    int m_count = 0;
};

// A document of the bridge: its output is claimed under its real name at the first page (an empty file,
// so no other writer takes the name) and written under a hidden work name that replaces the claim only
// once the bridge has finished it.
class OcrDocumentSink final : public PageSink {
public:
    OcrDocumentSink(const ConversionSettings& settings, ComPtr<IOCRConversion> bridge, const char* extension)
        : m_settings(settings), m_bridge(std::move(bridge)), m_extension(extension)
    {
    }

    ~OcrDocumentSink() override
    {
        // A batch released without being closed still completes its document, unless it was cancelled.
        try {
            closeDocument();
        } catch (const std::exception& e) {
            kf::core::logError(std::string("OCR document not completed: ") + e.what());
        }
        m_bridge->UnLoadEngine();
    }

    path addPage(const path& pageFile) override
    {
        if (!m_output) {
            startDocument(pageFile);
        } else {
            const HRESULT hr = m_bridge->ContinueConversion(m_links.linkTo(pageFile).string());
            if (FAILED(hr)) throw kf::core::HResultError(hr, "the OCR engine did not take " + pageFile.string());
        }
        const path output = *m_output;
        if (!(m_settings.transfer & KFTRANSFER_MPAGE)) closeDocument();
        return output;
    }

    void closeDocument() override
    {
        if (!m_output) return;
        const path output = *m_output;
        m_output.reset();
        const HRESULT hr = m_bridge->FinishConversion();
        if (hr != S_OK) {
            dropDocument(output);
            throw kf::core::HResultError(FAILED(hr) ? hr : E_FAIL, "the OCR engine did not finish " + output.string());
        }
        // The claim is our own empty file: the finished document takes its place.
        const DWORD error = kf::core::moveFile(m_work->path(), output, true);
        if (error != ERROR_SUCCESS) {
            dropDocument(output);
            kf::core::throwWin32(error, "name the OCR document " + output.string());
        }
        m_work.reset();
    }

private:
    void startDocument(const path& pageFile)
    {
        m_work.emplace(pageFile, m_extension);
        const path output = claimName(withExtension(pageFile, m_extension));
        const HRESULT hr = m_bridge->StartConversion(m_links.linkTo(pageFile).string(), m_work->path().string());
        if (FAILED(hr)) {
            // The next page starts the document again, under its own name.
            dropDocument(output);
            throw kf::core::HResultError(hr, "the OCR engine did not take " + pageFile.string());
        }
        m_output = output;
    }

    void dropDocument(const path& output)
    {
        m_work.reset();
        kf::core::deleteFile(output);
    }

    // Claims wanted, or the first free "<stem>_<n><extension>", as a new empty file.
    static path claimName(const path& wanted)
    {
        const std::string stem = (wanted.parent_path() / wanted.stem()).string();
        const std::string extension = wanted.extension().string();
        for (int variant = 1; variant <= 999; ++variant) {
            const path name = variant == 1 ? wanted : path(stem + "_" + std::to_string(variant) + extension);
            if (kf::core::claimFile(name)) return name;
        }
        kf::core::throwWin32(ERROR_FILE_EXISTS, "no free name for " + wanted.string());
    }

    PageLinks m_links;                // first, so it goes last: the bridge is done with the links by then
    const ConversionSettings& m_settings;
    ComPtr<IOCRConversion> m_bridge;
    const char* m_extension;
    std::optional<WorkFile> m_work;   // the bridge's output while a document is open
    std::optional<path> m_output;     // the claimed real name while a document is open
};

} // namespace

OcrEngine findOcrEngine()
{
    OcrEngine best;
    LONG bestPriority = 0;
    for (const CLSID& clsid : kf::com::classesImplementingCategory(CATID_KeyfoldOcrBridge)) {
        const auto bridge = createBridge(clsid);
        LONG priority = 0, types = 0;
        BSTR name;
        if (!bridge || bridge->GetCapabilities(&priority, &types, &name) != S_OK) continue;
        if (best.typeMask != 0 && priority <= bestPriority) continue;
        best = OcrEngine{0x1 | static_cast<DWORD>(types) | (writesPdfA(clsid) ? kOcrEngineSearchablePdfA : 0), name, clsid};
        bestPriority = priority;
    }
    return best;
}

std::unique_ptr<PageSink> openOcrSink(const ConversionSettings& settings, const OcrEngine& engine)
{
    if (engine.typeMask == 0) unavailable("no OCR engine is installed");
    const DWORD text = settings.transfer & kOcrTextBits;
    const char* extension = nullptr;
    for (const auto& format : kOcrFormats)
        if (text & format.bit) {
            extension = format.extension;
            break;
        }
    if (!extension) unavailable("the transfer code names no text format");
    if (!(engine.typeMask & text)) unavailable(engine.name + " does not write the format of transfer code " + hex(static_cast<HRESULT>(text)));
    auto bridge = createBridge(engine.bridge);
    if (!bridge) unavailable("the bridge of " + engine.name + " cannot be created");
    const HRESULT loaded = bridge->LoadEngine(settings.owner, settings.message, settings.busyEvent);
    if (loaded != S_OK) {
        bridge->UnLoadEngine();
        unavailable(engine.name + " did not start (" + hex(loaded) + ")");
    }
    // A searchable PDF with the PDF bits is the engines' PDF/A-1b searchable PDF.
    const bool isPdfA = (settings.transfer & kBatchPdfA) && (text & KFTRANSFER_SPDF);
    if (isPdfA && !(engine.typeMask & kOcrEngineSearchablePdfA))
        kf::core::logWarning("PDF/A was asked for, but " + engine.name +
                             " writes no PDF/A: the searchable PDF is a plain PDF, not PDF/A");
    const LONG code = static_cast<LONG>(text | (isPdfA ? KFTRANSFER_PDF : settings.transfer & KFTRANSFER_PDF));
    const HRESULT selected = bridge->SelectOutputFormat(code);
    if (selected != S_OK) {
        bridge->UnLoadEngine();
        unavailable(engine.name + " cannot write format " + hex(code) + " (" + hex(selected) + ")");
    }
    return std::make_unique<OcrDocumentSink>(settings, std::move(bridge), extension);
}

HRESULT showOcrOptions(const OcrEngine& engine, HWND owner, LONG formatCode)
{
    if (engine.typeMask == 0) return CONVERSION_E_FORMATUNAVAILABLE;
    const auto bridge = createBridge(engine.bridge);
    if (!bridge) return CONVERSION_E_FORMATUNAVAILABLE;
    // The option pages read and write the engine's settings: the engine runs while they are shown.
    if (bridge->LoadEngine(owner, 0, 0) != S_OK) {
        bridge->UnLoadEngine();
        return CONVERSION_E_FORMATUNAVAILABLE;
    }
    const HRESULT shown = bridge->ShowOptions2(owner, formatCode);
    bridge->UnLoadEngine();
    return shown;
}

} // namespace kf::conversion
