// The conversion component as its callers use it: registered with kfregsvr under a fresh KEYFOLD_ROOT and
// created through the class table.
#include "interfaces/IKFConversion.h"
#include "interfaces/KeyfoldRecords.h"
#include "outside/conversion/tests/ConversionFixture.h"
#include "outside/virtualscanner/PageGenerator.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/testing/LeakCheck.h"
#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/Bmp.h"
#include "platform/image/ImageFile.h"
#include "platform/image/Jpeg.h"
#include "platform/image/PageMemory.h"
#include "platform/image/Resample.h"
#include "platform/image/Tiff.h"
#include "platform/image/testing/ImageTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kf::conversion::testing::makeJobPage;
using kf::image::Bitmap;
using kf::image::readImage;
using kf::image::testing::psnr;
using kf::image::testing::sameColours;

// Each OpenBatch call below passes this value next to a null pointer; no expectation refers to it.
constexpr DWORD kProgressMessage = 0x40C;
// Stands for "pixels equal" in the tables below.
constexpr double kLossless = 1000;
// JPEG q75 of the generated pages measures 39-40 dB in colour and 43-45 dB in grey and black and white;
// reduced to screen resolution the denser colour page measures 33-34 dB. JPEG 2000 at 20:1 measures 40 dB
// on the grey page. Each floor lies about 4 dB below.
constexpr double kJpegFloor = 35;
constexpr double kReducedJpegFloor = 29;
constexpr double kJpeg2000Floor = 36;

// HRESULT_FROM_WIN32 puts the Win32 code in the low 16 bits under the failure bit and facility 7,
// so code 2 becomes 0x80070002 and code 13 becomes 0x8007000D. The tests compare against the exact
// codes, not just for failure.
constexpr HRESULT kFileNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
constexpr HRESULT kInvalidData = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

// The sentinel 1000 is far above the largest real floor, 36 dB, so a single number per table row
// can choose between exact comparison and a PSNR limit.
bool isLossless(double floor) { return floor >= kLossless; }

// Checks an output page against its page file.
void expectShows(const Bitmap& output, const Bitmap& page, double floor)
{
    // The sizes are settled before any pixels are compared. A failed ASSERT here leaves only this
    // helper, so the calling test goes on with its next page; that is why callers set a
    // SCOPED_TRACE where they loop over many pages.
    ASSERT_EQ(output.width(), page.width());
    ASSERT_EQ(output.height(), page.height());
    if (isLossless(floor))
        EXPECT_TRUE(sameColours(output, page));
    else
        EXPECT_GE(psnr(output, page), floor);
    EXPECT_DOUBLE_EQ(output.dpiX(), page.dpiX());
}

// The derived class adds nothing of its own; it gives the tests their suite name. The component
// pointer, the temporary root and the helpers for folders, pages and conversion come from the
// fixture.
class ConversionTest : public kf::conversion::testing::ConversionFixture {};

// One row per kind of batch. The extension keeps its dot because it goes to replace_extension as
// it stands. With oneDocument set, all pages are expected in a single file named after the first
// page; otherwise each page has a file named after itself.
struct BatchCase {
    const char* why;
    DWORD transfer;
    const char* extension;
    bool oneDocument;
    double floor;
};
constexpr BatchCase kBatchCases[] = {
    {"JPEG: a file per page", KFTRANSFER_JPG, ".jpg", false, kJpegFloor},
    {"PNG: a file per page", KFTRANSFER_PNG, ".png", false, kLossless},
    {"multi-page TIFF: one document", KFTRANSFER_TIFF | KFTRANSFER_MPAGE, ".tif", true, kLossless},
};

