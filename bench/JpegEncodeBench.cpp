// JPEG at quality 75 of a 300 dpi A4 page, colour and grey: ours (the BMP page file a scan leaves coded to its
// JPEG file as a job's conversion codes it, a band of rows at a time) against cjpeg coding the same pixels from
// a PPM (PGM) file, the input it reads fastest.
#include "bench/BenchSupport.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/Bmp.h"
#include "platform/image/BmpToJpeg.h"
#include "platform/image/Jpeg.h"
#include "platform/image/testing/ImageTesting.h"

using namespace kf::image;

int main()
{
    return kf::bench::runBenchmark([] {
        kf::testing::TempRoot root;
        for (const bool colour : {true, false}) {
            const auto page = root.path() / "page.bmp";
            const auto pnm = root.path() / "page.pnm";
            const auto ours = root.path() / "ours.jpg";
            const auto theirs = root.path() / "cjpeg.jpg";
            const Bitmap pixels = testing::makePage(testing::kA4Width, testing::kA4Height, 300, colour);
            writeBmp(page, pixels);
            kf::bench::writePnm(pnm, pixels);
            const auto times = kf::bench::bestTimes(
                9, [&] { kf::bench::require(writeJpegOfBmp(page, ours, 75), "a page the encoder takes as stored"); },
                [&] { kf::bench::runOrThrow({"cjpeg", "-quality", "75", "-outfile", theirs.string(), pnm.string()}); });
            // The same library with the same settings: the decoded pictures must match.
            const Bitmap a = readJpeg(ours), b = readJpeg(theirs);
            kf::bench::require(a.bitsPerPixel() == b.bitsPerPixel(), "JPEG depths");
            kf::bench::require(testing::psnr(a, b) > 60, "decoded JPEG pictures");
            kf::bench::report(colour ? "jpeg q75 colour A4 300 dpi" : "jpeg q75 grey A4 300 dpi", times, "cjpeg", 1.1);
        }
    });
}
