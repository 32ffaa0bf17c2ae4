#pragma once
// The output converters: a document's recognised pages written as one file.
//   "Converters.Text.Text"      the pages' plain text verbatim, a form feed between pages
//   "Converters.Text.RTF2000"   RTF: a paragraph per recognised paragraph at its recognised size (one plain
//                               size for the output level "No formatting"), \page between pages, \uN? for
//                               characters outside ASCII
//   "Converters.Text.Word2000"  the same RTF, for a ".doc" file
//   "Converters.Text.Html40"    HTML 4.01 in UTF-8, a division per page
//   "Converters.Text.Csv"       RFC 4180: a row per recognised line, one field holding the line's text
//   "Converters.Text.Excel2000" XML Spreadsheet 2003 holding the CSV rows
//   "Converters.Text.PDF"       a PDF with the recognised words as visible text at their places
//   "Converters.Text.PDFImageOnText"  a searchable PDF: each page's picture over its invisible words;
//                               PDF/A-1b when its Compatibility setting is 8, its ColorQuality the picture's
#include "outside/ocrsdk/EnginePage.h"
#include "outside/ocrsdk/EngineSettings.h"
#include "outside/ocrsdk/ImageOnTextPdf.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kf::ocrsdk {

// What a converter works from: each page's text and picture, and the settings collection in force.
struct ConverterInput {
    std::vector<const PageText*> texts;
    std::vector<PageSource> sources;
    EngineSettings& settings;
    std::int32_t sid;
};

// Writes the document at output, which is replaced only by a complete file. Throws EngineError or
// another exception for a file that cannot be written.
using Converter = void (*)(const ConverterInput& input, const std::filesystem::path& output);

// The converter of a name; throws EngineError(REC_ERR_NO_CONVERTER) for an unknown name.
Converter findConverter(std::string_view name);

} // namespace kf::ocrsdk
