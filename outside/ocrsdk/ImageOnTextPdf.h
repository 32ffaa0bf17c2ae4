#pragma once
// The converter "Converters.Text.PDFImageOnText": a searchable PDF. Each page holds its recognised words,
// invisible (text render mode 3) in the glyphless font at their recognised places, under the page's
// picture, which the PDF writer's page intake encodes at the document's quality.
#include "outside/ocrsdk/EnginePage.h"

#include <filesystem>
#include <vector>

namespace kf::ocrsdk {

struct ImageOnTextOptions {
    bool isPdfA = false;   // PDF/A-1b; otherwise PDF 1.4
    int colorQuality = 1;  // 0, 1, 2: the writer's low, medium and high quality
    // Mixed raster content, 0 for none: a grey or colour page goes in as a Group 4 mask of its text over a
    // background at a sixth (1), a quarter (2) or a third (3) of its resolution; bitonal pages go in whole.
    int mrcLevel = 0;
};

// The page's picture: page number (from 0) of a page file.
struct PageSource {
    std::filesystem::path file;
    int page = 0;
};

// The content operators that draw a page's words invisibly in the font named /F0, on a page of the
// text's geometry: one font size per line (from its x-height), every word starting on the line's fitted
// baseline and turned by its slope, stretched to its box, a space after each word but the line's last.
std::string invisibleTextLayer(const PageText& text);

// Writes the document at output, replacing what is there once the whole document is written. texts and
// sources are one per page. Throws EngineError: REC_ERR_IMAGE when a page's picture cannot be read or
// encoded, REC_ERR_FILE when the document cannot be written.
void writeImageOnTextPdf(const std::vector<const PageText*>& texts, const std::vector<PageSource>& sources,
                         const ImageOnTextOptions& options, const std::filesystem::path& output);

} // namespace kf::ocrsdk
