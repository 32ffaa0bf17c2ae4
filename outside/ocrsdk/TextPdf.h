#pragma once
// The converter "Converters.Text.PDF": a PDF page per document page, of the page's size, with each
// recognised line drawn as visible text in DejaVu Sans (an embedded subset): one baseline and size per
// line, each word stretched over its recognised box, spaces between the words.
#include "outside/ocrsdk/EnginePage.h"

#include <string>
#include <vector>

namespace kf::ocrsdk {

// The PDF's bytes; throws EngineError(REC_ERR_FILE) when cairo cannot make it.
std::string toTextPdf(const std::vector<const PageText*>& pages);

} // namespace kf::ocrsdk
