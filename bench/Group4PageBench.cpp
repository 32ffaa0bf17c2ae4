// One 300 dpi A4 bitonal page to a CCITT Group 4 TIFF: ours (read the 1-bit BMP page, code, write the
// file) against ppm2tiff doing the same from the page as PBM (tiffcp from an uncompressed TIFF when
// ppm2tiff is missing).
#include "bench/BenchSupport.h"
#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/Bmp.h"
#include "platform/image/Tiff.h"
#include "platform/image/testing/ImageTesting.h"

#include <string>

using namespace kf::image;

namespace {

// PBM stores 1 for black; the page's palette has black at 0.
void writePbm(const std::filesystem::path& file, const Bitmap& page)
{
    std::string bytes = "P4\n" + std::to_string(page.width()) + " " + std::to_string(page.height()) + "\n";
    const std::size_t rowBytes = (static_cast<std::size_t>(page.width()) + 7) / 8;
    for (int y = 0; y < page.height(); ++y)
        for (std::size_t i = 0; i < rowBytes; ++i) bytes += static_cast<char>(~page.row(y)[i]);
    kf::core::writeFileAtomically(file, bytes);
}

} // namespace

int main()
{
    return kf::bench::runBenchmark([] {
        kf::testing::TempRoot root;
        const auto page = root.path() / "page.bmp";
        const auto ours = root.path() / "ours.tif";
        const auto theirs = root.path() / "tool.tif";
        const Bitmap bitonal = testing::makeBitonalPage(testing::kA4Width, testing::kA4Height, 300);
        writeBmp(page, bitonal);
        std::vector<std::string> tool;
        if (testing::hasTool("ppm2tiff")) {
            writePbm(root.path() / "page.pbm", bitonal);
            tool = {"ppm2tiff", "-c", "g4", (root.path() / "page.pbm").string(), theirs.string()};
        } else {
            writeTiff(root.path() / "plain.tif", bitonal, {TiffCompression::None});
            tool = {"tiffcp", "-c", "g4", (root.path() / "plain.tif").string(), theirs.string()};
        }
        const auto times = kf::bench::bestTimes(
            9, [&] { writeTiff(ours, readBmp(page), {TiffCompression::Group4}); }, [&] { kf::bench::runOrThrow(tool); });
        kf::bench::require(testing::sameColours(readTiff(ours), readTiff(theirs)), "Group 4 pages");
        kf::bench::report("g4 tiff page A4 300 dpi", times, tool.front(), 1.2);
    });
}
