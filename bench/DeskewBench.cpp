// One A4 300 dpi grey page of dense text on white, turned 3 degrees clockwise, straightened in place by
// the deskew filter against ImageMagick's "convert -deskew 40%" and unpaper with every filter but its
// deskew turned off. The residual skew of each result is measured on the left edge of the text column,
// where every line starts at the same column. unpaper keeps its mask scan: its deskew measures the masks.
#include "bench/BenchSupport.h"
#include "imaging/FilterBox/CImgFilter.h"
#include "imaging/FilterBox/CImgLibrary.h"
#include "imaging/FilterBox/DeskewImage.h"
#include "imaging/FilterBox/PageBitmap.h"
#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/ImageFile.h"
#include "platform/image/testing/ImageTesting.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>
#include <cstdio>
#include <random>
#include <string>

using namespace kf::filterbox;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 2480, kHeight = 3508, kDpi = 300;
constexpr double kSkew = 3.0;
constexpr int kTextLeft = 250;

// Lines of word-like dark bars, every line starting at kTextLeft, the right ends ragged; then the page is
// turned clockwise about its centre and cut back to the page's size.
WorkingImage denseTextPage()
{
    WorkingImage page(kWidth, kHeight, 1, 1, 255);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> word(40, 200), rightEnd(1900, 2230);
    for (int top = 300; top + 28 < 3200; top += 50) {
        const int end = rightEnd(random);
        for (int x = kTextLeft; x < end;) {
            const int length = std::min(word(random), end - x);
            page.draw_rectangle(x, top, x + length - 1, top + 27, &std::array<unsigned char, 1>{30}[0]);
            x += length + 20;
        }
    }
    RotateImage(page, kSkew);
    const int x0 = (page.width() - kWidth) / 2, y0 = (page.height() - kHeight) / 2;
    page.crop(x0, y0, x0 + kWidth - 1, y0 + kHeight - 1);
    return page;
}

// The slope of the text column's left edge in degrees (clockwise skew positive): a line fitted through
// the leftmost dark pixel of every row that has one in its left half, refitted three times on the points
// within 3 pixels of the line before (rows that meet a line's top or bottom edge before its start).
double leftEdgeSkew(const WorkingImage& image)
{
    std::vector<std::pair<double, double>> points;  // (row, column)
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width() / 2; ++x)
            if (image(x, y) < 128) {
                points.emplace_back(y, x);
                break;
            }
    double a = 0, b = 0;
    for (int pass = 0; pass < 4; ++pass) {
        long double n = 0, sy = 0, sx = 0, syy = 0, sxy = 0;
        for (const auto& [y, x] : points) {
            if (pass > 0 && std::fabs(x - (a + b * y)) > (pass == 1 ? 20 : 3)) continue;
            n += 1, sy += y, sx += x, syy += y * y, sxy += x * y;
        }
        b = static_cast<double>((n * sxy - sx * sy) / (n * syy - sy * sy));
        a = static_cast<double>((sx - b * sy) / n);
        if (pass == 0) {
            // Start from the column's leftmost points: the median column of the rows sets the line.
            std::vector<double> xs;
            for (const auto& point : points) xs.push_back(point.second);
            std::nth_element(xs.begin(), xs.begin() + static_cast<long>(xs.size() / 10), xs.end());
            b = 0;
            a = xs[xs.size() / 10];
            // Keep only the points near the leftmost tenth, whatever their row.
            std::vector<std::pair<double, double>> near;
            for (const auto& point : points)
                if (point.second < a + 200) near.push_back(point);
            points.swap(near);
            n = 0, sy = 0, sx = 0, syy = 0, sxy = 0;
            for (const auto& [y, x] : points) n += 1, sy += y, sx += x, syy += y * y, sxy += x * y;
            b = static_cast<double>((n * sxy - sx * sy) / (n * syy - sy * sy));
            a = static_cast<double>((sx - b * sy) / n);
        }
    }
    // A clockwise turn moves the lower line starts to the left: x falls as y grows.
    return -std::atan(b) * 180.0 / M_PI;
}

