// PDF output of the conversion component, with the PDF writer registered beside it: documents checked
// with qpdf, pdfinfo, pdftotext and pdfimages.
#include "interfaces/IKFConversion.h"
#include "interfaces/KeyfoldRecords.h"
#include "outside/conversion/tests/ConversionFixture.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/testing/LeakCheck.h"
#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/Bmp.h"
#include "platform/image/testing/ImageTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kf::conversion::testing::makeJobPage;
using kf::image::Bitmap;
using kf::image::testing::runTool;

constexpr DWORD kProgressMessage = 0x40C;
// The same bit turns up in two places: here it joins the OpenBatch flags and asks for an archival
// document, while the quality table below sets it inside the SetPdfQuality value, where it must
// not change the resolution.
constexpr DWORD kPdfA = 0x40000000;
constexpr DWORD kMultiPage = KFTRANSFER_PDF | KFTRANSFER_MPAGE;

// Returns -1 when pdfinfo prints no "Pages:" line, so a missing or broken document fails the
// comparison instead of throwing. The offset 6 is the length of "Pages:"; stoi skips the blanks
// that follow and stops at the line's end.
int pdfPages(const fs::path& pdf)
{
    const auto info = runTool({"pdfinfo", pdf.string()});
    const auto at = info.output.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(info.output.substr(at + 6));
}

// x-ppi of each image `pdfimages -list` lists.
std::vector<int> imageResolutions(const fs::path& pdf)
{
    const auto run = runTool({"pdfimages", "-list", pdf.string()});
    std::vector<int> resolutions;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        // Columns of the list: word 2 is the type and word 12 the x-ppi. The heading has "type" in
        // word 2 and the dashed rule is a single word, so both drop out, as do rows of other types
        // such as soft masks.
        if (words.size() >= 13 && words[2] == "image") resolutions.push_back(std::stoi(words[12]));
    }
    return resolutions;
}

