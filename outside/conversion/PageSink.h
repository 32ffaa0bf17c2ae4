#pragma once
// Where a batch's pages go. Each output kind has its own sink; openPageSink chooses it. This is where the
// PDF writer and the OCR bridges join: each becomes a sink that feeds its component (the PDF writer's
// PDFConverter class, an OCR bridge found through its component category) and names the document.
#include "interfaces/IKFConversion.h"
#include "outside/conversion/OutputFormat.h"
#include "platform/core/Types.h"
#include "platform/kobj/KernelObjects.h"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kf::conversion {

// The batch settings the caller passes; sinks read them at each page, since they are set after opening.
struct ConversionSettings {
    DWORD transfer = 0;
    int jpegQuality = 75;
    DWORD pdfQuality = 0;
    LONG xResolution = 0;   // dots per inch, 0: the page's own
    LONG yResolution = 0;
    LONG bitonalMode = 0;
    std::array<LONG, 8> toneValues{};
    // Progress of OCR work goes to owner as message; busyEvent tells whether pages can still come.
    HWND owner = nullptr;
    DWORD message = 0;
    HANDLE busyEvent = 0;
};

class PageSink {
public:
    virtual ~PageSink() = default;
    // Converts one page file and answers the output's path. A picture file is complete when this
    // returns; a multi-page document holds the page once the document closes (or the sink goes).
    // Throws HResultError; a failed page changes no output.
    virtual std::filesystem::path addPage(const std::filesystem::path& pageFile) = 0;
    // Ends the current document, completing its file; the next page starts a new one. Throws
    // HResultError when the document cannot be completed.
    virtual void closeDocument() {}
};

// The OCR engine the text formats use: typeMask has 0x1 and the text codes it produces; bridge is the
// class of its OCR bridge.
struct OcrEngine {
    DWORD typeMask = 0;
    std::string name;
    CLSID bridge = GUID_NULL;
};
// The engine of the installed OCR bridge of highest priority; mask 0 and no name while none answers.
// Asking loads each bridge's engine libraries, so callers keep the answer.
OcrEngine findOcrEngine();

// The sink for the batch's transfer code. settings must outlive the sink; ocrEngine gives the engine for
// OCR formats (findOcrEngine when empty). Throws HResultError: CONVERSION_E_FORMATUNAVAILABLE for PDF
// when the PDF writer is not registered and for OCR formats without an engine that takes them,
// E_INVALIDARG for an unknown code.
std::unique_ptr<PageSink> openPageSink(const ConversionSettings& settings,
                                       const std::function<OcrEngine()>& ocrEngine = {});

} // namespace kf::conversion
