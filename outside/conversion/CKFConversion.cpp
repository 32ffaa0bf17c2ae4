/*
 * Implements the conversion interface over two kinds of work. A batch runs from OpenBatch through
 * ConvertPage to CloseBatch on a page sink built from the shared settings, while the file methods
 * edit one picture without needing a batch. The setters change the settings that the sink reads
 * and that the file edits take their JPEG quality from. Exceptions from sinks, file edits and
 * engine calls are turned into HRESULTs, so that none of them crosses the interface.
 */
#include "outside/conversion/CKFConversion.h"

#include "outside/conversion/FileEdits.h"
#include "outside/conversion/OcrPageSink.h"
#include "platform/core/HResult.h"

#include <algorithm>

namespace kf::conversion {

namespace {

using kf::core::hresultFromCurrentException;

constexpr int kDefaultJpegQuality = 75;

} // namespace

HRESULT CKFConversion::OpenBatch(DWORD flags, HWND owner, DWORD message, HANDLE busyEvent)
{
    try {
        // A batch still open is completed before the settings change, because its sink reads the
        // same m_settings.
        CloseBatch();
        m_settings.transfer = flags;
        m_settings.owner = owner;
        m_settings.message = message;
        m_settings.busyEvent = busyEvent;
        // The sink gets a way to ask for the engine instead of the engine itself, so opening a
        // batch does not by itself load the OCR engines.
        m_batch = openPageSink(m_settings, [this] { return ocrEngine(); });
        return S_OK;
    } catch (...) {
        return hresultFromCurrentException("IKFConversion::OpenBatch");
    }
}

HRESULT CKFConversion::ConvertPage(const BSTR& pageFile, BSTR* outputFile)
{
    if (!outputFile) return E_POINTER;
    // Cleared ahead of the other checks, so a failed call leaves no earlier path in the caller's
    // string.
    outputFile->clear();
    if (!m_batch) return E_UNEXPECTED;
    if (pageFile.empty()) return E_INVALIDARG;
    try {
        *outputFile = m_batch->addPage(pageFile).string();
        // Reached only when addPage did not throw; a page that failed is not counted.
        ++m_pagesInBatch;
        return S_OK;
    } catch (...) {
        return hresultFromCurrentException("IKFConversion::ConvertPage " + pageFile);
    }
}

HRESULT CKFConversion::SetJpegQuality(DWORD quality)
{
    if (quality > 100) return E_INVALIDARG;
    // 0 selects the default: 0 gives 75, 40 stays 40, and 101 was refused above.
    m_settings.jpegQuality = quality == 0 ? kDefaultJpegQuality : static_cast<int>(quality);
    return S_OK;
}

HRESULT CKFConversion::CloseBatch()
{
    // Closing completes the open document; its failure is the batch's.
    auto batch = std::move(m_batch);
    // By now the sink has moved into the local variable, so the object counts as closed even if
    // closeDocument throws, and a second CloseBatch answers S_OK.
    m_pagesInBatch = 0;
    if (!batch) return S_OK;
    try {
        batch->closeDocument();
        return S_OK;
    } catch (...) {
        return hresultFromCurrentException("IKFConversion::CloseBatch");
    }
}

HRESULT CKFConversion::SetPdfQuality(DWORD quality)
{
    m_settings.pdfQuality = quality;
    return S_OK;
}

HRESULT CKFConversion::SetXResolution(LONG dpi)
{
    if (dpi < 0) return E_INVALIDARG;
    m_settings.xResolution = dpi;
    return S_OK;
}

HRESULT CKFConversion::SetYResolution(LONG dpi)
{
    if (dpi < 0) return E_INVALIDARG;
    m_settings.yResolution = dpi;
    return S_OK;
}

HRESULT CKFConversion::SetBitonalMode(LONG value)
{
    m_settings.bitonalMode = value;
    return S_OK;
}

HRESULT CKFConversion::CropPage(const BSTR& pageFile, LONG /*value*/, KFAREA /*otherArea*/, KFAREA contentArea)
{
    if (pageFile.empty()) return E_INVALIDARG;
    try {
        cropFile(pageFile, contentArea, m_settings.jpegQuality);
        return S_OK;
    } catch (...) {
        return hresultFromCurrentException("IKFConversion::CropPage " + pageFile);
    }
}

HRESULT CKFConversion::ConvertFile(const BSTR& file, DWORD flags, BSTR* newFile)
{
    if (!newFile) return E_POINTER;
    newFile->clear();
    if (file.empty()) return E_INVALIDARG;
    try {
        *newFile = convertForViewing(file, flags, m_settings.jpegQuality).string();
        return S_OK;
    } catch (...) {
        return hresultFromCurrentException("IKFConversion::ConvertFile " + file);
    }
}

// Counts the pages converted since the batch was opened; closing the batch sets it back to 0.
HRESULT CKFConversion::GetPageCount(DWORD* pages)
{
    if (!pages) return E_POINTER;
    *pages = m_pagesInBatch;
    return S_OK;
}

const OcrEngine& CKFConversion::ocrEngine()
{
    // Stored only when the search returns: if it throws, the member stays empty and the next call
    // searches again.
    if (!m_ocrEngine) m_ocrEngine = findOcrEngine();
    return *m_ocrEngine;
}

HRESULT CKFConversion::ShowFormatOptions(HWND owner, LONG formatCode)
{
    try {
        return showOcrOptions(ocrEngine(), owner, formatCode);
    } catch (...) {
        return hresultFromCurrentException("IKFConversion::ShowFormatOptions");
    }
}

HRESULT CKFConversion::SetToneValues(const LONG* values)
{
    if (!values) return E_POINTER;
    // No length is passed, so the caller's array must hold at least as many values as toneValues.
    std::copy(values, values + m_settings.toneValues.size(), m_settings.toneValues.begin());
    return S_OK;
}

HRESULT CKFConversion::GetEngineCapabilities(DWORD* typeMask, BSTR* engineName)
{
    if (!typeMask || !engineName) return E_POINTER;
    try {
        // The engine is fetched before either output is written, so both keep their values when
        // the search fails.
        const OcrEngine& engine = ocrEngine();
        *typeMask = engine.typeMask;
        *engineName = engine.name;
        return S_OK;
    } catch (...) {
        return hresultFromCurrentException("IKFConversion::GetEngineCapabilities");
    }
}

// The StraightenPage flag that crops the page to its content around the turn.
constexpr DWORD kStraightenCrop = 0x2;

HRESULT CKFConversion::StraightenPage(const BSTR& pageFile, LONG /*deviceValue*/, KFAREA secondArea, KFAREA firstArea,
                                      DWORD flags)
{
    if (pageFile.empty()) return E_INVALIDARG;
    // The device's content areas are checked but not used: the devices here report the whole page.
    for (const KFAREA& area : {firstArea, secondArea})
        if (area.right < area.left || area.bottom < area.top) return E_INVALIDARG;
    try {
        // Only the crop bit is looked at; other flags are ignored. The result is passed on as it
        // is, so S_FALSE tells the caller that the file was left untouched.
        return straightenFile(pageFile, (flags & kStraightenCrop) != 0);
    } catch (...) {
        return hresultFromCurrentException("IKFConversion::StraightenPage " + pageFile);
    }
}

} // namespace kf::conversion
