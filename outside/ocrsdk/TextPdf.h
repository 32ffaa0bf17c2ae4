#pragma once
// The converter "Converters.Text.PDF": a PDF page per document page, of the page's size, with each
// recognised word drawn as visible text at its recognised place, in DejaVu Sans (an embedded subset).
#include "outside/ocrsdk/EnginePage.h"

#include <string>
#include <vector>

namespace kf::ocrsdk {

// The PDF's bytes; throws EngineError(REC_ERR_FILE) when cairo cannot make it.
std::string toTextPdf(const std::vector<const PageText*>& pages);

} // namespace kf::ocrsdk
