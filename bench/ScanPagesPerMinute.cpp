// scan-pages-per-minute: one scan job of 50 A4 colour sheets at 300 dpi (simplex feeder, JPEG q75, one file
// per page) through the scan process, timed from Scan (KF4Scan created through the component layer, as the
// tray creates it) to its return, with every page delivered by the folder link. The anchor, in the same run:
// scanimage --batch on the SANE test backend, then cjpeg -quality 75 for each page. Also the scan process's
// peak memory at 10 and at 50 pages, which must not grow with the page count.
#include "bench/ScanWorld.h"
#include "platform/com/Activation.h"
#include "platform/core/Guid.h"
#include "platform/core/testing/Programs.h"
#include "platform/image/ImageFile.h"
#include "scan/IKF4Scan.h"
#include "scan/tests/ScanTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <tuple>
#include <unistd.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPages = 50;
constexpr int kSmallJob = 10;
constexpr double kTargetRatio = 1.0;
constexpr double kMemoryGrowthLimit = 1.2;

void require(bool condition, const std::string& what)
{
    if (!condition) throw std::runtime_error(what);
}

double secondsSince(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

std::vector<fs::path> jpegsIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".jpg") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// VmHWM of a process in kB; 0 when it cannot be read.
long peakResidentKb(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

struct JobFigures {
    double seconds = 0;
    long peakKb = 0;
    double userSeconds = 0, systemSeconds = 0; // the scan process's CPU time over the job
};

// User and system CPU seconds of a process (fields 14 and 15 of /proc/<pid>/stat).
std::pair<double, double> cpuSeconds(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return {0, 0};
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double user = 0, system = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) user = std::stod(field);
        if (i == 15) {
            system = std::stod(field);
            break;
        }
    }
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    return {user / tick, system / tick};
}

// One job of the given number of sheets; the peak memory is read while the scan process still holds its
// job, before the object is released.
JobFigures scanJob(const kf::bench::ScanWorld& world, int sheets)
{
    world.loadSheets(sheets);
    ComPtr<IKF4Scan> scan;
    require(CoCreateInstance(CLSID_KF4Scan, nullptr, CLSCTX_LOCAL_SERVER, IKF4Scan::iid, scan.putVoid()) == S_OK,
            "creating KF4Scan");
    const auto sink = kf::scan::testing::RecordingScanSink::make();
    DWORD conversionError = 0, status = 0;
    BSTR text;
    const auto started = Clock::now();
    const HRESULT hr = scan->Scan(*GUID::parse(kf::bench::kDemoClass), "VirtualScanner", kf::bench::kDemoDevice, 0, "",
                                  sink.get(), &conversionError, &text, &status);
    JobFigures figures{secondsSince(started), 0};
    require(hr == S_OK && status == 0 && conversionError == 0,
            "the job failed: status " + std::to_string(status) + ", conversion error " + std::to_string(conversionError) +
                ", " + std::string(text));
    const auto runners = kf::bench::worldProcesses(world, "JobRunner");
    if (runners.size() == 1) {
        figures.peakKb = peakResidentKb(runners[0]);
        std::tie(figures.userSeconds, figures.systemSeconds) = cpuSeconds(runners[0]);
    }
    return figures;
}

int measure(const kf::bench::ScanWorld& world)
{
    kf::scan::registerKF4ScanRemoting();
    const fs::path folder = world.deliveryFolder();

    // Ours: a small job for the memory comparison, then the timed one.
    const JobFigures small = scanJob(world, kSmallJob);
    for (const auto& file : jpegsIn(folder)) fs::remove(file);
    const JobFigures large = scanJob(world, kPages);
    const auto ours = jpegsIn(folder);

    // The anchor: the SANE test backend's batch, then one cjpeg per page.
    const fs::path anchorFolder = world.root() / "Anchor";
    fs::create_directories(anchorFolder);
    setenv("SANE_CONFIG_DIR", kf::bench::saneTestConfig().c_str(), 1);
    const auto anchorStarted = Clock::now();
    require(kf::testing::runProgram({"scanimage", "-d", "test", "--mode", "Color", "--resolution", "300", "-x", "210", "-y",
                                     "297", "--format=pnm", "--batch=" + (anchorFolder / "page%02d.pnm").string(),
                                     "--batch-count=" + std::to_string(kPages)}) == 0,
            "scanimage --batch");
    const double scanned = secondsSince(anchorStarted);
    for (int page = 1; page <= kPages; ++page) {
        char name[32];
        std::snprintf(name, sizeof name, "page%02d", page);
        const std::string command = "cjpeg -quality 75 '" + (anchorFolder / name).string() + ".pnm' > '" +
                                    (anchorFolder / name).string() + ".jpg'";
        require(kf::testing::runProgram({"sh", "-c", command}) == 0, "cjpeg");
    }
    const double anchorSeconds = secondsSince(anchorStarted);
    setenv("SANE_CONFIG_DIR", (world.root() / "sane").c_str(), 1);
    const auto theirs = jpegsIn(anchorFolder);

    // Both sides: 50 decodable JPEGs of one size and resolution.
    require(ours.size() == static_cast<std::size_t>(kPages), "ours delivered " + std::to_string(ours.size()) + " files");
    require(theirs.size() == static_cast<std::size_t>(kPages), "the anchor wrote " + std::to_string(theirs.size()) + " files");
    const auto a = kf::image::readImage(ours.front());
    const auto b = kf::image::readImage(theirs.front());
    for (const auto& file : ours) {
        const auto picture = kf::image::readImage(file);
        require(picture.width() == a.width() && picture.height() == a.height(), "ours: pages of one size");
    }
    std::printf("check: ours %d x %d at %.0f dpi, anchor %d x %d at %.0f dpi\n", a.width(), a.height(), a.dpiX(), b.width(),
                b.height(), b.dpiX());
    require(a.width() == b.width() && a.height() == b.height(), "both sides give pages of one size");

    const double oursRate = kPages / large.seconds * 60;
    const double theirRate = kPages / anchorSeconds * 60;
    std::printf("scan-pages-per-minute: %d A4 colour pages at 300 dpi, JPEG q75\n", kPages);
    std::printf("  ours   %6.1f pages/min (%.1f s from Scan to its return, every page delivered)\n", oursRate, large.seconds);
    std::printf("         the scan process used %.1f s user and %.1f s system CPU time over the job\n", large.userSeconds,
                large.systemSeconds);
    std::printf("  anchor %6.1f pages/min (%.1f s: scanimage --batch %.1f s, cjpeg %.1f s)\n", theirRate, anchorSeconds, scanned,
                anchorSeconds - scanned);
    std::printf("  ratio ours/anchor: %.2f (target >= %.1f: %s)\n", oursRate / theirRate, kTargetRatio,
                oursRate >= kTargetRatio * theirRate ? "met" : "NOT met");
    std::printf("  scan process peak memory: %ld kB at %d pages, %ld kB at %d pages (ratio %.2f, limit %.1f: %s)\n",
                small.peakKb, kSmallJob, large.peakKb, kPages, small.peakKb ? double(large.peakKb) / small.peakKb : 0.0,
                kMemoryGrowthLimit, small.peakKb && large.peakKb <= kMemoryGrowthLimit * small.peakKb ? "met" : "NOT met");
    return 0;
}


} // namespace

int main() { return kf::bench::runInScanWorld("bench_scan_pages_per_minute", measure); }