double residualOf(const fs::path& file)
{
    const kf::image::Bitmap page = kf::image::readImage(file);
    WorkingImage image(static_cast<unsigned>(page.width()), static_cast<unsigned>(page.height()), 1, 1);
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const std::uint8_t* row = page.row(y);
            image(x, y) = page.bitsPerPixel() == 8 ? row[x] : row[x * (page.bitsPerPixel() / 8)];
        }
    return leftEdgeSkew(image);
}

} // namespace

int main()
{
    return kf::bench::runBenchmark([] {
        const bool haveConvert = kf::image::testing::hasTool("convert");
        const bool haveUnpaper = kf::image::testing::hasTool("unpaper");
        if (!haveConvert) {
            std::printf("deskew: skipped, ImageMagick's convert is not installed\n");
            return;
        }
        kf::testing::TempRoot root;
        const fs::path page = root.path() / "page.bmp";
        const WorkingImage skewed = denseTextPage();
        PageInfo info;
        info.XDpi = info.YDpi = kDpi;
        info.OutputFormat = PixelFormat8bppIndexed;
        info.OutputWidth = kWidth;
        info.OutputHeight = kHeight;
        kf::bench::require(SUCCEEDED(SaveImage(page, skewed, info)), "writing the page");
        std::printf("page skew as drawn: %.3f deg (measured on the text column)\n", leftEdgeSkew(skewed));

        const fs::path ours = root.path() / "ours.bmp", magick = root.path() / "magick.bmp";
        HRESULT straightened = S_OK;
        const auto oursRun = [&] {
            fs::copy_file(page, ours, fs::copy_options::overwrite_existing);
            const auto filter = CImgFilter::make();
            _KFSCANINFO job{};
            job.DataType = 2;
            job.Xresolution = job.Yresolution = kDpi;
            job.ADFBedWidth = 8500;
            job.ADFBedHeight = 14000;
            job.Window = {0, 0, kWidth, kHeight};
            filter->UpdateScanParams(&job);
            straightened = filter->Straighten(ours.string(), job.Compression);
        };
        const auto times = kf::bench::bestTimes(
            5, oursRun, [&] { kf::bench::runOrThrow({"convert", page.string(), "-deskew", "40%", magick.string()}); });
        kf::bench::require(straightened == S_OK, "Straighten answered S_OK");
        std::printf("residual skew: ours %.3f deg, ImageMagick %.3f deg\n", residualOf(ours), residualOf(magick));
        kf::bench::report("deskew A4 300 dpi grey, 3 deg", times, "convert -deskew 40%", 0.15);

        if (!haveUnpaper) {
            std::printf("unpaper: skipped, not installed\n");
            return;
        }
        const fs::path pgm = root.path() / "page.pgm", unpapered = root.path() / "unpaper.pgm";
        kf::bench::runOrThrow({"convert", page.string(), pgm.string()});
        const std::vector<std::string> unpaper = {"unpaper", "--overwrite", "--no-blackfilter", "--no-noisefilter",
            "--no-blurfilter", "--no-grayfilter", "--no-mask-center", "--no-border-scan",
            "--no-border-align", "--no-wipe", "--no-border", pgm.string(), unpapered.string()};
        const auto unpaperTimes = kf::bench::bestTimes(3, oursRun, [&] { kf::bench::runOrThrow(unpaper); });
        kf::bench::runOrThrow({"convert", unpapered.string(), (root.path() / "unpaper.bmp").string()});
        std::printf("residual skew: unpaper %.3f deg\n", residualOf(root.path() / "unpaper.bmp"));
        kf::bench::report("deskew A4 300 dpi grey, 3 deg", unpaperTimes, "unpaper", 1.0);
    });
}
