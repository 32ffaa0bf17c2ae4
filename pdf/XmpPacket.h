#pragma once
// The XMP metadata packet of a document: identifiers, dates and the texts that the Info dictionary
// also holds, so both agree; for PDF/A the identification and the extension schema description.
#include "pdf/PdfDocument.h"

#include <string>

namespace kf::pdf {

std::string xmpPacket(const DocumentInfo& info, bool isPdfA);

} // namespace kf::pdf