::testing::AssertionResult passes(const std::vector<std::string>& command)
{
    // The tool's own output goes into the failure message, so a failed check shows what the tool
    // objected to. The command must not be empty, since its first word names the tool.
    const auto run = runTool(command);
    if (run.exitCode == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << command.front() << " failed: " << run.output;
}

class PdfOutputTest : public kf::conversion::testing::ConversionFixture {
protected:
    PdfOutputTest() : ConversionFixture({KF_PAGEBINDER_MODULE}) {}
};

// A multi-page batch names its document after the first page, and each later page answers that
// same path. While the batch is open the test asks only for a readable file with at least one
// page; the exact count is checked after CloseBatch.
TEST_F(PdfOutputTest, TenPagesMakeOneDocumentAnsweredByEveryPage)
{
    const fs::path dir = folder("ten");
    const auto pages = writePages(dir, 10);
    ASSERT_EQ(m_conversion->OpenBatch(kMultiPage, nullptr, kProgressMessage, 0), S_OK);
    ASSERT_EQ(m_conversion->SetPdfQuality(70), S_OK);
    const fs::path document = fs::path(pages.front()).replace_extension(".pdf");
    for (const auto& page : pages) {
        fs::path output;
        ASSERT_EQ(convert(page, &output), S_OK);
        EXPECT_EQ(output, document);
        EXPECT_GE(pdfPages(output), 1) << "the document is a whole file from its first page on";
    }
    ASSERT_EQ(m_conversion->CloseBatch(), S_OK);

    EXPECT_TRUE(passes({"qpdf", "--check", document.string()}));
    EXPECT_EQ(pdfPages(document), 10);
    const auto text = runTool({"pdftotext", document.string(), "-"});
    ASSERT_EQ(text.exitCode, 0) << text.output;
    // pdftotext ends each page with a form feed, so ten pages give ten of them even without any
    // text.
    EXPECT_EQ(std::count(text.output.begin(), text.output.end(), '\f'), 10);
    EXPECT_EQ(text.output.find_first_not_of("\f\n"), std::string::npos) << "image pages carry no text";
    EXPECT_EQ(contents(dir).size(), pages.size() + 1) << "the pages and the document, no work files";
    const std::string bytes = kf::core::readFile(document);
    // Searches the raw bytes, so the title and creator must stand uncompressed in the file. The
    // title is the document's file name without its extension.
    EXPECT_NE(bytes.find("/Title(~KF7Q2XI001)"), std::string::npos);
    EXPECT_NE(bytes.find("/Creator(Keyfold 4.0)"), std::string::npos);
}

TEST_F(PdfOutputTest, DocumentBoundariesAndSinglePageOutputGiveTheirFiles)
{
    const fs::path dir = folder("boundaries");
    const auto pages = writePages(dir, 10);
    // Index of the first page of each document: the first batch takes pages 0 to 3 and the second
    // 4 to 9, which gives the 4 and 6 pages expected below.
    const std::size_t firstPages[] = {0, 4};
    for (std::size_t d = 0; d < 2; ++d) {
        ASSERT_EQ(m_conversion->OpenBatch(kMultiPage, nullptr, kProgressMessage, 0), S_OK);
        const std::size_t end = d == 0 ? firstPages[1] : pages.size();
        for (std::size_t i = firstPages[d]; i < end; ++i) {
            fs::path output;
            ASSERT_EQ(convert(pages[i], &output), S_OK);
            EXPECT_EQ(output, fs::path(pages[firstPages[d]]).replace_extension(".pdf"));
        }
        ASSERT_EQ(m_conversion->CloseBatch(), S_OK);
    }
    EXPECT_EQ(pdfPages(fs::path(pages[0]).replace_extension(".pdf")), 4);
    EXPECT_EQ(pdfPages(fs::path(pages[4]).replace_extension(".pdf")), 6);

    const fs::path single = folder("single");
    const auto singlePages = writePages(single, 3);
    // Without KFTRANSFER_MPAGE every page gets a document named after itself, so three pages leave
    // six files in the folder.
    ASSERT_EQ(m_conversion->OpenBatch(KFTRANSFER_PDF, nullptr, kProgressMessage, 0), S_OK);
    for (const auto& page : singlePages) {
        fs::path output;
        ASSERT_EQ(convert(page, &output), S_OK);
        EXPECT_EQ(output, fs::path(page).replace_extension(".pdf"));
        EXPECT_EQ(pdfPages(output), 1) << "complete when the page returns";
    }
    ASSERT_EQ(m_conversion->CloseBatch(), S_OK);
    EXPECT_EQ(contents(single).size(), 6u);
}

TEST_F(PdfOutputTest, PdfAFlagMakesAnArchivalDocument)
{
    const fs::path dir = folder("pdfa");
    const auto pages = writePages(dir, 3);
    ASSERT_EQ(m_conversion->OpenBatch(kMultiPage | kPdfA, nullptr, kProgressMessage, 0), S_OK);
    fs::path output;
    // Each call overwrites output with the path of the one shared document, so after the loop it
    // names the file to check.
    for (const auto& page : pages) ASSERT_EQ(convert(page, &output), S_OK);
    ASSERT_EQ(m_conversion->CloseBatch(), S_OK);
    EXPECT_EQ(pdfPages(output), 3);
    EXPECT_TRUE(passes({"/usr/bin/python3", KF_PDFA_CHECK, output.string()}));
}

TEST_F(PdfOutputTest, BadPageMidDocumentFailsAloneAndLosesNothing)
{
    const fs::path dir = folder("bad");
    const auto pages = writePages(dir, 4);
    // Cuts the third page to its first 300 bytes: it still begins like a page file but ends far
    // too early. The bytes are kept to prove later that the failed conversion left the file as it
    // was.
    const std::string badBytes = kf::core::readFile(pages[2]).substr(0, 300);
    kf::core::writeFileAtomically(pages[2], badBytes);
    ASSERT_EQ(m_conversion->OpenBatch(kMultiPage, nullptr, kProgressMessage, 0), S_OK);
    fs::path first, bad, last;
    ASSERT_EQ(convert(pages[0], &first), S_OK);
    ASSERT_EQ(convert(pages[1], &first), S_OK);
    EXPECT_TRUE(FAILED(convert(pages[2], &bad)));
    EXPECT_TRUE(bad.empty());
    ASSERT_EQ(convert(pages[3], &last), S_OK) << "the document goes on after a bad page";
    ASSERT_EQ(m_conversion->CloseBatch(), S_OK);
    EXPECT_EQ(last, first);
    // Four pages less the bad one. The folder still holds five files, because the cut page stays
    // beside the document.
    EXPECT_EQ(pdfPages(last), 3);
    EXPECT_EQ(kf::core::readFile(pages[2]), badBytes) << "the bad page file is kept";
    EXPECT_EQ(contents(dir).size(), pages.size() + 1);
}

TEST_F(PdfOutputTest, ReleaseWithoutClosingKeepsEveryPage)
{
    const fs::path dir = folder("released");
    const auto pages = writePages(dir, 3);
    ASSERT_EQ(m_conversion->OpenBatch(kMultiPage, nullptr, kProgressMessage, 0), S_OK);
    fs::path document;
    for (const auto& page : pages) ASSERT_EQ(convert(page, &document), S_OK);
    // Drops the reference with the batch still open: the release alone has to finish the document
    // with all three pages and clear away the work files.
    m_conversion.reset();
    EXPECT_EQ(pdfPages(document), 3);
    EXPECT_EQ(contents(dir).size(), pages.size() + 1);
}

TEST_F(PdfOutputTest, AnExistingDocumentIsKeptAndTheNextNameTaken)
{
    const fs::path dir = folder("existing");
    const auto pages = writePages(dir, 2);
    const fs::path taken = fs::path(pages[0]).replace_extension(".pdf");
    kf::core::writeFileAtomically(taken, "the user's own document");
    ASSERT_EQ(m_conversion->OpenBatch(kMultiPage, nullptr, kProgressMessage, 0), S_OK);
    fs::path output;
    for (const auto& page : pages) ASSERT_EQ(convert(page, &output), S_OK);
    ASSERT_EQ(m_conversion->CloseBatch(), S_OK);
    // The first page's own name is taken, so the document gets "_2" after the stem, and its title
    // follows the new name.
    EXPECT_EQ(output, dir / "~KF7Q2XI001_2.pdf");
    EXPECT_EQ(kf::core::readFile(taken), "the user's own document");
    EXPECT_EQ(pdfPages(output), 2);
    EXPECT_NE(kf::core::readFile(output).find("/Title(~KF7Q2XI001_2)"), std::string::npos) << "titled after its file";
}

// One row of the quality test: the value for SetPdfQuality, the output resolution to set, and the
// resolution the image in the PDF must then have.
struct QualityCase {
    const char* why;
    DWORD pdfQuality;
    LONG outputDpi;   // SetXResolution / SetYResolution; 0: none
    int ppi;
};
// The pages are 300 dpi, so 100 and 150 show a reduction and 300 shows none. The fourth row proves
// that the two top bits leave quality 90 in force. In the last row the output resolution brings
// the page to 200 dpi first, and premium quality then keeps that.
const QualityCase kQualities[] = {
    {"quality 35: low, 100 dpi", 35, 0, 100},
    {"quality 70: medium, 150 dpi", 70, 0, 150},
    {"quality 90: premium, the page's 300 dpi", 90, 0, 300},
    {"quality 90 with the PDF/A and MRC bits: premium", 90 | 0x40000000u | 0x80000000u, 0, 300},
    {"unset: medium", 0, 0, 150},
    {"quality 90 with a 200 dpi output resolution: reduced first", 90, 200, 200},
};

// Each case opens its own batch and sets the quality and both resolutions after OpenBatch, zeros
// included, so no case relies on what the one before it set.
TEST_F(PdfOutputTest, PdfQualityChoosesTheResolution)
{
    const fs::path dir = folder("quality");
    int n = 0;
    for (const auto& c : kQualities) {
        SCOPED_TRACE(c.why);
        // The counter gives each case a page name of its own and therefore a document of its own;
        // six cases leave twelve files.
        const fs::path page = dir / ("colour" + std::to_string(n++) + ".bmp");
        kf::image::writeBmp(page, kf::image::testing::makePage(600, 840, 300, true));
        ASSERT_EQ(m_conversion->OpenBatch(KFTRANSFER_PDF, nullptr, kProgressMessage, 0), S_OK);
        ASSERT_EQ(m_conversion->SetPdfQuality(c.pdfQuality), S_OK);
        ASSERT_EQ(m_conversion->SetXResolution(c.outputDpi), S_OK);
        ASSERT_EQ(m_conversion->SetYResolution(c.outputDpi), S_OK);
        fs::path output;
        ASSERT_EQ(convert(page, &output), S_OK);
        ASSERT_EQ(m_conversion->CloseBatch(), S_OK);
        // Compares with a list of one element, so a document with no image or with a second one
        // fails too.
        EXPECT_EQ(imageResolutions(output), std::vector<int>{c.ppi});
    }
    EXPECT_EQ(contents(dir).size(), 2 * std::size(kQualities)) << "pages and documents, no work files";
}

} // namespace
