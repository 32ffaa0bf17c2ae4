// The print layer against the private cupsd of the test run and its cups-pdf queues.
#include "platform/core/Process.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/ImageFile.h"
#include "platform/print/PrintJob.h"
#include "platform/print/Printers.h"
#include "platform/print/testing/PrivateCups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using kf::print::PrinterCapabilities;

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and inside a helper
// function the test itself would go on.
#define REQUIRE_PRIVATE_CUPS() \
    if (!kf::testing::hasPrivateCups()) GTEST_SKIP() << "needs the cups_server fixture (run through ctest)"

TEST(PrintServer, ListsEveryQueueWithItsPortAndDriver)
{
    REQUIRE_PRIVATE_CUPS();
    const auto queues = kf::print::listQueues();
    std::vector<std::string> names;
    for (const auto& q : queues) names.push_back(q.name);
    // Sorted, so that the check does not depend on the order in which the server lists its queues.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"KF-Adobe", "KF-Bench", "KF-Closed", "KF-Mono300", "KF-PDF", "Office-Fax"}));
    const auto pdf = std::find_if(queues.begin(), queues.end(), [](const auto& q) { return q.name == "KF-PDF"; });
    // An assertion and not an expectation, because the lines below read through the iterator.
    ASSERT_NE(pdf, queues.end());
    EXPECT_EQ(pdf->deviceUri, "cups-pdf:/");
    EXPECT_EQ(pdf->makeAndModel, "KF PDF Writer");
    EXPECT_FALSE(pdf->isFax);
    // The fax queue counts too: the six names above give 6.
    EXPECT_EQ(kf::print::countPrinters(), 6);
}

