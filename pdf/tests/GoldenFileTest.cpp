// Saved documents byte for byte against reviewed files, made with the fixed environment; each golden file
// also passes qpdf and renders in Ghostscript, and the PDF/A ones pass the PDF/A-1b check.
// KF_UPDATE_GOLDEN=1 rewrites the files (review the difference before committing it).
#include "pdf/PdfWriter.h"
#include "pdf/tests/PdfTesting.h"
#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace {

namespace fs = std::filesystem;
using namespace kf::pdf;
using namespace kf::pdf::testing;

// One document to save: its options, the pages to add and whether the PDF/A check applies. why
// only labels failures and has no part in the comparison.
struct GoldenCase {
    const char* file;
    const char* why;
    _PDFOPTIONS options;
    bool withGuids;
    std::function<void(PdfDocument&)> addPages;
    bool isPdfA;
};

// The numbers in the notes follow from saveDocument: 2, plus the page and shared objects, plus 2
// (4 in PDF/A) is the metadata's number, so a page of three objects puts it at 2 + 3 + 2 = 7.
const GoldenCase kGoldenCases[] = {
    {"empty-15.pdf", "no pages at 1.5: Info 1, catalog 2, pages 3, metadata 4",
     {PDFCOMPAT_15, PDFSTANDARD, PDFUSEDEFLATE, PDFQUALITY_LOW}, true, [](PdfDocument&) {}, false},
    {"empty-pdfa.pdf", "no pages as PDF/A: profile 4, intent 5, metadata 6",
     {PDFCOMPAT_A, PDFSTANDARD, PDFUSEDEFLATE, PDFQUALITY_LOW}, true, [](PdfDocument&) {}, true},
    {"jpx-15.pdf", "one JPEG 2000 page at 1.5: page 4, content 5, image 6, metadata 7",
     {PDFCOMPAT_15, PDFSTANDARD, PDFUSEDEFLATE, PDFQUALITY_LOW}, true, addJpxPage, false},
    {"ccitt-strips.pdf", "one CCITT page of three strips, listed once among the kids",
     {PDFCOMPAT_14, PDFSTANDARD, PDFUSEPLAINTEXT, PDFQUALITY_LOW}, true, addStripPage, false},
    {"dct-pdfa.pdf", "a JPEG page and a CCITT page as PDF/A",
     {PDFCOMPAT_A, PDFSTANDARD, PDFUSEDEFLATE, PDFQUALITY_LOW}, true,
     [](PdfDocument& doc) { addDctPage(doc); addStripPage(doc); }, true},
    {"no-id.pdf", "no GUID could be made: no /ID, empty identifiers",
     {7, PDFSTANDARD, PDFUSEDEFLATE, PDFQUALITY_LOW}, false, [](PdfDocument&) {}, false},
};

// Compares each saved document with its golden file and also hands it to outside tools, since
// equal bytes alone would not show that the golden file is a valid PDF. A failed expectation does
// not end the loop, so one run can report several cases.
TEST(GoldenFile, SavedDocumentsMatchTheReviewedFilesAndPassTheReaders)
{
    kf::testing::TempRoot root;
    // Setting the variable to any value counts, even to "0".
    const bool update = std::getenv("KF_UPDATE_GOLDEN") != nullptr;
    for (const auto& c : kGoldenCases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.why);
        PdfDocument doc(fixedEnvironment(c.withGuids));
        doc.options = c.options;
        c.addPages(doc);
        const fs::path output = root.path() / c.file;
        saveDocument(doc, output);
        const fs::path golden = dataPath(std::string("golden/") + c.file);
        // The comparison below then sees a fresh copy and holds by itself; the tool checks still
        // judge the new bytes.
        if (update) {
            fs::create_directories(golden.parent_path());
            fs::copy_file(output, golden, fs::copy_options::overwrite_existing);
        }
        EXPECT_EQ(kf::core::readFile(output), kf::core::readFile(golden));
        EXPECT_TRUE(passesQpdfCheck(output));
        EXPECT_TRUE(rendersWithGhostscript(output));
        if (c.isPdfA) {
            EXPECT_TRUE(passesPdfaCheck(output));
        }
    }
}

