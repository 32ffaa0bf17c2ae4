#pragma once
// What a batch's transfer flags ask for: the kind of output and, for pictures, the image format.
#include "platform/core/Types.h"
#include "platform/image/ImageFile.h"

namespace kf::conversion {

enum class OutputKind {
    PageFile,       // format 0: the page file is the output as it is
    ImageFiles,     // one picture file per page
    TiffDocument,   // one multi-page TIFF per document
    Pdf,            // a PDF document (needs the PDF writer)
    OcrText,        // a recognised-text format (needs an OCR bridge)
};

struct OutputFormat {
    OutputKind kind = OutputKind::PageFile;
    kf::image::ImageFormat image = kf::image::ImageFormat::Unknown;   // for ImageFiles and TiffDocument
};

// The output of a transfer code with its capability bits. Throws HResultError(E_INVALIDARG) for a code
// whose format bits name no known format.
OutputFormat outputFormatFor(DWORD transfer);

} // namespace kf::conversion
