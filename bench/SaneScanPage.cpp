// Time per page of an A4 colour page at 300 dpi from the SANE test backend: our device object's
// acquisition in process (a job per page: begin job, start, every block through the transfer call, end
// of page, end job) against scanimage writing the same page to a file, process start included. Both
// pages are checked equal (our blue-green-red pixels against scanimage's red-green-blue) before the
// times count, and the growth of our peak memory is reported against one page of raw data.
// Target: ours at least twice as fast per page.
#include "outside/sane/SaneScanner.h"
#include "service/IKFTDevice.h"
#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <string>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace kf::device;
namespace fs = std::filesystem;

constexpr int kPages = 10;
constexpr double kTargetRatio = 2.0;
constexpr int kWidth = 2480, kHeight = 3508; // A4 at 300 dpi

// FNV-1a over the pixels in red-green-blue order.
struct Checksum {
    std::uint64_t value = 1469598103934665603ull;
    void add(std::uint8_t byte) { value = (value ^ byte) * 1099511628211ull; }
};

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

long peakKilobytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// One page through the device object's calls; answers the checksum of its pixels when asked, and its size.
std::uint64_t scanOurs(kf::sanedevice::SaneScanner& scanner, _KFSCANINFO info, bool checksum, int* width, int* lines)
{
    if (scanner.command(BeginJob, &info, nullptr) != 0) throw std::runtime_error("begin job failed");
    std::uint8_t background = 0xFF;
    if (scanner.transfer(StartScan, &info, nullptr, 4, &background) != 0) throw std::runtime_error("start failed");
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
    *width = info.WidthPixels;
    *lines = info.Lines;
    return sum.value;
}

enum class Run { Done, Failed, Hung };

// scanimage writing the page. Now and then scanimage hangs in sane_exit after the page is written (its
// SANE library's loader lock stays taken); such a run is ended after a time limit and not counted.
Run runScanimage(const fs::path& out)
{
    std::vector<std::string> args = {"scanimage", "-d", "test:0", "--mode", "Color", "--resolution", "300",
                                     "-x", "210", "-y", "297", "--format=pnm", "-o", out.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "scanimage", nullptr, nullptr, argv.data(), environ) != 0) return Run::Failed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return Run::Hung;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Run::Done : Run::Failed;
}

// The checksum of a binary PPM's pixels and its size.
std::uint64_t pnmChecksum(const fs::path& file, int* width, int* height)
{
    const std::string bytes = kf::core::readFile(file);
    std::size_t at = 0;
    int fields[3] = {};
    for (int f = 0; f < 4; ++f) {
        while (at < bytes.size() && (std::isspace(static_cast<unsigned char>(bytes[at])) || bytes[at] == '#')) {
            if (bytes[at] == '#') while (at < bytes.size() && bytes[at] != '\n') ++at;
            else ++at;
        }
        const std::size_t start = at;
        while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        if (f > 0) fields[f - 1] = std::atoi(bytes.substr(start, at - start).c_str());
    }
    *width = fields[0];
    *height = fields[1];
    Checksum sum;
    for (std::size_t i = at + 1; i < bytes.size(); ++i) sum.add(static_cast<std::uint8_t>(bytes[i]));
    return sum.value;
}

} // namespace

int main()
{
    kf::testing::TempRoot root;
    ::setenv("SANE_CONFIG_DIR", KF_BENCH_SANE_CONFIG, 1);

    kf::sanedevice::SaneScanner scanner;
    _KFSCANINFO info = scanner.scanInfo();
    info.DataType = KFSCANMODE_COLOR;
    info.Xresolution = info.Yresolution = 300;
    info.Window = {0, 0, kWidth, kHeight};
    info.ScanHardware = KFSCANHRDW_FLATBED;

    int ourWidth = 0, ourLines = 0;
    // The first page starts SANE and gives the checksum; the timed pages only deliver their blocks.
    const std::uint64_t ours = scanOurs(scanner, info, true, &ourWidth, &ourLines);
    const long peakBefore = peakKilobytes();
    std::vector<double> ourTimes;
    for (int page = 0; page < kPages; ++page) {
        const auto start = std::chrono::steady_clock::now();
        scanOurs(scanner, info, false, &ourWidth, &ourLines);
        ourTimes.push_back(seconds(std::chrono::steady_clock::now() - start));
    }
    const long peakGrowth = peakKilobytes() - peakBefore;

    const fs::path out = root.path() / "page.pnm";
    std::vector<double> anchorTimes;
    int hung = 0;
    while (static_cast<int>(anchorTimes.size()) < kPages && hung < kPages) {
        const auto start = std::chrono::steady_clock::now();
        const Run run = runScanimage(out);
        if (run == Run::Failed) {
            std::fprintf(stderr, "scanimage failed\n");
            return 1;
        }
        if (run == Run::Hung) ++hung;
        else anchorTimes.push_back(seconds(std::chrono::steady_clock::now() - start));
    }
    if (anchorTimes.size() < kPages) {
        std::fprintf(stderr, "scanimage hung %d times\n", hung);
        return 1;
    }
    int anchorWidth = 0, anchorHeight = 0;
    const std::uint64_t anchor = pnmChecksum(out, &anchorWidth, &anchorHeight);
    if (anchor != ours || anchorWidth != ourWidth || anchorHeight != ourLines) {
        std::fprintf(stderr, "pages differ: ours %dx%d, scanimage %dx%d\n", ourWidth, ourLines, anchorWidth, anchorHeight);
        return 1;
    }

    const double ourMedian = median(ourTimes), anchorMedian = median(anchorTimes);
    const double ratio = anchorMedian / ourMedian;
    const double pageMegabytes = static_cast<double>(ourWidth) * ourLines * 3 / 1e6;
    std::printf("sane-page  A4 300 dpi colour x%d   ours %.4f s/page   scanimage %.4f s/page   ratio %.2f\n", kPages, ourMedian,
                anchorMedian, ratio);
    if (hung) std::printf("sane-page  scanimage hung at exit %d times; those runs are not counted\n", hung);
    std::printf("sane-page  peak memory growth while scanning %.1f MB (one page of raw data: %.1f MB)\n", peakGrowth / 1000.0,
                pageMegabytes);
    if (ratio < kTargetRatio) {
        std::fprintf(stderr, "below the target ratio of %.1f\n", kTargetRatio);
        return 1;
    }
    if (peakGrowth / 1000.0 > pageMegabytes) {
        std::fprintf(stderr, "more than one page of raw data was held\n");
        return 1;
    }
    return 0;
}