// The page takes objects 4 to 6, so the metadata is 7 and the section has 8 entries with object 0.
// qpdf shows that a reader finds the page, while the text searches pin the numbers themselves.
TEST(GoldenFile, JpxPageNumbersItsObjectsAsLaidDown)
{
    kf::testing::TempRoot root;
    PdfDocument doc(fixedEnvironment());
    addJpxPage(doc);
    const fs::path output = root.path() / "one.pdf";
    saveDocument(doc, output);
    const ToolRun run = runTool({"qpdf", "--show-npages", output.string()});
    EXPECT_EQ(run.output, "1\n");
    const std::string bytes = kf::core::readFile(output);
    EXPECT_TRUE(bytes.starts_with("%PDF-1.5\n%\xB2\xB0\xDF\x99\n1 0 obj\n<<"));
    for (const char* text : {"2 0 obj\n<</Type/Catalog/Pages 3 0 R/Metadata 7 0 R>>", "/Kids[4 0 R]",
                             "4 0 obj\n<</Parent 3 0 R", "5 0 obj\n<</Length ", "6 0 obj\n<</Type/XObject/Name/Im0/Filter/JPXDecode",
                             "7 0 obj\n<</Length ", "xref\r\n0 8 \r\n0000000000 65535 f\r\n",
                             "trailer<</Size 8/Root 2 0 R/Info 1 0 R/ID[<0f1e2d3c4b5a69788796a5b4c3d2e1f0>"
                             "<0f1e2d3c4b5a69788796a5b4c3d2e1f0>]>>\r\n"})
        EXPECT_NE(bytes.find(text), std::string::npos) << text;
    EXPECT_TRUE(bytes.ends_with("\r\n%%EOF\r\n"));
}

// Two pages draw text under their pictures in one font, written once after the pages with the stream it
// names. Its ToUnicode map turns capitals into small letters, so the text read back proves that the
// compressed stream was found through its placeholder and read whole.
TEST(GoldenFile, PagesUnderlayTextInASharedFontWrittenOnceAfterThem)
{
    kf::testing::TempRoot root;
    PdfDocument doc(fixedEnvironment());
    doc.options = {PDFCOMPAT_A, PDFSTANDARD, PDFUSEDEFLATE, PDFQUALITY_LOW};
    // The range maps 41 to 5A onto 61 upwards: "O" is 4F, 14 places in, and becomes 6F, "o". If
    // the map were not applied, the text would come back in capitals.
    const std::string cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                             "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                             "/CMapName /Lower def\n/CMapType 2 def\n1 begincodespacerange\n<00> <FF>\nendcodespacerange\n"
                             "1 beginbfrange\n<41> <5A> <0061>\nendbfrange\nendcmap\n"
                             "CMapName currentdict /CMap defineresource pop\nend\nend\n";
    // The returned index is the number used in the placeholder. The font names stream 1 before
    // that stream is added, which works because the references are filled in on saving.
    ASSERT_EQ(doc.addSharedObject("/Type/Font/Subtype/Type1/BaseFont/Helvetica/ToUnicode #SHR1# R"), 0);
    ASSERT_EQ(doc.addSharedObject("", cmap), 1);
    const std::string jpeg = fixture("page.jpg");
    // Text mode 3 draws invisibly, and both pages name the font through index 0. With three
    // objects to a page, the pages take 4 to 9, font and stream 10 and 11, and the metadata 2 + 6
    // + 2 + 4 = 14.
    for (const char* word : {"ONE", "TWO"})
        doc.addEncodedPage(ImageKind::Dct, 200, 100, 16, 12, {{jpeg}},
                           {std::string("BT\n3 Tr\n/F0 20 Tf\n10 40 Td\n(") + word + ") Tj\nET", "/F0 #SHR0# R", {}, {}});
    const fs::path output = root.path() / "underlay.pdf";
    saveDocument(doc, output);

    for (const auto& [page, text] : {std::pair{"1", "one"}, std::pair{"2", "two"}}) {
        const ToolRun run = runTool({"pdftotext", "-f", page, "-l", page, output.string(), "-"});
        // pdftotext ends a line with a line feed and a page with a form feed; only what comes
        // before the first of these is compared.
        EXPECT_EQ(run.output.substr(0, run.output.find_first_of("\n\f")), text) << "page " << page;
    }
    const std::string bytes = kf::core::readFile(output);
    // The first and the last position agree only if the name occurs no more than once.
    EXPECT_EQ(bytes.find("/BaseFont/Helvetica"), bytes.rfind("/BaseFont/Helvetica")) << "one font object";
    EXPECT_EQ(bytes.find("#SHR"), std::string::npos) << "every placeholder filled";
    const ToolRun images = runTool({"pdfimages", "-list", output.string()});
    // pdfimages prints two heading lines and then a line for each picture, so two pictures make 2
    // + 2 line feeds.
    EXPECT_EQ(std::count(images.output.begin(), images.output.end(), '\n'), 4) << "two pictures: " << images.output;
    EXPECT_TRUE(passesQpdfCheck(output));
    EXPECT_TRUE(rendersWithGhostscript(output));
    EXPECT_TRUE(passesPdfaCheck(output)) << "the output intent and metadata stay reachable behind the shared objects";
}

} // namespace
