#pragma once
// The output converters: a document's recognised pages written as one file's bytes.
//   "Converters.Text.Text"      the pages' plain text verbatim, a form feed between pages
//   "Converters.Text.RTF2000"   RTF: a paragraph per recognised paragraph, \page between pages, \uN? for
//                               characters outside ASCII
//   "Converters.Text.Word2000"  the same RTF, for a ".doc" file
//   "Converters.Text.Html40"    HTML 4.01 in UTF-8, a division per page
//   "Converters.Text.Csv"       RFC 4180: a row per recognised line, one field holding the line's text
//   "Converters.Text.Excel2000" XML Spreadsheet 2003 holding the CSV rows
//   "Converters.Text.PDF"       a PDF with the recognised words as visible text at their places
// "Converters.Text.PDFImageOnText" is a known name that is not available here.
#include "outside/ocrsdk/EnginePage.h"

#include <string>
#include <string_view>
#include <vector>

namespace kf::ocrsdk {

using Converter = std::string (*)(const std::vector<const PageText*>& pages);

// The converter of a name; throws EngineError(REC_ERR_NO_CONVERTER) for an unknown name or one that is
// not available.
Converter findConverter(std::string_view name);

} // namespace kf::ocrsdk