TEST_F(ConversionTest, TenPageBatchGivesTheExpectedFiles)
{
    // The rows share one component, so every row after the first also shows that a new batch can
    // be opened once the previous one is closed.
    for (const auto& c : kBatchCases) {
        SCOPED_TRACE(c.why);
        // Adding 1 to the pointer skips the dot, so \".jpg\" gives the folder \"jpg\". A folder
        // for each row keeps the file count further down exact.
        const fs::path dir = folder(c.extension + 1);
        const auto pages = writePages(dir, 10);
        // The bytes are taken before the batch opens, so the comparison at the end can tell
        // whether the conversion touched a page file.
        std::vector<std::string> pageBytes;
        for (const auto& page : pages) pageBytes.push_back(kf::core::readFile(page));

        ASSERT_EQ(m_conversion->OpenBatch(c.transfer, nullptr, kProgressMessage, 0), S_OK);
        // The quality is set after OpenBatch and for every row, so the call has to succeed in PNG
        // and TIFF batches as well as in the JPEG one.
        ASSERT_EQ(m_conversion->SetJpegQuality(75), S_OK);
        std::vector<fs::path> outputs;
        for (const auto& page : pages) {
            fs::path output;
            ASSERT_EQ(convert(page, &output), S_OK);
            // In the TIFF row the seventh page is still expected to report the first page's name
            // with .tif; in the JPEG and PNG rows it reports its own name with the new extension.
            const fs::path expected = c.oneDocument ? pages.front() : page;
            EXPECT_EQ(output, fs::path(expected).replace_extension(c.extension));
            ASSERT_TRUE(fs::exists(output)) << "an output exists as soon as its page is converted";
            outputs.push_back(output);
        }
        DWORD converted = 0;
        EXPECT_EQ(m_conversion->GetPageCount(&converted), S_OK);
        EXPECT_EQ(converted, 10u);
        ASSERT_EQ(m_conversion->CloseBatch(), S_OK);

        // The set folds repeated paths together: ten equal document paths leave one entry, ten
        // separate files leave ten. The folder must then hold 10 + 1 = 11 entries for the document
        // and 10 + 10 = 20 for a file per page, so a forgotten work file breaks the count.
        const std::set<fs::path> files(outputs.begin(), outputs.end());
        EXPECT_EQ(files.size(), c.oneDocument ? 1u : 10u);
        EXPECT_EQ(contents(dir).size(), pages.size() + files.size()) << "only pages and outputs, no work files";
        for (std::size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(kf::core::readFile(pages[i]), pageBytes[i]) << "page files are left as they were";
            // Pages in a document are read by zero-based index, so page i of the batch must sit at
            // index i; this checks the order as well as the content.
            const Bitmap output = c.oneDocument ? readImage(outputs[i], static_cast<int>(i)) : readImage(outputs[i]);
            SCOPED_TRACE("page " + std::to_string(i + 1));
            expectShows(output, readImage(pages[i]), c.floor);
        }
        if (c.oneDocument) {
            EXPECT_EQ(kf::image::imagePageCount(outputs.front()), 10);
            // The page count is confirmed by the tiffinfo tool besides the image library. The exit
            // code is asserted first, because the output of a failed run would give a meaningless
            // count.
            const auto info = kf::image::testing::runTool({"tiffinfo", outputs.front().string()});
            ASSERT_EQ(info.exitCode, 0) << info.output;
            std::size_t directories = 0;
            // Each search resumes one character after the last hit, so every heading is counted
            // once and the loop ends when find returns npos.
            for (auto at = info.output.find("TIFF Directory"); at != std::string::npos;
                 at = info.output.find("TIFF Directory", at + 1))
                ++directories;
            EXPECT_EQ(directories, 10u) << info.output;
        }
    }
}

TEST_F(ConversionTest, EachDocumentBoundaryStartsANewTiffDocument)
{
    const fs::path dir = folder("documents");
    const auto pages = writePages(dir, 10);
    // Each entry is the index of a batch's first page, and that page also gives the document its
    // name. The first batch covers indexes 0 to 3 and the second 4 to 9, so the closed documents
    // must hold 4 and 6 pages.
    const std::size_t firstPages[] = {0, 4};   // documents of pages 1-4 and 5-10
    for (std::size_t d = 0; d < 2; ++d) {
        ASSERT_EQ(m_conversion->OpenBatch(KFTRANSFER_TIFF | KFTRANSFER_MPAGE, nullptr, kProgressMessage, 0), S_OK);
        const std::size_t end = d == 0 ? firstPages[1] : pages.size();
        for (std::size_t i = firstPages[d]; i < end; ++i) {
            fs::path output;
            ASSERT_EQ(convert(pages[i], &output), S_OK);
            EXPECT_EQ(output, fs::path(pages[firstPages[d]]).replace_extension(".tif"));
            // While the batch is open the test asks only for a readable file with at least one
            // page, which leaves the component free to add pages later. The exact count is
            // demanded only after CloseBatch.
            EXPECT_GE(kf::image::imagePageCount(output), 1) << "the document is a whole file from its first page on";
        }
        ASSERT_EQ(m_conversion->CloseBatch(), S_OK);
        const fs::path document = fs::path(pages[firstPages[d]]).replace_extension(".tif");
        EXPECT_EQ(kf::image::imagePageCount(document), static_cast<int>(end - firstPages[d])) << "closing completes it";
    }
    // Both documents are read again after the second batch has closed, so damage done to the first
    // one by the later batch would show here. The index into a document restarts at 0: page 5 of
    // the folder is index 0 of the second document.
    for (std::size_t d = 0; d < 2; ++d) {
        const fs::path document = fs::path(pages[firstPages[d]]).replace_extension(".tif");
        const std::size_t end = d == 0 ? firstPages[1] : pages.size();
        for (std::size_t i = firstPages[d]; i < end; ++i) {
            SCOPED_TRACE("page " + std::to_string(i + 1));
            expectShows(readImage(document, static_cast<int>(i - firstPages[d])), readImage(pages[i]), kLossless);
        }
    }
    // The output path starts empty and has to stay so, since a caller may take a filled path as a
    // sign that a file exists.
    fs::path output;
    EXPECT_EQ(convert(pages.front(), &output), E_UNEXPECTED) << "a closed batch takes no page";
    EXPECT_TRUE(output.empty());
}

TEST_F(ConversionTest, ReleasingTheComponentWithoutClosingKeepsEveryPage)
{
    const fs::path dir = folder("released");
    const auto pages = writePages(dir, 3);
    ASSERT_EQ(m_conversion->OpenBatch(KFTRANSFER_TIFF | KFTRANSFER_MPAGE, nullptr, kProgressMessage, 0), S_OK);
    fs::path document;
    for (const auto& page : pages) ASSERT_EQ(convert(page, &document), S_OK);
    // Dropping the reference stands in for CloseBatch here. From this point only the path saved in
    // document is used, because m_conversion no longer points to a component.
    m_conversion.reset();
    // The count is asserted before the loop, because reading by index makes sense only if all
    // three pages are there.
    ASSERT_EQ(kf::image::imagePageCount(document), 3);
    for (std::size_t i = 0; i < pages.size(); ++i)
        expectShows(readImage(document, static_cast<int>(i)), readImage(pages[i]), kLossless);
}

