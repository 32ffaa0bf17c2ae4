// scan-progress: one scan job of 50 A4 colour sheets at 300 dpi (simplex feeder, JPEG q75, one file per
// page) through the scan process with the progress dialog off and then on (the event's flag 0x4000), each
// timed from Scan (KF4Scan created through the component layer, as the tray creates it) to its return with
// every page delivered by the folder link. The anchor, in the same run: scanimage --batch on the SANE test
// backend, then cjpeg -quality 75 for each page. The dialog must cost next to nothing: the scan never
// waits for painting.
#include "bench/ScanJobTiming.h"
#include "interfaces/IKF4Scan.h"
#include "platform/image/ImageFile.h"
#include "platform/registry/Registry.h"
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
constexpr double kProgressTarget = 0.95; // progress on against off
constexpr double kAnchorTarget = 1.0;    // progress on against the anchor

void require(bool condition, const std::string& what)
{
    if (!condition) throw std::runtime_error(what);
}

// The delivered pages of one job, moved aside so the next job's pages stand alone.
std::vector<fs::path> keepPages(const fs::path& folder, const fs::path& aside)
{
    fs::create_directories(aside);
    std::vector<fs::path> kept;
    for (const auto& file : jpegsIn(folder)) {
        kept.push_back(aside / file.filename());
        fs::rename(file, kept.back());
    }
    return kept;
}

void setShowsProgress(bool shows)
{
    auto event = kf::registry::Key::create(HKEY_CURRENT_USER, std::string("Software\\Trevalon\\Keyfold 4.0\\") + kf::bench::kDemoDevice +
                                                                   "\\EventProfiles\\Scan");
    const DWORD flags = event.readDword("Flags").value_or(0);
    event.writeDword("Flags", shows ? flags | 0x4000 : flags & ~DWORD{0x4000});
}

int measure(const kf::bench::ScanWorld& world)
{
    kf::scan::registerKF4ScanRemoting();
    const fs::path folder = world.deliveryFolder();
    // The offscreen platform gives the scan process its windows without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    setShowsProgress(false);
    const JobFigures off = timeScanJob(world, kPages);
    const auto offPages = keepPages(folder, world.root() / "Off");
    setShowsProgress(true);
    const JobFigures on = timeScanJob(world, kPages);
    const auto onPages = keepPages(folder, world.root() / "On");

    // The anchor: the SANE test backend's batch, then one cjpeg per page.
    const auto anchor = kf::bench::runSaneAnchor(world, world.root() / "Anchor", kPages);
    const auto& theirs = anchor.pages;
    const double anchorSeconds = anchor.seconds;
    const double scanned = anchor.scanSeconds;

    // Both jobs delivered every page, pixel for pixel the same; the anchor pages are of their size.
    require(offPages.size() == static_cast<std::size_t>(kPages), "without progress " + std::to_string(offPages.size()) + " files");
    require(onPages.size() == static_cast<std::size_t>(kPages), "with progress " + std::to_string(onPages.size()) + " files");
    require(theirs.size() == static_cast<std::size_t>(kPages), "the anchor wrote " + std::to_string(theirs.size()) + " files");
    for (std::size_t i = 0; i < offPages.size(); ++i) {
        const auto a = kf::image::readImage(offPages[i]);
        const auto b = kf::image::readImage(onPages[i]);
        require(a.width() == b.width() && a.height() == b.height() &&
                    std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin(), b.bytes().end()),
                "page " + std::to_string(i + 1) + " differs with progress shown");
    }
    const auto a = kf::image::readImage(onPages.front());
    const auto b = kf::image::readImage(theirs.front());
    std::printf("check: ours %d x %d at %.0f dpi (on and off pixel-equal), anchor %d x %d at %.0f dpi\n", a.width(), a.height(),
                a.dpiX(), b.width(), b.height(), b.dpiX());
    require(a.width() == b.width() && a.height() == b.height(), "both sides give pages of one size");

    const double offRate = kPages / off.seconds * 60;
    const double onRate = kPages / on.seconds * 60;
    const double theirRate = kPages / anchorSeconds * 60;
    std::printf("scan-progress: %d A4 colour pages at 300 dpi, JPEG q75\n", kPages);
    std::printf("  progress off %6.1f pages/min (%.1f s; %.1f s user, %.1f s system CPU in the scan process)\n", offRate, off.seconds,
                off.userSeconds, off.systemSeconds);
    std::printf("  progress on  %6.1f pages/min (%.1f s; %.1f s user, %.1f s system CPU in the scan process)\n", onRate, on.seconds,
                on.userSeconds, on.systemSeconds);
    std::printf("  anchor       %6.1f pages/min (%.1f s: scanimage --batch %.1f s, cjpeg %.1f s)\n", theirRate, anchorSeconds, scanned,
                anchorSeconds - scanned);
    std::printf("  ratio on/off pages per minute: %.2f, higher is better (target >= %.2f: %s)\n", onRate / offRate, kProgressTarget,
                onRate >= kProgressTarget * offRate ? "met" : "NOT met");
    std::printf("  ratio on/anchor pages per minute: %.2f, higher is better (target >= %.1f: %s)\n", onRate / theirRate, kAnchorTarget,
                onRate >= kAnchorTarget * theirRate ? "met" : "NOT met");
    return 0;
}

} // namespace

int main() { return kf::bench::runInScanWorld("bench_scan_progress", measure); }
