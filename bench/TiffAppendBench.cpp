// A 100-page Group 4 document from 100 single-page Group 4 TIFF files (300 dpi A4): ours (each page's
// coded strips copied as they are) against tiffcp joining the same files.
#include "bench/BenchSupport.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/Tiff.h"
#include "platform/image/TiffWriter.h"
#include "platform/image/testing/ImageTesting.h"

#include <cstdio>

using namespace kf::image;

int main()
{
    return kf::bench::runBenchmark([] {
        constexpr int kPages = 100;
        kf::testing::TempRoot root;
        const Bitmap page = testing::makeBitonalPage(testing::kA4Width, testing::kA4Height, 300);
        std::vector<std::string> pages;
        for (int n = 0; n < kPages; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "page%03d.tif", n);
            Bitmap marked = page;
            marked.row(10)[n / 8] ^= static_cast<std::uint8_t>(0x80 >> (n % 8));   // each page differs
            writeTiff(root.path() / name, marked, {TiffCompression::Group4});
            pages.push_back((root.path() / name).string());
        }
        const auto ours = root.path() / "ours.tif";
        const auto theirs = root.path() / "tiffcp.tif";
        std::vector<std::string> tool = {"tiffcp"};
        tool.insert(tool.end(), pages.begin(), pages.end());
        tool.push_back(theirs.string());
        const auto times = kf::bench::bestTimes(
            3,
            [&] {
                TiffWriter document(ours);
                for (const auto& p : pages) document.addPagesOf(p);
                document.commit();
            },
            [&] {
                std::filesystem::remove(theirs);   // tiffcp would append to an existing output
                kf::bench::runOrThrow(tool);
            });
        kf::bench::require(tiffPageCount(ours) == kPages && tiffPageCount(theirs) == kPages, "page counts");
        for (int n = 0; n < kPages; n += 9)
            kf::bench::require(testing::sameColours(readTiff(ours, n), readTiff(theirs, n)), "page " + std::to_string(n));
        kf::bench::report("g4 tiff 100 pages A4 300 dpi", times, "tiffcp", 0.5);
    });
}
