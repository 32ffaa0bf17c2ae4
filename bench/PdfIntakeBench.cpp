// Making a PDF of A4 300 dpi page files through the PDF writer's interface (PDF 1.4, no-loss quality),
// beside the Debian tools doing the same work in the same run:
//   bitonal  50 Group 4 TIFFs (one strip, white 0)   ours against img2pdf of the same files
//   colour   50 BMP files as a scan job leaves them  ours (read, JPEG quality 95, write) against
//                                                    cjpeg -quality 95 of each page's pixels (from a PPM
//                                                    file, the input cjpeg reads fastest), then img2pdf
// Both sides flush their file to the disk (sync --data after the tools). Both outputs are checked first:
// page count, filters and pixel sizes from pdfimages -list, and pdftoppm renders of two pages (equal for
// bitonal pages, within a PSNR floor for colour). Then the peak memory of a child that writes 100 pages
// against one that writes 10.
//
// The targets stand against the work each page cannot do without, measured in the same run; the anchors
// above are printed beside them for scale:
// - bitonal: our writer decodes every Group 4 page before its strips go into the document unchanged, so
//   that a damaged page fails rather than passing into the document (img2pdf copies the strips unread).
//   libtiff's decoding of the 50 pages, by tiffinfo -D in one process, alone takes 0.5 to 0.8 of
//   img2pdf's whole run on a loaded 8-core machine: 0.25 of img2pdf lies below that floor. Target: at
//   most 1.5 times tiffinfo -D (opening each file, copying its strips and writing the document on top of
//   the decode).
// - colour: libjpeg-turbo's encoding at quality 95 of the pages' pixels, already in memory, alone takes
//   0.3 to 0.45 of cjpeg and img2pdf together: 0.5 of the anchor leaves nothing beyond the floor on a
//   loaded machine. Target: at most 1.35 times that encoding (the page read from its file and the
//   document written on top of it). Our writer reads each page's 26 MB in bands straight into the
//   encoder and hands the JPEG to its image store in parts, so that neither is ever whole in memory;
//   what stays above the floor is mostly the save, which copies the 110 MB of JPEG from the store into
//   the document (0.1 s) and flushes them to the disk (0.2 to 0.35 s): 0.2 to 0.25 of the encoding.
#include "bench/BenchSupport.h"
#include "interfaces/IPageBinderConverter.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/Bmp.h"
#include "platform/image/ImageFile.h"
#include "platform/image/Jpeg.h"
#include "platform/image/Tiff.h"
#include "platform/image/testing/ImageTesting.h"

#include <cstdio>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace kf::image;

constexpr int kPages = 50;
// Distinct pages behind the 50 files of each kind (the others are hard links): the generator is slow
// and 50 colour BMPs of 26 MB would take 1.3 GB.
constexpr int kDistinct = 5;
// JPEG at quality 95 of the same page by libjpeg-turbo on both sides: the renders differ only by the
// encoders' choices; measured above 45 dB, floor 40.
constexpr double kColourFloor = 40;
constexpr double kBitonalTarget = 1.5;   // ours / tiffinfo -D
constexpr double kColourTarget = 1.35;   // ours / the encoding of the pixels in memory

// The page files of one kind; colour pages also as PPM files of the same pixels (extension .ppm).
std::vector<fs::path> writePages(const fs::path& folder, bool colour)
{
    fs::create_directories(folder);
    std::vector<fs::path> files;
    for (int i = 0; i < kPages; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, colour ? "page%03d.bmp" : "page%03d.tif", i + 1);
        files.push_back(folder / name);
        if (i >= kDistinct) {
            const fs::path& same = files[static_cast<std::size_t>(i % kDistinct)];
            fs::create_hard_link(same, files.back());
            if (colour) fs::create_hard_link(fs::path(same).replace_extension(".ppm"), fs::path(files.back()).replace_extension(".ppm"));
            continue;
        }
        // Pages differ by a few columns of width, so a page out of place would show.
        const int width = testing::kA4Width - 8 * i;
        if (colour) {
            const Bitmap page = testing::makePage(width, testing::kA4Height, 300, true);
            writeBmp(files.back(), page);
            kf::bench::writePnm(fs::path(files.back()).replace_extension(".ppm"), page);
        } else {
            writeTiff(files.back(), testing::makeBitonalPage(width, testing::kA4Height, 300),
                      {.compression = TiffCompression::Group4});
        }
    }
    return files;
}

