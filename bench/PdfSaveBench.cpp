// Saving a PDF of 100 pre-encoded A4 300 dpi pages (50 JPEG colour, 50 CCITT group 4): ours (the document
// record's image store copied into the file with its object texts, flushed and claimed under its name)
// against cat of the same coded bytes into one file followed by sync --data on it. Then the peak memory of a
// child that saves 100 pages against one that saves 10: saving must not grow with the page count.
#include "bench/BenchSupport.h"
#include "pdf/PdfWriter.h"
#include "platform/core/Files.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/Jpeg.h"
#include "platform/image/Tiff.h"
#include "platform/image/testing/ImageTesting.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace kf::image;

// The product is divided by the double 300.0, so the fraction of a point survives: 2480 pixels at
// 300 per inch would give 595.2 points.
constexpr double kA4WidthPoints = testing::kA4Width * 72 / 300.0;
constexpr double kA4HeightPoints = testing::kA4Height * 72 / 300.0;

// One coded page of each kind. Both documents and the input files of cat are made from these same
// two strings, so the two sides of the comparison write the same image bytes.
struct CodedPages {
    std::string jpeg;
    std::string group4;
};

// Each page is coded just once, before any timing, so the cost of JPEG and group 4 coding appears
// in neither side's figure.
CodedPages codePages()
{
    const auto jpeg = encodeJpeg(testing::makePage(testing::kA4Width, testing::kA4Height, 300, true), 75);
    const auto group4 = encodeGroup4(testing::makeBitonalPage(testing::kA4Width, testing::kA4Height, 300));
    return {std::string(jpeg.begin(), jpeg.end()), std::string(group4.begin(), group4.end())};
}

// Even indexes get the JPEG page and odd ones the group 4 page, so 100 pages hold 50 of each and
// 10 pages hold 5 of each. The order matches the list of inputs that main builds for cat.
void addPages(kf::pdf::PdfDocument& doc, const CodedPages& pages, int count)
{
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0)
            doc.addEncodedPage(kf::pdf::ImageKind::Dct, kA4WidthPoints, kA4HeightPoints, testing::kA4Width,
                               testing::kA4Height, {{pages.jpeg}});
        else
            doc.addEncodedPage(kf::pdf::ImageKind::Ccitt, kA4WidthPoints, kA4HeightPoints, testing::kA4Width,
                               testing::kA4Height, {{pages.group4}});
    }
}

void catAndSync(const std::vector<std::string>& inputs, const fs::path& output)
{
    // The open below uses O_EXCL and fails on an existing file, so the output of the previous
    // round has to go first. On the first round there is nothing to remove, which is no error.
    fs::remove(output);
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    kf::bench::require(fd >= 0, "cat output");
    std::vector<std::string> arguments{"cat"};
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    const int pid = kf::testing::startProgram(arguments, -1, fd);
    ::close(fd);
    // The sync must come after cat has ended; otherwise it could flush a file that is still
    // growing.
    kf::bench::require(kf::testing::waitProgram(pid) == 0, "cat ran");
    kf::bench::runOrThrow({"sync", "--data", output.string()});
}

// Peak resident memory in KiB of a child that saves doc.
long peakKibOfSave(const kf::pdf::PdfDocument& doc, const fs::path& target)
{
    fs::remove(target);
    // The caller has already built the document, so the child's own action is the save alone.
    return kf::bench::peakKibOfChild([&] { kf::pdf::saveDocument(doc, target); }, "the child saved");
}

} // namespace

int main()
{
    return kf::bench::runBenchmark([] {
        kf::testing::TempRoot root;
        const CodedPages pages = codePages();
        const fs::path jpegFile = root.path() / "page.jpg";
        const fs::path group4File = root.path() / "page.g4";
        kf::core::writeFileAtomically(jpegFile, pages.jpeg);
        kf::core::writeFileAtomically(group4File, pages.group4);
        std::vector<std::string> inputs;
        for (int i = 0; i < 100; ++i) inputs.push_back((i % 2 == 0 ? jpegFile : group4File).string());

        kf::pdf::PdfDocument hundred;
        hundred.options.Compatibility = PDFCOMPAT_14;
        addPages(hundred, pages, 100);
        const fs::path ours = root.path() / "ours.pdf";
        const fs::path theirs = root.path() / "cat.bin";
        // Both actions remove their old output inside the timed part, so each side pays for that
        // as well. The files of the last round stay in place for the checks below.
        const auto times = kf::bench::bestTimes(
            5, [&] { fs::remove(ours); kf::pdf::saveDocument(hundred, ours); }, [&] { catAndSync(inputs, theirs); });

        int status = -1;
        const std::string count = kf::testing::programOutput({"qpdf", "--show-npages", ours.string()}, &status);
        kf::bench::require(status == 0 && count == "100\n", "the PDF has 100 pages");
        // The sizes are unsigned, so a PDF smaller than the coded bytes would wrap to a huge
        // number here. The first comparison in the next check rejects that case; the second allows
        // on average less than 1024 bytes per page.
        const auto overhead = fs::file_size(ours) - fs::file_size(theirs);
        kf::bench::require(fs::file_size(ours) > fs::file_size(theirs) && overhead < 100 * 1024,
                           "the PDF holds the coded bytes and little more");
        std::printf("pages: %zu bytes coded, PDF %zu bytes more\n", static_cast<std::size_t>(fs::file_size(theirs)),
                    static_cast<std::size_t>(overhead));
        kf::bench::report("pdf save 100 A4 pages", times, "cat + sync --data", 1.5);

        // The same mix of pages at a tenth of the count gives the baseline for memory.
        kf::pdf::PdfDocument ten;
        ten.options.Compatibility = PDFCOMPAT_14;
        addPages(ten, pages, 10);
        const long peakTen = peakKibOfSave(ten, root.path() / "ten.pdf");
        const long peakHundred = peakKibOfSave(hundred, root.path() / "hundred.pdf");
        // The difference cancels what both children need whatever the page count: peaks of 9000
        // and 9500 KiB would give a growth of 500. A missed target is only printed and throws
        // nothing.
        const long growth = peakHundred - peakTen;
        std::printf("pdf save peak memory   10 pages %ld KiB   100 pages %ld KiB   growth %ld KiB (target <= 2048: %s)\n",
                    peakTen, peakHundred, growth, growth <= 2048 ? "met" : "MISSED");
    });
}
