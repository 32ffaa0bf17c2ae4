// JPEG 2000 at 20:1 of a 300 dpi A4 colour page with the same number of threads: ours (read the BMP
// page, code, write the file) against opj_compress -r 20 from the same BMP file.
#include "bench/BenchSupport.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/Bmp.h"
#include "platform/image/Jpeg2000.h"
#include "platform/image/testing/ImageTesting.h"

#include <algorithm>
#include <cmath>
#include <thread>

using namespace kf::image;

int main()
{
    return kf::bench::runBenchmark([] {
        kf::testing::TempRoot root;
        const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
        const auto page = root.path() / "page.bmp";
        const auto ours = root.path() / "ours.jp2";
        const auto theirs = root.path() / "opj.jp2";
        const Bitmap source = testing::makePage(testing::kA4Width, testing::kA4Height, 300, true);
        writeBmp(page, source);
        const auto times = kf::bench::bestTimes(
            5, [&] { writeJpeg2000(ours, readBmp(page), {20, threads, {}}); },
            [&] {
                kf::bench::runOrThrow({"opj_compress", "-i", page.string(), "-o", theirs.string(), "-r", "20",
                                       "-threads", std::to_string(threads)});
            });
        // Same coder and settings: the same quality within a tenth of a dB.
        const double oursPsnr = testing::psnr(source, readJpeg2000(ours));
        const double toolPsnr = testing::psnr(source, readJpeg2000(theirs));
        kf::bench::require(std::abs(oursPsnr - toolPsnr) < 0.1,
                           "quality " + std::to_string(oursPsnr) + " dB against " + std::to_string(toolPsnr) + " dB");
        kf::bench::report("jpeg2000 20:1 colour A4 300 dpi x" + std::to_string(threads), times, "opj_compress", 1.1);
    });
}
