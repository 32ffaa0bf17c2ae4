// deskew-job: one scan job of 10 A4 colour sheets at 300 dpi (simplex feeder, JPEG q75, one file per page),
// each sheet turned by 0.5 to 3 degrees, with the configuration's deskew on: the demo device reports that
// it can deskew but does not straighten itself, so the job's deskew filter straightens every page. Against
// the same job with deskew off, in the same run: the scan process's peak resident memory (the whole job,
// read while the process still holds it). Against ImageMagick's convert -deskew 40% -quality 75 on the
// very pixels the device gave our job (the window widened for the filter), page by page: the time of a
// page in our job (scan, straighten, code and deliver: the job's time over its pages) and convert's time
// of a page, its process start included. Our pages must come out upright before the times count.
#include "bench/BenchSupport.h"
#include "bench/ScanJobTiming.h"
#include "imaging/FilterBox/CImgFilter.h"
#include "outside/virtualscanner/Description.h"
#include "outside/virtualscanner/testing/BlockSkew.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/image/ImageFile.h"
#include "platform/image/testing/ImageTesting.h"
#include "platform/registry/Registry.h"
#include "scan/tests/ScanTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kf::bench::JobFigures;
using kf::bench::jpegsIn;
using kf::bench::require;

constexpr int kPages = 10;
constexpr double kSkews[kPages] = {0.5, -1, 1.5, -2, 2.5, -0.7, 1.2, -1.8, 3, -3};
constexpr double kMostResidual = 0.15;   // degrees left on a delivered JPEG
constexpr double kMemoryTarget = 1.3;    // peak with deskew / peak without
constexpr double kTimeTarget = 0.15;     // our page in the job / convert -deskew's page

// The demo device's description with the deskew capability and a skew for every sheet, in the common
// folder, where it takes the place of the installed one (the same class id, found first).
fs::path describeDeskewingDemo()
{
    std::string text = kf::core::readFile(KF_DEMO_SCANNER_DESCRIPTION);
    const auto device = text.find("[Device]\n");
    require(device != std::string::npos, "the demo description has a [Device] section");
    text.insert(device + 9, "Capabilities=DESKEW\n");
    std::string skews = "Skew=";
    for (int sheet = 1; sheet <= kPages; ++sheet) {
        char item[32];
        std::snprintf(item, sizeof item, "%s%d:%g", sheet > 1 ? "," : "", sheet, kSkews[sheet - 1]);
        skews += item;
    }
    const auto skew = text.find("\nSkew=");
    require(skew != std::string::npos, "the demo description lists skews");
    text.replace(skew + 1, text.find('\n', skew + 1) - skew - 1, skews);
    const fs::path folder = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
    fs::create_directories(folder);
    const fs::path file = folder / fs::path(KF_DEMO_SCANNER_DESCRIPTION).filename();
    kf::core::writeFileAtomically(file, text);
    return file;
}

void setDeskew(DWORD value)
{
    kf::registry::Key::create(HKEY_CURRENT_USER, std::string("Software\\Trevalon\\Keyfold 4.0\\") + kf::bench::kDemoDevice +
                                                     "\\ScanProfiles\\DemoColour300")
        .writeDword("Deskew", value);
}

// The window the device scans for the job with deskew: the job's A4 window centred on the feeder, widened
// by the deskew filter itself.
_KFSCANINFO widenedWindow(const kf::virtualscanner::Description& device)
{
    _KFSCANINFO record{};
    record.DataType = KFSCANMODE_COLOR;
    record.Xresolution = record.Yresolution = 300;
    record.ADFBedWidth = device.feederWidth;
    record.ADFBedHeight = device.feederHeight;
    const LONG bed = device.feederWidth * 300 / 1000, width = 8268 * 300 / 1000;
    record.Window = {(bed - width) / 2, 0, (width + bed) / 2, 11693 * 300 / 1000};
    kf::filterbox::CImgFilter::make()->UpdateScanParams(&record);
    return record;
}

