#pragma once
// Support for the PDF writer's tests: a fixed environment (clock, GUIDs, user, zone) so that saved files
// are the same byte for byte, the coded page fixtures, and the Debian PDF tools that read the output back.
#include "pdf/PdfDocument.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kf::pdf::testing {

// 15 July 2026, 12:00:00 UTC.
inline constexpr std::int64_t kCreated = 1784116800;

// The fixed environment: kCreated at UTC+02:00, user "scanner", two known GUIDs (none when withGuids is
// false).
PdfEnvironment fixedEnvironment(bool withGuids = true);
// A fixture file of pdf/tests/data.
std::string fixture(const std::string& name);
std::filesystem::path dataPath(const std::string& name);

// Adds the fixture pages: one JPEG 2000 colour page (16 x 12), one JPEG colour page (16 x 12), one CCITT
// page of three strips (32 x 24, 8 rows each).
void addJpxPage(PdfDocument& doc);
void addDctPage(PdfDocument& doc);
void addStripPage(PdfDocument& doc);

struct ToolRun {
    int status = -1;
    std::string output;
};
ToolRun runTool(const std::vector<std::string>& arguments);
// qpdf --check passes without warnings.
::testing::AssertionResult passesQpdfCheck(const std::filesystem::path& pdf);
// Ghostscript renders every page, stopping at the first error.
::testing::AssertionResult rendersWithGhostscript(const std::filesystem::path& pdf);
// The PDF/A-1b check script accepts the file.
::testing::AssertionResult passesPdfaCheck(const std::filesystem::path& pdf);

// Names of the files in folder, hidden ones included.
std::vector<std::string> filesIn(const std::filesystem::path& folder);

} // namespace kf::pdf::testing
