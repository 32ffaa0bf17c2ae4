// The deskew filter on the angle table: the virtual scanner's A4 sheet turned by 0.3, 0.5, 1, 2 and 5
// degrees either way, scanned as a job scans it for the filter (the window half an inch wider, white
// around the paper), in colour, grey and black and white. Each page file is straightened in place by the
// filter (one filter object per mode, as a job has one), by ImageMagick's convert -deskew 40% and by
// unpaper's deskew alone (scanning from the top and the bottom edges of one mask, the whole page), each
// from the same pixels, in the same run, page by page in turn. The skew each leaves is measured on the
// colour block's edges; ours must leave at most 0.1 degrees on every page before the times count. The
// tools' times include their process start; ours is a page in a running scan process. Then the peak
// memory of a process straightening a colour page against one that reads and writes it unchanged.
#include "bench/BenchSupport.h"
#include "imaging/FilterBox/CImgFilter.h"
#include "imaging/FilterBox/CImgLibrary.h"
#include "imaging/FilterBox/PageBitmap.h"
#include "outside/virtualscanner/PageGenerator.h"
#include "outside/virtualscanner/testing/BlockSkew.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/ImageFile.h"
#include "platform/image/testing/ImageTesting.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

using namespace kf::filterbox;
namespace fs = std::filesystem;
using kf::virtualscanner::testing::findBlock;
using kf::virtualscanner::testing::greyOf;

