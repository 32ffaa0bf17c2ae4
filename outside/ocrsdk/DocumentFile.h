#pragma once
// The ".opd" work file of a document: claimed with O_EXCL when the document is created, then filled with
// each page's words (with boxes and font size), lines, paragraphs and plain text when it is converted.
#include "outside/ocrsdk/EnginePage.h"

#include <filesystem>
#include <vector>

namespace kf::ocrsdk {

// Throws EngineError(REC_ERR_FILE) when the name is taken or the folder is missing.
void createWorkFile(const std::filesystem::path& file);
// Rewrites the work file whole with the pages. Throws EngineError(REC_ERR_FILE).
void writeWorkFile(const std::filesystem::path& file, const std::vector<const PageText*>& pages);

} // namespace kf::ocrsdk
