// scan-progress: one scan job of 50 A4 colour sheets at 300 dpi (simplex feeder, JPEG q75, one file per
// page) through the scan process with the progress dialog off and then on (the event's flag 0x4000), each
// timed from Scan (KF4Scan created through the component layer, as the tray creates it) to its return with
// every page delivered by the folder link. The anchor, in the same run: scanimage --batch on the SANE test
// backend, then cjpeg -quality 75 for each page. The dialog must cost next to nothing: the scan never
// waits for painting.
#include "bench/ScanWorld.h"
#include "platform/com/Activation.h"
#include "platform/core/Guid.h"
#include "platform/core/testing/Programs.h"
#include "platform/image/ImageFile.h"
#include "platform/registry/Registry.h"
#include "scan/IKF4Scan.h"
#include "scan/tests/ScanTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <tuple>
#include <fcntl.h>
#include <unistd.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPages = 50;
constexpr double kProgressTarget = 0.95; // progress on against off
constexpr double kAnchorTarget = 1.0;    // progress on against the anchor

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
    const JobFigures off = scanJob(world, kPages);
    const auto offPages = keepPages(folder, world.root() / "Off");
    setShowsProgress(true);
    const JobFigures on = scanJob(world, kPages);
    const auto onPages = keepPages(folder, world.root() / "On");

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
        const fs::path base = anchorFolder / name;
        const int input = open((base.string() + ".pnm").c_str(), O_RDONLY);
        const int output = open((base.string() + ".jpg").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        require(input >= 0 && output >= 0, "the anchor's page files");
        const int pid = kf::testing::startProgram({"cjpeg", "-quality", "75"}, input, output);
        close(input);
        close(output);
        require(kf::testing::waitProgram(pid) == 0, "cjpeg");
    }
    const double anchorSeconds = secondsSince(anchorStarted);
    setenv("SANE_CONFIG_DIR", (world.root() / "sane").c_str(), 1);
    const auto theirs = jpegsIn(anchorFolder);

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
    std::printf("  ratio on/off: %.2f (target >= %.2f: %s)\n", onRate / offRate, kProgressTarget,
                onRate >= kProgressTarget * offRate ? "met" : "NOT met");
    std::printf("  ratio on/anchor: %.2f (target >= %.1f: %s)\n", onRate / theirRate, kAnchorTarget,
                onRate >= kAnchorTarget * theirRate ? "met" : "NOT met");
    return 0;
}

} // namespace

int main() { return kf::bench::runInScanWorld("bench_scan_progress", measure); }
