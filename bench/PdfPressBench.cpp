// pdf-press: one scan job of 50 A4 colour sheets at 300 dpi (simplex feeder) into one multi-page PDF (the
// "Scan" event with Transfer 0x110008), timed from Scan (KF4Scan created through the component layer, as
// the tray creates it) to its return with the document delivered by the folder link. The anchor, in the
// same run: scanimage --batch on the SANE test backend with cjpeg -quality 75 of the very pixels the demo
// device gave our job beside it (scan and code overlapped, as our job overlaps them), then img2pdf
// binding the 50 JPEGs into one PDF. Also the scan process's peak memory. 50 sheets fill the virtual
// scanner's feeder; the rate per page is what is compared.
#include "bench/ScanJobTiming.h"
#include "interfaces/IKF4Scan.h"
#include "platform/core/testing/Programs.h"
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
using kf::bench::timeScanJob;

namespace fs = std::filesystem;

constexpr int kPages = 50;
constexpr double kTargetRatio = 1.0;   // pages per minute, ours against the anchor
constexpr DWORD kMultiPagePdf = 0x110008;
constexpr int kA4WidthPoints = 595;    // 210 mm
constexpr int kA4HeightPoints = 842;   // 297 mm

void require(bool condition, const std::string& what)
{
    if (!condition) throw std::runtime_error(what);
}

// Page count and the first page's size in whole points, from pdfinfo.
struct PdfShape {
    int pages = 0;
    int widthPoints = 0, heightPoints = 0;
};
PdfShape shapeOf(const fs::path& pdf)
{
    int status = -1;
    const std::string info = kf::testing::programOutput({"pdfinfo", pdf.string()}, &status);
    require(status == 0, "pdfinfo " + pdf.string());
    PdfShape shape;
    double width = 0, height = 0;
    for (std::size_t at = 0; at < info.size();) {
        const auto end = info.find('\n', at);
        const std::string line = info.substr(at, end - at);
        std::sscanf(line.c_str(), "Pages: %d", &shape.pages);
        std::sscanf(line.c_str(), "Page size: %lf x %lf", &width, &height);
        at = end == std::string::npos ? info.size() : end + 1;
    }
    shape.widthPoints = static_cast<int>(width + 0.5);
    shape.heightPoints = static_cast<int>(height + 0.5);
    return shape;
}

int measure(const kf::bench::ScanWorld& world)
{
    kf::scan::registerKF4ScanRemoting();
    auto event = kf::registry::Key::create(HKEY_CURRENT_USER, std::string("Software\\Trevalon\\Keyfold 4.0\\") + kf::bench::kDemoDevice +
                                                                   "\\EventProfiles\\Scan");
    event.writeDword("Transfer", kMultiPagePdf);
    const JobFigures ours = timeScanJob(world, kPages);
    const auto documents = kf::bench::pdfsBelow(world.deliveryFolder());
    require(documents.size() == 1, "ours delivered " + std::to_string(documents.size()) + " PDF files");
    const PdfShape oursShape = shapeOf(documents.front());

    // The anchor: the same pixels as ours, coded beside the SANE test backend's batch, then bound.
    const auto samePixels = kf::bench::writeDemoPages(world.root() / "Pixels", kPages, 2480, 3507);
    const auto anchor = kf::bench::runOverlappedAnchor(world, world.root() / "Anchor", samePixels);
    const fs::path theirs = world.root() / "anchor.pdf";
    std::vector<std::string> bind = {"img2pdf", "--imgsize", "300dpix300dpi", "-o", theirs.string()};
    for (const auto& page : anchor.pages) bind.push_back(page.string());
    int status = -1;
    // The anchor's time is its one run that ended: a run of the test backend's scanimage that hung and was
    // run again counts for nothing.
    const auto binding = std::chrono::steady_clock::now();
    kf::testing::programOutput(bind, &status, true);
    require(status == 0, "img2pdf");
    const double anchorSeconds = anchor.seconds + std::chrono::duration<double>(std::chrono::steady_clock::now() - binding).count();
    const PdfShape theirShape = shapeOf(theirs);

    std::printf("check: ours %d pages of %d x %d pt, anchor %d pages of %d x %d pt\n", oursShape.pages, oursShape.widthPoints,
                oursShape.heightPoints, theirShape.pages, theirShape.widthPoints, theirShape.heightPoints);
    require(oursShape.pages == kPages && theirShape.pages == kPages, "both documents hold every page");
    for (const PdfShape& shape : {oursShape, theirShape})
        require(std::abs(shape.widthPoints - kA4WidthPoints) <= 1 && std::abs(shape.heightPoints - kA4HeightPoints) <= 1,
                "both documents have A4 pages");

    const double oursRate = kPages / ours.seconds * 60;
    const double theirRate = kPages / anchorSeconds * 60;
    std::printf("pdf-press: %d A4 colour pages at 300 dpi into one PDF\n", kPages);
    std::printf("  ours   %6.1f pages/min (%.1f s from Scan to its return, the document delivered; %.1f s user, %.1f s system CPU)\n",
                oursRate, ours.seconds, ours.userSeconds, ours.systemSeconds);
    std::printf("  anchor %6.1f pages/min (%.1f s: scanimage --batch with cjpeg -quality 75 of the same pixels beside it %.1f s, "
                "img2pdf %.1f s)\n",
                theirRate, anchorSeconds, anchor.seconds, anchorSeconds - anchor.seconds);
    std::printf("  ratio ours/anchor pages per minute %.2f, higher is better (target >= %.1f: %s)\n", oursRate / theirRate, kTargetRatio,
                oursRate >= kTargetRatio * theirRate ? "met" : "MISSED");
    std::printf("  scan process peak memory: %ld kB\n", ours.peakKb);
    return 0;
}

} // namespace

int main() { return kf::bench::runInScanWorld("bench_pdf_press", measure); }
