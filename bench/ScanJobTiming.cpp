#include "bench/ScanJobTiming.h"

#include "bench/BenchSupport.h"
#include "interfaces/IKF4Scan.h"
#include "outside/virtualscanner/Description.h"
#include "outside/virtualscanner/PageGenerator.h"
#include "platform/com/Activation.h"
#include "platform/core/Guid.h"
#include "platform/core/testing/Programs.h"
#include "scan/tests/ScanTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>

namespace kf::bench {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

void ensure(bool condition, const std::string& what)
{
    if (!condition) throw std::runtime_error(what);
}

double secondsSince(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// VmHWM of a process in kB; 0 when it cannot be read.
long peakResidentKb(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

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

// Generous for a batch of A4 pages: the limit only catches the test backend's scanimage hanging for good on
// its SANE library's loader lock, at its start or its exit.
double scanimageLimitSeconds(int pages) { return 30.0 + 5.0 * pages; }
// How long a run of scanimage --batch may go without naming its next page, or without ending after its last.
constexpr double kStallSeconds = 30.0;

// Whether pid ended with status 0 before the deadline; a process still running then is killed.
bool endsInTime(int pid, Clock::time_point deadline)
{
    const std::optional<int> status = kf::testing::waitProgramUntil(pid, deadline);
    if (!status) return false;
    ensure(*status == 0, "scanimage --batch failed");
    return true;
}

// cjpeg -quality 75 of one page's pixels into folder, under the page's name.
void codeWithCjpeg(const fs::path& folder, const fs::path& pixels)
{
    const fs::path jpeg = folder / pixels.filename().replace_extension(".jpg");
    const int input = open(pixels.c_str(), O_RDONLY | O_CLOEXEC);
    const int output = open(jpeg.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ensure(input >= 0 && output >= 0, "the anchor's page files");
    const int pid = kf::testing::startProgram({"cjpeg", "-quality", "75"}, input, output);
    close(input);
    close(output);
    ensure(kf::testing::waitProgram(pid) == 0, "cjpeg");
}

// One run of scanimage --batch with cjpeg coding samePixels beside it, each page as soon as scanimage names
// its file; the seconds to the end of both, or nothing when scanimage did not end in its time limit.
std::optional<double> overlappedRun(const fs::path& folder, const std::vector<fs::path>& samePixels)
{
    const int pages = static_cast<int>(samePixels.size());
    int printed[2];
    ensure(pipe2(printed, O_CLOEXEC) == 0, "a pipe");
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(scanimageLimitSeconds(pages)));
    // --batch-print names each page on standard output once it is written.
    const int scan = kf::testing::startProgram({"scanimage", "-d", "test", "--mode", "Color", "--resolution", "300", "-x", "210", "-y",
                                                "297", "--format=pnm", "--batch=" + (folder / "page%02d.pnm").string(),
                                                "--batch-count=" + std::to_string(pages), "--batch-print"},
                                               -1, printed[1]);
    close(printed[1]);
    if (scan <= 0) close(printed[0]);
    ensure(scan > 0, "scanimage --batch");
    std::string names;
    int coded = 0;
    // The test backend's scanimage hangs for good now and then, in its start or its exit: a run that names no
    // page for kStallSeconds, or does not end that long after its last page, is taken for hung at once.
    const auto stall = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kStallSeconds));
    auto hungAt = [&] { return std::min(deadline, Clock::now() + stall); };
    while (coded < pages) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(hungAt() - Clock::now()).count();
        pollfd ready{printed[0], POLLIN, 0};
        if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) break;
        char chunk[4096];
        const ssize_t n = ::read(printed[0], chunk, sizeof chunk);
        if (n <= 0) break;
        names.append(chunk, static_cast<std::size_t>(n));
        // Each line names a page written: code the same page's pixels.
        for (std::size_t end; (end = names.find('\n')) != std::string::npos && coded < pages; names.erase(0, end + 1)) {
            codeWithCjpeg(folder, samePixels[static_cast<std::size_t>(coded)]);
            ++coded;
        }
    }
    close(printed[0]);
    if (!endsInTime(scan, coded < pages ? Clock::now() : hungAt())) {
        std::fprintf(stderr, "scanimage --batch hung after %d of %d pages; killed and run again\n", coded, pages);
        return std::nullopt;
    }
    ensure(coded == pages, "scanimage named " + std::to_string(coded) + " pages of " + std::to_string(pages));
    return secondsSince(started);
}

} // namespace

JobFigures timeScanJob(const ScanWorld& world, int sheets)
{
    world.loadSheets(sheets);
    ComPtr<IKF4Scan> scan;
    ensure(CoCreateInstance(CLSID_KF4Scan, nullptr, CLSCTX_LOCAL_SERVER, IKF4Scan::iid, scan.putVoid()) == S_OK,
           "creating KF4Scan");
    const auto sink = kf::scan::testing::RecordingScanSink::make();
    sink->answerUpdatesWith(0);
    DWORD conversionError = 0, status = 0;
    BSTR text;
    const auto started = Clock::now();
    const HRESULT hr = scan->Scan(*GUID::parse(kDemoClass), "VirtualScanner", kDemoDevice, 0, "", sink.get(),
                                  &conversionError, &text, &status);
    JobFigures figures{secondsSince(started), 0};
    ensure(hr == S_OK && status == 0 && conversionError == 0,
           "the job failed: status " + std::to_string(status) + ", conversion error " + std::to_string(conversionError) +
               ", " + std::string(text));
    // Beside the process that ran the job a fresh one may already wait for the next job; the job's own is
    // the one that used the most processor time.
    double mostCpu = -1;
    for (const int runner : worldProcesses(world, "JobRunner")) {
        const auto [user, system] = cpuSeconds(runner);
        if (user + system <= mostCpu) continue;
        mostCpu = user + system;
        figures.peakKb = peakResidentKb(runner);
        figures.userSeconds = user;
        figures.systemSeconds = system;
    }
    ensure(figures.peakKb > 0, "the job's scan process was gone when the job returned");
    return figures;
}