void writeWithConverter(const std::vector<fs::path>& pages, const fs::path& output)
{
    fs::remove(output);
    ComPtr<IPageBinderConverter> converter;
    kf::bench::require(SUCCEEDED(CoCreateInstance(CLSID_PDFConverter, nullptr, CLSCTX_ALL, IPageBinderConverter::iid,
                                                  converter.putVoid())),
                       "the PDF writer is registered");
    kf::bench::require(converter->SetOptions({PDFCOMPAT_14, PDFSTANDARD, PDFUSEDEFLATE, PDFQUALITY_NOLOSS}) == S_OK,
                       "options");
    for (const auto& page : pages) kf::bench::require(converter->AddImage(page.string()) == S_OK, "page " + page.string());
    kf::bench::require(converter->SaveDocument(output.string()) == S_OK, "save " + output.string());
}

void img2pdf(const std::vector<fs::path>& inputs, const fs::path& output)
{
    fs::remove(output);
    std::vector<std::string> arguments{"img2pdf", "-o", output.string()};
    for (const auto& input : inputs) arguments.push_back(input.string());
    kf::bench::runOrThrow(arguments);
    kf::bench::runOrThrow({"sync", "--data", output.string()});
}

std::vector<fs::path> cjpegEach(const std::vector<fs::path>& pages, const fs::path& folder)
{
    fs::create_directories(folder);
    std::vector<fs::path> jpegs;
    for (const auto& page : pages) {
        jpegs.push_back(folder / page.filename().replace_extension(".jpg"));
        kf::bench::runOrThrow({"cjpeg", "-quality", "95", "-outfile", jpegs.back().string(), fs::path(page).replace_extension(".ppm").string()});
    }
    return jpegs;
}

// The floor of the bitonal pages: libtiff decoding every page, in one process.
void decodeEach(const std::vector<fs::path>& pages)
{
    std::vector<std::string> arguments{"tiffinfo", "-D"};
    for (const auto& page : pages) arguments.push_back(page.string());
    kf::bench::runOrThrow(arguments);
}

// The floor of the colour pages: each page's pixels coded as the writer codes them (no-loss quality:
// JPEG quality 95), from memory.
void encodeEach(const std::vector<Bitmap>& distinct)
{
    std::size_t bytes = 0;
    for (int i = 0; i < kPages; ++i) bytes += encodeJpeg(distinct[static_cast<std::size_t>(i % kDistinct)], 95).size();
    kf::bench::require(bytes > 0, "the pages were coded");
}

// Lines of `pdfimages -list` without the columns that differ by writer (object numbers, sizes).
std::vector<std::string> imageList(const fs::path& pdf)
{
    int status = -1;
    const std::string text = kf::testing::programOutput({"pdfimages", "-list", pdf.string()}, &status);
    kf::bench::require(status == 0, "pdfimages -list " + pdf.string());
    std::vector<std::string> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        if (words.size() < 10 || words[2] != "image") continue;
        // page, type, width, height, colour, components, bits, encoding
        rows.push_back(words[0] + " " + words[2] + " " + words[3] + "x" + words[4] + " " + words[5] + " " + words[6] +
                       " " + words[7] + " " + words[8]);
    }
    return rows;
}

// Page rendered to width x height pixels: cjpeg gives a JPEG of PPM pixels no resolution, so img2pdf's
// pages of its JPEGs have another size than ours, and a render at 300 dpi would differ in size.
Bitmap renderPage(const fs::path& pdf, int page, int width, int height)
{
    const fs::path prefix = pdf.parent_path() / (pdf.stem().string() + "-p" + std::to_string(page));
    kf::bench::runOrThrow({"pdftoppm", "-png", "-scale-to-x", std::to_string(width), "-scale-to-y",
                           std::to_string(height), "-f", std::to_string(page), "-l", std::to_string(page), "-singlefile",
                           pdf.string(), prefix.string()});
    return readImage(prefix.string() + ".png");
}

void checkEquivalent(const fs::path& ours, const fs::path& theirs, const char* encoding, bool lossless)
{
    const auto ourList = imageList(ours);
    kf::bench::require(ourList.size() == kPages, std::string("our PDF lists ") + std::to_string(ourList.size()) + " images");
    kf::bench::require(ourList == imageList(theirs), "both PDFs list the same pages, filters and sizes");
    kf::bench::require(ourList.front().find(encoding) != std::string::npos, std::string("pages coded as ") + encoding);
    for (const int page : {1, 2}) {
        const int width = testing::kA4Width - 8 * (page - 1);
        const Bitmap a = renderPage(ours, page, width, testing::kA4Height);
        const Bitmap b = renderPage(theirs, page, width, testing::kA4Height);
        if (lossless)
            kf::bench::require(testing::sameColours(a, b), "page " + std::to_string(page) + " renders the same");
        else
            kf::bench::require(testing::psnr(a, b) >= kColourFloor, "page " + std::to_string(page) + " within the floor");
    }
}