TEST_F(ConversionTest, TiffPagesJoinTheDocumentAsTheyAre)
{
    // A device's black-and-white pages arrive as single-page Group 4 TIFF files.
    const fs::path dir = folder("group4");
    // The first page is a BMP and the second already a TIFF, so the document starts from a
    // converted page and then has to take in a file in its own format. Its name comes from the
    // first page, which makes it page1.tif and keeps it apart from the input page2.tif.
    const fs::path first = dir / "page1.bmp";
    const fs::path second = dir / "page2.tif";
    kf::image::writeBmp(first, makeJobPage(0));
    kf::image::writeTiff(second, makeJobPage(2), {.compression = kf::image::TiffCompression::Group4});
    ASSERT_EQ(m_conversion->OpenBatch(KFTRANSFER_TIFF | KFTRANSFER_MPAGE, nullptr, kProgressMessage, 0), S_OK);
    fs::path document, again;
    ASSERT_EQ(convert(first, &document), S_OK);
    ASSERT_EQ(convert(second, &again), S_OK);
    ASSERT_EQ(m_conversion->CloseBatch(), S_OK);
    EXPECT_EQ(again, document);
    ASSERT_EQ(kf::image::imagePageCount(document), 2);
    // The page is compared with a freshly generated bitmap, so the check does not depend on
    // page2.tif.
    expectShows(readImage(document, 1), makeJobPage(2), kLossless);
    // Equal pixels would not reveal a change of compression, so the tool's listing is searched for
    // the Group 4 scheme as well.
    const auto info = kf::image::testing::runTool({"tiffinfo", document.string()});
    EXPECT_NE(info.output.find("CCITT Group 4"), std::string::npos) << info.output;
}

// The kind decides how the third page is spoiled: removed, cut to its first 200 bytes, or replaced
// by plain text. The last two share one error code, because in both the file exists but cannot be
// read as a picture.
enum class BadPage { Missing, Truncated, Foreign };
struct BadPageCase {
    const char* why;
    BadPage kind;
    HRESULT expected;
};
constexpr BadPageCase kBadPages[] = {
    {"missing page file", BadPage::Missing, kFileNotFound},
    {"truncated BMP", BadPage::Truncated, kInvalidData},
    {"not a picture", BadPage::Foreign, kInvalidData},
};

TEST_F(ConversionTest, BadPageFailsAndLosesNothing)
{
    const DWORD transfers[] = {KFTRANSFER_JPG, KFTRANSFER_TIFF | KFTRANSFER_MPAGE};
    // Two transfers times three kinds give the folders bad0 to bad5, so no run sees the files of
    // another.
    int run = 0;
    for (const DWORD transfer : transfers) {
        for (const auto& c : kBadPages) {
            SCOPED_TRACE(c.why + std::string(transfer == KFTRANSFER_JPG ? ", JPEG" : ", TIFF document"));
            const fs::path dir = folder("bad" + std::to_string(run++));
            // The bad page comes after a page already appended to the document, so the document must be
            // rebuilt without it.
            auto pages = writePages(dir, 4);
            std::string badBytes;
            if (c.kind == BadPage::Missing) {
                fs::remove(pages[2]);
            } else {
                // The cut file keeps the start of a real BMP, so it still looks like one at first
                // sight and fails only for lack of data; the text has no picture header at all.
                badBytes = c.kind == BadPage::Truncated ? kf::core::readFile(pages[2]).substr(0, 200)
                                                         : std::string("these are scan notes, not a picture\n");
                kf::core::writeFileAtomically(pages[2], badBytes);
            }
            // The listing is taken after the page is spoiled, so it has 3 entries for the missing
            // page and 4 otherwise. The outputs are counted on top: a missing page in a JPEG batch
            // ends with 3 + 3 = 6 files, a truncated one in a document batch with 4 + 1 = 5.
            const auto before = contents(dir);

            ASSERT_EQ(m_conversion->OpenBatch(transfer, nullptr, kProgressMessage, 0), S_OK);
            fs::path first, second, bad, last;
            ASSERT_EQ(convert(pages[0], &first), S_OK);
            ASSERT_EQ(convert(pages[1], &second), S_OK);
            EXPECT_EQ(convert(pages[2], &bad), c.expected);
            EXPECT_TRUE(bad.empty());
            ASSERT_EQ(convert(pages[3], &last), S_OK) << "the batch goes on after a bad page";
            ASSERT_EQ(m_conversion->CloseBatch(), S_OK);

            if (c.kind != BadPage::Missing) {
                EXPECT_EQ(kf::core::readFile(pages[2]), badBytes) << "the bad page file is kept";
            }
            const std::size_t outputs = transfer == KFTRANSFER_JPG ? 3 : 1;
            // The exact count also shows that neither the failure nor the rebuilding of the
            // document leaves a work file behind.
            EXPECT_EQ(contents(dir).size(), before.size() + outputs);
            if (transfer == KFTRANSFER_JPG) {
                EXPECT_FALSE(fs::exists(fs::path(pages[2]).replace_extension(".jpg")));
            } else {
                // The path reported after the bad page must be the one reported before it, so
                // callers that kept the first path still have the right file.
                ASSERT_EQ(first, last);
                ASSERT_EQ(kf::image::imagePageCount(last), 3) << "the good pages before and after are kept";
                expectShows(readImage(last, 0), readImage(pages[0]), kLossless);
                expectShows(readImage(last, 1), readImage(pages[1]), kLossless);
                // The bad page leaves no gap: the fourth page file becomes index 2 of the
                // document.
                expectShows(readImage(last, 2), readImage(pages[3]), kLossless);
            }
        }
    }
}

