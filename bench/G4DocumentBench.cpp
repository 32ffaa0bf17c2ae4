// A 100-page Group 4 document as the scan process writes it from a device that codes its pages itself
// (300 dpi A4): each page's data written as a working file, wrapped into a single-page TIFF and appended
// to the document, which is flushed once before its hand-over, against tiffcp joining the same wrapped
// pages.
#include "bench/BenchSupport.h"
#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/Tiff.h"
#include "platform/image/testing/ImageTesting.h"
#include "scan/PageFileFormats.h"

#include <cstdio>

using namespace kf::image;

int main()
{
    return kf::bench::runBenchmark([] {
        constexpr int kPages = 100;
        kf::testing::TempRoot root;
        const Bitmap page = testing::makeBitonalPage(testing::kA4Width, testing::kA4Height, 300);
        _KFSCANINFO record{};
        record.WidthPixels = testing::kA4Width;
        record.Window = {0, 0, testing::kA4Width, testing::kA4Height};
        record.Xresolution = record.Yresolution = 300;
        std::vector<std::string> data, wrapped, names;
        for (int n = 0; n < kPages; ++n) {
            Bitmap marked = page;
            marked.row(10)[n / 8] ^= static_cast<std::uint8_t>(0x80 >> (n % 8));   // each page differs
            const auto coded = encodeGroup4(marked);
            data.emplace_back(coded.begin(), coded.end());
            char name[32];
            std::snprintf(name, sizeof name, "page%03d.tif", n);
            names.push_back((root.path() / name).string());
            wrapped.push_back((root.path() / ("wrapped-" + std::string(name))).string());
            kf::core::writeFileAtomically(wrapped.back(), data.back());
            kf::bench::require(kf::scan::WrapG4AsTiff(wrapped.back(), record), "wrapping page " + std::to_string(n));
        }
        const auto theirs = root.path() / "tiffcp.tif";
        std::vector<std::string> tool = {"tiffcp"};
        tool.insert(tool.end(), wrapped.begin(), wrapped.end());
        tool.push_back(theirs.string());
        std::string ours;
        const auto times = kf::bench::bestTimes(
            3,
            [&] {
                if (!ours.empty()) std::filesystem::remove(ours);
                ours.clear();
                for (int n = 0; n < kPages; ++n) {
                    kf::core::writeWorkFileAtomically(names[static_cast<std::size_t>(n)], data[static_cast<std::size_t>(n)]);
                    kf::bench::require(kf::scan::WrapG4AsTiff(names[static_cast<std::size_t>(n)], record) &&
                                           kf::scan::AppendTiffPage(names[static_cast<std::size_t>(n)], ours),
                                       "page " + std::to_string(n));
                }
                kf::core::flushFile(ours);
            },
            [&] {
                std::filesystem::remove(theirs);   // tiffcp would append to an existing output
                kf::bench::runOrThrow(tool);
            });
        kf::bench::require(tiffPageCount(ours) == kPages && tiffPageCount(theirs) == kPages, "page counts");
        for (int n = 0; n < kPages; n += 9)
            kf::bench::require(testing::sameColours(readTiff(ours, n), readTiff(theirs, n)), "page " + std::to_string(n));
        kf::bench::report("g4 document 100 pages A4 300 dpi (write, wrap, append)", times, "tiffcp", 0.3);
    });
}