namespace {

constexpr double kSkews[] = {0.3, -0.3, 0.5, -0.5, 1, -1, 2, -2, 5, -5};
constexpr double kMostResidual = 0.1;
constexpr double kTimeTarget = 0.15;     // ours / ImageMagick per page
constexpr double kUnpaperTarget = 1.0;   // ours / unpaper per page
constexpr double kMemoryTarget = 1.3;    // peak straightening / peak reading and writing the page unchanged
constexpr int kDpi = 300;
constexpr int kPaperWidth = 2480, kPaperHeight = 3508;  // A4 at 300 dpi
constexpr int kBedWidth = 2550;                         // the 8.5 inch feeder

struct Mode {
    const char* name;
    _KFSCANMODE dataType;  // the job's
    int scannedBits;       // the page file's: the filter has a black and white job scanned in grey
};
constexpr Mode kModes[] = {{"colour", KFSCANMODE_COLOR, 24}, {"grey", KFSCANMODE_GREY, 8}, {"black and white", KFSCANMODE_BITONAL, 8}};

// The job's record for an A4 sheet centred on the feeder, as the scan process hands it to the filter.
_KFSCANINFO jobRecord(const Mode& mode)
{
    _KFSCANINFO job{};
    job.DataType = mode.dataType;
    job.Xresolution = job.Yresolution = kDpi;
    job.ADFBedWidth = 8500;
    job.ADFBedHeight = 14000;
    const int left = (kBedWidth - kPaperWidth) / 2;
    job.Window = {left, 0, left + kPaperWidth, kPaperHeight};
    return job;
}

// The page the virtual scanner gives for the widened window of a job's record, turned by skew degrees.
kf::image::Bitmap scannedPage(const _KFSCANINFO& widened, int bits, double skew)
{
    kf::virtualscanner::PageSpec spec;
    spec.width = widened.WidthPixels;
    spec.height = widened.Lines;
    spec.xResolution = spec.yResolution = kDpi;
    spec.paperWidth = kPaperWidth;
    spec.paperHeight = kPaperHeight;
    spec.skewDegrees = skew;
    const auto page = kf::virtualscanner::RenderedPage::render(spec);
    kf::image::Bitmap bitmap(page.width(), page.height(), bits);
    bitmap.setResolution(kDpi, kDpi);
    for (int y = 0; y < page.height(); ++y)
        page.convertRow(y, bits == 24 ? kf::devicekit::ColourMode::Colour : kf::devicekit::ColourMode::Grey, bitmap.row(y));
    return bitmap;
}

// The skew left on a result, or a number far outside the table when its block cannot be measured.
double residualOf(const kf::image::Bitmap& result)
{
    const auto block = findBlock(greyOf(result));
    return block.isFound ? block.degrees : 99.0;
}

struct ToolFigures {
    double seconds = 0;
    double worstResidual = 0;
};

void account(ToolFigures& figures, double seconds, double residual)
{
    figures.seconds += seconds;
    figures.worstResidual = std::max(figures.worstResidual, std::fabs(residual));
}

// Peak resident memory in KiB of this program started again with arguments; throws when it fails.
long peakKibOfRun(const std::vector<std::string>& arguments)
{
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    kf::bench::require(::wait4(child, &status, 0, &usage) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0,
                       "the measured process ran to its end");
    return usage.ru_maxrss;
}

// The processes whose peak memory is compared: a colour page straightened in place as the filter does it
// for a job, or the same page read and written back unchanged by the filter's own reader and writer.
int straightenInChild(const std::string& how, const fs::path& page)
{
    if (how == "--straighten") {
        const auto filter = CImgFilter::make();
        _KFSCANINFO job = jobRecord(kModes[0]);
        filter->UpdateScanParams(&job);
        return filter->Straighten(page.string(), job.Compression) == S_OK ? 0 : 1;
    }
    WorkingImage image;
    PageInfo info;
    if (LoadImage(page, image, info) != S_OK) return 1;
    info.OutputFormat = info.PixelFormat;
    info.OutputWidth = info.Width;
    info.OutputHeight = info.Height;
    return SaveImage(page, image, info) == S_OK ? 0 : 1;
}

double loadAverage()
{
    double load = 0;
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = 0;
        std::fclose(file);
    }
    return load;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3) return straightenInChild(argv[1], argv[2]);
    return kf::bench::runBenchmark([] {
        if (!kf::image::testing::hasTool("convert") || !kf::image::testing::hasTool("unpaper")) {
            std::printf("deskew: skipped, needs ImageMagick's convert and unpaper\n");
            return;
        }
        kf::testing::TempRoot root;
        const fs::path page = root.path() / "page.bmp", pnm = root.path() / "page.pnm";
        const fs::path ours = root.path() / "ours.bmp", magick = root.path() / "magick.bmp", unpapered = root.path() / "unpaper.pnm";
        std::printf("deskew angle table: A4 at %d dpi turned by +-0.3, 0.5, 1, 2 and 5 degrees; load average %.1f on %ld cores at "
                    "the start\n",
                    kDpi, loadAverage(), sysconf(_SC_NPROCESSORS_ONLN));
        for (const Mode& mode : kModes) {
            const bool isBlackAndWhite = mode.dataType == KFSCANMODE_BITONAL;
            const auto filter = CImgFilter::make();
            _KFSCANINFO job = jobRecord(mode);
            kf::bench::require(filter->UpdateScanParams(&job) == S_OK, "the filter takes the job");
            ToolFigures oursFigures, magickFigures, unpaperFigures;
            const std::string wholePage = "0,0," + std::to_string(job.WidthPixels - 1) + "," + std::to_string(job.Lines - 1);
            std::printf("  %-16s skew:", mode.name);
            for (const double skew : kSkews) std::printf(" %+5.1f", skew);
            std::string oursLine, magickLine, unpaperLine;
            for (const double skew : kSkews) {
                const kf::image::Bitmap scanned = scannedPage(job, mode.scannedBits, skew);
                kf::image::writeImage(page, scanned);
                kf::bench::writePnm(pnm, scanned);

                fs::copy_file(page, ours, fs::copy_options::overwrite_existing);
                HRESULT straightened = E_FAIL;
                const double oursSeconds = kf::bench::secondsOf([&] { straightened = filter->Straighten(ours.string(), job.Compression); });
                kf::bench::require(straightened == S_OK, "Straighten answered S_OK");
                const double oursResidual = residualOf(kf::image::readImage(ours));
                kf::bench::require(std::fabs(oursResidual) <= kMostResidual,
                                   std::string(mode.name) + " page turned " + std::to_string(skew) + " keeps " + std::to_string(oursResidual) +
                                       " degrees");
                account(oursFigures, oursSeconds, oursResidual);

                // The same output as ours: a black and white job's page is thresholded to one bit.
                std::vector<std::string> convert = {"convert", page.string(), "-deskew", "40%"};
                if (isBlackAndWhite) convert.insert(convert.end(), {"-threshold", "75%", "-type", "bilevel"});
                convert.push_back("BMP3:" + magick.string());  // a plain 24-, 8- or 1-bit BMP
                const double magickSeconds = kf::bench::secondsOf([&] { kf::bench::runOrThrow(convert); });
                const double magickResidual = residualOf(kf::image::readImage(magick));
                account(magickFigures, magickSeconds, magickResidual);

                // unpaper's deskew measures its masks: one mask of the whole page, as its own mask scan would
                // leave the block outside the mask it finds around the middle and wipe it.
                const std::vector<std::string> unpaper = {"unpaper", "--overwrite", "--no-blackfilter", "--no-noisefilter",
                    "--no-blurfilter", "--no-grayfilter", "--no-mask-scan", "--mask", wholePage, "--no-mask-center", "--no-border-scan",
                    "--no-border-align", "--no-wipe", "--no-border", "--deskew-scan-direction", "top,bottom", "--type",
                    isBlackAndWhite ? "pbm" : mode.scannedBits == 24 ? "ppm" : "pgm", pnm.string(), unpapered.string()};
                const double unpaperSeconds = kf::bench::secondsOf([&] { kf::bench::runOrThrow(unpaper); });
                const double unpaperResidual = residualOf(kf::bench::readPnm(unpapered));
                account(unpaperFigures, unpaperSeconds, unpaperResidual);

                char cell[16];
                std::snprintf(cell, sizeof cell, " %+5.2f", oursResidual);
                oursLine += cell;
                std::snprintf(cell, sizeof cell, " %+5.2f", magickResidual);
                magickLine += cell;
                std::snprintf(cell, sizeof cell, " %+5.2f", unpaperResidual);
                unpaperLine += cell;
            }
            std::printf("\n    left by ours       %s   (worst %.3f)\n", oursLine.c_str(), oursFigures.worstResidual);
            std::printf("    left by ImageMagick%s   (worst %.3f)\n", magickLine.c_str(), magickFigures.worstResidual);
            std::printf("    left by unpaper    %s   (worst %.3f)\n", unpaperLine.c_str(), unpaperFigures.worstResidual);
            const double pages = static_cast<double>(std::size(kSkews));
            const std::string name = std::string("deskew A4 ") + mode.name + ", per page";
            kf::bench::report(name, {oursFigures.seconds / pages, magickFigures.seconds / pages}, "convert -deskew", kTimeTarget);
            kf::bench::report(name, {oursFigures.seconds / pages, unpaperFigures.seconds / pages}, "unpaper", kUnpaperTarget);
        }

        // Peak memory, each in a process of its own: a colour page turned 2 degrees.
        _KFSCANINFO colourJob = jobRecord(kModes[0]);
        CImgFilter::make()->UpdateScanParams(&colourJob);
        kf::image::writeImage(page, scannedPage(colourJob, 24, 2));
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        fs::copy_file(page, ours, fs::copy_options::overwrite_existing);
        const long plain = peakKibOfRun({self, "--read-write", ours.string()});
        fs::copy_file(page, ours, fs::copy_options::overwrite_existing);
        const long straightening = peakKibOfRun({self, "--straighten", ours.string()});
        const double ratio = static_cast<double>(straightening) / static_cast<double>(plain);
        std::printf("deskew peak memory, colour A4 page: straightened %ld KiB, read and written unchanged %ld KiB, ratio %.2f, lower is "
                    "better (target <= %.2f: %s)\n",
                    straightening, plain, ratio, kMemoryTarget, ratio <= kMemoryTarget ? "met" : "MISSED");
        std::printf("load average %.1f at the end\n", loadAverage());
    });
}