struct UnavailableCase {
    const char* why;
    DWORD transfer;
};
constexpr UnavailableCase kUnavailable[] = {
    {"PDF without the PDF writer registered", KFTRANSFER_PDF},
    {"multi-page PDF/A without the PDF writer registered", KFTRANSFER_PDF | KFTRANSFER_MPAGE | 0x40000000},
    {"searchable PDF through OCR", KFTRANSFER_OCR | KFTRANSFER_MPAGE | KFTRANSFER_SPDF},
    {"plain text through OCR", KFTRANSFER_OCR | KFTRANSFER_TXT},
    {"a text code without the OCR bit", KFTRANSFER_RTF},
};

TEST_F(ConversionTest, PdfAndOcrFormatsFailClearly)
{
    const fs::path dir = folder("pdf");
    const auto pages = writePages(dir, 1);
    for (const auto& c : kUnavailable) {
        SCOPED_TRACE(c.why);
        // An unavailable format has to be refused when the batch is opened, before any page is
        // handed over. The ConvertPage attempt after it proves that the refused call left no
        // half-open batch.
        EXPECT_EQ(m_conversion->OpenBatch(c.transfer, nullptr, kProgressMessage, 0), CONVERSION_E_FORMATUNAVAILABLE);
        fs::path output;
        EXPECT_EQ(convert(pages[0], &output), E_UNEXPECTED) << "no batch is open after the failure";
    }
    // A transfer value with no known format gets a different code from a known format that cannot
    // be produced, so callers can tell a wrong argument from an absent writer.
    EXPECT_EQ(m_conversion->OpenBatch(0x8000, nullptr, kProgressMessage, 0), E_INVALIDARG) << "no known format";
    EXPECT_EQ(contents(dir).size(), 1u) << "nothing was written";

    // Both outputs start with values the call must overwrite. Had they started at zero and empty,
    // a method that returned S_OK without setting them would pass.
    DWORD mask = 0xFFFF;
    BSTR name = "not cleared";
    ASSERT_EQ(m_conversion->GetEngineCapabilities(&mask, &name), S_OK);
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(name, "");
    EXPECT_EQ(m_conversion->ShowFormatOptions(nullptr, KFTRANSFER_TXT), CONVERSION_E_FORMATUNAVAILABLE);
}

// A null extension means that no new file is expected: the component reports the page file's own
// path as its output.
struct FormatCase {
    const char* why;
    DWORD transfer;
    const char* extension;   // null: the output is the page file itself
    double floor;
};
constexpr FormatCase kFormats[] = {
    {"BMP output of a BMP page", KFTRANSFER_BMP, nullptr, kLossless},
    {"no format", KFTRANSFER_UNDEF, nullptr, kLossless},
    {"single-page TIFF", KFTRANSFER_TIFF, ".tif", kLossless},
    {"GIF", KFTRANSFER_GIF, ".gif", kLossless},
    {"JPEG 2000", KFTRANSFER_JP2, ".jp2", kJpeg2000Floor},
};

TEST_F(ConversionTest, EveryPictureFormatHasItsOutput)
{
    for (const auto& c : kFormats) {
        SCOPED_TRACE(c.why);
        // The transfer value is part of the folder name, so every row needs a value of its own;
        // two rows with the same value would share a folder.
        const fs::path dir = folder("format" + std::to_string(c.transfer));
        const fs::path page = dir / "page.bmp";
        kf::image::writeBmp(page, makeJobPage(1));
        ASSERT_EQ(m_conversion->OpenBatch(c.transfer, nullptr, kProgressMessage, 0), S_OK);
        fs::path output;
        ASSERT_EQ(convert(page, &output), S_OK);
        ASSERT_EQ(m_conversion->CloseBatch(), S_OK);
        // With an extension the expected file is page plus that extension in the same folder;
        // without one it is page.bmp itself, which must still show the picture after the batch has
        // closed.
        EXPECT_EQ(output, c.extension ? dir / (std::string("page") + c.extension) : page);
        const Bitmap written = readImage(output);
        ASSERT_EQ(written.width(), makeJobPage(1).width());
        if (isLossless(c.floor))
            EXPECT_TRUE(sameColours(written, makeJobPage(1)));
        else
            EXPECT_GE(psnr(written, makeJobPage(1)), c.floor);
    }
}

