// Deskew and crop of 50 scanned sheets: the enhancement engines' straightening and crop to the paper
// against unpaper's mask detection, deskew and wipes (its filters for dark areas, noise, blur and grey
// areas off: they are no part of deskew and crop, and its black filter would wipe the block), on the
// same pixels in the same run, page by page in turn. The sheets are the virtual scanner's A4 at 300 dpi in
// grey, turned by 0.3 to 5 degrees either way, on a dark scanner background. Each side reads the page
// file and writes its result (ours BMP, unpaper PGM). The skew each leaves is measured on the colour
// block's edges; ours must leave at most 0.1 degrees on every page before the times count.
#include "bench/BenchSupport.h"
#include "outside/standins/PageEnhance.h"
#include "outside/virtualscanner/PageGenerator.h"
#include "outside/virtualscanner/testing/BlockSkew.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/Bmp.h"
#include "platform/image/ImageFile.h"
#include "platform/image/testing/ImageTesting.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fs = std::filesystem;
using kf::image::Bitmap;

namespace {

constexpr double kSkews[] = {0.3, -0.3, 0.5, -0.5, 1, -1, 2, -2, 5, -5};
constexpr int kDefaultPages = 50;
constexpr double kMostResidual = 0.1;
constexpr double kTimeTarget = 0.5;  // ours / unpaper
constexpr int kDpi = 300;
constexpr int kPaperWidth = 2480, kPaperHeight = 3508;
constexpr int kMargin = 150;  // the dark background beside and below the sheet

Bitmap scannedSheet(double skew, unsigned seed)
{
    kf::virtualscanner::PageSpec spec;
    spec.width = kPaperWidth + 2 * kMargin;
    spec.height = kPaperHeight + kMargin;
    spec.paperWidth = kPaperWidth;
    spec.paperHeight = kPaperHeight;
    spec.xResolution = spec.yResolution = kDpi;
    spec.skewDegrees = skew;
    spec.blackBackground = true;
    spec.seed = seed;
    spec.sheet = static_cast<int>(seed);
    const auto rendered = kf::virtualscanner::RenderedPage::render(spec);
    Bitmap page(rendered.width(), rendered.height(), 8);
    page.setResolution(kDpi, kDpi);
    for (int y = 0; y < rendered.height(); ++y) rendered.convertRow(y, kf::devicekit::ColourMode::Grey, page.row(y));
    return page;
}

// The skew left on a result, measured with the dark background made white (the block is looked for as the
// one large dark area); a number far outside the table when the block cannot be found.
double residualOf(const Bitmap& result)
{
    const Bitmap cleaned = kf::standins::enhancePage(result, {.cleanEdges = true}, {});
    const auto block = kf::virtualscanner::testing::findBlock(kf::virtualscanner::testing::greyOf(cleaned));
    return block.isFound ? block.degrees : 99.0;
}

struct Figures {
    double seconds = 0;
    double worst = 0;
    double sum = 0;
    void add(double time, double residual)
    {
        seconds += time;
        worst = std::max(worst, std::fabs(residual));
        sum += std::fabs(residual);
    }
};

} // namespace

// An optional argument sets the number of sheets (for a quick look; the figures are for 50).
int main(int argc, char** argv)
{
    const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultPages;
    return kf::bench::runBenchmark([pages] {
        if (!kf::image::testing::hasTool("unpaper")) {
            std::printf("deskew-crop: skipped, needs unpaper\n");
            return;
        }
        kf::testing::TempRoot root;
        const fs::path page = root.path() / "page.bmp", pgm = root.path() / "page.pgm";
        const fs::path ours = root.path() / "ours.bmp", unpapered = root.path() / "unpaper.pgm";
        const fs::path work = root.path() / "work.bmp";
        Figures oursFigures, unpaperFigures;
        for (int i = 0; i < pages; ++i) {
            const double skew = kSkews[i % std::size(kSkews)];
            const Bitmap scanned = scannedSheet(skew, static_cast<unsigned>(i / std::size(kSkews) + 1));
            kf::image::writeImage(page, scanned);
            kf::bench::writePnm(pgm, scanned);

            const double oursSeconds = kf::bench::secondsOf([&] {
                kf::image::writeBmp(ours, kf::standins::enhancePage(kf::image::readImage(page), {.straighten = true, .crop = true}, work));
            });
            const double oursResidual = residualOf(kf::image::readImage(ours));
            kf::bench::require(std::fabs(oursResidual) <= kMostResidual,
                               "the sheet turned " + std::to_string(skew) + " keeps " + std::to_string(oursResidual) + " degrees");
            oursFigures.add(oursSeconds, oursResidual);

            const double unpaperSeconds = kf::bench::secondsOf(
                [&] { kf::bench::runOrThrow({"unpaper", "--overwrite", "--no-blackfilter", "--no-noisefilter", "--no-blurfilter",
                                          "--no-grayfilter", "--type", "pgm", pgm.string(), unpapered.string()}); });
            unpaperFigures.add(unpaperSeconds, residualOf(kf::bench::readPnm(unpapered)));
        }
        std::printf("deskew-crop: %d sheets, A4 grey at %d dpi on a dark background, turned by +-0.3, 0.5, 1, 2 and 5 degrees\n",
                    pages, kDpi);
        std::printf("  residual skew, degrees: ours worst %.3f mean %.3f   unpaper worst %.3f mean %.3f\n", oursFigures.worst,
                    oursFigures.sum / pages, unpaperFigures.worst, unpaperFigures.sum / pages);
        kf::bench::report("deskew + crop, " + std::to_string(pages) + " A4 pages", {oursFigures.seconds, unpaperFigures.seconds}, "unpaper", kTimeTarget);
    });
}
