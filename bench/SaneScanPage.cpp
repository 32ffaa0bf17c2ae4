// Time per page of A4 colour pages at 300 dpi from the SANE test backend, process start and SANE's start
// counted on both sides: a process of ours (this program started again) acquiring the pages through our
// device object (a job per page: begin job, start, every block through the transfer call, end of page, end
// job) against scanimage --batch writing the same pages to files. Both first pages are checked equal (our
// blue-green-red pixels against scanimage's red-green-blue) before the times count, and our peak memory may
// not grow by a page of raw data while we scan a page (SANE's start included).
// Target: ours at least twice as fast per page (ratio <= 0.5).
#include "bench/BenchSupport.h"
#include "interfaces/IKFTDevice.h"
#include "outside/sane/SaneScanner.h"
#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace kf::device;
namespace fs = std::filesystem;

constexpr int kPages = 10;
constexpr double kTarget = 0.5;
constexpr int kWidth = 2480, kHeight = 3508; // A4 at 300 dpi

// FNV-1a over the pixels in red-green-blue order.
struct Checksum {
    std::uint64_t value = 1469598103934665603ull;
    void add(std::uint8_t byte) { value = (value ^ byte) * 1099511628211ull; }
};

long peakKilobytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

struct Page {
    std::uint64_t checksum = 0;
    int width = 0, lines = 0;
};

// One page through the device object's calls; the checksum only when asked (it is not part of the work).
Page scanOurs(kf::sanedevice::SaneScanner& scanner, _KFSCANINFO info, bool checksum)
{
    kf::bench::require(scanner.command(BeginJob, &info, nullptr) == 0, "begin job");
    std::uint8_t background = 0xFF;
    kf::bench::require(scanner.transfer(StartScan, &info, nullptr, 4, &background) == 0, "start");
    long long block = static_cast<long long>(info.WidthBytes) * (info.Lines / 6);
    if (block > 0x4FFFFF) block = info.WidthBytes;
    // Task memory, as the scan process takes it: not cleared.
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[static_cast<std::size_t>(block + block / 2)]);
    Checksum sum;
    LONG got = scanner.transfer(FirstBlock, &info, nullptr, static_cast<LONG>(block), buffer.get());
    while (got > 0) {
        for (LONG p = 0; checksum && p + 2 < got; p += 3) {
            sum.add(buffer[static_cast<std::size_t>(p) + 2]);
            sum.add(buffer[static_cast<std::size_t>(p) + 1]);
            sum.add(buffer[static_cast<std::size_t>(p)]);
        }
        got = scanner.transfer(NextBlock, &info, nullptr, static_cast<LONG>(block), buffer.get());
    }
    scanner.transfer(EndPage, &info, nullptr, static_cast<LONG>(block), buffer.get());
    scanner.command(EndJob, nullptr, nullptr);
    return {sum.value, info.WidthPixels, info.Lines};
}

// The seconds of a program run to its end, within a limit: now and then scanimage hangs for good on its
// SANE library's loader lock; such a run is killed and run again, and only the run that ended counts.
double runToEnd(const std::vector<std::string>& args, const fs::path& errorLog = {})
{
    return kf::bench::secondsOfBoundedRun(args, 10.0 * kPages, errorLog);
}

// scanimage --batch writing count pages as page1.pnm, page2.pnm ... into folder; its progress messages go
// to scanimage.log beside them.
double runScanimage(const fs::path& folder, int count)
{
    return runToEnd({"scanimage", "-d", "test:0", "--mode", "Color", "--resolution", "300", "-x", "210", "-y", "297", "--format=pnm",
                     "--batch=" + (folder / "page%d.pnm").string(), "--batch-count=" + std::to_string(count)},
                    folder / "scanimage.log");
}

_KFSCANINFO a4Colour(kf::sanedevice::SaneScanner& scanner)
{
    _KFSCANINFO info = scanner.scanInfo();
    info.DataType = KFSCANMODE_COLOR;
    info.Xresolution = info.Yresolution = 300;
    info.Window = {0, 0, kWidth, kHeight};
    info.ScanHardware = KFSCANHRDW_FLATBED;
    return info;
}

// The process of ours that the benchmark starts: count pages, then it ends.
int scanInChild(int count)
{
    try {
        kf::sanedevice::SaneScanner scanner;
        const _KFSCANINFO info = a4Colour(scanner);
        for (int page = 0; page < count; ++page) scanOurs(scanner, info, false);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "our scanning process: %s\n", e.what());
        return 1;
    }
}

// The checksum of a binary PPM's pixels and its size.
Page pnmPage(const fs::path& file)
{
    const std::string bytes = kf::core::readFile(file);
    std::size_t at = 0;
    int fields[3] = {};
    for (int f = 0; f < 4; ++f) {
        while (at < bytes.size() && (std::isspace(static_cast<unsigned char>(bytes[at])) || bytes[at] == '#')) {
            if (bytes[at] == '#')
                while (at < bytes.size() && bytes[at] != '\n') ++at;
            else
                ++at;
        }
        const std::size_t start = at;
        while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        if (f > 0) fields[f - 1] = std::atoi(bytes.substr(start, at - start).c_str());
    }
    Checksum sum;
    for (std::size_t i = at + 1; i < bytes.size(); ++i) sum.add(static_cast<std::uint8_t>(bytes[i]));
    return {sum.value, fields[0], fields[1]};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--pages") return scanInChild(std::atoi(argv[2]));
    return kf::bench::runBenchmark([] {
        kf::testing::TempRoot root;
        ::setenv("SANE_CONFIG_DIR", KF_BENCH_SANE_CONFIG, 1);
        const fs::path folder = root.path() / "scanimage";
        fs::create_directories(folder);

        // The first page starts SANE, shows what our scanning holds in memory, and is compared with
        // scanimage's (whose file this program then reads whole, so the memory is taken before).
        {
            kf::sanedevice::SaneScanner scanner;
            const _KFSCANINFO info = a4Colour(scanner);
            const long peakBefore = peakKilobytes();
            const Page ours = scanOurs(scanner, info, true);
            const double growthMegabytes = (peakKilobytes() - peakBefore) / 1000.0;
            runScanimage(folder, 1);
            const Page theirs = pnmPage(folder / "page1.pnm");
            kf::bench::require(ours.width == theirs.width && ours.lines == theirs.lines, "page sizes");
            kf::bench::require(ours.checksum == theirs.checksum, "pixels");
            const double pageMegabytes = static_cast<double>(ours.width) * ours.lines * 3 / 1e6;
            std::printf("%-34s peak memory growth %.1f MB (one page of raw data: %.1f MB)\n", "sane-page A4 300 dpi colour",
                        growthMegabytes, pageMegabytes);
            kf::bench::require(growthMegabytes < pageMegabytes, "more than one page of raw data was held");
        }

        // Each side one process for its pages, started and ended in the time.
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        kf::bench::Times times{1e300, 1e300};
        for (int round = 0; round < 3; ++round) {
            times.ours = std::min(times.ours, runToEnd({self, "--pages", std::to_string(kPages)}) / kPages);
            times.theirs = std::min(times.theirs, runScanimage(folder, kPages) / kPages);
        }
        kf::bench::report("sane-page A4 300 dpi colour, per page", times, "scanimage", kTarget);
    });
}