TEST_F(ConversionTest, PagesAboveTheOutputResolutionAreReduced)
{
    const fs::path dir = folder("moire");
    const fs::path colour = dir / "colour.bmp";
    const fs::path bitonal = dir / "bitonal.bmp";
    kf::image::writeBmp(colour, kf::image::testing::makePage(600, 800, 300, true));
    kf::image::writeBmp(bitonal, kf::image::testing::makeBitonalPage(600, 800, 300));
    ASSERT_EQ(m_conversion->OpenBatch(KFTRANSFER_PNG, nullptr, kProgressMessage, 0), S_OK);
    // The resolutions are set after OpenBatch and before the first page, and they hold for both
    // pages of the batch.
    ASSERT_EQ(m_conversion->SetXResolution(150), S_OK);
    ASSERT_EQ(m_conversion->SetYResolution(150), S_OK);
    for (const auto& page : {colour, bitonal}) {
        SCOPED_TRACE(page.filename().string());
        fs::path output;
        ASSERT_EQ(convert(page, &output), S_OK);
        const Bitmap written = readImage(output);
        // Going from 300 to 150 dpi halves each side: 600 by 800 becomes 300 by 400, and the file
        // must state 150 dpi so that the paper size stays the same.
        EXPECT_EQ(written.width(), 300);
        EXPECT_EQ(written.height(), 400);
        EXPECT_DOUBLE_EQ(written.dpiX(), 150);
        // The two sides are compared as truth values, so the check works both ways: the bitonal
        // page must come out with 1 bit per pixel and the colour page must not.
        EXPECT_EQ(written.bitsPerPixel() == 1, page == bitonal) << "black and white stays black and white";
    }
    ASSERT_EQ(m_conversion->CloseBatch(), S_OK);
}