std::vector<fs::path> jpegsIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".jpg") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<fs::path> pdfsBelow(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().extension() == ".pdf") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

AnchorFigures runSaneAnchor(const ScanWorld& world, const fs::path& folder, int pages)
{
    fs::create_directories(folder);
    setenv("SANE_CONFIG_DIR", saneTestConfig().c_str(), 1);
    AnchorFigures figures;
    figures.scanSeconds = secondsOfBoundedRun({"scanimage", "-d", "test", "--mode", "Color", "--resolution", "300", "-x", "210",
                                               "-y", "297", "--format=pnm", "--batch=" + (folder / "page%02d.pnm").string(),
                                               "--batch-count=" + std::to_string(pages)},
                                              scanimageLimitSeconds(pages));
    const auto coding = Clock::now();
    for (int page = 1; page <= pages; ++page) {
        char name[32];
        std::snprintf(name, sizeof name, "page%02d", page);
        const fs::path base = folder / name;
        const int input = open((base.string() + ".pnm").c_str(), O_RDONLY);
        const int output = open((base.string() + ".jpg").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ensure(input >= 0 && output >= 0, "the anchor's page files");
        const int pid = kf::testing::startProgram({"cjpeg", "-quality", "75"}, input, output);
        close(input);
        close(output);
        ensure(kf::testing::waitProgram(pid) == 0, "cjpeg");
    }
    figures.seconds = figures.scanSeconds + secondsSince(coding);
    setenv("SANE_CONFIG_DIR", (world.root() / "sane").c_str(), 1);
    figures.pages = jpegsIn(folder);
    return figures;
}

std::vector<fs::path> writeDemoPages(const fs::path& folder, int pages, int width, int height, const fs::path& description)
{
    fs::create_directories(folder);
    const kf::virtualscanner::Description demo =
        kf::virtualscanner::loadDescription(description.empty() ? fs::path(KF_DEMO_SCANNER_DESCRIPTION) : description);
    std::vector<fs::path> files;
    std::vector<std::uint8_t> recycled;
    for (int sheet = 1; sheet <= pages; ++sheet) {
        // As the device renders a front side: its description's paper, skew, blank sides and text.
        kf::virtualscanner::PageSpec spec;
        spec.width = width;
        spec.height = height;
        spec.paperWidth = static_cast<int>(static_cast<long long>(demo.paperWidth) * spec.xResolution / 1000);
        spec.paperHeight = static_cast<int>(static_cast<long long>(demo.paperHeight) * spec.yResolution / 1000);
        spec.sheet = sheet;
        spec.skewDegrees = demo.skewOf(sheet, 0);
        spec.blank = demo.isBlank(sheet, 0);
        spec.blackBackground = demo.blackBackground;
        spec.seed = demo.seed;
        spec.textLines = demo.textLines;
        auto page = kf::virtualscanner::RenderedPage::render(spec, std::move(recycled));
        kf::image::Bitmap bitmap(width, height, 24);
        for (int y = 0; y < height; ++y) page.convertRow(y, kf::devicekit::ColourMode::Colour, bitmap.row(y));
        recycled = page.takePixels();
        char name[32];
        std::snprintf(name, sizeof name, "sheet%03d.ppm", sheet);
        files.push_back(folder / name);
        writePnm(files.back(), bitmap);
    }
    return files;
}

AnchorFigures runOverlappedAnchor(const ScanWorld& world, const fs::path& folder, const std::vector<fs::path>& samePixels)
{
    fs::create_directories(folder);
    const int pages = static_cast<int>(samePixels.size());
    setenv("SANE_CONFIG_DIR", saneTestConfig().c_str(), 1);
    std::optional<double> seconds;
    for (int attempt = 0; attempt < 3 && !seconds; ++attempt) seconds = overlappedRun(folder, samePixels);
    setenv("SANE_CONFIG_DIR", (world.root() / "sane").c_str(), 1);
    ensure(seconds.has_value(), "scanimage --batch did not end within " + std::to_string(scanimageLimitSeconds(pages)) +
                                    " s three times");
    AnchorFigures figures;
    figures.seconds = *seconds;
    figures.pages = jpegsIn(folder);
    return figures;
}

double cjpegAloneSeconds(const fs::path& folder, const std::vector<fs::path>& samePixels)
{
    fs::create_directories(folder);
    const auto started = Clock::now();
    for (const auto& pixels : samePixels) codeWithCjpeg(folder, pixels);
    return secondsSince(started);
}

} // namespace kf::bench