// Peak resident memory in KiB of a child that writes pages into one PDF.
long peakKibOfWriting(const std::vector<fs::path>& pages, const fs::path& output)
{
    return kf::bench::peakKibOfChild([&] { writeWithConverter(pages, output); }, "the child wrote its PDF");
}

} // namespace

int main()
{
    return kf::bench::runBenchmark([] {
        kf::testing::TempRoot root;
        kf::bench::require(kf::testing::runProgram({KF_REGSVR, KF_PAGEBINDER_MODULE}) == 0, "registering PageBinder");
        const auto bitonal = writePages(root.path() / "bitonal", false);
        const auto colour = writePages(root.path() / "colour", true);

        const fs::path oursBitonal = root.path() / "ours-bitonal.pdf";
        const fs::path theirsBitonal = root.path() / "img2pdf-bitonal.pdf";
        writeWithConverter(bitonal, oursBitonal);
        img2pdf(bitonal, theirsBitonal);
        checkEquivalent(oursBitonal, theirsBitonal, "ccitt", true);
        const auto bitonalTimes = kf::bench::bestTimes(
            3, [&] { writeWithConverter(bitonal, oursBitonal); }, [&] { img2pdf(bitonal, theirsBitonal); });
        const auto bitonalFloor = kf::bench::bestTimes(3, [&] { writeWithConverter(bitonal, oursBitonal); }, [&] { decodeEach(bitonal); });
        kf::bench::report("pdf intake 50 G4 TIFF A4 300 dpi", bitonalFloor, "tiffinfo -D", kBitonalTarget);
        std::printf("  for scale: img2pdf %.3f s (ours %.3f s), ratio ours/img2pdf %.2f\n", bitonalTimes.theirs, bitonalTimes.ours,
                    bitonalTimes.ours / bitonalTimes.theirs);

        const fs::path oursColour = root.path() / "ours-colour.pdf";
        const fs::path theirsColour = root.path() / "img2pdf-colour.pdf";
        const fs::path jpegFolder = root.path() / "cjpeg";
        writeWithConverter(colour, oursColour);
        img2pdf(cjpegEach(colour, jpegFolder), theirsColour);
        checkEquivalent(oursColour, theirsColour, "jpeg", false);
        const auto colourTimes = kf::bench::bestTimes(
            3, [&] { writeWithConverter(colour, oursColour); },
            [&] { img2pdf(cjpegEach(colour, jpegFolder), theirsColour); });
        std::vector<Bitmap> distinct;
        for (int i = 0; i < kDistinct; ++i) distinct.push_back(readImage(colour[static_cast<std::size_t>(i)]));
        const auto colourFloor = kf::bench::bestTimes(3, [&] { writeWithConverter(colour, oursColour); }, [&] { encodeEach(distinct); });
        distinct.clear();
        kf::bench::report("pdf intake 50 BMP colour A4 300 dpi q95", colourFloor, "JPEG q95 from memory", kColourTarget);
        std::printf("  for scale: cjpeg -quality 95 + img2pdf %.3f s (ours %.3f s), ratio ours/anchor %.2f\n", colourTimes.theirs,
                    colourTimes.ours, colourTimes.ours / colourTimes.theirs);

        std::vector<fs::path> ten, hundred;
        for (int i = 0; i < kPages; ++i) {
            const auto index = static_cast<std::size_t>(i);
            hundred.push_back(bitonal[index]);
            hundred.push_back(colour[index]);
            if (i < 5) {
                ten.push_back(bitonal[index]);
                ten.push_back(colour[index]);
            }
        }
        const long peakTen = peakKibOfWriting(ten, root.path() / "ten.pdf");
        const long peakHundred = peakKibOfWriting(hundred, root.path() / "hundred.pdf");
        const long growth = peakHundred - peakTen;
        std::printf("pdf intake peak memory   10 pages %ld KiB   100 pages %ld KiB   growth %ld KiB (target <= 4096: %s)\n",
                    peakTen, peakHundred, growth, growth <= 4096 ? "met" : "MISSED");
    });
}