// A page the scan holds in memory with the JPEG coded while it was scanned: a JPEG batch at that quality
// writes those bytes (encodeJpeg's for the page) and takes them; any other batch codes the page itself.
TEST_F(ConversionTest, HeldPageIsWrittenAsTheJpegCodedWhileItWasScanned)
{
    struct Case {
        const char* why;
        DWORD batchQuality;   // 0: the component's default, 75
        LONG reduceToDpi;     // 0: the page's own resolution
        bool takesCoded;
    };
    const Case cases[] = {
        {"the batch codes at the coder's quality", 0, 0, true},
        {"the batch codes at another quality", 90, 0, false},
        {"the batch reduces the page", 0, 150, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The pointer difference is the row's index, which gives the folders held0, held1 and
        // held2. It works only because the loop variable is a reference into the array.
        const fs::path dir = folder(std::string("held") + std::to_string(&c - cases));
        const fs::path page = dir / "page.bmp";
        kf::core::writeFileAtomically(page, ""); // the scan's claimed name
        Bitmap pixels = kf::image::testing::makePage(600, 400, 300, true);
        // holdPage takes the bitmap by move, so a copy is kept to compute the expected JPEG bytes
        // later.
        const Bitmap copy = pixels;
        const auto layout = kf::image::pageJpegLayoutOf(pixels, 75);
        ASSERT_TRUE(layout);
        // The coder is built from the first row while pixels still owns the page; after the move
        // below, pixels can no longer be used for this. The layout's quality of 75 is what the
        // batch quality is matched against.
        auto coder = std::make_unique<kf::image::PageJpegCoder>(pixels.row(0), *layout);
        kf::image::holdPage(page, std::move(pixels), std::move(coder));
        ASSERT_EQ(m_conversion->OpenBatch(KFTRANSFER_JPG, nullptr, kProgressMessage, 0), S_OK);
        if (c.batchQuality) {
            ASSERT_EQ(m_conversion->SetJpegQuality(c.batchQuality), S_OK);
        }
        // Only the X resolution is set, and only the width is checked below: 600 pixels at 300 dpi
        // become 300 at 150 dpi.
        if (c.reduceToDpi) {
            ASSERT_EQ(m_conversion->SetXResolution(c.reduceToDpi), S_OK);
        }
        fs::path output;
        ASSERT_EQ(convert(page, &output), S_OK);
        ASSERT_EQ(m_conversion->CloseBatch(), S_OK);
        EXPECT_EQ(output, dir / "page.jpg");
        const std::string written = kf::core::readFile(output);
        if (!c.reduceToDpi) {
            // A batch quality of 0 in the table means that SetJpegQuality was not called, so 75 is
            // used for the expected bytes. At 90 the output must equal a fresh coding at 90, which
            // shows that the bytes coded at 75 were not used.
            const auto expected = kf::image::encodeJpeg(copy, c.batchQuality ? static_cast<int>(c.batchQuality) : 75);
            EXPECT_EQ(written, std::string(expected.begin(), expected.end())) << "the bytes the page's own coding gives";
        } else {
            EXPECT_EQ(readImage(output).width(), 300);
        }
        // The zero wait asks only for what is there now. In the first row the batch has already
        // taken the coded JPEG, so nothing may be left; in the other two it must still be held.
        EXPECT_EQ(kf::image::takeCodedJpeg(page, 75, std::chrono::milliseconds(0)).has_value(), !c.takesCoded)
            << "the coded JPEG is taken by the batch that writes it, and only then";
        EXPECT_EQ(kf::core::readFile(page), "") << "the page file stays the claimed name";
        // The page was held under its path rather than in a local object, so it is dropped here at
        // the end of its case.
        kf::image::dropPage(page);
    }
}

struct ViewingCase {
    const char* why;
    DWORD flags;
    const char* extension;
    double dpi;
};
constexpr ViewingCase kViewing[] = {
    {"JPEG at screen resolution", KFCONVERT_JPEG | KFCONVERT_SCREENDPI, ".jpg", kScreenDpi},
    {"JPEG at the page's resolution", KFCONVERT_JPEG, ".jpg", 300},
    {"BMP reduced in place", KFCONVERT_SCREENDPI, ".bmp", kScreenDpi},
};

TEST_F(ConversionTest, ConvertFileReplacesTheBitmap)
{
    // One bitmap serves all the rows, because each row writes its own copy to disk and ConvertFile
    // works on that copy.
    const Bitmap source = kf::image::testing::makePage(600, 750, 300, true);
    for (const auto& c : kViewing) {
        SCOPED_TRACE(c.why);
        const fs::path dir = folder("view" + std::to_string(c.flags));
        const fs::path file = dir / "scan 12.bmp";
        kf::image::writeBmp(file, source);
        BSTR newFile;
        // No batch is open in this test: ConvertFile works on its own, with the flags taking the
        // place of the batch settings.
        ASSERT_EQ(m_conversion->ConvertFile(file.string(), c.flags, &newFile), S_OK);
        // In the BMP row the new extension equals the old one, so the expected path is the
        // original path and the file is rewritten under its own name.
        EXPECT_EQ(fs::path(newFile), fs::path(file).replace_extension(c.extension));
        EXPECT_EQ(contents(dir), std::vector<std::string>{fs::path(newFile).filename().string()})
            << "the new file takes the bitmap's place";
        const Bitmap converted = readImage(newFile);
        // The expected picture is reduced from the source in memory. For the row at 300 dpi the
        // target equals the source's resolution; the other two are reduced to kScreenDpi.
        const Bitmap expected = kf::image::reduceToResolution(source, c.dpi);
        ASSERT_EQ(converted.width(), expected.width());
        EXPECT_DOUBLE_EQ(converted.dpiX(), c.dpi);
        // All rows use the lower floor for reduced pages, so the BMP row is held to the same limit
        // as the two JPEG rows.
        EXPECT_GE(psnr(converted, expected), kReducedJpegFloor);
    }
}

TEST_F(ConversionTest, ConvertFileNeverReplacesAnotherFileAndKeepsABadOne)
{
    const fs::path dir = folder("attachments");
    const fs::path file = dir / "photo.bmp";
    // This file already has the name the conversion would choose, so the result must move on to
    // photo_2.jpg and leave these bytes alone.
    const fs::path other = dir / "photo.jpg";
    kf::image::writeBmp(file, makeJobPage(0));
    // This is mode 0640, set on the source before the conversion, so that the new file's mode can
    // be compared with it.
    const auto readableByGroup = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(file, readableByGroup);
    kf::core::writeFileAtomically(other, "the user's own photo");
    BSTR newFile;
    ASSERT_EQ(m_conversion->ConvertFile(file.string(), KFCONVERT_JPEG, &newFile), S_OK);
    EXPECT_EQ(fs::path(newFile), dir / "photo_2.jpg");
    EXPECT_EQ(kf::core::readFile(other), "the user's own photo");
    EXPECT_EQ(readImage(newFile).width(), makeJobPage(0).width());
    EXPECT_EQ(fs::status(newFile).permissions(), readableByGroup) << "the new file is as readable as the old";

    const fs::path bad = dir / "broken.bmp";
    const std::string badBytes = "BM but nothing after";
    kf::core::writeFileAtomically(bad, badBytes);
    // The listing is taken after the first conversion and after broken.bmp is written, so it
    // covers every file that the failing call must leave in place.
    const auto before = contents(dir);
    EXPECT_EQ(m_conversion->ConvertFile(bad.string(), KFCONVERT_JPEG | KFCONVERT_SCREENDPI, &newFile), kInvalidData);
    // newFile still held the path of photo_2.jpg from the call above, so an empty value shows that
    // a failing call clears it.
    EXPECT_TRUE(newFile.empty());
    EXPECT_EQ(kf::core::readFile(bad), badBytes);
    EXPECT_EQ(contents(dir), before);
    EXPECT_EQ(m_conversion->ConvertFile((dir / "gone.bmp").string(), KFCONVERT_JPEG, &newFile), kFileNotFound);
    EXPECT_EQ(m_conversion->ConvertFile(file.string(), 0x100, &newFile), E_INVALIDARG) << "unknown flags";
}

TEST_F(ConversionTest, CropPageCutsTheFileInPlace)
{
    const fs::path dir = folder("crop");
    const KFAREA none{0, 0, 0, 0};
    // Left edges off byte boundaries for the packed black-and-white rows; the second area runs off the page.
    const KFAREA areas[] = {{5, 7, 125, 151}, {-20, 30, 5000, 90}};
    for (const Bitmap& page : {makeJobPage(0), makeJobPage(2)}) {
        for (const auto& area : areas) {
            SCOPED_TRACE(std::to_string(page.bitsPerPixel()) + " bits, left " + std::to_string(area.left));
            const fs::path file = dir / "page.bmp";
            kf::image::writeBmp(file, page);
            ASSERT_EQ(m_conversion->CropPage(file.string(), 0, none, area), S_OK);
            // Only left and right are clamped here, because both areas have a top and bottom that
            // need no cutting; an area running off the top or bottom would need the same
            // treatment.
            const int left = std::max(0, static_cast<int>(area.left));
            const int right = std::min(page.width(), static_cast<int>(area.right));
            const Bitmap cropped = kf::image::readBmp(file);
            EXPECT_EQ(cropped.bitsPerPixel(), page.bitsPerPixel());
            EXPECT_EQ(cropped.rowOrder(), kf::image::RowOrder::BottomUp) << "page files stay bottom-up";
            ASSERT_EQ(cropped.width(), right - left);
            ASSERT_EQ(cropped.height(), static_cast<int>(area.bottom - area.top));
            bool same = true;
            for (int y = 0; y < cropped.height() && same; ++y)
                for (int x = 0; x < cropped.width() && same; ++x) {
                    // Reads the stored value rather than a colour. In 1-bit rows the leftmost
                    // pixel is the highest bit: with left 5, x 0 is bit 2 of byte 0, and x 3 is
                    // pixel 8, bit 7 of byte 1. Other pages are read as three bytes per pixel.
                    const auto pixel = [](const Bitmap& b, int px, int py) {
                        const std::uint8_t* row = b.row(py);
                        if (b.bitsPerPixel() == 1) return unsigned{(row[px / 8] >> (7 - px % 8)) & 1u};
                        return unsigned{row[px * 3]} | unsigned{row[px * 3 + 1]} << 8 | unsigned{row[px * 3 + 2]} << 16;
                    };
                    // Both loops stop at the first difference, so a wrong crop gives one failure
                    // instead of one for every pixel.
                    same = pixel(cropped, x, y) == pixel(page, left + x, static_cast<int>(area.top) + y);
                }
            EXPECT_TRUE(same);
        }
    }

    const fs::path file = dir / "page.bmp";
    kf::image::writeBmp(file, makeJobPage(0));
    // The bytes are saved so that both refused calls can be checked at once: an area with no
    // extent and one wholly to the right of the page.
    const std::string bytes = kf::core::readFile(file);
    EXPECT_EQ(m_conversion->CropPage(file.string(), 0, none, none), E_INVALIDARG) << "an empty area";
    EXPECT_EQ(m_conversion->CropPage(file.string(), 0, none, {9000, 0, 9100, 50}), E_INVALIDARG) << "off the page";
    EXPECT_EQ(kf::core::readFile(file), bytes) << "refused edits leave the file as it was";
    EXPECT_EQ(contents(dir).size(), 1u);
}

namespace {

// An A5 sheet at 150 dpi on the dark background of a window half an inch wider on each side and below,
// turned skew degrees clockwise, as an 8-bit grey page.
Bitmap skewedSheet(double skew, bool dark = true)
{
    // The page is wider than the paper by 75 pixels on each side and taller by 75 below, which
    // makes 875 + 150 = 1025 by 1240 + 75 = 1315 pixels. The straightening test uses these numbers
    // as its whole-page area.
    kf::virtualscanner::PageSpec spec;
    spec.xResolution = spec.yResolution = 150;
    spec.paperWidth = 875;
    spec.paperHeight = 1240;
    spec.width = spec.paperWidth + 150;
    spec.height = spec.paperHeight + 75;
    spec.blackBackground = dark;
    spec.skewDegrees = skew;
    const auto rendered = kf::virtualscanner::RenderedPage::render(spec);
    Bitmap page(rendered.width(), rendered.height(), 8, kf::image::RowOrder::BottomUp);
    for (int y = 0; y < rendered.height(); ++y) rendered.convertRow(y, kf::devicekit::ColourMode::Grey, page.row(y));
    page.setResolution(150, 150);
    return page;
}

} // namespace

TEST_F(ConversionTest, StraightenPageTurnsBmpPagesUprightInPlace)
{
    const fs::path dir = m_root.path() / "straighten";
    fs::create_directories(dir);
    const fs::path file = dir / "page.bmp";
    // Must match the size of the page that skewedSheet makes, 1025 by 1315. The reversed area
    // below has its left edge, 100, beyond its right edge, 50.
    constexpr KFAREA whole{0, 0, 1025, 1315};
    constexpr KFAREA reversed{100, 0, 50, 10};
    // The area in first is passed as StraightenPage's fourth argument, while the third is the
    // whole page in every row. The rewritten column says whether the file's bytes may differ after
    // the call.
    struct Case {
        double skew;
        const char* name;
        KFAREA first;
        DWORD flags;
        HRESULT expected;
        bool rewritten;
        const char* why;
    };
    const Case cases[] = {
        {2.0, "page.bmp", whole, 4, S_OK, true, "a skewed page is turned upright at its size"},
        {2.0, "page.bmp", whole, 4 | 0x10 | 0x2000, S_OK, true, "the other flags change nothing"},
        {2.0, "light.bmp", whole, 2, S_OK, true, "flag 2 crops a page on a light background to its print"},
        {0.0, "page.bmp", whole, 4, S_FALSE, false, "no skew and no crop: untouched"},
        {2.0, "page.bmp", reversed, 4, E_INVALIDARG, false, "a reversed area"},
        {2.0, "page.png", whole, 4, E_INVALIDARG, false, "another format"},
        {2.0, "damaged.bmp", whole, 4, S_OK, false, "a damaged file (cut short below)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path page = dir / c.name;
        // The file name carries the case: light.bmp selects the light background, damaged.bmp the
        // truncation, and the .png extension the other writer.
        const Bitmap sheet = skewedSheet(c.skew, std::string(c.name) != "light.bmp");
        if (page.extension() == ".png") {
            kf::image::writeImage(page, sheet, {});
        } else {
            kf::image::writeBmp(page, sheet);
        }
        const bool damaged = std::string(c.name) == "damaged.bmp";
        if (damaged) fs::resize_file(page, fs::file_size(page) / 2);
        // Read after the truncation, so for the damaged file the comparison is with the cut bytes,
        // which the failing call must leave alone.
        const std::string before = kf::core::readFile(page);
        const HRESULT hr = m_conversion->StraightenPage(page.string(), 1, whole, c.first, c.flags);
        // Any failure code will do for the damaged file, so the expected column of that row is not
        // read.
        if (damaged) {
            EXPECT_TRUE(FAILED(hr));
        } else {
            EXPECT_EQ(hr, c.expected);
        }
        EXPECT_EQ(kf::core::readFile(page) != before, c.rewritten);
        EXPECT_EQ(contents(dir).size(), 1u) << "nothing left beside the page";
        if (c.rewritten) {
            const Bitmap straightened = kf::image::readBmp(page);
            EXPECT_EQ(straightened.bitsPerPixel(), 8) << "the page keeps its depth";
            // BMP stores whole pixels per metre: 150 dpi is 5905.5, so the file holds 5905 or
            // 5906, which read back as about 149.99 or 150.01 dpi.
            EXPECT_NEAR(straightened.dpiX(), sheet.dpiX(), 0.05) << "and its resolution (whole pixels per metre)";
            if (c.flags & 2) {
                EXPECT_LT(straightened.width(), sheet.width()) << "cropped";
                EXPECT_LT(straightened.height(), sheet.height()) << "cropped";
            } else {
                EXPECT_EQ(straightened.width(), sheet.width());
                EXPECT_EQ(straightened.height(), sheet.height());
            }
        }
        // Removing the page lets the next row start with an empty folder, which the count of one
        // file above relies on.
        fs::remove(page);
    }
}

// Itanium C++ ABI: a pointer to a virtual member function holds 1 + the byte offset of its table entry.
template <typename Method> std::size_t slotOf(Method method)
{
    // Mirrors the two words of a member function pointer; the assertion below stops the build if
    // the sizes differ. For slot 7 with 8-byte pointers the first word is 1 + 7 * 8 = 57, and (57
    // - 1) / 8 gives 7 again. Copying with memcpy avoids reading the pointer through an unrelated
    // type.
    struct Representation {
        std::uintptr_t pointer;
        std::ptrdiff_t adjustment;
    };
    static_assert(sizeof(Method) == sizeof(Representation));
    Representation representation;
    std::memcpy(&representation, &method, sizeof representation);
    return (representation.pointer - 1) / sizeof(void*);
}

TEST(ConversionInterface, MethodsSitInTheirSlots)
{
    // Compiled callers reach a virtual method by its position in the table, so adding, removing or
    // reordering a method in the interface would send their calls to another one. Slots 1 to 6,
    // 16, 19 and 23 are not checked by name, but a shift among them moves the checked methods
    // after them.
    EXPECT_EQ(slotOf(&IKFConversion::QueryInterface), 0u);
    EXPECT_EQ(slotOf(&IKFConversion::OpenBatch), 7u);
    EXPECT_EQ(slotOf(&IKFConversion::ConvertPage), 8u);
    EXPECT_EQ(slotOf(&IKFConversion::SetJpegQuality), 9u);
    EXPECT_EQ(slotOf(&IKFConversion::CloseBatch), 10u);
    EXPECT_EQ(slotOf(&IKFConversion::SetPdfQuality), 11u);
    EXPECT_EQ(slotOf(&IKFConversion::SetXResolution), 12u);
    EXPECT_EQ(slotOf(&IKFConversion::SetYResolution), 13u);
    EXPECT_EQ(slotOf(&IKFConversion::SetBitonalMode), 14u);
    EXPECT_EQ(slotOf(&IKFConversion::CropPage), 15u);
    EXPECT_EQ(slotOf(&IKFConversion::ConvertFile), 17u);
    EXPECT_EQ(slotOf(&IKFConversion::GetPageCount), 18u);
    EXPECT_EQ(slotOf(&IKFConversion::ShowFormatOptions), 20u);
    EXPECT_EQ(slotOf(&IKFConversion::SetToneValues), 21u);
    EXPECT_EQ(slotOf(&IKFConversion::GetEngineCapabilities), 22u);
    EXPECT_EQ(slotOf(&IKFConversion::StraightenPage), 24u);
}

} // namespace
