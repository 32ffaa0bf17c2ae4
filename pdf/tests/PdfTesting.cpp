/*
 * Supplies what the PDF writer's tests share. The fixed environment goes into a PdfDocument, the
 * page helpers then fill that document from coded fixture files found through KF_TEST_DATA, and
 * the checks run an outside program on a saved file and turn its exit status into a gtest result.
 * A failed check carries the program's output, so the test log shows the reason.
 */
#include <gtest/gtest.h>

#include "pdf/tests/PdfTesting.h"

#include "platform/core/Files.h"
#include "platform/core/testing/Programs.h"

#include <algorithm>
#include <cstdlib>

namespace kf::pdf::testing {

namespace fs = std::filesystem;

// The GUID counter sits behind a shared_ptr, so copies of the returned functions go on counting
// together instead of starting again. The first call gives the 0F1E2D3C GUID, every later call the
// 12345678 one.
PdfEnvironment fixedEnvironment(bool withGuids)
{
    PdfEnvironment environment;
    environment.now = [] { return kCreated; };
    auto guids = std::make_shared<int>(0);
    environment.newGuid = [withGuids, guids]() -> std::optional<GUID> {
        if (!withGuids) return std::nullopt;
        return ++*guids == 1 ? makeGuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0")
                             : makeGuid("12345678-9ABC-4DEF-8123-456789ABCDEF");
    };
    environment.userName = [] { return std::string("scanner"); };
    // 7200 seconds is two hours east of UTC, answered whatever moment is asked about.
    environment.utcOffset = [](std::int64_t) { return std::optional<int>(7200); };
    return environment;
}

fs::path dataPath(const std::string& name)
{
    // Without KF_TEST_DATA the fixtures are looked for in the current directory.
    const char* folder = std::getenv("KF_TEST_DATA");
    return fs::path(folder ? folder : ".") / name;
}

std::string fixture(const std::string& name) { return kf::core::readFile(dataPath(name)); }

void addJpxPage(PdfDocument& doc)
{
    const std::string bytes = fixture("page.jp2");
    // Pixels become points at 100 pixels to the inch: 16 * 72 / 100.0 = 11.52 wide and 8.64 high.
    // The .0 matters, as integer division would cut these to 11 and 8.
    doc.addEncodedPage(ImageKind::Jpx, 16 * 72 / 100.0, 12 * 72 / 100.0, 16, 12, {{bytes}});
}

void addDctPage(PdfDocument& doc)
{
    const std::string bytes = fixture("page.jpg");
    doc.addEncodedPage(ImageKind::Dct, 16 * 72 / 100.0, 12 * 72 / 100.0, 16, 12, {{bytes}});
}

void addStripPage(PdfDocument& doc)
{
    const std::string strips[] = {fixture("strip0.g4"), fixture("strip1.g4"), fixture("strip2.g4")};
    // At 200 pixels to the inch this page also measures 11.52 by 8.64 points. The strips' rows add
    // up to the height, 8 + 8 + 8 = 24, and stand from top to bottom.
    doc.addEncodedPage(ImageKind::Ccitt, 32 * 72 / 200.0, 24 * 72 / 200.0, 32, 24,
                       {{strips[0], 8}, {strips[1], 8}, {strips[2], 8}});
}

ToolRun runTool(const std::vector<std::string>& arguments)
{
    ToolRun run;
    run.output = kf::testing::programOutput(arguments, &run.status, true);
    return run;
}

namespace {

::testing::AssertionResult toolPasses(const std::vector<std::string>& arguments)
{
    // The list must not be empty, since arguments[0] names the program in the failure message.
    const ToolRun run = runTool(arguments);
    if (run.status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << arguments[0] << " answered " << run.status << ":\n" << run.output;
}

} // namespace

::testing::AssertionResult passesQpdfCheck(const fs::path& pdf)
{
    // qpdf answers 3 for warnings: a clean file answers 0.
    return toolPasses({"qpdf", "--check", pdf.string()});
}

::testing::AssertionResult rendersWithGhostscript(const fs::path& pdf)
{
    return toolPasses({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-dPDFSTOPONERROR", "-dPDFSTOPONWARNING",
                       "-sDEVICE=nullpage", pdf.string()});
}

::testing::AssertionResult passesPdfaCheck(const fs::path& pdf)
{
    return toolPasses({"/usr/bin/python3", KF_PDFA_CHECK, pdf.string()});
}

std::vector<std::string> filesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting lets callers compare two listings with ==.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace kf::pdf::testing
