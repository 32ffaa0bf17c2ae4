// scan-pages-per-minute: one scan job of 50 A4 colour sheets at 300 dpi (simplex feeder, JPEG q75, one file
// per page) through the scan process, timed from Scan (KF4Scan created through the component layer, as the
// tray creates it) to its return, with every page delivered by the folder link. The anchor, in the same run:
// scanimage --batch on the SANE test backend, and beside it cjpeg -quality 75 of the very pixels the demo
// device gave our job, each page coded while the next is scanned, as our job overlaps them; and cjpeg alone on
// the same pixels, page after page, which our whole job (scan, code, deliver) must outpace by a tenth. Also
// the scan process's peak memory at 10 and at 50 pages, which must not grow with the page count.
#include "bench/ScanJobTiming.h"
#include "interfaces/IKF4Scan.h"
#include "platform/image/ImageFile.h"
#include "scan/tests/ScanTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kf::bench::JobFigures;
using kf::bench::jpegsIn;
using kf::bench::timeScanJob;

namespace fs = std::filesystem;

constexpr int kPages = 50;
constexpr int kSmallJob = 10;
constexpr double kTargetRatio = 1.0;
constexpr double kCjpegAloneTargetRatio = 1.1;
constexpr double kMemoryGrowthLimit = 1.2;

void require(bool condition, const std::string& what)
{
    if (!condition) throw std::runtime_error(what);
}

int measure(const kf::bench::ScanWorld& world)
{
    kf::scan::registerKF4ScanRemoting();
    const fs::path folder = world.deliveryFolder();

    // Ours: a small job for the memory comparison, then the timed one.
    const JobFigures small = timeScanJob(world, kSmallJob);
    for (const auto& file : jpegsIn(folder)) fs::remove(file);
    const JobFigures large = timeScanJob(world, kPages);
    const auto ours = jpegsIn(folder);

    // The anchor: the SANE test backend's batch, and the same pixels as ours coded beside it.
    require(ours.size() == static_cast<std::size_t>(kPages), "ours delivered " + std::to_string(ours.size()) + " files");
    const auto a = kf::image::readImage(ours.front());
    const auto samePixels = kf::bench::writeDemoPages(world.root() / "Pixels", kPages, a.width(), a.height());
    const auto anchor = kf::bench::runOverlappedAnchor(world, world.root() / "Anchor", samePixels);
    const auto& theirs = anchor.pages;
    const double anchorSeconds = anchor.seconds;
    const double cjpegSeconds = kf::bench::cjpegAloneSeconds(world.root() / "CjpegAlone", samePixels);

    // Both sides: 50 decodable JPEGs of one size and resolution.
    require(theirs.size() == static_cast<std::size_t>(kPages), "the anchor wrote " + std::to_string(theirs.size()) + " files");
    const auto b = kf::image::readImage(theirs.front());
    for (const auto& file : ours) {
        const auto picture = kf::image::readImage(file);
        require(picture.width() == a.width() && picture.height() == a.height(), "ours: pages of one size");
    }
    std::printf("check: ours %d x %d at %.0f dpi, anchor %d x %d (the same pixels; a PPM carries no resolution)\n", a.width(),
                a.height(), a.dpiX(), b.width(), b.height());
    require(a.width() == b.width() && a.height() == b.height(), "both sides give pages of one size");

    const double oursRate = kPages / large.seconds * 60;
    const double theirRate = kPages / anchorSeconds * 60;
    std::printf("scan-pages-per-minute: %d A4 colour pages at 300 dpi, JPEG q75\n", kPages);
    std::printf("  ours   %6.1f pages/min (%.1f s from Scan to its return, every page delivered)\n", oursRate, large.seconds);
    std::printf("         the scan process used %.1f s user and %.1f s system CPU time over the job\n", large.userSeconds,
                large.systemSeconds);
    std::printf("  anchor %6.1f pages/min (%.1f s: scanimage --batch, cjpeg of the same pixels as ours beside it)\n", theirRate,
                anchorSeconds);
    std::printf("  ratio ours/anchor pages per minute %.2f, higher is better (target >= %.1f: %s)\n", oursRate / theirRate, kTargetRatio,
                oursRate >= kTargetRatio * theirRate ? "met" : "MISSED");
    const double cjpegRate = kPages / cjpegSeconds * 60;
    std::printf("  cjpeg alone %6.1f pages/min (%.1f s: cjpeg of the same pixels, page after page, nothing beside it)\n", cjpegRate,
                cjpegSeconds);
    std::printf("  ratio ours/cjpeg alone pages per minute %.2f, higher is better (target >= %.1f: %s)\n", oursRate / cjpegRate,
                kCjpegAloneTargetRatio, oursRate >= kCjpegAloneTargetRatio * cjpegRate ? "met" : "MISSED");
    std::printf("  scan process peak memory: %ld kB at %d pages, %ld kB at %d pages (ratio %.2f, lower is better, limit %.1f: %s)\n",
                small.peakKb, kSmallJob, large.peakKb, kPages, double(large.peakKb) / small.peakKb,
                kMemoryGrowthLimit, large.peakKb <= kMemoryGrowthLimit * small.peakKb ? "met" : "MISSED");
    return 0;
}


} // namespace

int main() { return kf::bench::runInScanWorld("bench_scan_pages_per_minute", measure); }
