// A searchable PDF of 10 A4 300 dpi pages (5 grey, 5 colour, PNG) through the OCR SDK stand-in, with and
// without MRC, against ocrmypdf with the same language and --output-type pdf on the same pages (handed to
// it as one image PDF, made beforehand by img2pdf and not timed). Both engines use every usable core.
// Counted only when both documents have the 10 pages; prints the times, the sizes and each document's word
// accuracy against the drawn text (difflib ratio over the words pdftotext reads). Targets: time ours/anchor
// <= 1.0; size with MRC ours/anchor <= 1.0.
// Then where the invisible words lie, on a straight page and one turned 1.5 degrees (36 words each): the
// share of the words pdftotext finds within 2 pt of their box on the page as Tesseract reads it, and the
// pairs of word boxes that overlap, ours against ocrmypdf on the same pages. Targets: share ours >= anchor,
// overlapping pairs ours <= anchor.
#include "bench/BenchSupport.h"
#include "outside/ocrsdk/testing/OcrSdkTesting.h"
#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/testing/ImageTesting.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kf::ocrsdk::testing;
using kf::devicekit::ColourMode;

namespace {

constexpr unsigned kPages = 10;
constexpr double kTimeTarget = 1.0;
constexpr double kSizeTarget = 1.0;

int pageCount(const fs::path& pdf)
{
    const auto info = kf::image::testing::runTool({"qpdf", "--show-npages", pdf.string()});
    kf::bench::require(info.exitCode == 0, "qpdf reads " + pdf.string() + ": " + info.output);
    return std::stoi(info.output);
}

double wordAccuracy(const fs::path& pdf, const std::vector<std::string>& truth, const fs::path& scratch)
{
    kf::bench::runOrThrow({"pdftotext", pdf.string(), scratch.string()});
    return wordRatio(truth, wordsOf(kf::core::readFile(scratch)));
}

const char* verdict(double ratio, double target) { return ratio <= target ? "met" : "MISSED"; }

// Word boxes this far from the word's box on the page count as placed; neighbours' boxes that share more
// than this of the smaller one overlap.
constexpr double kPlacedPoints = 2;
constexpr double kOverlapShare = 0.05;

struct Placement {
    int words = 0;    // words on the pages
    int placed = 0;   // found within kPlacedPoints of their box
    int overlapping = 0;
};

void measurePlacement(const fs::path& pdf, const std::vector<WordBox>& truth, Placement& into)
{
    const auto boxes = wordBoxes(pdf);
    into.words += static_cast<int>(truth.size());
    for (const auto& word : truth) {
        const bool isPlaced = std::any_of(boxes.begin(), boxes.end(), [&](const WordBox& box) {
            return box.text == word.text && edgeOffset(box, word) <= kPlacedPoints;
        });
        into.placed += isPlaced ? 1 : 0;
    }
    for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = i + 1; j < boxes.size(); ++j)
            into.overlapping += overlapShare(boxes[i], boxes[j]) > kOverlapShare ? 1 : 0;
}

// Our searchable PDF and ocrmypdf's of the word pages, measured.
void comparePlacement(const Sdk& sdk, const fs::path& folder)
{
    Placement ours, theirs;
    for (const double degrees : {0.0, 1.5}) {
        const std::string name = degrees == 0 ? "straight" : "turned";
        const fs::path page = folder / (name + ".png");
        writeWordPage(page, degrees);
        const auto truth = recognisedWordBoxes(page, 300);
        const fs::path mine = folder / (name + "-ours.pdf");
        kf::bench::require(sdk.convert(0, {page}, mine, "Converters.Text.PDFImageOnText") == REC_OK,
                           "our searchable PDF of the word page: " + sdk.lastErrorText());
        const fs::path scan = folder / (name + "-scan.pdf");
        const fs::path anchor = folder / (name + "-ocrmypdf.pdf");
        kf::bench::runOrThrow({"img2pdf", "-o", scan.string(), page.string()});
        kf::bench::runOrThrow({"ocrmypdf", "-q", "-l", "eng", "--output-type", "pdf", scan.string(), anchor.string()});
        measurePlacement(mine, truth, ours);
        measurePlacement(anchor, truth, theirs);
    }
    const double oursShare = static_cast<double>(ours.placed) / ours.words;
    const double theirShare = static_cast<double>(theirs.placed) / theirs.words;
    std::printf("searchable-pdf word places  2 pages (straight, 1.5 degrees) x36 words   within %.0f pt: ours %.2f   "
                "ocrmypdf %.2f (target ours >= anchor: %s)   overlapping pairs: ours %d   ocrmypdf %d (target ours <= anchor: %s)\n",
                kPlacedPoints, oursShare, theirShare, oursShare >= theirShare ? "met" : "MISSED", ours.overlapping,
                theirs.overlapping, ours.overlapping <= theirs.overlapping ? "met" : "MISSED");
}

} // namespace