// Runs the job and checks its pages: every page delivered, upright where deskewed. Answers the figures
// and removes the pages.
JobFigures runJob(const kf::bench::ScanWorld& world, bool deskew, double& worstResidual)
{
    setDeskew(deskew ? 1 : 0);
    const JobFigures figures = kf::bench::timeScanJob(world, kPages);
    const auto pages = jpegsIn(world.deliveryFolder());
    require(pages.size() == static_cast<std::size_t>(kPages), "the job delivered " + std::to_string(pages.size()) + " pages");
    for (const auto& page : pages) {
        if (deskew) {
            const auto block = kf::virtualscanner::testing::findBlock(kf::virtualscanner::testing::greyOf(kf::image::readImage(page)));
            require(block.isFound, page.string() + ": the colour block is on the page");
            worstResidual = std::max(worstResidual, std::abs(block.degrees));
        }
        fs::remove(page);
    }
    return figures;
}

int measure(const kf::bench::ScanWorld& world)
{
    kf::scan::registerKF4ScanRemoting();
    const fs::path description = describeDeskewingDemo();
    const auto device = kf::virtualscanner::loadDescription(description);

    double worst = 0, unused = 0;
    const JobFigures plain = runJob(world, false, unused);
    const JobFigures deskewed = runJob(world, true, worst);
    require(worst <= kMostResidual, "a deskewed page keeps " + std::to_string(worst) + " degrees");

    // The anchor: convert on the pixels the device gave our job with deskew, one process a page.
    const _KFSCANINFO window = widenedWindow(device);
    const auto pixels = kf::bench::writeDemoPages(world.root() / "Pixels", kPages, window.WidthPixels, window.Lines, description);
    const fs::path anchorFolder = world.root() / "Anchor";
    fs::create_directories(anchorFolder);
    double anchorSeconds = 0;
    for (const auto& page : pixels) {
        const fs::path out = anchorFolder / page.filename().replace_extension(".jpg");
        anchorSeconds += kf::bench::secondsOf(
            [&] { kf::bench::runOrThrow({"convert", page.string(), "-deskew", "40%", "-quality", "75", out.string()}); });
    }

    std::printf("deskew-job: %d A4 colour pages at 300 dpi turned by 0.5 to 3 degrees, JPEG q75; scanned %ld x %ld with deskew\n",
                kPages, static_cast<long>(window.WidthPixels), static_cast<long>(window.Lines));
    std::printf("  the job with deskew %.2f s (%.1f s user, %.1f s system CPU), without %.2f s (%.1f s user, %.1f s system); "
                "worst skew left %.3f degrees\n",
                deskewed.seconds, deskewed.userSeconds, deskewed.systemSeconds, plain.seconds, plain.userSeconds, plain.systemSeconds,
                worst);
    const double memoryRatio = static_cast<double>(deskewed.peakKb) / static_cast<double>(plain.peakKb);
    std::printf("deskew job peak memory   ours %ld kB   without deskew %ld kB   ratio ours/anchor %.2f, lower is better (target <= %.2f: "
                "%s)\n",
                deskewed.peakKb, plain.peakKb, memoryRatio, kMemoryTarget, memoryRatio <= kMemoryTarget ? "met" : "MISSED");
    std::printf("  (a page of the job without deskew %.3f s; deskew adds %.3f s a page)\n", plain.seconds / kPages,
                (deskewed.seconds - plain.seconds) / kPages);
    kf::bench::report("deskew job, a page", {deskewed.seconds / kPages, anchorSeconds / kPages}, "convert -deskew 40%", kTimeTarget);
    return 0;
}

} // namespace

int main()
{
    if (!kf::image::testing::hasTool("convert")) {
        std::printf("deskew-job: skipped, needs ImageMagick's convert\n");
        return 0;
    }
    return kf::bench::runInScanWorld("bench_deskew_job", measure);
}
