// 24 distinct virtual-scanner pages (A4, 300 dpi, grey, seeds 1-24) as PNG files, recognised into one
// text document through the OCR SDK stand-in's C entry points with N workers, against the tesseract
// program run N at a time (xargs -P N, one OpenMP thread each), for N = 1, 2 and the usable cores. A run
// counts only when every page's text equals the program's. Prints pages per minute, their ratio (target:
// ours at least 0.9 of the program's) and the peak resident memory of both sides.
#include "bench/BenchSupport.h"
#include "bench/OcrPages.h"
#include "outside/ocrsdk/testing/OcrSdkTesting.h"
#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kf::ocrsdk::testing;

namespace {

constexpr int kPages = 24;
constexpr double kTarget = 0.9;

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main()
{
    return kf::bench::runBenchmark([] {
        kf::testing::TempRoot root;
        const std::vector<fs::path> files = kf::bench::writeOcrPages(root.path(), kPages);

        const Sdk sdk(op16Folder());
        kf::bench::require(sdk.isComplete(), "the staged OP16 SDK has every entry");
        std::set<int> counts{1, 2, usableCores()};
        for (int n : counts) {
            kf::bench::require(sdk.setInt(0, "Kernel.Workers", n) == REC_OK, "the worker count is set");
            kf::bench::require(sdk.initPlus(nullptr, nullptr) == REC_OK, "the engine starts");
            const fs::path output = root.path() / ("ours" + std::to_string(n) + ".txt");
            RECERR rc = REC_OK;
            const double ours = kf::bench::secondsOf([&] { rc = sdk.convert(0, files, output, "Converters.Text.Text"); });
            kf::bench::require(rc == REC_OK, "our conversion: " + sdk.lastErrorText());
            sdk.quitPlus();

            const double theirs = kf::bench::secondsOf([&] {
                kf::bench::runOrThrow({"env", "OMP_THREAD_LIMIT=1", "xargs", "-a", (root.path() / "list.txt").string(), "-P",
                                       std::to_string(n), "-I{}", "tesseract", "{}", "{}"});
            });
            const auto ourPages = kf::bench::splitAtFormFeeds(kf::core::readFile(output));
            kf::bench::require(ourPages.size() == files.size(), "one text per page");
            for (std::size_t i = 0; i < files.size(); ++i) {
                std::string expected = kf::core::readFile(files[i].string() + ".txt");
                if (!expected.empty() && expected.back() == '\f') expected.pop_back();
                kf::bench::require(ourPages[i] == expected, "the text of " + files[i].filename().string() + " equals tesseract's");
            }
            const double ourRate = kPages * 60 / ours;
            const double theirRate = kPages * 60 / theirs;
            const double ratio = ourRate / theirRate;
            std::printf("ocr-batch A4 300 dpi grey x%d  N=%d   ours %6.1f pages/min (%.1f s)   tesseract %6.1f pages/min (%.1f s)   "
                        "ratio ours/anchor %.2f, higher is better (target >= %.2f: %s)\n",
                        kPages, n, ourRate, ours, theirRate, theirs, ratio, kTarget, ratio >= kTarget ? "met" : "MISSED");
            std::fflush(stdout);
        }
        // A program started from here reports at least this process's size at its start, so the program's
        // own peak is measured by time(1) on one page.
        const fs::path rss = root.path() / "rss.txt";
        kf::bench::runOrThrow({"/usr/bin/time", "-f", "%M", "-o", rss.string(), "env", "OMP_THREAD_LIMIT=1", "tesseract",
                               files.front().string(), (root.path() / "probe").string()});
        const long toolKilobytes = std::stol(kf::core::readFile(rss));
        std::printf("peak RSS: ours %ld MiB (this process, up to %d workers), tesseract %ld MiB per program "
                    "(N run at once)\n",
                    peakKilobytes() / 1024, *counts.rbegin(), toolKilobytes / 1024);
    });
}