int main()
{
    return kf::bench::runBenchmark([] {
        if (!kf::image::testing::hasTool("ocrmypdf")) {
            std::printf("searchable-pdf: skipped, needs ocrmypdf (Debian package ocrmypdf)\n");
            return;
        }
        kf::testing::TempRoot root;
        const fs::path pages = root.path() / "pages";
        fs::create_directories(pages);
        std::vector<fs::path> files;
        std::vector<std::string> truth;
        std::vector<std::string> img2pdf{"img2pdf", "-o", (root.path() / "scan.pdf").string()};
        for (unsigned i = 1; i <= kPages; ++i) {
            files.push_back(pages / ("page" + std::to_string(i) + ".png"));
            const auto lines = writePageFile(files.back(), PageFormat::Png, i <= kPages / 2 ? ColourMode::Grey : ColourMode::Colour,
                                             {100 + i});
            for (const auto& line : lines.front())
                for (auto& word : wordsOf(line)) truth.push_back(word);
            img2pdf.push_back(files.back().string());
        }
        kf::bench::runOrThrow(img2pdf);

        const Sdk sdk(op16Folder());
        kf::bench::require(sdk.isComplete(), "the staged OP16 SDK has every entry");
        kf::bench::require(sdk.initPlus(nullptr, nullptr) == REC_OK, "the engine starts");
        const fs::path whole = root.path() / "ours.pdf";
        const fs::path mixed = root.path() / "ours-mrc.pdf";
        RECERR rc = REC_OK;
        const double oursWhole = kf::bench::secondsOf([&] { rc = sdk.convert(0, files, whole, "Converters.Text.PDFImageOnText"); });
        kf::bench::require(rc == REC_OK, "our searchable PDF: " + sdk.lastErrorText());
        kf::bench::require(sdk.setInt(0, "Converters.Text.PDFImageOnText.UseMRC", 2) == REC_OK, "MRC is set");
        const double oursMixed = kf::bench::secondsOf([&] { rc = sdk.convert(0, files, mixed, "Converters.Text.PDFImageOnText"); });
        kf::bench::require(rc == REC_OK, "our searchable PDF with MRC: " + sdk.lastErrorText());
        kf::bench::require(sdk.setInt(0, "Converters.Text.PDFImageOnText.UseMRC", 0) == REC_OK, "MRC is unset");
        comparePlacement(sdk, root.path());
        sdk.quitPlus();

        const fs::path anchor = root.path() / "ocrmypdf.pdf";
        const double theirs = kf::bench::secondsOf([&] {
            kf::bench::runOrThrow({"ocrmypdf", "-q", "-l", "eng", "--output-type", "pdf", (root.path() / "scan.pdf").string(),
                                   anchor.string()});
        });
        for (const auto& pdf : {whole, mixed, anchor})
            kf::bench::require(pageCount(pdf) == static_cast<int>(kPages), pdf.filename().string() + " has every page");

        const fs::path scratch = root.path() / "words.txt";
        const double sizeWhole = static_cast<double>(fs::file_size(whole)) / 1e6;
        const double sizeMixed = static_cast<double>(fs::file_size(mixed)) / 1e6;
        const double sizeTheirs = static_cast<double>(fs::file_size(anchor)) / 1e6;
        std::printf("searchable-pdf time  A4 300 dpi x%u (5 grey, 5 colour)   ours %.1f s   with MRC %.1f s   ocrmypdf %.1f s   "
                    "ratio ours/anchor %.2f, with MRC %.2f, lower is better (target <= %.2f: %s)\n",
                    kPages, oursWhole, oursMixed, theirs, oursWhole / theirs, oursMixed / theirs, kTimeTarget,
                    verdict(std::max(oursWhole, oursMixed) / theirs, kTimeTarget));
        std::printf("searchable-pdf size  ours %.2f MB   with MRC %.2f MB   ocrmypdf %.2f MB   ratio ours/anchor %.2f, "
                    "with MRC %.2f, lower is better (target with MRC <= %.2f: %s)\n",
                    sizeWhole, sizeMixed, sizeTheirs, sizeWhole / sizeTheirs, sizeMixed / sizeTheirs, kSizeTarget,
                    verdict(sizeMixed / sizeTheirs, kSizeTarget));
        std::printf("searchable-pdf word accuracy against the drawn text   ours %.3f   with MRC %.3f   ocrmypdf %.3f\n",
                    wordAccuracy(whole, truth, scratch), wordAccuracy(mixed, truth, scratch), wordAccuracy(anchor, truth, scratch));
        std::fflush(stdout);
    });
}
