// A 100-page Group 4 document from 100 single-page Group 4 TIFF files (300 dpi A4). Ours copies each page's
// coded strips as they are. Two anchors in the same run: tiffcp joining the same files, which decodes and
// codes every page again (the outputs are compared page by page), and the floor of the same work, every
// file's bytes copied into one file and flushed to the disk, as ours flushes its document. Against the
// floor ours may take twice its time (each page is also opened as a TIFF and its directory written): a
// ratio that fails as soon as ours decodes or codes pages, or copies them more than once.
#include "bench/BenchSupport.h"
#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/Tiff.h"
#include "platform/image/TiffWriter.h"
#include "platform/image/testing/ImageTesting.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace kf::image;

namespace {

// Every file's bytes one after the other into output, flushed to the disk.
void copyBytes(const std::vector<std::string>& files, const std::filesystem::path& output)
{
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    kf::bench::require(out >= 0, "creating " + output.string());
    for (const auto& file : files) {
        const std::string bytes = kf::core::readFile(file);
        kf::bench::require(::write(out, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "writing " + output.string());
    }
    kf::bench::require(::fsync(out) == 0 && ::close(out) == 0, "flushing " + output.string());
}

} // namespace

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
        const auto floor = root.path() / "bytes.bin";
        std::vector<std::string> tool = {"tiffcp"};
        tool.insert(tool.end(), pages.begin(), pages.end());
        tool.push_back(theirs.string());
        const auto join = [&] {
            TiffWriter document(ours);
            for (const auto& p : pages) document.addPagesOf(p);
            document.commit();
        };
        const auto times = kf::bench::bestTimes(3, join, [&] {
            std::filesystem::remove(theirs);   // tiffcp would append to an existing output
            kf::bench::runOrThrow(tool);
        });
        kf::bench::require(tiffPageCount(ours) == kPages && tiffPageCount(theirs) == kPages, "page counts");
        for (int n = 0; n < kPages; n += 9)
            kf::bench::require(testing::sameColours(readTiff(ours, n), readTiff(theirs, n)), "page " + std::to_string(n));
        kf::bench::report("g4 tiff 100 pages A4 300 dpi", times, "tiffcp", 0.5);
        // The floor: no process starts on either side.
        const auto floorTimes = kf::bench::bestTimes(9, join, [&] { copyBytes(pages, floor); });
        kf::bench::report("g4 tiff 100 pages A4 300 dpi", floorTimes, "byte copy", 2.0);
    });
}