TEST(PrintServer, CapabilitiesAreTheDefaultPageInDevicePixels)
{
    REQUIRE_PRIVATE_CUPS();
    struct Case { const char* why; const char* queue; PrinterCapabilities expected; };
    // 12 pt margins: 100 pixels at 600 dpi, 50 at 300 dpi; the driver's A4 (595 x 842 pt) is 2,479 x 3,508
    // pixels at 300 dpi.
    const Case cases[] = {
        {"Letter, 600 dpi, colour", "KF-PDF", {600, 600, 5100, 6600, 100, 100, 24, 0}},
        {"A4, 300 dpi, monochrome", "KF-Mono300", {300, 300, 2479, 3508, 50, 50, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const PrinterCapabilities caps = kf::print::readCapabilities(c.queue);
        EXPECT_EQ(caps.dpiX, c.expected.dpiX);
        EXPECT_EQ(caps.dpiY, c.expected.dpiY);
        EXPECT_EQ(caps.pageWidth, c.expected.pageWidth);
        EXPECT_EQ(caps.pageHeight, c.expected.pageHeight);
        EXPECT_EQ(caps.offsetX, c.expected.offsetX);
        EXPECT_EQ(caps.offsetY, c.expected.offsetY);
        EXPECT_EQ(caps.bitsPerPixel, c.expected.bitsPerPixel);
        // The 0 for maxCopies in the table is not compared. The test only asks that the queue
        // allows more than one copy.
        EXPECT_GT(caps.maxCopies, 1);
    }
    // Caught by hand, since both the code and the text of the error are checked: the message has
    // to name the queue that was asked for.
    try {
        kf::print::readCapabilities("No-Such-Queue");
        ADD_FAILURE() << "a queue that does not exist has no capabilities";
    } catch (const kf::core::HResultError& e) {
        EXPECT_EQ(e.hresult(), E_FAIL);
        EXPECT_NE(std::string(e.what()).find("No-Such-Queue"), std::string::npos) << e.what();
    }
}

TEST(PrintServer, RefusedJobThrowsAndAJobWithoutPagesIsCancelled)
{
    REQUIRE_PRIVATE_CUPS();
    const PrinterCapabilities caps = kf::print::readCapabilities("KF-PDF");
    // The constructor itself has to throw, before any page is added.
    EXPECT_THROW(kf::print::PrintJob("KF-Closed", caps, "refused"), kf::core::HResultError);

    // The id is kept outside the block, so that the job can still be looked up after its object is
    // gone.
    int cancelled = 0;
    {
        kf::print::PrintJob job("KF-PDF", caps, "no pages");
        cancelled = job.jobId();
        EXPECT_THROW(job.finish(), kf::core::HResultError);
    }
    EXPECT_EQ(kf::testing::jobState(cancelled), "canceled");

    // The process id in the name keeps test runs that share the temporary folder from overwriting
    // each other's image.
    const fs::path image = fs::temp_directory_path() / ("kf-print-one-" + std::to_string(kf::core::currentProcessId()) + ".png");
    kf::image::Bitmap bitmap(30, 40, 24);
    bitmap.setResolution(100, 100);
    kf::image::writeImage(image, bitmap);
    kf::print::PrintJob job("KF-PDF", caps, "one page");
    // The 30 x 40 image goes into a box of 60 x 80 device pixels, twice its size each way, so its
    // proportions stay as they are.
    job.addPage(kf::print::PrintImage(image), {0, 0, 60, 80, false}, image.string());
    EXPECT_EQ(job.finish(), job.jobId());
    // The job may be waiting, printing or done by now, so the test only rules out the state that
    // the job without pages ended in.
    EXPECT_NE(kf::testing::jobState(job.jobId()), "canceled");
    fs::remove(image);
}

TEST(PrintServer, PrinterSettingsThatUndoTheLayoutOrAreUnsupportedAreLeftOut)
{
    REQUIRE_PRIVATE_CUPS();
    // Seven options go in and one comes back. The first five would change the copies or the layout
    // that the caller worked out, and "sideways" is no value that sides can take; only the paper
    // size is left.
    const kf::print::JobOptions asked = kf::print::parseJobOptions(
        "copies=2 collate=true number-up=4 fit-to-page=true print-scaling=fill media=iso_a4_210x297mm sides=sideways");
    const kf::print::JobOptions kept = kf::print::PrintJob::usableOptions("KF-PDF", asked);
    EXPECT_EQ(kept, (kf::print::JobOptions{{"media", "iso_a4_210x297mm"}}));
}

} // namespace

// The encoding of each image in a PDF, in page order, as pdfimages -list names it ("ccitt", "image", ...).
std::vector<std::string> imageEncodings(const fs::path& pdf)
{
    // Starts at -1, so that the check below cannot pass on the initial value.
    int status = -1;
    std::istringstream lines(kf::testing::programOutput({"pdfimages", "-list", pdf.string()}, &status));
    EXPECT_EQ(status, 0);
    std::vector<std::string> encodings;
    std::string line;
    // pdfimages prints two lines before the images: the column titles and a row of dashes.
    for (int header = 0; header < 2 && std::getline(lines, line); ++header) {
    }
    while (std::getline(lines, line)) {
        std::istringstream columns(line);
        std::vector<std::string> words;
        for (std::string word; columns >> word;) words.push_back(word);
        // The encoding is the ninth column, after page, num, type, width, height, color, comp and
        // bpc. Lines with fewer columns are passed over.
        if (words.size() > 8) encodings.push_back(words[8]);
    }
    return encodings;
}

// Bitonal pages: where a TIFF stores a page as one piece of Group 4 data, that data goes into the PDF as
// it is, and each page prints its own ink, pixel for pixel, whichever way it went in.
TEST(PrintServer, Group4PagesGoIntoThePdfAsStoredAndPrintTheirInk)
{
    REQUIRE_PRIVATE_CUPS();
    kf::testing::TempRoot root;
    // Pixels that no inverted, mirrored or shifted decoding gives back; a width that leaves a part byte.
    kf::image::Bitmap page(203, 120, 1);
    page.setResolution(600, 600);
    // A fixed start value gives the same pixels in each run. The bytes are taken from bit 16
    // upwards, because the low bits of such a generator repeat after a few steps. A row of 203
    // pixels takes 26 bytes, the last of them with 3 pixels in use.
    std::uint32_t noise = 12345;
    for (int y = 0; y < page.height(); ++y)
        for (int i = 0; i < (page.width() + 7) / 8; ++i) page.row(y)[i] = static_cast<std::uint8_t>((noise = noise * 1103515245 + 12345) >> 16);
    const fs::path whiteZero = root.path() / "white-zero.tif", plain = root.path() / "plain.tif";
    kf::image::WriteOptions options;
    options.tiff.compression = kf::image::TiffCompression::Group4;
    kf::image::writeImage(whiteZero, page, options);
    options.tiff.compression = kf::image::TiffCompression::None;
    kf::image::writeImage(plain, page, options);
    const fs::path blackZero = root.path() / "black-zero.tif", strips = root.path() / "strips.tif";
    // 100000 rows per strip is more than the 120 rows of the page, which makes it a single strip.
    // The 16 rows asked for below split the same page into 8 strips.
    ASSERT_EQ(kf::testing::runProgram({"tiffcp", "-c", "g4", "-r", "100000", plain.string(), blackZero.string()}), 0);
    ASSERT_EQ(kf::testing::runProgram({"tiffcp", "-c", "g4", "-r", "16", plain.string(), strips.string()}), 0);

    struct Case { const char* why; fs::path file; const char* encoding; };
    const Case cases[] = {
        {"white is zero, one strip: as stored", whiteZero, "ccitt"},
        {"black is zero, one strip: as stored", blackZero, "ccitt"},
        {"several strips: coded anew", strips, "image"},
    };
    const PrinterCapabilities caps = kf::print::readCapabilities("KF-PDF");
    // Held, the job keeps its document in the server's spool, as it was sent.
    kf::print::PrintJob job("KF-PDF", caps, "group 4", {{"job-hold-until", "indefinite"}});
    // Each box has the size of the image in pixels, so at the queue's 600 dpi one image pixel
    // covers one device pixel. Each file's path serves as its own document key, so the three pages
    // do not count as copies of one another.
    for (const auto& c : cases)
        job.addPage(kf::print::PrintImage(c.file), {0, 0, page.width(), page.height(), false}, c.file.string());
    const int jobId = job.finish();
    const auto documents = kf::testing::spooledDocuments(jobId);
    // Both assertions on sizes guard the indexing that follows: the first document here, one
    // encoding per case further down.
    ASSERT_EQ(documents.size(), 1u) << kf::testing::describeJob(jobId);
    const auto encodings = imageEncodings(documents[0]);
    ASSERT_EQ(encodings.size(), std::size(cases));
    // Each page's image box rendered at 600 dpi, one device pixel per image pixel: the pages that went in
    // as stored must print what the page coded anew from its pixels prints.
    const auto renderPage = [&](std::size_t index) {
        // pdftoppm counts pages from 1, the cases from 0.
        const std::string number = std::to_string(index + 1);
        const fs::path render = root.path() / ("render-" + number);
        // The crop starts at the printable corner, since placements are counted from there, and
        // takes in just the 203 x 120 pixels of the image. With -singlefile the page number stays
        // out of the output name, so adding ".png" finds the file.
        EXPECT_EQ(kf::testing::runProgram({"pdftoppm", "-f", number, "-l", number, "-r", "600", "-x", std::to_string(caps.offsetX),
                                           "-y", std::to_string(caps.offsetY), "-W", std::to_string(page.width()), "-H",
                                           std::to_string(page.height()), "-gray", "-png", "-singlefile",
                                           documents[0].string(), render.string()}),
                  0);
        return kf::image::readImage(render.string() + ".png");
    };
    // The last case, the page in several strips, is the one coded from its pixels and so serves as
    // the measure for the others.
    const kf::image::Bitmap reference = renderPage(std::size(cases) - 1);
    // A blank reference would match blank pages, and the comparison below would then prove
    // nothing. Samples darker than 128 count as ink.
    std::size_t inkPixels = 0;
    for (int y = 0; y < reference.height(); ++y)
        for (std::size_t x = 0; x < reference.stride(); ++x) inkPixels += reference.row(y)[x] < 128;
    EXPECT_GT(inkPixels, 0u) << "the page coded anew prints ink";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].why);
        EXPECT_EQ(encodings[i], cases[i].encoding);
        const kf::image::Bitmap printed = renderPage(i);
        // The sizes have to agree before the samples are compared, because the loops run over the
        // rows of the reference and read the same places in the printed page.
        ASSERT_EQ(printed.width(), reference.width());
        ASSERT_EQ(printed.height(), reference.height());
        int wrong = 0;
        for (int y = 0; y < reference.height(); ++y)
            for (std::size_t x = 0; x < reference.stride(); ++x) wrong += printed.row(y)[x] != reference.row(y)[x];
        EXPECT_EQ(wrong, 0) << "samples printed otherwise than the page coded anew";
    }
    // The job is held without end and would stay in the queue. It is cancelled only now, because
    // the renderings above read its document from the spool.
    kf::testing::runProgram({"cancel", std::to_string(jobId)});
}
