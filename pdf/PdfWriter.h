#pragma once
// Writes a document record as a PDF file: header, Info, catalog, page tree, the page entries with their
// image bytes copied from the image store, the PDF/A output intent, the XMP packet, cross-reference
// section and trailer. Saving is sequential writing only; image bytes pass through at most 64,000 bytes
// of memory at a time.
#include "pdf/PdfDocument.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kf::pdf {

// Saves doc at target. The file is written beside target under a companion name and appears under
// target only when complete; an existing file is never replaced. Object numbers, offsets and the byte
// count start afresh with every save, so a document can be saved any number of times. Throws
// HResultError: E_INVALIDARG for a PDF/A document holding JPEG 2000 pages (nothing written),
// HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) when target exists, the failing write's or read's HRESULT
// otherwise; target then stays as it was and no companion is left.
void saveDocument(const PdfDocument& doc, const std::filesystem::path& target);

// The cross-reference section and trailer for the objects at offsets (object 1 first), the section
// starting at xrefOffset. Throws HResultError(E_FAIL) when an offset needs more than the section's ten
// digits.
std::string crossReference(const std::vector<std::uint64_t>& offsets, std::uint64_t xrefOffset,
                           const std::string& fileId);

} // namespace kf::pdf
