#pragma once
// PDF documents made by the PDF writer component (CLSID_PDFConverter, found through the class table).
// Named as the TIFF documents are: after their first page, "<page>.pdf" or its next free variant.
#include "outside/conversion/PageSink.h"

#include <memory>

namespace kf::conversion {

// The sink for a PDF transfer code. settings must outlive it. Throws HResultError:
// CONVERSION_E_FORMATUNAVAILABLE when the PDF writer is not registered.
std::unique_ptr<PageSink> openPdfSink(const ConversionSettings& settings);

// The writer's quality for the batch's PDF quality value: bits 0-29 hold 35, 70 or 90 (0 when unset).
LONG pdfQualityFor(DWORD pdfQuality);

} // namespace kf::conversion
